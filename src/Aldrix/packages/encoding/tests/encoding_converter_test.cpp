// Character-set conversion: the buffer protocol, GBK, invalid input and long texts.
#include <gtest/gtest.h>

#include <string>

#include "packages/encoding/CConverterImpl.h"
#include "system/charconv.h"

namespace Aldrix {
namespace encoding {
namespace {

// "你好" in the three encodings.
const char kUtf8[] = "\xe4\xbd\xa0\xe5\xa5\xbd";
// Each of the two characters takes two bytes in GBK, three in UTF-8 and one wide unit, so with the
// NUL the tests expect lengths of 5, 7 and 3.
const char kGbk[] = "\xc4\xe3\xba\xc3";
const wchar_t kWide[] = L"\x4f60\x597d";

IConverter* conv() {
    return CConverterImpl::instance();
}

TEST(Converter, ConvertsEveryPairBothWays) {
    char narrow[64] = {};
    wchar_t wide[64] = {};
    size_t len = 64;
    ASSERT_EQ(conv()->utf8ToWideString(kUtf8, wide, &len), ALDRIX_OK);
    EXPECT_EQ(std::wstring(wide), kWide);
    EXPECT_EQ(len, 3u);

    // The length goes in as the capacity in destination units and comes back as the units used,
    // NUL included. It has to be set again before the next call: left at 3 from the first
    // conversion, it would be too small for the 7 bytes needed here.
    len = 64;
    ASSERT_EQ(conv()->wideStringToUtf8(kWide, narrow, &len), ALDRIX_OK);
    EXPECT_EQ(std::string(narrow), kUtf8);
    EXPECT_EQ(len, 7u);

    len = 64;
    ASSERT_EQ(conv()->utf8ToGbkString(kUtf8, narrow, &len), ALDRIX_OK);
    EXPECT_EQ(std::string(narrow), kGbk);
    EXPECT_EQ(len, 5u);

    len = 64;
    ASSERT_EQ(conv()->gbkToUtf8String(kGbk, narrow, &len), ALDRIX_OK);
    EXPECT_EQ(std::string(narrow), kUtf8);

    len = 64;
    ASSERT_EQ(conv()->gbkToWideString(kGbk, wide, &len), ALDRIX_OK);
    EXPECT_EQ(std::wstring(wide), kWide);

    len = 64;
    ASSERT_EQ(conv()->wideStringToGbk(kWide, narrow, &len), ALDRIX_OK);
    EXPECT_EQ(std::string(narrow), kGbk);
}

TEST(Converter, CapacityProtocolCountsUnitsAndTheNul) {
    // Three characters need four wide units; a buffer of exactly three has no room for the NUL.
    const char three[] = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97";
    struct Case {
        size_t capacity;
        ErrorCode rc;
    } cases[] = {{2, ERR_BUFFER_TOO_SMALL}, {3, ERR_BUFFER_TOO_SMALL}, {4, ALDRIX_OK}};
    for (const Case& c : cases) {
        wchar_t buf[8];
        // The marks make a stray write visible. With 8 units in the buffer, buf[c.capacity] stays
        // in bounds even at capacity 4, where the text and its NUL fill units 0 to 3 and unit 4
        // must keep its mark.
        std::fill(std::begin(buf), std::end(buf), L'#');
        size_t len = c.capacity;
        EXPECT_EQ(conv()->utf8ToWideString(three, buf, &len), c.rc) << c.capacity;
        EXPECT_EQ(len, 4u) << c.capacity;
        EXPECT_EQ(buf[c.capacity], L'#') << "wrote past the capacity " << c.capacity;
    }
    // With a null destination the call only measures: the capacity of 123 does not count as room,
    // and the result is the failure code plus the size.
    size_t len = 123;
    EXPECT_EQ(conv()->utf8ToWideString(three, nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
}

TEST(Converter, NeededLengthIsExactWhenACharacterDoesNotFitWhole) {
    // Four bytes hold the first three-byte character only; the answer must still be enough.
    char buf[16];
    size_t len = 4;
    ASSERT_EQ(conv()->wideStringToUtf8(kWide, buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 7u);
    // The length reported by the failed call, 3 + 3 + 1 = 7, goes straight back in as the capacity
    // and must be enough.
    ASSERT_EQ(conv()->wideStringToUtf8(kWide, buf, &len), ALDRIX_OK);
    EXPECT_EQ(std::string(buf), kUtf8);
}

TEST(Converter, RefusesMissingEmptyAndInconvertibleText) {
    char buf[32];
    wchar_t wbuf[32];
    size_t len = 32;
    char small[8];
    // The small buffer has a length of its own, so that the calls sharing len can be checked
    // against 32 at the end.
    size_t smallLen = sizeof(small);
    EXPECT_EQ(conv()->gbkToUtf8String("", buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(conv()->gbkToUtf8String(nullptr, buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(conv()->gbkToUtf8String(kGbk, buf, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(conv()->wideStringToGbk(L"", buf, &len), ERR_INVALID_ARG);

    const wchar_t surrogate[] = {0xD800, 0};
    // One element holds the whole code point, which needs a 32-bit wchar_t as on Linux.
    const wchar_t emoji[] = {0x1F600, 0};
    // The conversions run while this array is initialised, from top to bottom, and the loop below
    // only compares their stored codes.
    struct Case {
        const char* what;
        ErrorCode rc;
    } cases[] = {
        {"invalid GBK", conv()->gbkToUtf8String("ab\xff\xff", buf, &len)},
        {"truncated GBK", conv()->gbkToWideString("ab\xc4", wbuf, &len)},
        {"invalid UTF-8", conv()->utf8ToWideString("a\xc3(", wbuf, &len)},
        {"no GBK form", conv()->utf8ToGbkString("\xf0\x9f\x98\x80", buf, &len)},
        {"lone surrogate", conv()->wideStringToUtf8(surrogate, buf, &len)},
        {"wide without GBK form", conv()->wideStringToGbk(emoji, buf, &len)},
        // Asked only for the size, or with a buffer too small for the text before the fault.
        {"size of invalid GBK", conv()->gbkToUtf8String("ab\xff\xff", nullptr, &len)},
        {"size of invalid UTF-8", conv()->utf8ToWideString("a\xc3(", nullptr, &len)},
        {"size of UTF-8 without GBK form",
         conv()->utf8ToGbkString("\xf0\x9f\x98\x80", nullptr, &len)},
        {"invalid UTF-8 past a small buffer",
         conv()->utf8ToGbkString((std::string(100, 'a') + "\xc3(").c_str(), small, &smallLen)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, ERR_CONVERT) << c.what;
    }
    EXPECT_EQ(len, 32u) << "a failed conversion leaves the length untouched";
}

TEST(Converter, LongTextsAreMeasuredAndConvertedThroughTheHeap) {
    // Longer than both the scratch area and the inline helpers' first buffer.
    std::string utf8;
    std::wstring wide;
    // 7000 rounds give 42000 UTF-8 bytes from 14000 wide units, so the size expected below is
    // 42001.
    for (int i = 0; i < 7000; ++i) {
        utf8 += kUtf8;
        wide += kWide;
    }
    size_t len = 10;
    char small[10];
    ASSERT_EQ(conv()->wideStringToUtf8(wide.c_str(), small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, utf8.size() + 1);

    EXPECT_EQ(conv()->utf8ToWideString_inl(utf8.c_str()), wide);
    EXPECT_EQ(conv()->wideStringToUtf8_inl(wide.c_str()), utf8);
    // The helpers return a string and no code, so bad input and a null pointer both show up as an
    // empty result.
    EXPECT_EQ(conv()->utf8ToWideString_inl("\xff"), L"");
    EXPECT_EQ(conv()->utf8ToWideString_inl(nullptr), L"");
}

// These functions return a count with the NUL in it instead of an error code. The text fits when
// the count is not above the capacity: 4 against 3 means too small, 3 against 4 means done.
TEST(SystemConversion, DestinationRulesOfTheSystemLayer) {
    wchar_t w[4] = {L'#', L'#', L'#', L'#'};
    // Exactly full: nothing more is written, the answer asks for one more unit.
    EXPECT_EQ(sys::utf8ToUnicode("abc", 3, w, 3), 4u);
    EXPECT_EQ(w[3], L'#');
    EXPECT_EQ(sys::utf8ToUnicode("abc", 3, nullptr, 0), 4u);
    EXPECT_EQ(sys::scharToUnicode("ab", 2, w, 4), 3u);
    EXPECT_EQ(std::wstring(w), L"ab");

    char c[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(sys::scharToUtf8("abc", 3, c, 3), 4u);
    EXPECT_EQ(c[0], '#') << "a copy that does not fit with its NUL is not made";
    EXPECT_EQ(sys::scharToUtf8("abc", 3, c, 4), 4u);
    EXPECT_STREQ(c, "abc");
}

}  // namespace
}  // namespace encoding
}  // namespace Aldrix
