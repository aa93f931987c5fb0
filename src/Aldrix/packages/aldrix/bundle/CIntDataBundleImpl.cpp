#include "CIntDataBundleImpl.h"

#include <atomic>
#include <new>
#include <vector>

#include "AldrixPackageImpl.h"
#include "CBundleKeyListImpl.h"

namespace Aldrix {

namespace {

std::atomic<uint64_t> s_lastStamp{0};

uint64_t nextStamp() {
    return s_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

CIntDataBundleImpl::CIntDataBundleImpl() : m_stamp(nextStamp()) {}

void CIntDataBundleImpl::touch() {
    m_stamp = nextStamp();
}

uint64_t CIntDataBundleImpl::contentStamp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stamp;
}

ErrorCode CIntDataBundleImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        found = matchInterface<IIntDataBundle>(name);
    }
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    addRef();
    *out = found;
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::clearBundle() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.clear();
    touch();
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::cloneBundle(IIntDataBundleBase* target, bool overwrite) {
    if (target == nullptr) {
        return ERR_INVALID_ARG;
    }
    // Cloning into itself changes nothing and would wait on our own mutex.
    if (target == static_cast<IIntDataBundleBase*>(this)) {
        return ALDRIX_OK;
    }
    return m_values.putEachAfter(
        m_mutex, [&](long long key, VALUETYPE type, const void* bytes, size_t length) {
            target->putBundleValue(key, type, bytes, length, overwrite);
        });
}

ErrorCode CIntDataBundleImpl::hasBundleValue(long long key, bool& present) {
    std::lock_guard<std::mutex> lock(m_mutex);
    present = m_values.find(key) != nullptr;
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::eraseBundleValue(long long key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    touch();
    return m_values.erase(key);
}

ErrorCode CIntDataBundleImpl::getBundleValueType(long long key, VALUETYPE& type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const _BUNDLE_VAL_ATOM* atom = m_values.find(key);
    type = atom != nullptr ? atom->type : static_cast<VALUETYPE>(-1);
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::putBundleValue(long long key, VALUETYPE type, const void* data,
                                             size_t length, bool overwrite) {
    if (data == nullptr || length == 0 || bundle::isRefusedValueType(type)) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    touch();
    return m_values.put(key, type, data, length, overwrite);
}

ErrorCode CIntDataBundleImpl::getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                                             size_t* length) {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.copyOut(key, type, buffer, length);
}

ErrorCode CIntDataBundleImpl::getBundleValueCount(size_t& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    count = m_values.size();
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::getBundleKeyList(IIntBundleKeyList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    IAldrixUnknown* unk = nullptr;
    if (CIntBundleKeyListImpl::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
        return ERR_NO_INTERFACE;
    }
    IIntBundleKeyList* keys = nullptr;
    ErrorCode rc =
        unk->queryInterface(ALDRIXInterface_IIntBundleKeyList, reinterpret_cast<void**>(&keys));
    unk->release();
    if (rc != ALDRIX_OK || keys == nullptr) {
        return ERR_NO_INTERFACE;
    }
    auto* impl = static_cast<CIntBundleKeyListImpl*>(keys);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_values.entries()) {
            if (impl->addKey(entry.first) != ALDRIX_OK) {
                keys->release();
                return ERR_OUT_OF_MEMORY;
            }
        }
    }
    *list = keys;
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::copyKeys(std::vector<long long>& keys) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        keys.clear();
        keys.reserve(m_values.size());
        for (const auto& entry : m_values.entries()) {
            keys.push_back(entry.first);
        }
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ALDRIX_OK;
}

bool CIntDataBundleImpl::readValue(long long key, VALUETYPE& type,
                                   std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.read(key, type, bytes);
}

ErrorCode CIntDataBundleImpl::rawBundleValueLock() {
    m_mutex.lock();
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::rawBundleValueUnlock() {
    // Whatever was written through raw pointers meanwhile changed the contents.
    touch();
    m_mutex.unlock();
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleImpl::getRawBundleValueUnsafe(const long long& key, const VALUETYPE& type,
                                                      void** data, size_t** length) {
    // Raw reads have always refused key 0, although every other operation accepts it.
    if (data == nullptr || key == 0) {
        return ERR_INVALID_ARG;
    }
    // The caller may write through the pointer it gets.
    touch();
    return m_values.raw(key, type, data, length);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IIntDataBundle", 1, CIntDataBundleImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IIntDataBundleV2", 1, CIntDataBundleImpl);

}  // namespace Aldrix
