/*
 * Runs one cipher stream at a time over either of two back ends, an OpenSSL context or a libgcrypt
 * ECB stream. begin chooses between them by whether the description carries an OpenSSL cipher;
 * update and finish follow that choice and fail unless the last begin succeeded. Padding is set
 * after begin and before the first update, because begin resets the OpenSSL context and its
 * padding with it.
 */
#include "packages/crypto/symmetric/CAutoCryptoContext.h"

#include <algorithm>

#include "packages/crypto/OpenSslApi.h"

namespace Aldrix::crypto {

// OpenSSL's contexts come from libcrypto loaded on first use (packages/crypto/OpenSslApi.h);
// without it there is no context and every step fails.
CAutoCryptoContext::CAutoCryptoContext()
    : m_api(openSslApi()), m_ctx(m_api != nullptr ? m_api->EVP_CIPHER_CTX_new() : nullptr) {
    resetContext();
}

CAutoCryptoContext::~CAutoCryptoContext() {
    // Freeing wipes the key schedule.
    if (m_ctx != nullptr) {
        m_api->EVP_CIPHER_CTX_free(m_ctx);
    }
}

bool CAutoCryptoContext::resetContext() {
    m_started = false;
    m_useGcrypt = false;
    m_gcrypt.reset();
    if (m_ctx == nullptr) {
        return false;
    }
    return m_api->EVP_CIPHER_CTX_reset(m_ctx) == 1;
}

bool CAutoCryptoContext::setPadding(int on) {
    if (m_ctx == nullptr) {
        return false;
    }
    m_padding = on != 0;
    m_gcrypt.setPadding(m_padding);
    // The context has no cipher until begin has set one, so an earlier call reaches only the
    // libgcrypt stream, which keeps the setting across resets.
    if (m_api->EVP_CIPHER_CTX_get0_cipher(m_ctx) != nullptr) {
        m_api->EVP_CIPHER_CTX_set_padding(m_ctx, on != 0 ? 1 : 0);
    }
    return true;
}

bool CAutoCryptoContext::begin(const CipherDescription& cipher, const unsigned char* key,
                               const unsigned char* iv, bool encrypt) {
    // The reset comes first, so a refused cipher also ends the stream that ran before.
    if (!resetContext() || !cipher.usable) {
        return false;
    }
    if (cipher.evp == nullptr) {
        m_useGcrypt = true;
        m_started = m_gcrypt.init(cipher.gcryptAlgorithm, key, cipher.keyLength, encrypt);
        return m_started;
    }
    m_started = m_api->EVP_CipherInit_ex(m_ctx, cipher.evp, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    return m_started;
}

bool CAutoCryptoContext::update(const unsigned char* in, size_t length, unsigned char* out,
                                size_t* outLength, size_t piece) {
    *outLength = 0;
    if (!m_started) {
        return false;
    }
    if (m_useGcrypt) {
        return m_gcrypt.update(in, length, out, outLength);
    }
    // A piece of 0 becomes 1 so that the loop advances; the upper bound keeps the int cast below
    // in range.
    piece = std::min(std::max<size_t>(piece, 1), kMaxPiece);
    size_t total = 0;
    while (length > 0) {
        const size_t n = std::min(length, piece);
        int written = 0;
        if (m_api->EVP_CipherUpdate(m_ctx, out + total, &written, in, static_cast<int>(n)) != 1) {
            *outLength = total;
            return false;
        }
        // Output may lag behind input: encrypting 40 bytes with AES-128-CBC in pieces of 16 writes
        // 16, 16 and 0 bytes, and with padding on finish adds the last 16.
        total += static_cast<size_t>(written);
        in += n;
        length -= n;
    }
    *outLength = total;
    return true;
}

bool CAutoCryptoContext::finish(unsigned char* out, size_t* outLength) {
    *outLength = 0;
    if (!m_started) {
        return false;
    }
    if (m_useGcrypt) {
        return m_gcrypt.final(out, outLength);
    }
    int written = 0;
    if (m_api->EVP_CipherFinal_ex(m_ctx, out, &written) != 1) {
        return false;
    }
    *outLength = static_cast<size_t>(written);
    return true;
}

}  // namespace Aldrix::crypto
