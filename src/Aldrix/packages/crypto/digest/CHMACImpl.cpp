#include "packages/crypto/digest/CHMACImpl.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

#include "AldrixPackageImpl.h"
#include "packages/crypto/digest/CDigestImpl.h"

namespace Aldrix::crypto {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IHMAC", 1, CHMACImpl);

namespace {

struct MacCtxCloser {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxCloser>;

// The library's HMAC method, fetched once and kept for the process.
EVP_MAC* hmacMethod() {
    static EVP_MAC* s_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return s_mac;
}

const char* digestName(_HMAC_DIGEST_ALGO algorithm) {
    switch (algorithm) {
        case HMAC_DIGEST_MD5:
            return "MD5";
        case HMAC_DIGEST_SHA1:
            return "SHA1";
        case HMAC_DIGEST_SHA256:
            return "SHA256";
    }
    return nullptr;
}

}  // namespace

ErrorCode CHMACImpl::hmacFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                    const unsigned char* key, size_t keyLength,
                                    const unsigned char* data, size_t dataLength, _HashData& out) {
    if (user == nullptr || key == nullptr || data == nullptr || keyLength == 0 || dataLength == 0) {
        return ERR_INVALID_ARG;
    }
    const char* digest = digestName(algorithm);
    if (digest == nullptr) {
        return ERR_HMAC_ALGORITHM;
    }
    EVP_MAC* mac = hmacMethod();
    MacCtxPtr ctx(mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr);
    if (!ctx) {
        return ERR_GENERAL;
    }
    std::memset(&out, 0, sizeof(out));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    size_t written = 0;
    // A step the library refuses leaves no code behind: answering success would hand the
    // caller a zeroed record as the HMAC.
    if (EVP_MAC_init(ctx.get(), key, keyLength, params) != 1 ||
        EVP_MAC_update(ctx.get(), data, dataLength) != 1 ||
        EVP_MAC_final(ctx.get(), out.data, &written, sizeof(out.data)) != 1) {
        std::memset(&out, 0, sizeof(out));
        return ERR_GENERAL;
    }
    out.length = written;
    return ALDRIX_OK;
}

ErrorCode CHMACImpl::hmacStringAFromBuffer(const IAldrixUser* user, _HMAC_DIGEST_ALGO algorithm,
                                           const unsigned char* key, size_t keyLength,
                                           const unsigned char* data, size_t dataLength,
                                           bool upperCase, _HashDataStringA& out) {
    _HashData raw{};
    ErrorCode rc = hmacFromBuffer(user, algorithm, key, keyLength, data, dataLength, raw);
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
