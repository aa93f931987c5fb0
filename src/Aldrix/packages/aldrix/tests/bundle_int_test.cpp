// The integer-keyed data bundle: what differs from the string-keyed one.
#include <gtest/gtest.h>

#include <climits>

#include "BundleTestUtil.h"
#include "packages/aldrix/bundle/CIntDataBundleImpl.h"

namespace Aldrix {
namespace test {
namespace {

// Exercises a bundle keyed by long long values through its interface: key order, result codes,
// cloning, raw access and the names it answers to. The fixture makes a new bundle for each test
// and expects the last release to return zero, so a reference leaked by a test fails in the
// teardown. Tests write mostly through put and read the key set back through keys, which also
// probes the end of the key list. A test that has to abandon the bundle sets the member to null,
// and the teardown then leaves it alone.
class IntBundle : public ::testing::Test {
protected:
    void SetUp() override {
        b = makeObject<CIntDataBundleImpl, IIntDataBundleV2>("aldrix.IIntDataBundleV2");
    }
    void TearDown() override {
        if (b != nullptr) {
            EXPECT_EQ(b->release(), 0u);
        }
    }
    ErrorCode put(long long key, int32_t v, bool overwrite = true) {
        return b->putBundleValue(key, VT_INT32, &v, sizeof(v), overwrite);
    }
    // Besides collecting the keys, asks for the index one past the end, which must be refused; on
    // an empty bundle that is index 0. The list is a separate object with its own reference, so it
    // is released here and not in the teardown.
    std::vector<long long> keys() {
        std::vector<long long> out;
        IIntBundleKeyList* list = nullptr;
        EXPECT_EQ(b->getBundleKeyList(&list), ALDRIX_OK);
        for (size_t i = 0; i < list->getCount(); ++i) {
            long long k = 0;
            EXPECT_EQ(list->getKeyByIndex(i, k), ALDRIX_OK);
            out.push_back(k);
        }
        long long k = 0;
        EXPECT_EQ(list->getKeyByIndex(list->getCount(), k), ERR_INVALID_ARG);
        list->release();
        return out;
    }
    IIntDataBundleV2* b = nullptr;
};

TEST_F(IntBundle, ZeroAndNegativeKeysAreOrdinaryAndListInSignedOrder) {
    EXPECT_TRUE(keys().empty());
    // Keys go in unsorted, so a sorted list cannot come from insertion order. The stored value is
    // the key's low byte, 253 for -3, and plays no part in the checks.
    for (long long k : {5LL, -3LL, 0LL, -1LL, LLONG_MIN, LLONG_MAX}) {
        ASSERT_EQ(put(k, static_cast<int32_t>(k & 0xff)), ALDRIX_OK);
    }
    // Unsigned comparison would list 0 and 5 first and the negative keys after LLONG_MAX.
    EXPECT_EQ(keys(), (std::vector<long long>{LLONG_MIN, -3, -1, 0, 5, LLONG_MAX}));
    bool present = false;
    EXPECT_EQ(b->hasBundleValue(0, present), ALDRIX_OK);
    EXPECT_TRUE(present);
    EXPECT_EQ(put(0, 1, false), ERR_KEY_EXISTS);
    EXPECT_EQ(b->eraseBundleValue(0), ALDRIX_OK);
    EXPECT_EQ(b->eraseBundleValue(0), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(b->hasBundleValue(0, present), ALDRIX_OK);
    EXPECT_FALSE(present);
    // Asking the type of an absent key succeeds and reports -1, whereas getBundleValue answers
    // ERR_KEY_NOT_FOUND. Starting from VT_BOOL shows that the call wrote the -1.
    VALUETYPE type = VT_BOOL;
    EXPECT_EQ(b->getBundleValueType(0, type), ALDRIX_OK);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(b->getBundleValueType(-1, type), ALDRIX_OK);
    EXPECT_EQ(type, VT_INT32);
}

TEST_F(IntBundle, TwoBundlesClonedIntoEachOtherFromTwoThreadsBothFinish) {
    auto* other = makeObject<CIntDataBundleImpl, IIntDataBundle>("IIntDataBundle");
    // The key ranges 0 to 15 and 100 to 115 do not overlap, so after both clones each bundle must
    // hold exactly 16 + 16 = 32 entries.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(put(i, i), ALDRIX_OK);
        ASSERT_EQ(other->putBundleValue(100 + i, VT_UTF8, "v", 2, true), ALDRIX_OK);
    }
    if (!cloneIntoEachOther(b, other, 2000, std::chrono::seconds(20))) {
        b = nullptr;  // still held by the blocked threads: never released
        FAIL() << "the two clones wait for each other";
    }
    EXPECT_EQ(keys().size(), 32u);
    size_t count = 0;
    EXPECT_EQ(other->getBundleValueCount(count), ALDRIX_OK);
    EXPECT_EQ(count, 32u);
    other->release();
}

TEST_F(IntBundle, ResultCodesFollowTheStringBundle) {
    int32_t v = 1;
    EXPECT_EQ(b->putBundleValue(1, VT_INT32, nullptr, 4, true), ERR_INVALID_ARG);
    EXPECT_EQ(b->putBundleValue(1, VT_INT32, &v, 0, true), ERR_INVALID_ARG);
    EXPECT_EQ(b->putBundleValue(1, static_cast<VALUETYPE>(9), &v, 4, true), ERR_INVALID_ARG);
    EXPECT_EQ(b->putBundleValue(1, VT_WCHAR, &v, 4, true), ERR_INVALID_ARG);
    ASSERT_EQ(put(1, 7), ALDRIX_OK);
    size_t len = 0;
    // Without a length pointer the call is an argument error; with one, a null buffer is a size
    // query that reports 4 for the int32. Key and type are checked before the size, so the two
    // queries below fail with their own codes.
    EXPECT_EQ(b->getBundleValue(1, VT_INT32, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(b->getBundleValue(1, VT_INT32, nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(b->getBundleValue(1, VT_UINT32, nullptr, &len), ERR_TYPE_MISMATCH);
    EXPECT_EQ(b->getBundleValue(2, VT_INT32, nullptr, &len), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(b->getBundleKeyList(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(b->cloneBundle(nullptr, true), ERR_INVALID_ARG);

    // Key 1 exists on both sides with different types. Without overwrite the clone still returns
    // ALDRIX_OK: it adds -9 and leaves the text under key 1.
    auto* t = makeObject<CIntDataBundleImpl, IIntDataBundle>("IIntDataBundle");
    ASSERT_EQ(t->putBundleValue(1, VT_UTF8, "x", 2, true), ALDRIX_OK);
    ASSERT_EQ(put(-9, 9), ALDRIX_OK);
    EXPECT_EQ(b->cloneBundle(t, false), ALDRIX_OK);
    VALUETYPE type = VT_BOOL;
    t->getBundleValueType(1, type);
    EXPECT_EQ(type, VT_UTF8);  // kept
    EXPECT_EQ((t->getBundleValueTemplate<int32_t, VT_INT32>(-9, 0)), 9);
    EXPECT_EQ(b->cloneBundle(b, true), ALDRIX_OK);
    t->release();
}

TEST_F(IntBundle, RawAccessRefusesKeyZeroOnly) {
    ASSERT_EQ(put(0, 10), ALDRIX_OK);
    ASSERT_EQ(put(-1, 11), ALDRIX_OK);
    // The raw pointers are fetched and read between lock and unlock, and the bundle's ordinary
    // calls stay outside that span.
    ASSERT_EQ(b->rawBundleValueLock(), ALDRIX_OK);
    void* data = nullptr;
    size_t* length = nullptr;
    // Key 0 was stored successfully above, so this refusal concerns the key's value and not its
    // absence, which would give ERR_KEY_NOT_FOUND as key 7 does.
    EXPECT_EQ(b->getRawBundleValueUnsafe(0, VT_INT32, &data, &length), ERR_INVALID_ARG);
    EXPECT_EQ(b->getRawBundleValueUnsafe(-1, VT_INT32, &data, &length), ALDRIX_OK);
    EXPECT_EQ(*static_cast<int32_t*>(data), 11);
    EXPECT_EQ(*length, 4u);
    EXPECT_EQ(b->getRawBundleValueUnsafe(-1, VT_INT64, &data, &length), ERR_TYPE_MISMATCH);
    EXPECT_EQ(b->getRawBundleValueUnsafe(7, VT_INT32, &data, &length), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(b->getRawBundleValueUnsafe(-1, VT_INT32, nullptr, &length), ERR_INVALID_ARG);
    ASSERT_EQ(b->rawBundleValueUnlock(), ALDRIX_OK);
}

TEST_F(IntBundle, AnswersItsBundleNamesOnly) {
    for (const char* name : {"IIntDataBundleV2", "aldrix.IIntDataBundleV2", "IIntDataBundle",
                             "aldrix.IIntDataBundle", "IAldrixUnknown"}) {
        void* p = nullptr;
        ASSERT_EQ(b->queryInterface(name, &p), ALDRIX_OK) << name;
        releaseQueried<IIntDataBundle>(name, p);
    }
    // The string-keyed name is refused. The teardown's count of zero also proves that each
    // successful query above was balanced by one release.
    void* p = nullptr;
    EXPECT_EQ(b->queryInterface("IDataBundle", &p), ERR_NO_INTERFACE);
}

}  // namespace
}  // namespace test
}  // namespace Aldrix
