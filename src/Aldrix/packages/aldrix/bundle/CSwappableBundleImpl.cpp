#include "CSwappableBundleImpl.h"

#include "AldrixPackageImpl.h"
#include "CDataBundleImpl.h"

namespace Aldrix {

namespace {
bool validSwappableKey(const char* key) {
    return key != nullptr && key[0] != '\0';
}
}  // namespace

CSwappableBundleImpl::CSwappableBundleImpl() {
    IAldrixUnknown* unk = nullptr;
    if (CDataBundleImpl::InternalCreateInstance(&unk) == ALDRIX_OK && unk != nullptr) {
        void* inner = nullptr;
        if (unk->queryInterface(ALDRIXInterface_IDataBundle, &inner) == ALDRIX_OK) {
            m_inner = static_cast<IDataBundle*>(inner);
        }
        unk->release();
    }
}

CSwappableBundleImpl::~CSwappableBundleImpl() {
    if (m_inner != nullptr) {
        m_inner->release();
    }
}

template <class F>
ErrorCode CSwappableBundleImpl::forward(F&& op) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inner == nullptr) {
        return ERR_GENERAL;
    }
    return op(m_inner);
}

ErrorCode CSwappableBundleImpl::clearBundle() {
    return forward([](IDataBundle* b) { return b->clearBundle(); });
}

ErrorCode CSwappableBundleImpl::cloneBundle(IDataBundleBase* target, bool overwrite) {
    if (target == nullptr) {
        return ERR_INVALID_ARG;
    }
    // Cloning into itself changes nothing and would wait on our own mutex.
    if (target == static_cast<IDataBundleBase*>(this)) {
        return ALDRIX_OK;
    }
    return forward([&](IDataBundle* b) { return b->cloneBundle(target, overwrite); });
}

ErrorCode CSwappableBundleImpl::hasBundleValue(const char* key, bool& present) {
    if (!validSwappableKey(key)) {
        return ERR_INVALID_ARG;
    }
    return forward([&](IDataBundle* b) { return b->hasBundleValue(key, present); });
}

ErrorCode CSwappableBundleImpl::eraseBundleValue(const char* key) {
    if (!validSwappableKey(key)) {
        return ERR_INVALID_ARG;
    }
    return forward([&](IDataBundle* b) { return b->eraseBundleValue(key); });
}

ErrorCode CSwappableBundleImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    if (!validSwappableKey(key)) {
        return ERR_INVALID_ARG;
    }
    return forward([&](IDataBundle* b) { return b->getBundleValueType(key, type); });
}

ErrorCode CSwappableBundleImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                               size_t length, bool overwrite) {
    if (!validSwappableKey(key) || data == nullptr || length == 0) {
        return ERR_INVALID_ARG;
    }
    return forward(
        [&](IDataBundle* b) { return b->putBundleValue(key, type, data, length, overwrite); });
}

ErrorCode CSwappableBundleImpl::getBundleValue(const char* key, VALUETYPE type,
                                               unsigned char* buffer, size_t* length) {
    if (!validSwappableKey(key) || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return forward([&](IDataBundle* b) { return b->getBundleValue(key, type, buffer, length); });
}

ErrorCode CSwappableBundleImpl::getBundleValueCount(size_t& count) {
    return forward([&](IDataBundle* b) { return b->getBundleValueCount(count); });
}

ErrorCode CSwappableBundleImpl::getBundleKeyList(IBundleKeyList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    return forward([&](IDataBundle* b) { return b->getBundleKeyList(list); });
}

ErrorCode CSwappableBundleImpl::swap(ISwappableBundle* other) {
    if (other == nullptr) {
        return ERR_INVALID_ARG;
    }
    // Swapping with itself changes nothing and would wait on our own mutex inside attach.
    if (other == static_cast<ISwappableBundle*>(this)) {
        return ALDRIX_OK;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    IDataBundle* received = nullptr;
    other->attach(m_inner, &received);
    m_inner = received;
    return ALDRIX_OK;
}

void CSwappableBundleImpl::attach(IDataBundle* inner, IDataBundle** previous) {
    IDataBundle* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_inner;
        m_inner = inner;
    }
    if (previous != nullptr) {
        *previous = old;
    } else if (old != nullptr) {
        old->release();
    }
}

IDataBundle* CSwappableBundleImpl::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    IDataBundle* inner = m_inner;
    m_inner = nullptr;
    return inner;
}

IDataBundle* CSwappableBundleImpl::getInnerData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inner;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "ISwappableBundle", 1, CSwappableBundleImpl);

}  // namespace Aldrix
