// How the display plug-in reads an integer of an instruction: a zeroed 1024-byte buffer
// first; when the bundle answers that it is too small, once more into a buffer of the length
// it reported.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IDataBundle.h"

namespace PlugShow {

// The signed 32-bit value (VALUETYPE 5) under `key` into *value: 0, or the failing read's code
// (*value then 0). A stored value shorter than four bytes reads as if padded with zero bytes.
inline Aldrix::ErrorCode readBundleInt32(Aldrix::IDataBundleBase* bundle, const char* key,
                                         int32_t* value) {
    *value = 0;
    if (bundle == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    unsigned char first[1024] = {};
    size_t length = sizeof(first);
    Aldrix::ErrorCode rc = bundle->getBundleValue(key, Aldrix::VT_INT32, first, &length);
    if (rc == 0) {
        std::memcpy(value, first, sizeof(*value));
        return 0;
    }
    if (rc != Aldrix::ERR_BUFFER_TOO_SMALL || length == 0) {
        return rc;
    }
    const size_t reported = length < sizeof(*value) ? sizeof(*value) : length;
    auto* second = static_cast<unsigned char*>(std::calloc(reported, 1));
    if (second == nullptr) {
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    size_t secondLength = length;
    rc = bundle->getBundleValue(key, Aldrix::VT_INT32, second, &secondLength);
    if (rc == 0) {
        std::memcpy(value, second, sizeof(*value));
    }
    std::free(second);
    return rc;
}

}  // namespace PlugShow
