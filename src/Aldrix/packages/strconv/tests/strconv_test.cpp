// Hex text from bytes and back, in the narrow and wide forms, and the "strconv" package.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FrameworkUser.h"
#include "IAldrix.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/strconv/CStrConvImpl.h"

namespace Aldrix {
namespace strconv {
namespace {

using Bytes = std::vector<unsigned char>;

std::wstring widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}
std::string narrow(const std::wstring& s) {
    return std::string(s.begin(), s.end());
}
const wchar_t* wideOrNull(const char* s, std::wstring& keep) {
    if (s == nullptr) {
        return nullptr;
    }
    keep = widen(s);
    return keep.c_str();
}

IStrConv* service() {
    return CStrConvImpl::instance();
}

struct EncodeCase {
    Bytes data;
    bool upper;
    const char* sep;
    std::string text;
};

TEST(StrConvEncode, DigitsCaseAndSeparatorInBothForms) {
    const EncodeCase cases[] = {
        {{0x0A, 0xFF}, true, ":", "0A:FF"},
        {{0x0A, 0xFF}, false, nullptr, "0aff"},
        {{0x0A, 0xFF}, false, "", "0aff"},
        {{0x7F}, true, ":", "7F"},
        {{0x00, 0x10, 0xab}, true, ", ", "00, 10, AB"},
        {{0xde, 0xad, 0xbe, 0xef}, false, "-", "de-ad-be-ef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t needed = c.text.size() + 1;

        std::string text(needed + 4, 'x');
        size_t len = text.size();
        ASSERT_EQ(service()->binaryDataArrayToStringA(c.data.data(), c.data.size(), c.upper,
                                                      &text[0], &len, c.sep),
                  ALDRIX_OK);
        EXPECT_EQ(len, needed);
        EXPECT_EQ(std::string(text.c_str()), c.text);

        std::wstring keep;
        std::wstring wtext(needed, L'x');
        len = wtext.size();
        ASSERT_EQ(service()->binaryDataArrayToStringW(c.data.data(), c.data.size(), c.upper,
                                                      &wtext[0], &len, wideOrNull(c.sep, keep)),
                  ALDRIX_OK);
        EXPECT_EQ(len, needed);
        EXPECT_EQ(narrow(wtext.c_str()), c.text);
    }
}

TEST(StrConvEncode, RefusalsLeaveTheBufferAlone) {
    const unsigned char data[] = {0x0A, 0xFF};
    char text[8] = "zzzzzzz";
    size_t len = 5;  // one short of "0A:FF" and its NUL
    EXPECT_EQ(service()->binaryDataArrayToStringA(data, 2, true, text, &len, ":"),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    EXPECT_STREQ(text, "zzzzzzz");

    len = 100;
    EXPECT_EQ(service()->binaryDataArrayToStringA(data, 2, true, nullptr, &len, ":"),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);

    len = 77;
    EXPECT_EQ(service()->binaryDataArrayToStringA(nullptr, 2, true, text, &len, ":"),
              ERR_INVALID_ARG);
    EXPECT_EQ(service()->binaryDataArrayToStringA(data, 0, true, text, &len, ":"), ERR_INVALID_ARG);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(service()->binaryDataArrayToStringA(data, 2, true, text, nullptr, ":"),
              ERR_INVALID_ARG);

    wchar_t wtext[4];
    len = 4;
    EXPECT_EQ(service()->binaryDataArrayToStringW(data, 2, false, wtext, &len, nullptr),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
}

struct DecodeCase {
    const char* text;
    const char* sep;
    size_t capacity;
    ErrorCode rc;
    size_t length;  // after the call
    Bytes bytes;    // expected at the start of the buffer
};

TEST(StrConvDecode, ResultsAndReportedLengthInBothForms) {
    const DecodeCase cases[] = {
        {"0A:FF", ":", 3, ALDRIX_OK, 3, {0x0A, 0xFF}},
        {"0a:ff", ":", 16, ALDRIX_OK, 3, {0x0A, 0xFF}},
        {"ABC", nullptr, 2, ALDRIX_OK, 2, {0xAB, 0x0C}},
        {"A:B:C", ":", 3, ALDRIX_OK, 3, {0x0A, 0x0B, 0x0C}},
        {"A:B:C", ":", 2, ERR_BUFFER_TOO_SMALL, 3, {}},
        {"0AFF", nullptr, 2, ERR_BUFFER_TOO_SMALL, 3, {}},
        {"", nullptr, 1, ALDRIX_OK, 1, {}},
        {"", nullptr, 0, ERR_BUFFER_TOO_SMALL, 1, {}},
        {"::0a", ":", 8, ALDRIX_OK, 3, {0x0A}},
        // Only the separator's first character is skipped.
        {"0A, FF", ", ", 8, ERR_CONVERT, 8, {0x0A}},
        {"0G", nullptr, 8, ERR_CONVERT, 8, {}},
        {"12 34", nullptr, 8, ERR_CONVERT, 8, {0x12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" capacity " + std::to_string(c.capacity));
        Bytes out(c.capacity + 1, 0xEE);
        size_t len = c.capacity;
        EXPECT_EQ(service()->binaryStringAToDataArray(c.text, out.data(), &len, c.sep), c.rc);
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.bytes.size()), c.bytes);

        std::wstring keepText = widen(c.text);
        std::wstring keepSep;
        Bytes wout(c.capacity + 1, 0xEE);
        len = c.capacity;
        EXPECT_EQ(service()->binaryStringWToDataArray(keepText.c_str(), wout.data(), &len,
                                                      wideOrNull(c.sep, keepSep)),
                  c.rc);
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(wout, out);
    }
}

TEST(StrConvDecode, NullArguments) {
    unsigned char out[4];
    size_t len = 4;
    EXPECT_EQ(service()->binaryStringAToDataArray(nullptr, out, &len, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(service()->binaryStringAToDataArray("00", out, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(service()->binaryStringAToDataArray("00", nullptr, &len, nullptr),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(service()->binaryStringWToDataArray(nullptr, out, &len, nullptr), ERR_INVALID_ARG);
}

TEST(StrConvRoundTrip, RandomBytesWithAndWithoutSeparator) {
    std::mt19937 rng(7);
    for (const char* sep : {static_cast<const char*>(nullptr), ":", " "}) {
        for (size_t size : {1u, 2u, 31u, 256u}) {
            Bytes data(size);
            for (auto& b : data) {
                b = static_cast<unsigned char>(rng());
            }
            size_t len = 0;
            ASSERT_EQ(service()->binaryDataArrayToStringA(data.data(), size, size % 2 == 0, nullptr,
                                                          &len, sep),
                      ERR_BUFFER_TOO_SMALL);
            std::string text(len, '\0');
            ASSERT_EQ(service()->binaryDataArrayToStringA(data.data(), size, size % 2 == 0,
                                                          &text[0], &len, sep),
                      ALDRIX_OK);
            text.resize(len - 1);

            Bytes back(text.size() / 2 + 1);
            size_t cap = back.size();
            ASSERT_EQ(service()->binaryStringAToDataArray(text.c_str(), back.data(), &cap, sep),
                      ALDRIX_OK);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + size), data);

            std::wstring keep;
            std::wstring wtext = widen(text);
            Bytes wback(back.size());
            cap = wback.size();
            ASSERT_EQ(service()->binaryStringWToDataArray(wtext.c_str(), wback.data(), &cap,
                                                          wideOrNull(sep, keep)),
                      ALDRIX_OK);
            EXPECT_EQ(wback, back);
        }
    }
}

TEST(StrConvPackage, HandsOutTheSingleServiceByName) {
    IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    void* p = nullptr;
    ASSERT_EQ(user->createAldrixInterface("strconv.IStrConv", &p), ALDRIX_OK);
    auto* conv = static_cast<IStrConv*>(p);
    EXPECT_EQ(conv, static_cast<IStrConv*>(CStrConvImpl::instance()));
    EXPECT_EQ(conv->release(), kSingletonRefCount);

    for (const char* name : {"IStrConv", "strconv.IStrConv", "IAldrixUnknown"}) {
        void* q = nullptr;
        EXPECT_EQ(conv->queryInterface(name, &q), ALDRIX_OK) << name;
    }
    void* q = nullptr;
    EXPECT_EQ(conv->queryInterface("strconv.IOther", &q), ERR_NO_INTERFACE);

    EXPECT_EQ(user->createAldrixInterface("strconv.IStrConvX", &p), ERR_NO_INTERFACE);
    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("strconv", &pkg), ALDRIX_OK);
    EXPECT_TRUE(pkg->isSupporttedInterface("IStrConv"));
    _INTERFACE_NAME rec[2] = {};
    size_t count = 2;
    ASSERT_EQ(pkg->getSupporrtedInterfaces(rec, &count), ALDRIX_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(rec[0].name, "IStrConv");
    EXPECT_EQ(rec[0].version, 1u);
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IStrConv", &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, "IStrConv", nullptr), ERR_INVALID_ARG);
}

}  // namespace
}  // namespace strconv
}  // namespace Aldrix
