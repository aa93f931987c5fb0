// Typed reads with a default through getBundleValueTemplate, compiled into the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "BundleTestUtil.h"
#include "packages/aldrix/bundle/CDataBundleImpl.h"
#include "packages/aldrix/bundle/CIntDataBundleImpl.h"

namespace Aldrix {
namespace test {
namespace {

// Checks getBundleValueTemplate, which fetches a value's bytes through getBundleValue and turns
// them into text or a number, or gives the caller's default when that fails. The tests store
// chosen byte sequences, with and without a terminator, and sizes on both sides of the first
// buffer: 8192 bytes for text, 1024 for scalars. Larger values take a second call. A fake bundle
// that refuses each read pins down how many attempts are made.
class BundleTemplate : public ::testing::Test {
protected:
    void SetUp() override { b = makeObject<CDataBundleImpl, IDataBundle>("IDataBundle"); }
    void TearDown() override { b->release(); }
    // Stores exactly the bytes of the string: embedded NULs are kept and no terminator is added,
    // so the caller decides whether one is part of the value.
    ErrorCode putBytes(const char* key, VALUETYPE type, const std::string& bytes) {
        return b->putBundleValue(key, type, bytes.data(), bytes.size(), true);
    }
    IDataBundle* b = nullptr;
};

TEST_F(BundleTemplate, TextReadsStopAtTheFirstNulAndNeverPastTheValue) {
    // Starts with an arbitrary code so that the first successful read has to write ALDRIX_OK.
    ErrorCode err = 0xDEAD;
    // Stored and expected text differ where a NUL is involved. The second case stores the four
    // bytes a, NUL, b, NUL and must read as "a"; a value without any NUL must end at its stored
    // length.
    struct Case {
        std::string stored;  // exact bytes, NUL included where the writer counts it
        std::string expected;
    } cases[] = {
        {std::string("hello", 6), "hello"},
        {std::string("a\0b", 4), "a"},
        {std::string(8191, 'x') + std::string(1, '\0'), std::string(8191, 'x')},
        // Fills the first buffer to its last byte without a NUL.
        {std::string(8192, 'y'), std::string(8192, 'y')},
        // Read by the second call into a block of exactly the stored length.
        {std::string(9000, 'z'), std::string(9000, 'z')},
        {std::string(9000, 'w') + std::string(1, '\0'), std::string(9000, 'w')},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(putBytes("t", VT_UTF8, c.stored), ALDRIX_OK);
        EXPECT_EQ((b->getBundleValueTemplate<std::string, VT_UTF8>(
                      "t", DEFAULT_VALUE_VALUETYPE_STRING, &err)),
                  c.expected)
            << c.stored.size();
        EXPECT_EQ(err, ALDRIX_OK);
    }
    ASSERT_EQ(putText(b, "plain", "chars", VT_STRING), ALDRIX_OK);
    EXPECT_EQ((b->getBundleValueTemplate<std::string, VT_STRING>("plain", "")), "chars");
}

TEST_F(BundleTemplate, WideTextIsReadInFourByteUnits) {
    const std::wstring text = L"wide \u00e9\u4e2d";
    // The text has 7 characters, so 4 * (7 + 1) = 32 bytes are stored, terminator included. This
    // relies on a wchar_t of four bytes.
    ASSERT_EQ(b->putBundleValue("w", VT_WSTRING, text.c_str(), 4 * (text.size() + 1), true),
              ALDRIX_OK);
    EXPECT_EQ(
        (b->getBundleValueTemplate<std::wstring, VT_WSTRING>("w", DEFAULT_VALUE_VALUETYPE_WSTRING)),
        text);
    // A trailing partial unit is not read.
    std::string bytes(reinterpret_cast<const char*>(L"ab"), 8);
    // Makes 10 bytes: two whole units and half of a third, with no terminator. The length alone
    // has to end the text after 10 / 4 = 2 characters.
    bytes += "\x01\x02";
    ASSERT_EQ(putBytes("odd", VT_WSTRING, bytes), ALDRIX_OK);
    EXPECT_EQ((b->getBundleValueTemplate<std::wstring, VT_WSTRING>("odd", L"")), L"ab");
}

TEST_F(BundleTemplate, ScalarsReadTheirWidthWithShortValuesPaddedByZeros) {
    ASSERT_EQ(putBytes("one", VT_INT32, std::string(1, '\x7f')), ALDRIX_OK);
    // Only the lowest byte was stored, so the other three must read as zero to give 127. Leftover
    // buffer content would change the number, and a refusal would give -1.
    EXPECT_EQ((b->getBundleValueTemplate<int32_t, VT_INT32>("one", -1)), 0x7f);

    const int64_t big = -1234567890123LL;
    ASSERT_EQ(b->putBundleValue("i64", VT_INT64, &big, sizeof(big), true), ALDRIX_OK);
    EXPECT_EQ((b->getBundleValueTemplate<int64_t, VT_INT64>("i64", 0)), big);
    const uint16_t u16 = 0xBEEF;
    ASSERT_EQ(b->putBundleValue("u16", VT_UINT16, &u16, sizeof(u16), true), ALDRIX_OK);
    EXPECT_EQ((b->getBundleValueTemplate<uint16_t, VT_UINT16>("u16", 0)), 0xBEEF);

    // A scalar type stored with more than 1024 bytes is read by the second call.
    std::string wide(2000, '\0');
    // The first eight bytes, 5 and seven zeros, form the number on a little-endian machine and the
    // rest is ignored. The default of 9 would reveal a failed read.
    wide[0] = 5;
    ASSERT_EQ(putBytes("wide", VT_UINT64, wide), ALDRIX_OK);
    EXPECT_EQ((b->getBundleValueTemplate<uint64_t, VT_UINT64>("wide", 9)), 5u);
}

TEST_F(BundleTemplate, FailuresGiveTheDefaultAndTheBundleCode) {
    // Stored as int32, then read as text and as uint32. Even the type of equal width is refused:
    // reads do not convert.
    ASSERT_EQ(putInt32(b, "n", 3), ALDRIX_OK);
    struct Case {
        const char* key;
        ErrorCode code;
    } cases[] = {{"absent", ERR_KEY_NOT_FOUND}, {"n", ERR_TYPE_MISMATCH}, {"", ERR_INVALID_ARG}};
    for (const auto& c : cases) {
        ErrorCode err = 0;
        EXPECT_EQ((b->getBundleValueTemplate<std::string, VT_UTF8>(c.key, "dflt", &err)), "dflt");
        EXPECT_EQ(err, c.code) << c.key;
        // Cleared so that the code left by the text read cannot satisfy the check of the second
        // one.
        err = 0;
        EXPECT_EQ((b->getBundleValueTemplate<uint32_t, VT_UINT32>(c.key, 42u, &err)), 42u);
        EXPECT_EQ(err, c.code);
    }
    // No error holder is fine too.
    EXPECT_EQ((b->getBundleValueTemplate<int8_t, VT_INT8>("absent", 4)), 4);
}

// A bundle whose value grows between the measuring call and the second read.
class GrowingBundle : public IDataBundleBase {
public:
    ErrorCode clearBundle() override { return 0; }
    ErrorCode cloneBundle(IDataBundleBase*, bool) override { return 0; }
    ErrorCode hasBundleValue(const char*, bool&) override { return 0; }
    ErrorCode eraseBundleValue(const char*) override { return 0; }
    ErrorCode getBundleValueType(const char*, VALUETYPE&) override { return 0; }
    ErrorCode putBundleValue(const char*, VALUETYPE, const void*, size_t, bool) override {
        return 0;
    }
    // Asks for more on each call, 10001 and then 10002 bytes, so a buffer sized from the previous
    // answer is one byte short. It never writes to the buffer.
    ErrorCode getBundleValue(const char*, VALUETYPE, unsigned char*, size_t* length) override {
        ++calls;
        *length = 10000 + calls;
        return ERR_BUFFER_TOO_SMALL;
    }
    ErrorCode getBundleValueCount(size_t&) override { return 0; }
    ErrorCode getBundleKeyList(IBundleKeyList**) override { return 0; }
    int calls = 0;
};

TEST(BundleTemplateRetry, ASecondRefusalGivesTheDefaultAfterExactlyTwoCalls) {
    GrowingBundle g;
    ErrorCode err = 0;
    EXPECT_EQ((g.getBundleValueTemplate<std::string, VT_UTF8>("k", "d", &err)), "d");
    EXPECT_EQ(err, ERR_BUFFER_TOO_SMALL);
    // One call measures and one retries. A reader that looped until the value fitted would never
    // return with this bundle.
    EXPECT_EQ(g.calls, 2);
}

TEST(BundleTemplateInt, IntegerKeysReadTextToo) {
    auto* ib = makeObject<CIntDataBundleImpl, IIntDataBundle>("IIntDataBundle");
    const std::string path = "/tmp/file.txt";
    // The path has 13 characters and is stored as 14 bytes with its terminator, which must not
    // appear in the text read back.
    ASSERT_EQ(ib->putBundleValue(-5, VT_STRING, path.c_str(), path.size() + 1, true), ALDRIX_OK);
    ErrorCode err = 1;
    EXPECT_EQ((ib->getBundleValueTemplate<std::string, VT_STRING>(-5, "", &err)), path);
    EXPECT_EQ(err, ALDRIX_OK);
    // Both types read into std::string, yet they are distinct: a value stored as VT_STRING is not
    // returned as VT_UTF8.
    EXPECT_EQ((ib->getBundleValueTemplate<std::string, VT_UTF8>(-5, "d", &err)), "d");
    EXPECT_EQ(err, ERR_TYPE_MISMATCH);
    ib->release();
}

}  // namespace
}  // namespace test
}  // namespace Aldrix
