// Digest kinds and the raw digest record shared by the file facts of the system layer, the
// digests, HMAC and file hashing.
#pragma once

#include <cstdint>

namespace Aldrix {
namespace crypto {

// The values are bits so that callers elsewhere can combine several kinds in one word.
enum _DIGEST_TYPE : int32_t {
    DIGEST_TYPE_MD5 = 1,
    DIGEST_TYPE_SHA1 = 2,
    DIGEST_TYPE_SHA256 = 4,
    DIGEST_TYPE_SM3 = 8,
};

// `length` valid bytes of `data`.
struct _HashData {
    uint64_t length;
    unsigned char data[256];
};

// Binary length and hex text size (NUL included) of a digest kind; 0 and 1 for a value that
// names no digest. One table indexed by value minus one keeps both in step.
inline uint32_t digestBinaryLength(int32_t type) {
    static const uint8_t kLengths[8] = {16, 20, 0, 32, 0, 0, 0, 32};
    return (type >= 1 && type <= 8) ? kLengths[type - 1] : 0;
}
inline uint32_t digestTextSize(int32_t type) {
    static const uint8_t kSizes[8] = {33, 41, 1, 65, 1, 1, 1, 65};
    return (type >= 1 && type <= 8) ? kSizes[type - 1] : 1;
}
inline bool isDigestType(int32_t type) {
    return digestBinaryLength(type) != 0;
}

}  // namespace crypto
}  // namespace Aldrix
