/*
 * Computes HMACs with nettle and returns them as raw bytes or hexadecimal text. hmacFromBuffer
 * checks the arguments, picks the hash and runs nettle's set-key, update and digest steps on a
 * buffer local to the call. The two text forms run it into a local record and hand those bytes to
 * the digestDataToString functions.
 */
#include "packages/crypto/digest/CHMACImpl.h"

#include <nettle/hmac.h>

#include <cstring>
#include <vector>

#include "AldrixPackageImpl.h"
#include "packages/crypto/digest/CDigestImpl.h"
#include "system/digestalgo.h"

namespace Aldrix::crypto {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IHMAC", 1, CHMACImpl);

namespace {

// HMAC over nettle's hash of the kind (RFC 2104 as nettle's generic HMAC builds it).
const nettle_hash* digestOf(_HMAC_DIGEST_ALGO algorithm) {
    switch (algorithm) {
        case HMAC_DIGEST_MD5:
            return sys::digestHashOf(DIGEST_TYPE_MD5);
        case HMAC_DIGEST_SHA1:
            return sys::digestHashOf(DIGEST_TYPE_SHA1);
        case HMAC_DIGEST_SHA256:
            return sys::digestHashOf(DIGEST_TYPE_SHA256);
    }
    // The enum's base is int32_t, so a caller can pass a value no case names, such as 3;
    // hmacFromBuffer turns the null into ERR_HMAC_ALGORITHM.
    return nullptr;
}

}  // namespace

ErrorCode CHMACImpl::hmacFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                    const unsigned char* key, size_t keyLength,
                                    const unsigned char* data, size_t dataLength, _HashData& out) {
    if (user == nullptr || key == nullptr || data == nullptr || keyLength == 0 || dataLength == 0) {
        return ERR_INVALID_ARG;
    }
    const nettle_hash* hash = digestOf(algorithm);
    if (hash == nullptr) {
        return ERR_HMAC_ALGORITHM;
    }
    // A refused call returns before this and leaves out untouched. key and data are read later, so
    // neither may lie inside out.
    std::memset(&out, 0, sizeof(out));
    // The outer, inner and running states, each one context of the hash; the key is in them,
    // so they are wiped before they are freed.
    const size_t words = (hash->context_size + 7) / 8;
    // Whole 64-bit words keep all three contexts aligned: a 100-byte context takes (100 + 7) / 8 =
    // 13 words, so inner starts at byte 104.
    std::vector<uint64_t> states(3 * words);
    void* outer = states.data();
    void* inner = states.data() + words;
    void* state = states.data() + 2 * words;
    // Also starts state from inner, so it must come before the update.
    hmac_set_key(outer, inner, state, hash, keyLength, key);
    hmac_update(state, hash, dataLength, data);
    hmac_digest(outer, inner, state, hash, hash->digest_size, out.data);
    // A plain memset here could be optimised away, as nothing reads the buffer again.
    explicit_bzero(states.data(), states.size() * sizeof(uint64_t));
    const size_t written = hash->digest_size;
    out.length = written;
    return ALDRIX_OK;
}

ErrorCode CHMACImpl::hmacStringAFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                           const unsigned char* key, size_t keyLength,
                                           const unsigned char* data, size_t dataLength,
                                           bool upperCase, _HashDataStringA& out) {
    _HashData raw{};
    ErrorCode rc = hmacFromBuffer(user, algorithm, key, keyLength, data, dataLength, raw);
    // On failure out keeps what the caller had in it.
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return digestDataToStringA(user, raw.data, raw.length, upperCase, out);
}

ErrorCode CHMACImpl::hmacStringWFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                           const unsigned char* key, size_t keyLength,
                                           const unsigned char* data, size_t dataLength,
                                           bool upperCase, _HashDataStringW& out) {
    _HashData raw{};
    ErrorCode rc = hmacFromBuffer(user, algorithm, key, keyLength, data, dataLength, raw);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return digestDataToStringW(user, raw.data, raw.length, upperCase, out);
}

}  // namespace Aldrix::crypto
