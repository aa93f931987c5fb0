// Keyed-hash message authentication codes (HMAC) over a memory buffer with MD5, SHA-1 or
// SHA-256, as raw bytes or as hexadecimal text. Created through a user as "crypto.IHMAC"
// (one process-wide object, stateless: any number of threads may call it at once).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"
#include "IDigest.h"
#include "system/digesttypes.h"

namespace Aldrix::crypto {

// The digests offered for HMAC; SM3 is not among them.
enum _HMAC_DIGEST_ALGO : int32_t {
    HMAC_DIGEST_MD5 = 1,
    HMAC_DIGEST_SHA1 = 2,
    HMAC_DIGEST_SHA256 = 4,
};

// An HMAC algorithm that is not offered.
inline constexpr ErrorCode ERR_HMAC_ALGORITHM = 0xE00110B3;

class IHMAC : public IAldrixUnknown {
public:
    // HMAC of `data` under `key` into `out` (the record is zeroed first; its length becomes
    // 16, 20 or 32). 0xE0010004 for a null user, key or data, or a key or data length of 0;
    // 0xE00110B3 for an algorithm other than 1, 2 or 4; 0xE0010000 when the library cannot
    // compute it.
    virtual ErrorCode hmacFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                     const unsigned char* key, size_t keyLength,
                                     const unsigned char* data, size_t dataLength,
                                     _HashData& out) = 0;
    // The same as NUL-terminated hexadecimal text (digits 0-9a-f, or 0-9A-F with upperCase):
    // 33, 41 or 65 characters with the NUL. Codes as hmacFromBuffer, then those of the text
    // form of the digests.
    virtual ErrorCode hmacStringAFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                            const unsigned char* key, size_t keyLength,
                                            const unsigned char* data, size_t dataLength,
                                            bool upperCase, _HashDataStringA& out) = 0;
    virtual ErrorCode hmacStringWFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                            const unsigned char* key, size_t keyLength,
                                            const unsigned char* data, size_t dataLength,
                                            bool upperCase, _HashDataStringW& out) = 0;

protected:
    ~IHMAC() = default;
};
ALDRIX_INTERFACE_IDS(IHMAC, "IHMAC", "", "crypto.IHMAC")

}  // namespace Aldrix::crypto
