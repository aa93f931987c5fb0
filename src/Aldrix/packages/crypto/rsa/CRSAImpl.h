// The RSA services of package "crypto" (internal to libAldrix).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "IRSA.h"
#include "system/pubkey.h"

namespace Aldrix::crypto {

// The key a key object holds. Its public part is always there for nettle, which does the
// public-key decryption of every data file; OpenSSL's form (libcrypto loaded by its first
// use, packages/crypto/OpenSslApi.h) holds a private key, or is made from the public part for
// the operations only OpenSSL does here (encryption with its paddings).
class HeldRsaKey {
public:
    HeldRsaKey(sys::pubkey::PublicKey pub, std::string spki, EVP_PKEY* privateKey)
        : m_public(std::move(pub)),
          m_spki(std::move(spki)),
          m_evp(privateKey),
          m_private(privateKey != nullptr) {}
    ~HeldRsaKey();
    HeldRsaKey(const HeldRsaKey&) = delete;
    HeldRsaKey& operator=(const HeldRsaKey&) = delete;

    const sys::pubkey::PublicKey& publicPart() const { return m_public; }
    bool hasPrivatePart() const { return m_private; }
    // OpenSSL's form of the key; null when libcrypto cannot be loaded or refuses the key.
    EVP_PKEY* evp();
    size_t size() const { return m_public.modulusBytes(); }

private:
    sys::pubkey::PublicKey m_public;
    std::string m_spki;  // DER SubjectPublicKeyInfo
    EVP_PKEY* m_evp;
    bool m_private;
    // A public key's OpenSSL form is made at its first use, which two threads sharing the key
    // object may reach at once.
    std::once_flag m_evpOnce;
};

class CRSAKeyImpl : public CObjectBaseImpl<CRSAKeyImpl, IRSAKey> {
public:
    ErrorCode importPublicKeyFromBuffer(const IAldrixUser* user, const unsigned char* bytes,
                                        size_t length) override;
    ErrorCode importPublicKeyFromFileA(const IAldrixUser* user, const char* path) override;
    ErrorCode importPublicKeyFromFileW(const IAldrixUser* user, const wchar_t* path) override;
    ErrorCode importPrivateKeyFromBuffer(const IAldrixUser* user, const unsigned char* bytes,
                                         size_t length) override;
    ErrorCode importPrivateKeyFromFileA(const IAldrixUser* user, const char* path) override;
    ErrorCode importPrivateKeyFromFileW(const IAldrixUser* user, const wchar_t* path) override;

    // The held key (null when empty); still owned by the object.
    HeldRsaKey* key() const { return m_key.get(); }
    // Takes over `key`, dropping the one held before.
    void setKey(std::unique_ptr<HeldRsaKey> key) { m_key = std::move(key); }

private:
    std::unique_ptr<HeldRsaKey> m_key;
};

class CRSAImpl : public CObjectBaseImpl<CRSAImpl, IRSA>, public singleton_object {
public:
    ErrorCode generateRSAKey(const IAldrixUser* user, uint64_t bits, IRSAKey** out,
                             const char* publicKeyPath, const char* privateKeyPath) override;
    ErrorCode publicEncrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                            size_t length, unsigned char* out, size_t* outLength,
                            uint32_t padding) override;
    ErrorCode publicEncrypt(const IAldrixUser* user, const unsigned char* pem, size_t pemLength,
                            const unsigned char* data, size_t length, unsigned char* out,
                            uint32_t* outLength, uint32_t padding) override;
    ErrorCode privateDecrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                             size_t length, unsigned char* out, size_t* outLength,
                             uint32_t padding) override;
    ErrorCode privateEncrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                             size_t length, unsigned char* out, size_t* outLength,
                             uint32_t padding) override;
    ErrorCode publicDecrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                            size_t length, unsigned char* out, size_t* outLength,
                            uint32_t padding) override;
    ErrorCode publicDecrypt(const IAldrixUser* user, const unsigned char* pem, size_t pemLength,
                            const unsigned char* data, size_t length, unsigned char* out,
                            size_t* outLength, uint32_t padding) override;
};

}  // namespace Aldrix::crypto
