/*
 * Puts argument checks and error codes around the cipher context and registers the encrypting and
 * decrypting objects with the package. Init looks up the cipher and starts the stream, which
 * Update and Final then drive; they give ERR_GENERAL when no stream is running.
 */
#include "packages/crypto/symmetric/CSymmetricImpl.h"

#include "AldrixPackageImpl.h"

namespace Aldrix::crypto {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "ISymmetricEncrypt", 1, CSymmetricEncryptImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "ISymmetricDecrypt", 1, CSymmetricDecryptImpl);

ErrorCode CSymmetricStream::Init(SymmEncryptType type, const unsigned char* key, size_t keyLength,
                                 const unsigned char* iv, size_t ivLength, SymmEncryptFlag flags) {
    const CipherDescription* cipher = CCryptoAlgorithmsMgr::get().FindCipher(type);
    // Null means the table has no such number; a cipher the library could not supply has a row and
    // ends in ERR_GENERAL below.
    if (cipher == nullptr) {
        return ERR_NOT_IMPL;
    }
    // The library reads as many key and IV bytes as the cipher needs, whatever the caller
    // holds: shorter buffers are refused rather than read past.
    if (cipher->usable && (key == nullptr || keyLength < cipher->keyLength ||
                           (iv != nullptr && ivLength < cipher->ivLength))) {
        // Dropping the earlier stream keeps a later Update from running on under the old key.
        m_context.resetContext();
        return ERR_INVALID_ARG;
    }
    const bool started = m_context.begin(*cipher, key, iv, m_encrypt);
    // This must follow begin, whose reset would undo it.
    m_context.setPaddingByFlag(flags);
    return started ? ALDRIX_OK : ERR_GENERAL;
}

ErrorCode CSymmetricStream::Update(const unsigned char* in, size_t length, unsigned char* out,
                                   size_t* outLength, size_t piece) {
    if (in == nullptr || out == nullptr || outLength == nullptr) {
        return ERR_INVALID_ARG;
    }
    return m_context.update(in, length, out, outLength, piece) ? ALDRIX_OK : ERR_GENERAL;
}

ErrorCode CSymmetricStream::Final(unsigned char* out, size_t* outLength) {
    if (out == nullptr || outLength == nullptr) {
        return ERR_INVALID_ARG;
    }
    return m_context.finish(out, outLength) ? ALDRIX_OK : ERR_GENERAL;
}

}  // namespace Aldrix::crypto
