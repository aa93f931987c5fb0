#include "CDataBundleImpl.h"

#include <new>
#include <vector>

#include "AldrixPackageImpl.h"
#include "CBundleKeyListImpl.h"

namespace Aldrix {

namespace {
bool validKey(const char* key) {
    return key != nullptr && key[0] != '\0';
}
}  // namespace

ErrorCode CDataBundleImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        found = matchInterface<IDataBundle>(name);
    }
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    addRef();
    *out = found;
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::clearBundle() {
    std::lock_guard<std::mutex> lock(m_mutex);
    _clearBundleNoLock();
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::cloneBundle(IDataBundleBase* target, bool overwrite) {
    if (target == nullptr) {
        return ERR_INVALID_ARG;
    }
    // Cloning into itself changes nothing and would wait on our own mutex.
    if (target == static_cast<IDataBundleBase*>(this)) {
        return ALDRIX_OK;
    }
    return m_values.putEachAfter(
        m_mutex, [&](const std::string& key, VALUETYPE type, const void* bytes, size_t length) {
            target->putBundleValue(key.c_str(), type, bytes, length, overwrite);
        });
}

ErrorCode CDataBundleImpl::hasBundleValue(const char* key, bool& present) {
    if (!validKey(key)) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    present = m_values.find(std::string_view(key)) != nullptr;
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::eraseBundleValue(const char* key) {
    if (!validKey(key)) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return _eraseBundleValueNoLock(key);
}

ErrorCode CDataBundleImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    if (!validKey(key)) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const _BUNDLE_VAL_ATOM* atom = m_values.find(std::string_view(key));
    type = atom != nullptr ? atom->type : static_cast<VALUETYPE>(-1);
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                          size_t length, bool overwrite) {
    if (!validKey(key) || length == 0 || data == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (bundle::isRefusedValueType(type)) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return _putBundleValueNoLock(key, type, data, length, overwrite);
}

ErrorCode CDataBundleImpl::getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                                          size_t* length) {
    if (!validKey(key) || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.copyOut(std::string_view(key), type, buffer, length);
}

ErrorCode CDataBundleImpl::getBundleValueCount(size_t& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    count = m_values.size();
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::getBundleKeyList(IBundleKeyList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    // The list is made before the lock is taken.
    IAldrixUnknown* unk = nullptr;
    if (CBundleKeyListImpl::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
        return ERR_NO_INTERFACE;
    }
    IBundleKeyList* keys = nullptr;
    ErrorCode rc =
        unk->queryInterface(ALDRIXInterface_IBundleKeyList, reinterpret_cast<void**>(&keys));
    unk->release();
    if (rc != ALDRIX_OK || keys == nullptr) {
        return ERR_NO_INTERFACE;
    }
    auto* impl = static_cast<CBundleKeyListImpl*>(keys);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_values.entries()) {
            ErrorCode added = impl->addKeyString(entry.first.c_str());
            if (added == ERR_OUT_OF_MEMORY) {
                keys->release();
                return added;
            }
        }
    }
    *list = keys;
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::rawBundleValueLock() {
    m_mutex.lock();
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::rawBundleValueUnlock() {
    m_mutex.unlock();
    return ALDRIX_OK;
}

ErrorCode CDataBundleImpl::getRawBundleValueUnsafe(const char* key, const VALUETYPE& type,
                                                   void** data, size_t** length) {
    if (!validKey(key) || data == nullptr) {
        return ERR_INVALID_ARG;
    }
    return m_values.raw(std::string_view(key), type, data, length);
}

ErrorCode CDataBundleImpl::_putBundleValueNoLock(const char* key, VALUETYPE type, const void* data,
                                                 size_t length, bool overwrite) {
    return m_values.put(std::string_view(key), type, data, length, overwrite);
}

ErrorCode CDataBundleImpl::_eraseBundleValueNoLock(const char* key) {
    if (!validKey(key)) {
        return ERR_INVALID_ARG;
    }
    return m_values.erase(std::string_view(key));
}

void CDataBundleImpl::_clearBundleNoLock() {
    m_values.clear();
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IDataBundle", 1, CDataBundleImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IDataBundleV2", 1, CDataBundleImpl);

}  // namespace Aldrix
