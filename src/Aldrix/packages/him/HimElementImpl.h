// The shared body of every element kind and the element list.
#pragma once

#include <cstring>

#include "AldrixInterfaceList.h"
#include "AldrixObject.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/him/IHimElement.h"

namespace Aldrix::him {

// C: the element class; I: its kind's interface; Type: its ElementType.
template <class C, class I, ElementType Type>
class HimElementImpl : public CObjectBaseImpl<C, I> {
public:
    HimElementImpl() {
        static const BuiltinFactory<IIntDataBundleV2> s_bundles(
            ALDRIXInterface_package_IIntDataBundleV2);
        m_inner = s_bundles.create();
    }
    ~HimElementImpl() override {
        if (m_inner != nullptr) {
            m_inner->release();
        }
    }

    // The kind's own ids, the two element ids and IAldrixUnknown; never the bundle ids.
    ErrorCode queryInterface(const char* name, void** out) override {
        if (name == nullptr || out == nullptr) {
            return ERR_INVALID_ARG;
        }
        void* found = nullptr;
        if (std::strcmp(name, "IAldrixUnknown") == 0 ||
            std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
            found = static_cast<IAldrixUnknown*>(static_cast<I*>(this));
        } else if (answers<I>(name)) {
            found = static_cast<I*>(this);
        } else if (answers<HIM_SystemElementV2>(name)) {
            found = static_cast<HIM_SystemElementV2*>(this);
        } else if (answers<HIM_SystemElement>(name)) {
            found = static_cast<HIM_SystemElement*>(this);
        }
        if (found == nullptr) {
            return ERR_NO_INTERFACE;
        }
        this->addRef();
        *out = found;
        return ALDRIX_OK;
    }

    ErrorCode clearBundle() override { return m_inner ? m_inner->clearBundle() : ERR_GENERAL; }
    ErrorCode cloneBundle(IIntDataBundleBase* target, bool overwrite) override {
        return m_inner ? m_inner->cloneBundle(target, overwrite) : ERR_GENERAL;
    }
    ErrorCode hasBundleValue(long long key, bool& present) override {
        return m_inner ? m_inner->hasBundleValue(key, present) : ERR_GENERAL;
    }
    ErrorCode eraseBundleValue(long long key) override {
        return m_inner ? m_inner->eraseBundleValue(key) : ERR_GENERAL;
    }
    ErrorCode getBundleValueType(long long key, VALUETYPE& type) override {
        return m_inner ? m_inner->getBundleValueType(key, type) : ERR_GENERAL;
    }
    ErrorCode putBundleValue(long long key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override {
        return m_inner ? m_inner->putBundleValue(key, type, data, length, overwrite) : ERR_GENERAL;
    }
    ErrorCode getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override {
        return m_inner ? m_inner->getBundleValue(key, type, buffer, length) : ERR_GENERAL;
    }
    ErrorCode getBundleValueCount(size_t& count) override {
        return m_inner ? m_inner->getBundleValueCount(count) : ERR_GENERAL;
    }
    ErrorCode getBundleKeyList(IIntBundleKeyList** list) override {
        return m_inner ? m_inner->getBundleKeyList(list) : ERR_GENERAL;
    }

    ElementType getType() override { return Type; }
    ErrorCode getExtendPropBundle(IIntDataBundle** out) override {
        (void)out;
        return Type == ElementType_Process ? ALDRIX_OK : ERR_NOT_IMPL;
    }

    ErrorCode rawElementValueLock() override {
        return m_inner ? m_inner->rawBundleValueLock() : ERR_GENERAL;
    }
    ErrorCode rawElementValueUnlock() override {
        return m_inner ? m_inner->rawBundleValueUnlock() : ERR_GENERAL;
    }
    ErrorCode getRawElementValueUnsafe(const int64& flag, const VALUETYPE& type, void** value,
                                       size_t** length) override {
        return m_inner ? m_inner->getRawBundleValueUnsafe(flag, type, value, length) : ERR_GENERAL;
    }

    // The element as the lists and controllers see it.
    HIM_SystemElement* asElement() { return static_cast<HIM_SystemElement*>(this); }

private:
    template <class J>
    static bool answers(const char* name) {
        constexpr InterfaceIdSet ids = interfaceIds<J>();
        return std::strcmp(name, ids.shortId) == 0 || std::strcmp(name, ids.fullId) == 0;
    }

    IIntDataBundleV2* m_inner = nullptr;
};

class HIM_SystemElementListImpl
    : public CObjectBaseImpl<HIM_SystemElementListImpl, HIM_SystemElementList>,
      public IAldrixInterfaceListImplBase<HIM_SystemElement,
                                          ALDRIX_PTR(HIM_SystemElement, HIM_SystemElement)> {
public:
    size_t getCount() const override { return _getCount(); }
    ErrorCode getInstanceByIndex(size_t index, HIM_SystemElement** out) override {
        return _getInstanceByIndex(index, out);
    }
    ErrorCode addInstance(HIM_SystemElement* item) override { return _addInstance(item); }
};

// A new object of class C with one reference, as its interface I; 0xE0010002 when none could
// be made.
template <class C, class I>
ErrorCode makeObject(I** out) {
    IAldrixUnknown* unknown = nullptr;
    ErrorCode rc = C::InternalCreateInstance(&unknown);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (unknown == nullptr) {
        return ERR_NO_INTERFACE;
    }
    void* p = nullptr;
    rc = unknown->queryInterface(interfaceIds<I>().shortId, &p);
    unknown->release();
    if (rc != ALDRIX_OK || p == nullptr) {
        return ERR_NO_INTERFACE;
    }
    *out = static_cast<I*>(p);
    return ALDRIX_OK;
}

}  // namespace Aldrix::him
