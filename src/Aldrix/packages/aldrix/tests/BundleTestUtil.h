// Small helpers for the bundle tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IDataBundle.h"

namespace Aldrix {
namespace test {

// A new object of class C asked for interface I (one reference, owned by the caller).
template <class C, class I>
I* makeObject(const char* name) {
    IAldrixUnknown* unk = nullptr;
    EXPECT_EQ(C::InternalCreateInstance(&unk), ALDRIX_OK);
    void* p = nullptr;
    EXPECT_EQ(unk->queryInterface(name, &p), ALDRIX_OK);
    unk->release();
    return static_cast<I*>(p);
}

// The reference count of a counted object, read by a balanced addRef/release.
template <class I>
uint32_t refCount(I* obj) {
    obj->addRef();
    return obj->release();
}

// Releases what queryInterface(name) handed out: a bundle interface keeps its IAldrixUnknown
// part behind the bundle operations, so the pointer must be taken as the interface asked for.
template <class I>
void releaseQueried(const char* name, void* p) {
    if (std::string(name).find("IAldrixUnknown") != std::string::npos) {
        static_cast<IAldrixUnknown*>(p)->release();
    } else {
        static_cast<I*>(p)->release();
    }
}

inline std::vector<std::string> keysOf(IDataBundleBase* bundle) {
    std::vector<std::string> keys;
    IBundleKeyList* list = nullptr;
    EXPECT_EQ(bundle->getBundleKeyList(&list), ALDRIX_OK);
    if (list == nullptr) {
        return keys;
    }
    for (size_t i = 0; i < list->getCount(); ++i) {
        _DATA_BUNDLE_KEY_STRING key;
        EXPECT_EQ(list->getKeyStringByIndex(i, key), ALDRIX_OK);
        keys.emplace_back(key);
    }
    list->release();
    return keys;
}

inline ErrorCode putInt32(IDataBundleBase* bundle, const char* key, int32_t v,
                          bool overwrite = true) {
    return bundle->putBundleValue(key, VT_INT32, &v, sizeof(v), overwrite);
}

inline ErrorCode putText(IDataBundleBase* bundle, const char* key, const std::string& text,
                         VALUETYPE type = VT_UTF8) {
    return bundle->putBundleValue(key, type, text.c_str(), text.size() + 1, true);
}

}  // namespace test
}  // namespace Aldrix
