// The HMAC service of package "crypto" (internal to libAldrix).
#pragma once

#include "AldrixObject.h"
#include "packages/crypto/digest/IHMAC.h"

namespace Aldrix::crypto {

// Declares no fields: each call keeps its key, hash states and result in locals or the caller's
// record, which is what lets threads share the one object. A mutable field added here would need
// its own locking.
class CHMACImpl : public CObjectBaseImpl<CHMACImpl, IHMAC>, public singleton_object {
public:
    ErrorCode hmacFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                             const unsigned char* key, size_t keyLength, const unsigned char* data,
                             size_t dataLength, _HashData& out) override;
    // Both text forms get their bytes from hmacFromBuffer, so argument checks and algorithm choice
    // stay in that one method.
    ErrorCode hmacStringAFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                    const unsigned char* key, size_t keyLength,
                                    const unsigned char* data, size_t dataLength, bool upperCase,
                                    _HashDataStringA& out) override;
    ErrorCode hmacStringWFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                    const unsigned char* key, size_t keyLength,
                                    const unsigned char* data, size_t dataLength, bool upperCase,
                                    _HashDataStringW& out) override;
};

}  // namespace Aldrix::crypto
