#include "executor/CBundleStore.h"

#include <cstring>
#include <new>

#include "AldrixClientLog.h"

namespace lumra {

using Aldrix::ErrorCode;

ErrorCode CBundleStore::put(const char* key, Aldrix::VALUETYPE type, const void* data,
                            size_t length, bool overwrite) {
    if (key == nullptr || key[0] == '\0' || data == nullptr || length == 0) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (type == 9 || type == Aldrix::VT_WCHAR) {
        ZQ_LOG_ERROR << "不支持的bundle数据类型[" << static_cast<int>(type) << "]！";
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::vector<unsigned char> copy(bytes, bytes + length);
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_values.find(key);
        if (found != m_values.end()) {
            if (!overwrite) {
                return Aldrix::ERR_KEY_EXISTS;
            }
            found->second = Value{type, std::move(copy)};
            return Aldrix::ALDRIX_OK;
        }
        m_values.emplace(key, Value{type, std::move(copy)});
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode CBundleStore::get(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                            size_t* length) {
    if (key == nullptr || key[0] == '\0' || length == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    std::map<std::string, Value>::const_iterator found;
    try {
        found = m_values.find(key);
    } catch (const std::bad_alloc&) {
        return Aldrix::ERR_GENERAL;
    }
    if (found == m_values.end()) {
        return Aldrix::ERR_KEY_NOT_FOUND;
    }
    if (found->second.type != type) {
        return Aldrix::ERR_TYPE_MISMATCH;
    }
    const std::vector<unsigned char>& bytes = found->second.bytes;
    if (buffer == nullptr || *length < bytes.size()) {
        *length = bytes.size();
        return Aldrix::ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *length = bytes.size();
    return Aldrix::ALDRIX_OK;
}

}  // namespace lumra
