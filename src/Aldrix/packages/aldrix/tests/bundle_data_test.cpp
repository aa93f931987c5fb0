// The string-keyed data bundle: storage rules, result codes, key order, cloning, raw access.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "BundleTestUtil.h"
#include "packages/aldrix/bundle/CBundleKeyListImpl.h"
#include "packages/aldrix/bundle/CDataBundleImpl.h"

namespace Aldrix {
namespace test {
namespace {

class DataBundle : public ::testing::Test {
protected:
    void SetUp() override { b = makeObject<CDataBundleImpl, IDataBundleV2>("IDataBundleV2"); }
    void TearDown() override {
        if (b != nullptr) {
            EXPECT_EQ(b->release(), 0u);
        }
    }
    IDataBundleV2* b = nullptr;
};

TEST_F(DataBundle, PutRefusesInvalidArgumentsAndTypesNineAndEleven) {
    const int32_t v = 1;
    struct Case {
        const char* key;
        VALUETYPE type;
        const void* data;
        size_t length;
    } cases[] = {
        {nullptr, VT_INT32, &v, 4},
        {"", VT_INT32, &v, 4},
        {"k", VT_INT32, nullptr, 4},
        {"k", VT_INT32, &v, 0},
        {"k", static_cast<VALUETYPE>(9), &v, 4},
        {"k", VT_WCHAR, &v, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b->putBundleValue(c.key, c.type, c.data, c.length, true), ERR_INVALID_ARG);
    }
    size_t count = 99;
    EXPECT_EQ(b->getBundleValueCount(count), ALDRIX_OK);
    EXPECT_EQ(count, 0u);

    // Anything else is stored as given, numbers outside the enumeration and odd widths too.
    for (int type : {14, 101, 102, 5, 200, -7}) {
        std::string key = "t" + std::to_string(type);
        ASSERT_EQ(b->putBundleValue(key.c_str(), static_cast<VALUETYPE>(type), "abc", 3, false),
                  ALDRIX_OK);
        VALUETYPE got = VT_BOOL;
        EXPECT_EQ(b->getBundleValueType(key.c_str(), got), ALDRIX_OK);
        EXPECT_EQ(got, type);
        unsigned char buf[8];
        size_t len = sizeof(buf);
        EXPECT_EQ(b->getBundleValue(key.c_str(), got, buf, &len), ALDRIX_OK);
        EXPECT_EQ(len, 3u);
        EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    }
}

TEST_F(DataBundle, OverwriteFlagDecidesAndATypedPutReplacesTypeBytesAndLength) {
    ASSERT_EQ(putInt32(b, "k", 7), ALDRIX_OK);
    EXPECT_EQ(b->putBundleValue("k", VT_UTF8, "text", 5, false), ERR_KEY_EXISTS);
    VALUETYPE type = VT_BOOL;
    b->getBundleValueType("k", type);
    EXPECT_EQ(type, VT_INT32);
    int32_t v = 0;
    size_t len = sizeof(v);
    ASSERT_EQ(b->getBundleValue("k", VT_INT32, reinterpret_cast<unsigned char*>(&v), &len),
              ALDRIX_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(len, 4u);

    ASSERT_EQ(b->putBundleValue("k", VT_UTF8, "text", 5, true), ALDRIX_OK);
    char text[16];
    len = sizeof(text);
    ASSERT_EQ(b->getBundleValue("k", VT_UTF8, reinterpret_cast<unsigned char*>(text), &len),
              ALDRIX_OK);
    EXPECT_EQ(len, 5u);
    EXPECT_STREQ(text, "text");
    len = sizeof(v);
    EXPECT_EQ(b->getBundleValue("k", VT_INT32, reinterpret_cast<unsigned char*>(&v), &len),
              ERR_TYPE_MISMATCH);
}

TEST_F(DataBundle, GetFollowsTheCallerBufferProtocol) {
    ASSERT_EQ(putInt32(b, "k", 0x01020304), ALDRIX_OK);
    unsigned char buf[8];
    std::memset(buf, 0xAA, sizeof(buf));

    size_t len = 123;
    EXPECT_EQ(b->getBundleValue("absent", VT_INT32, buf, &len), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(len, 123u);
    EXPECT_EQ(b->getBundleValue("k", VT_UINT32, buf, &len), ERR_TYPE_MISMATCH);
    EXPECT_EQ(len, 123u);
    EXPECT_EQ(b->getBundleValue("k", VT_INT32, nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    len = 3;
    EXPECT_EQ(b->getBundleValue("k", VT_INT32, buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(b->getBundleValue("k", VT_INT32, buf, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(b->getBundleValue("", VT_INT32, buf, &len), ERR_INVALID_ARG);

    len = sizeof(buf);  // larger than the value: bytes behind it stay as they were
    ASSERT_EQ(b->getBundleValue("k", VT_INT32, buf, &len), ALDRIX_OK);
    EXPECT_EQ(len, 4u);
    int32_t v;
    std::memcpy(&v, buf, 4);
    EXPECT_EQ(v, 0x01020304);
    EXPECT_EQ(buf[4], 0xAA);
    EXPECT_EQ(buf[7], 0xAA);
}

TEST_F(DataBundle, PresenceTypeAndEraseCodes) {
    bool present = true;
    EXPECT_EQ(b->hasBundleValue(nullptr, present), ERR_INVALID_ARG);
    EXPECT_EQ(b->hasBundleValue("k", present), ALDRIX_OK);
    EXPECT_FALSE(present);
    VALUETYPE type = VT_INT32;
    EXPECT_EQ(b->getBundleValueType("k", type), ALDRIX_OK);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(b->getBundleValueType("", type), ERR_INVALID_ARG);
    EXPECT_EQ(b->eraseBundleValue("k"), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(b->eraseBundleValue(""), ERR_INVALID_ARG);

    ASSERT_EQ(putInt32(b, "k", 1), ALDRIX_OK);
    ASSERT_EQ(putInt32(b, "K", 2), ALDRIX_OK);  // keys are case-sensitive
    EXPECT_EQ(b->hasBundleValue("k", present), ALDRIX_OK);
    EXPECT_TRUE(present);
    EXPECT_EQ(b->eraseBundleValue("k"), ALDRIX_OK);
    EXPECT_EQ(b->hasBundleValue("k", present), ALDRIX_OK);
    EXPECT_FALSE(present);
    EXPECT_EQ(b->hasBundleValue("K", present), ALDRIX_OK);
    EXPECT_TRUE(present);
    EXPECT_EQ(b->clearBundle(), ALDRIX_OK);
    size_t count = 1;
    b->getBundleValueCount(count);
    EXPECT_EQ(count, 0u);
}

TEST_F(DataBundle, KeyListIsAByteOrderedSnapshot) {
    EXPECT_TRUE(keysOf(b).empty());
    const std::string longKey(200, 'z');
    for (const char* key : {"b", "a", "ab", "\xc3\xa9", "B", "a\x01", longKey.c_str()}) {
        ASSERT_EQ(putInt32(b, key, 1), ALDRIX_OK);
    }
    IBundleKeyList* list = nullptr;
    ASSERT_EQ(b->getBundleKeyList(&list), ALDRIX_OK);
    ASSERT_EQ(putInt32(b, "later", 1), ALDRIX_OK);
    ASSERT_EQ(list->getCount(), 7u);
    std::vector<std::string> keys;
    for (size_t i = 0; i < list->getCount(); ++i) {
        _DATA_BUNDLE_KEY_STRING key;
        std::memset(key, 'x', sizeof(key));
        ASSERT_EQ(list->getKeyStringByIndex(i, key), ALDRIX_OK);
        ASSERT_EQ(key[sizeof(key) - 1], '\0');
        keys.emplace_back(key);
    }
    // A key too long for a record is listed as an empty one, which names no entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "a\x01", "ab", "b", "", "\xc3\xa9"}));
    _DATA_BUNDLE_KEY_STRING key;
    EXPECT_EQ(list->getKeyStringByIndex(7, key), ERR_INVALID_ARG);
    EXPECT_EQ(list->release(), 0u);
    EXPECT_EQ(b->getBundleKeyList(nullptr), ERR_INVALID_ARG);
}

TEST(BundleKeyList, RecordsHoldUpTo127BytesAndRefuseEmptyKeys) {
    auto* list = makeObject<CBundleKeyListImpl, IBundleKeyList>("aldrix.IBundleKeyList");
    auto* impl = static_cast<CBundleKeyListImpl*>(list);
    const std::string k127(127, 'a');
    const std::string k128(128, 'b');
    EXPECT_EQ(impl->addKeyString(static_cast<const char*>(nullptr)), ERR_INVALID_ARG);
    EXPECT_EQ(impl->addKeyString(""), ERR_INVALID_ARG);
    _DATA_BUNDLE_KEY_STRING empty = {};
    EXPECT_EQ(impl->addKeyString(empty), ERR_INVALID_ARG);
    EXPECT_EQ(impl->addKeyString(k127.c_str()), ALDRIX_OK);
    EXPECT_EQ(impl->addKeyString(k128.c_str()), ALDRIX_OK);
    _DATA_BUNDLE_KEY_STRING full;
    std::memset(full, 'c', sizeof(full));  // not terminated by the caller
    EXPECT_EQ(impl->addKeyString(full), ALDRIX_OK);
    EXPECT_EQ(impl->addKeyString("dup"), ALDRIX_OK);
    EXPECT_EQ(impl->addKeyString("dup"), ALDRIX_OK);
    ASSERT_EQ(list->getCount(), 5u);
    _DATA_BUNDLE_KEY_STRING key;
    list->getKeyStringByIndex(0, key);
    EXPECT_EQ(std::string(key), k127);
    list->getKeyStringByIndex(1, key);
    EXPECT_EQ(std::string(key), "");
    list->getKeyStringByIndex(2, key);
    EXPECT_EQ(std::string(key), std::string(127, 'c'));
    list->getKeyStringByIndex(4, key);
    EXPECT_EQ(std::string(key), "dup");
    EXPECT_EQ(list->release(), 0u);
}

TEST_F(DataBundle, TwoBundlesClonedIntoEachOtherFromTwoThreadsBothFinish) {
    IDataBundle* other = makeObject<CDataBundleImpl, IDataBundle>("IDataBundle");
    for (int i = 0; i < 16; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(putInt32(b, key.c_str(), i), ALDRIX_OK);
        ASSERT_EQ(putText(other, ("o" + key).c_str(), "value"), ALDRIX_OK);
    }
    if (!cloneIntoEachOther(b, other, 2000, std::chrono::seconds(20))) {
        b = nullptr;  // still held by the blocked threads: never released
        FAIL() << "the two clones wait for each other";
    }
    EXPECT_EQ(keysOf(b), keysOf(other));
    EXPECT_EQ(keysOf(b).size(), 32u);
    other->release();
}

TEST_F(DataBundle, CloneIntoAnotherBundleHonoursOverwriteAndSkipsRefusals) {
    ASSERT_EQ(putInt32(b, "a", 1), ALDRIX_OK);
    ASSERT_EQ(putInt32(b, "b", 2), ALDRIX_OK);
    ASSERT_EQ(putText(b, "c", "three"), ALDRIX_OK);
    IDataBundle* t = makeObject<CDataBundleImpl, IDataBundle>("IDataBundle");
    ASSERT_EQ(putInt32(t, "b", 20), ALDRIX_OK);

    EXPECT_EQ(b->cloneBundle(t, false), ALDRIX_OK);
    EXPECT_EQ((t->getBundleValueTemplate<int32_t, VT_INT32>("a", -1)), 1);
    EXPECT_EQ((t->getBundleValueTemplate<int32_t, VT_INT32>("b", -1)), 20);
    EXPECT_EQ((t->getBundleValueTemplate<std::string, VT_UTF8>("c", "")), "three");

    EXPECT_EQ(b->cloneBundle(t, true), ALDRIX_OK);
    EXPECT_EQ((t->getBundleValueTemplate<int32_t, VT_INT32>("b", -1)), 2);
    EXPECT_EQ(b->cloneBundle(nullptr, true), ERR_INVALID_ARG);
    // Into itself: nothing changes and nothing waits on the bundle's own lock.
    EXPECT_EQ(b->cloneBundle(b, true), ALDRIX_OK);
    size_t count = 0;
    b->getBundleValueCount(count);
    EXPECT_EQ(count, 3u);
    t->release();
}

TEST_F(DataBundle, RawAccessHandsOutTheStoredBlockUnderTheLock) {
    ASSERT_EQ(putText(b, "k", "raw"), ALDRIX_OK);
    ASSERT_EQ(b->rawBundleValueLock(), ALDRIX_OK);
    void* data = nullptr;
    size_t* length = nullptr;
    EXPECT_EQ(b->getRawBundleValueUnsafe("k", VT_UTF8, &data, &length), ALDRIX_OK);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(*length, 4u);
    EXPECT_STREQ(static_cast<const char*>(data), "raw");
    void* again = nullptr;
    EXPECT_EQ(b->getRawBundleValueUnsafe("k", VT_UTF8, &again, nullptr), ALDRIX_OK);
    EXPECT_EQ(again, data);  // no copy
    EXPECT_EQ(b->getRawBundleValueUnsafe("k", VT_STRING, &again, nullptr), ERR_TYPE_MISMATCH);
    EXPECT_EQ(b->getRawBundleValueUnsafe("x", VT_UTF8, &again, nullptr), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(b->getRawBundleValueUnsafe("k", VT_UTF8, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(b->getRawBundleValueUnsafe("", VT_UTF8, &again, nullptr), ERR_INVALID_ARG);
    ASSERT_EQ(b->rawBundleValueUnlock(), ALDRIX_OK);
    // The lock is free again.
    EXPECT_EQ(putInt32(b, "other", 1), ALDRIX_OK);
}

TEST_F(DataBundle, AnswersItsBundleNamesOnly) {
    for (const char* name : {"IDataBundleV2", "aldrix.IDataBundleV2", "IDataBundle",
                             "aldrix.IDataBundle", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        ASSERT_EQ(b->queryInterface(name, &p), ALDRIX_OK) << name;
        releaseQueried<IDataBundle>(name, p);
    }
    // The bundle pointer handed out for "IDataBundle" works as a bundle.
    void* p = nullptr;
    ASSERT_EQ(b->queryInterface("IDataBundle", &p), ALDRIX_OK);
    EXPECT_EQ(putInt32(static_cast<IDataBundle*>(p), "via", 1), ALDRIX_OK);
    static_cast<IDataBundle*>(p)->release();
    bool present = false;
    b->hasBundleValue("via", present);
    EXPECT_TRUE(present);

    for (const char* name :
         {"ISwappableBundle", "IIntDataBundle", "aldrix.IBundleKeyList", "idatabundle", ""}) {
        void* q = reinterpret_cast<void*>(0x5);
        EXPECT_EQ(b->queryInterface(name, &q), ERR_NO_INTERFACE) << name;
        EXPECT_EQ(q, reinterpret_cast<void*>(0x5));
    }
}

TEST_F(DataBundle, ConcurrentWritersAndReadersAreSerialised) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                std::string key = std::to_string(t) + "/" + std::to_string(i);
                ASSERT_EQ(putInt32(b, key.c_str(), i), ALDRIX_OK);
                ASSERT_EQ((b->getBundleValueTemplate<int32_t, VT_INT32>(key.c_str(), -1)), i);
                IBundleKeyList* list = nullptr;
                if (i % 100 == 0 && b->getBundleKeyList(&list) == ALDRIX_OK) {
                    list->release();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    size_t count = 0;
    b->getBundleValueCount(count);
    EXPECT_EQ(count, 2000u);
}

TEST(DataBundleLocal, ADerivedLocalObjectFreesItsValuesOnDestruction) {
    struct Local : CDataBundleImpl {
        ErrorCode putTwice(const char* key) {
            std::lock_guard<std::mutex> lock(m_mutex);
            int v = 1;
            ErrorCode first = _putBundleValueNoLock(key, VT_INT32, &v, sizeof(v), false);
            ErrorCode second = _putBundleValueNoLock(key, VT_INT32, &v, sizeof(v), false);
            return first == ALDRIX_OK ? second : first;
        }
    };
    Local local;
    EXPECT_EQ(local.putTwice("k"), ERR_KEY_EXISTS);
    EXPECT_EQ(putText(&local, "big", std::string(5000, 'x')), ALDRIX_OK);
    // Leak checking in the sanitizer build proves the blocks go with the object.
}

}  // namespace
}  // namespace test
}  // namespace Aldrix
