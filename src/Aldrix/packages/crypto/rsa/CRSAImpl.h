// The RSA services of package "crypto" (internal to libAldrix).
#pragma once

#include <openssl/evp.h>

#include "AldrixObject.h"
#include "IRSA.h"

namespace Aldrix::crypto {

class CRSAKeyImpl : public CObjectBaseImpl<CRSAKeyImpl, IRSAKey> {
public:
    ~CRSAKeyImpl() override;

    ErrorCode importPublicKeyFromBuffer(const IAldrixUser* user, const unsigned char* bytes,
                                        size_t length) override;
    ErrorCode importPublicKeyFromFileA(const IAldrixUser* user, const char* path) override;
    ErrorCode importPublicKeyFromFileW(const IAldrixUser* user, const wchar_t* path) override;
    ErrorCode importPrivateKeyFromBuffer(const IAldrixUser* user, const unsigned char* bytes,
                                         size_t length) override;
    ErrorCode importPrivateKeyFromFileA(const IAldrixUser* user, const char* path) override;
    ErrorCode importPrivateKeyFromFileW(const IAldrixUser* user, const wchar_t* path) override;

    // The held key (null when empty); still owned by the object.
    EVP_PKEY* key() const { return m_key; }
    // Takes over `key`, freeing the one held before.
    void setKey(EVP_PKEY* key);

private:
    EVP_PKEY* m_key = nullptr;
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
