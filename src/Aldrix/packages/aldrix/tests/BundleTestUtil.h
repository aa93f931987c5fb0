// Small helpers for the bundle tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "DetachedThread.h"
#include "IDataBundle.h"
#include "TestSupport.h"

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

// Clones `a` into `b` and `b` into `a`, `rounds` times each, from two threads at once; false
// when both have not finished within `timeout`. Two bundles that wait for each other's lock
// never finish: the threads are then left blocked, with the bundles (the caller must not
// release them), until the process ends.
template <class A, class B>
bool cloneIntoEachOther(A* a, B* b, int rounds, std::chrono::milliseconds timeout) {
    struct Finished {
        std::mutex lock;
        std::condition_variable changed;
        int count = 0;
    };
    auto finished = std::make_shared<Finished>();
    auto cloner = [finished, rounds](auto* from, auto* to) {
        for (int i = 0; i < rounds; ++i) {
            from->cloneBundle(to, true);
        }
        std::lock_guard<std::mutex> hold(finished->lock);
        ++finished->count;
        finished->changed.notify_all();
    };
    Aldrix::startDetachedThread([cloner, a, b] { cloner(a, b); });
    Aldrix::startDetachedThread([cloner, a, b] { cloner(b, a); });
    std::unique_lock<std::mutex> hold(finished->lock);
    return finished->changed.wait_for(hold, zqtest::patience(timeout),
                                      [&] { return finished->count == 2; });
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
