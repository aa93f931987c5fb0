// Reading one value of a data bundle (a module record, a channel record, a settings section)
// the way every job of the helper reads them: into a 1024-byte buffer, once more into a
// buffer of the size the bundle asks for when that is too small.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IDataBundle.h"

namespace zqhelper {

// The bytes of `key` as `type`: 0 with `out` set, or the bundle's code.
inline Aldrix::ErrorCode readBundleBytes(Aldrix::IDataBundleBase* bundle, const char* key,
                                         Aldrix::VALUETYPE type, std::vector<unsigned char>& out) {
    if (bundle == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    out.assign(1024, 0);
    size_t length = out.size();
    Aldrix::ErrorCode rc = bundle->getBundleValue(key, type, out.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        out.assign(length, 0);
        rc = bundle->getBundleValue(key, type, out.data(), &length);
    }
    if (rc == 0) {
        out.resize(length < out.size() ? length : out.size());
    }
    return rc;
}

// The text of `key` up to its first NUL; empty when it cannot be read.
inline std::string readBundleText(Aldrix::IDataBundleBase* bundle, const char* key) {
    std::vector<unsigned char> bytes;
    if (readBundleBytes(bundle, key, Aldrix::VT_UTF8, bytes) != 0) {
        return std::string();
    }
    const char* text = reinterpret_cast<const char*>(bytes.data());
    return std::string(text, ::strnlen(text, bytes.size()));
}

// The 32-bit value of `key`: true with `value` set when a read succeeded.
inline bool readBundleInt32(Aldrix::IDataBundleBase* bundle, const char* key, int32_t& value) {
    std::vector<unsigned char> bytes;
    if (readBundleBytes(bundle, key, Aldrix::VT_INT32, bytes) != 0 ||
        bytes.size() < sizeof(int32_t)) {
        return false;
    }
    std::memcpy(&value, bytes.data(), sizeof(value));
    return true;
}

// The 64-bit value of `key`: true with `value` set when a read succeeded.
inline bool readBundleInt64(Aldrix::IDataBundleBase* bundle, const char* key, int64_t& value) {
    std::vector<unsigned char> bytes;
    if (readBundleBytes(bundle, key, Aldrix::VT_INT64, bytes) != 0 ||
        bytes.size() < sizeof(int64_t)) {
        return false;
    }
    std::memcpy(&value, bytes.data(), sizeof(value));
    return true;
}

}  // namespace zqhelper
