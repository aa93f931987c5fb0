// Digest kinds and the raw digest record shared by digests, HMAC and file hashing.
#pragma once

#include <cstdint>

namespace Aldrix::crypto {
enum _DIGEST_TYPE : int32_t { DIGEST_MD5 = 1, DIGEST_SHA1 = 2, DIGEST_SHA256 = 4, DIGEST_SM3 = 8 };

// `length` valid bytes of `data`.
struct _HashData {
    uint64_t length;
    unsigned char data[256];
};
}  // namespace Aldrix::crypto
