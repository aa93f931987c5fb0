// One cipher context of the symmetric services: OpenSSL's, or the libgcrypt stream for the
// ciphers OpenSSL does not carry. Freed with its owner on every path.
#pragma once

#include <openssl/evp.h>

#include <climits>
#include <cstddef>

#include "packages/crypto/symmetric/CCryptoAlgorithmsMgr.h"
#include "packages/crypto/symmetric/CGcryptEcbStream.h"

namespace Aldrix::crypto {

struct OpenSslApi;

class CAutoCryptoContext {
public:
    // OpenSSL's update takes an int count; larger inputs go in pieces of this size.
    static constexpr size_t kMaxPiece = size_t{1} << 30;
    static_assert(kMaxPiece <= INT_MAX - 64, "a piece and its output must fit an int");

    CAutoCryptoContext();
    ~CAutoCryptoContext();
    CAutoCryptoContext(const CAutoCryptoContext&) = delete;
    CAutoCryptoContext& operator=(const CAutoCryptoContext&) = delete;

    // Reset the context (false when there is none); the stream started before is dropped.
    bool initContext() { return resetContext(); }
    bool resetContext();
    // Padding on (non-zero) or off; false when there is no context.
    bool setPadding(int on);
    // Padding off when bit 0x100 of `flags` is set.
    bool setPaddingByFlag(unsigned flags) {
        return setPadding((flags & SYMM_FLAG_NO_PADDING) != 0 ? 0 : 1);
    }
    operator EVP_CIPHER_CTX*() const { return m_ctx; }

    // Starts a stream; the key and IV hold at least the cipher's sizes (IV may be null).
    bool begin(const CipherDescription& cipher, const unsigned char* key, const unsigned char* iv,
               bool encrypt);
    // Feeds `length` bytes, `piece` bytes at most per library call.
    bool update(const unsigned char* in, size_t length, unsigned char* out, size_t* outLength,
                size_t piece = kMaxPiece);
    bool finish(unsigned char* out, size_t* outLength);

private:
    const OpenSslApi* m_api;
    EVP_CIPHER_CTX* m_ctx = nullptr;
    CGcryptEcbStream m_gcrypt;
    bool m_useGcrypt = false;
    bool m_started = false;  // a begin succeeded since the last reset
    bool m_padding = true;
};

}  // namespace Aldrix::crypto
