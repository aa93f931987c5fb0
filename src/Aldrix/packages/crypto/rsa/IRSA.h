// RSA keys from PEM text or files, key-pair generation and the four raw RSA operations.
// Created through a user as "crypto.IRSAKey" (a new key object per request) and
// "crypto.IRSA" (one process-wide object).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"

namespace Aldrix::crypto {

// One RSA key: a public key, or a full key pair. Every import first empties the object, so
// a failed import leaves it empty. Not locked: never import while another thread uses it.
class IRSAKey : public IAldrixUnknown {
public:
    // Reads a public key from PEM text of the SubjectPublicKeyInfo form ("PUBLIC KEY"; an
    // "RSA PUBLIC KEY" block is not accepted). 0xE0010004 null user or bytes, or length 0;
    // 0xE0010003 the memory reader cannot be made; 0xE0010000 no RSA public key read.
    virtual ErrorCode importPublicKeyFromBuffer(const IAldrixUser* user, const unsigned char* bytes,
                                                size_t length) = 0;
    // The same from a PEM file (the path need not be absolute); 0xE0010004 null user or
    // null or empty path; 0xE0010000 the file cannot be opened or holds no such key.
    virtual ErrorCode importPublicKeyFromFileA(const IAldrixUser* user, const char* path) = 0;
    // Wide paths are not read on this platform: 0xE0010004 for a null user or a null or
    // empty path, else 0xE0010000 (the object is emptied).
    virtual ErrorCode importPublicKeyFromFileW(const IAldrixUser* user, const wchar_t* path) = 0;
    // Reads an unencrypted RSA private key (PKCS #1 or PKCS #8 PEM); codes as the public
    // form. No pass phrase is ever asked for.
    virtual ErrorCode importPrivateKeyFromBuffer(const IAldrixUser* user,
                                                 const unsigned char* bytes, size_t length) = 0;
    virtual ErrorCode importPrivateKeyFromFileA(const IAldrixUser* user, const char* path) = 0;
    virtual ErrorCode importPrivateKeyFromFileW(const IAldrixUser* user, const wchar_t* path) = 0;

protected:
    ~IRSAKey() = default;
};
ALDRIX_INTERFACE_IDS(IRSAKey, "IRSAKey", "", "crypto.IRSAKey")

// Raw RSA. k below is the key's modulus size in bytes (128 for 1024 bits). Padding numbers
// are OpenSSL's; 1 is PKCS #1 v1.5. Every out length is capacity in, bytes produced out; a
// null out buffer is allowed and answers 0xE0010005 with the needed capacity. Key objects
// must come from this package ("crypto.IRSAKey"); one that holds no key gives 0xE0010004.
class IRSA : public IAldrixUnknown {
public:
    // Generates a key pair of `bits` bits (exponent 65537) and writes the public key
    // (SubjectPublicKeyInfo PEM) and the private key (PKCS #1 PEM, file mode 0600) over the
    // two paths. With `out` the caller receives a key object holding the pair. 0xE0010004
    // bits 0, null user, null or empty path; 0xE0010000 the key cannot be made or a file
    // cannot be written (a file already written stays).
    virtual ErrorCode generateRSAKey(const IAldrixUser* user, uint64_t bits, IRSAKey** out,
                                     const char* publicKeyPath, const char* privateKeyPath) = 0;
    // One block, never chunked: at most k - 11 bytes in, k bytes out. Padding other than 1:
    // 0xE0010001. Capacity below k: 0xE0010005 and k. Refused input: 0xE0010000.
    virtual ErrorCode publicEncrypt(const IAldrixUser* user, IRSAKey* key,
                                    const unsigned char* data, size_t length, unsigned char* out,
                                    size_t* outLength, uint32_t padding) = 0;
    // The same with a public key given as PEM text, read for this call only; the padding
    // goes to the library as given.
    virtual ErrorCode publicEncrypt(const IAldrixUser* user, const unsigned char* pem,
                                    size_t pemLength, const unsigned char* data, size_t length,
                                    unsigned char* out, uint32_t* outLength, uint32_t padding) = 0;
    // One block of k bytes in; capacity below k: 0xE0010005 and k; the padding goes to the
    // library as given; a block that does not decrypt: 0xE0010000.
    virtual ErrorCode privateDecrypt(const IAldrixUser* user, IRSAKey* key,
                                     const unsigned char* data, size_t length, unsigned char* out,
                                     size_t* outLength, uint32_t padding) = 0;
    // Chunked: the input in pieces of k - 11 bytes, each giving one k-byte block (PKCS #1
    // type 1). Needed capacity k * ceil(n / (k - 11)). Padding other than 1: 0xE0010001.
    // The out length is the needed capacity on success and on a failed block (0xE0010000;
    // the blocks before it are written).
    virtual ErrorCode privateEncrypt(const IAldrixUser* user, IRSAKey* key,
                                     const unsigned char* data, size_t length, unsigned char* out,
                                     size_t* outLength, uint32_t padding) = 0;
    // Chunked: the input in blocks of k bytes (the last may be shorter), each recovered with
    // the public key (PKCS #1 type 1, whatever the padding argument); the plaintexts are
    // joined. Needed capacity n + 1. The out length is the bytes produced, also after a
    // failed block (0xE0010000).
    virtual ErrorCode publicDecrypt(const IAldrixUser* user, IRSAKey* key,
                                    const unsigned char* data, size_t length, unsigned char* out,
                                    size_t* outLength, uint32_t padding) = 0;
    // The same with a public key given as PEM text.
    virtual ErrorCode publicDecrypt(const IAldrixUser* user, const unsigned char* pem,
                                    size_t pemLength, const unsigned char* data, size_t length,
                                    unsigned char* out, size_t* outLength, uint32_t padding) = 0;

protected:
    ~IRSA() = default;
};
ALDRIX_INTERFACE_IDS(IRSA, "IRSA", "", "crypto.IRSA")

}  // namespace Aldrix::crypto
