// Shared pieces of the host-information-model tests: creation through the test user, a
// recording controller and typed reads of element properties.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FrameworkUser.h"
#include "packages/him/IHimElement.h"
#include "packages/him/IHimQuery.h"

namespace himtest {

using namespace Aldrix;
using namespace Aldrix::him;

// Creates "him.<bareId>" through the test user.
template <class I>
I* create(const std::string& bareId) {
    return zqtest::createThrough<I>(("him." + bareId).c_str());
}

inline std::string text(IIntDataBundleBase* e, long long flag) {
    ErrorCode err = 0;
    std::string v = e->getBundleValueTemplate<std::string, VT_STRING>(flag, "", &err);
    return err == 0 ? v : "<absent>";
}

template <class T, VALUETYPE N>
T number(IIntDataBundleBase* e, long long flag, T absent = T(-999)) {
    ErrorCode err = 0;
    T v = e->getBundleValueTemplate<T, N>(flag, absent, &err);
    return err == 0 ? v : absent;
}

inline bool has(IIntDataBundleBase* e, long long flag) {
    bool present = false;
    e->hasBundleValue(flag, present);
    return present;
}

inline std::vector<long long> keys(IIntDataBundleBase* e) {
    std::vector<long long> out;
    IIntBundleKeyList* list = nullptr;
    if (e->getBundleKeyList(&list) != 0 || list == nullptr) {
        return out;
    }
    for (size_t i = 0; i < list->getCount(); ++i) {
        long long k = 0;
        list->getKeyByIndex(i, k);
        out.push_back(k);
    }
    list->release();
    return out;
}

// The members of a list, each with a reference the vector's owner releases.
class Members {
public:
    explicit Members(HIM_SystemElementList* list) {
        if (list == nullptr) {
            return;
        }
        for (size_t i = 0; i < list->getCount(); ++i) {
            HIM_SystemElement* e = nullptr;
            EXPECT_EQ(list->getInstanceByIndex(i, &e), 0u);
            m_items.push_back(e);
        }
        list->release();
    }
    ~Members() {
        for (HIM_SystemElement* e : m_items) {
            e->release();
        }
    }
    size_t size() const { return m_items.size(); }
    HIM_SystemElement* operator[](size_t i) const { return m_items[i]; }
    const std::vector<HIM_SystemElement*>& items() const { return m_items; }

private:
    std::vector<HIM_SystemElement*> m_items;
};

// A controller whose answers are functions; it records what it was asked.
class Controller : public IAldrixEnumControllerEx<HIM_SystemElement> {
public:
    std::function<EnumControl(HIM_SystemElement*, const void*, bool*)> pre =
        [](HIM_SystemElement*, const void*, bool*) { return EnumControl_Continue; };
    std::function<EnumControl(HIM_SystemElement*)> post = [](HIM_SystemElement*) {
        return EnumControl_Continue;
    };
    size_t preCalls = 0;
    size_t postCalls = 0;

    EnumControl onPreEnumElement(HIM_SystemElement* element, const void* key, bool* flag) override {
        ++preCalls;
        return pre(element, key, flag);
    }
    EnumControl onEnumElement(HIM_SystemElement* element, const void* key, bool* flag) override {
        ++postCalls;
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(flag, nullptr);
        return post(element);
    }
};

}  // namespace himtest
