// Version comparison, trimming and splitting.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "FrameworkUser.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/strings/CStringsImpl.h"

namespace Aldrix {
namespace strings {
namespace {

CStringsImpl* strs() {
    return CStringsImpl::instance();
}

std::wstring wide(const char* s) {
    return s == nullptr ? std::wstring() : std::wstring(s, s + std::strlen(s));
}

TEST(Strings, ComparePartitionedTexts) {
    struct Case {
        const char* a;
        const char* b;
        const char* sepA;
        const char* sepB;
        int32_t order;
    };
    const Case cases[] = {
        {"1.2.10", "1.2.9", ".", ".", 1},
        {"1.2", "1.2.0", ".", ".", -1},
        {"1.2.3", "1.2.3", ".", ".", 0},
        {"2.0", "10.0", ".", ".", -8},
        {"1..2", "1.2", ".", ".", 0},      // empty pieces are not pieces
        {"1.2b", "1.2a", ".", ".", 0},     // only the leading digits count
        {"x.1", "0.1", ".", ".", 0},       // no digits reads as 0
        {"1-2", "1.3", "-", ".", -1},      // each text with its own separator
        {"1.2", "1.2", nullptr, ".", -2},  // a failed split has no pieces
        {nullptr, nullptr, ".", ".", 0},
        {"1", nullptr, ".", ".", 1},
        {nullptr, "1", ".", ".", -1},
        {"9999999999", "-9999999999", ".", ".", INT32_MAX},  // the sign survives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(strs()->comparePartitionedStringA(c.a, c.b, c.sepA, c.sepB), c.order);
        const std::wstring a = wide(c.a), b = wide(c.b), sa = wide(c.sepA), sb = wide(c.sepB);
        EXPECT_EQ(strs()->comparePartitionedStringW(
                      c.a ? a.c_str() : nullptr, c.b ? b.c_str() : nullptr,
                      c.sepA ? sa.c_str() : nullptr, c.sepB ? sb.c_str() : nullptr),
                  c.order);
    }
}

TEST(Strings, Trim) {
    struct Case {
        const char* text;
        char ch;
        bool left;
        bool right;
        ErrorCode rc;
        const char* result;
    };
    const Case cases[] = {
        {"xxabxx", 'x', true, true, ALDRIX_OK, "ab"},
        {"xxabxx", 'x', false, true, ALDRIX_OK, "xxab"},
        {"xxabxx", 'x', true, false, ALDRIX_OK, "abxx"},
        {"xxabxx", 'x', false, false, ALDRIX_OK, "xxabxx"},
        {"xxxx", 'x', true, true, ALDRIX_OK, ""},
        {"axa", 'x', true, true, ALDRIX_OK, "axa"},
        {"", 'x', true, true, ERR_INVALID_ARG, nullptr},
        {nullptr, 'x', true, true, ERR_INVALID_ARG, nullptr},
        {"ab", '\0', true, true, ERR_INVALID_ARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char buf[16];
        size_t size = sizeof(buf);
        EXPECT_EQ(strs()->trimA(c.text, buf, &size, c.ch, c.left, c.right), c.rc);
        const std::wstring w = wide(c.text);
        wchar_t wbuf[16];
        size_t wsize = 16;
        EXPECT_EQ(strs()->trimW(c.text ? w.c_str() : nullptr, wbuf, &wsize,
                                static_cast<wchar_t>(c.ch), c.left, c.right),
                  c.rc);
        if (c.rc == ALDRIX_OK) {
            EXPECT_EQ(std::string(buf), c.result);
            EXPECT_EQ(size, sizeof(buf));  // unchanged on success
            EXPECT_EQ(std::wstring(wbuf), wide(c.result));
        }
    }
    char buf[4] = "###";
    size_t size = 2;
    EXPECT_EQ(strs()->trimA("xxabxx", buf, &size, 'x', true, true), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(strs()->trimA("xxabxx", buf, &size, 'x', true, true), ALDRIX_OK);
    EXPECT_EQ(std::string(buf), "ab");
    EXPECT_EQ(strs()->trimA("ab", buf, nullptr, 'x', true, true), ERR_INVALID_ARG);
}

TEST(Strings, SplitAppendsNonEmptyPieces) {
    struct Case {
        const char* text;
        const char* sep;
        ErrorCode rcA;
        ErrorCode rcW;
        std::vector<std::string> pieces;  // of the A form; the W form's when rcW is 0
    };
    const Case cases[] = {
        {"a;;b;", ";", ALDRIX_OK, ALDRIX_OK, {"a", "b"}},
        {"a::b::::c", "::", ALDRIX_OK, ALDRIX_OK, {"a", "b", "c"}},
        {"aaa", "aa", ALDRIX_OK, ALDRIX_OK, {"a"}},  // no overlap
        {"abc", ";", ALDRIX_OK, ALDRIX_OK, {"abc"}},
        {";", ";", ALDRIX_OK, ALDRIX_OK, {}},
        {"ab", "abc", ALDRIX_OK, ERR_INVALID_ARG, {"ab"}},
        {"", ";", ERR_INVALID_ARG, ERR_INVALID_ARG, {}},
        {"a", "", ERR_INVALID_ARG, ERR_INVALID_ARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + c.sep);
        std::vector<std::string> pieces = {"kept"};
        EXPECT_EQ(IStrings::splitStringAToSeqContainer(c.text, pieces, c.sep), c.rcA);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, c.rcA == ALDRIX_OK ? expected : std::vector<std::string>{"kept"});

        std::list<std::wstring> wpieces;
        EXPECT_EQ(IStrings::splitStringWToSeqContainer(wide(c.text).c_str(), wpieces,
                                                       wide(c.sep).c_str()),
                  c.rcW);
        std::list<std::wstring> wexpected;
        if (c.rcW == ALDRIX_OK) {
            for (const auto& p : c.pieces) {
                wexpected.push_back(wide(p.c_str()));
            }
        }
        EXPECT_EQ(wpieces, wexpected);
    }
    std::deque<std::string> d;
    EXPECT_EQ(IStrings::splitStringAToSeqContainer(nullptr, d, ";"), ERR_INVALID_ARG);
    EXPECT_EQ(IStrings::splitStringAToSeqContainer("a", d, nullptr), ERR_INVALID_ARG);
    EXPECT_TRUE(d.empty());
}

TEST(Strings, PackageHandsOutTheSingleton) {
    IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    void* p = nullptr;
    ASSERT_EQ(user->createAldrixInterface("strings.IStrings", &p), ALDRIX_OK);
    EXPECT_EQ(p, static_cast<IStrings*>(strs()));
    EXPECT_EQ(static_cast<IStrings*>(p)->release(), kSingletonRefCount);
    void* q = nullptr;
    EXPECT_EQ(strs()->queryInterface("strings.IStrings", &q), ALDRIX_OK);
    EXPECT_EQ(strs()->queryInterface("IFilePath", &q), ERR_NO_INTERFACE);
}

}  // namespace
}  // namespace strings
}  // namespace Aldrix
