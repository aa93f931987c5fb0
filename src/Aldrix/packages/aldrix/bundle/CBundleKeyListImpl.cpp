#include "CBundleKeyListImpl.h"

#include <cstring>

namespace Aldrix {

size_t CBundleKeyListImpl::getCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.size();
}

ErrorCode CBundleKeyListImpl::getKeyStringByIndex(size_t index, _DATA_BUNDLE_KEY_STRING& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_keys.size()) {
        return ERR_INVALID_ARG;
    }
    std::memcpy(key, m_keys[index].data(), sizeof(_DATA_BUNDLE_KEY_STRING));
    return ALDRIX_OK;
}

ErrorCode CBundleKeyListImpl::addKeyString(const char* key) {
    if (key == nullptr || key[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    Record record{};
    size_t len = std::strlen(key);
    if (len < record.size()) {
        std::memcpy(record.data(), key, len);
    }
    return append(record);
}

ErrorCode CBundleKeyListImpl::addKeyString(const _DATA_BUNDLE_KEY_STRING& key) {
    if (key[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    Record record;
    std::memcpy(record.data(), key, record.size());
    // A record must stay a text even when the caller's was not terminated.
    record.back() = '\0';
    return append(record);
}

ErrorCode CBundleKeyListImpl::append(const Record& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_keys.push_back(record);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ALDRIX_OK;
}

size_t CIntBundleKeyListImpl::getCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.size();
}

ErrorCode CIntBundleKeyListImpl::getKeyByIndex(size_t index, long long& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_keys.size()) {
        return ERR_INVALID_ARG;
    }
    key = m_keys[index];
    return ALDRIX_OK;
}

ErrorCode CIntBundleKeyListImpl::addKey(long long key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_keys.push_back(key);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ALDRIX_OK;
}

}  // namespace Aldrix
