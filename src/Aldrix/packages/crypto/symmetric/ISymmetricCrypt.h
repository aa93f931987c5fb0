// Streamed encryption and decryption with a block or stream cipher chosen by number, in the
// steps Init, Update (any number of times) and Final. Created through a user as
// "crypto.ISymmetricEncrypt" and "crypto.ISymmetricDecrypt" (a new object per request, used
// by one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"

namespace Aldrix::crypto {

// Cipher numbers: 1 DES-ECB, 2 DES-CBC, 3 IDEA-ECB; 16-21 AES-128, 22-27 AES-192, 28-33
// AES-256, each in the modes ECB, CBC, CFB-1, CFB-8, CFB-128, OFB; 48-52 SM4 in ECB, CBC,
// CFB-128, OFB, CTR. Key bytes: DES 8, IDEA 16, AES 16/24/32, SM4 16. IV bytes: none in ECB,
// 8 for DES-CBC, 16 for the other modes.
enum SymmEncryptType : uint32_t {
    SYMM_DES_ECB = 1,
    SYMM_DES_CBC = 2,
    SYMM_IDEA_ECB = 3,
    SYMM_AES128_ECB = 16,
    SYMM_AES128_CBC = 17,
    SYMM_AES128_CFB1 = 18,
    SYMM_AES128_CFB8 = 19,
    SYMM_AES128_CFB128 = 20,
    SYMM_AES128_OFB = 21,
    SYMM_AES192_ECB = 22,
    SYMM_AES192_CBC = 23,
    SYMM_AES192_CFB1 = 24,
    SYMM_AES192_CFB8 = 25,
    SYMM_AES192_CFB128 = 26,
    SYMM_AES192_OFB = 27,
    SYMM_AES256_ECB = 28,
    SYMM_AES256_CBC = 29,
    SYMM_AES256_CFB1 = 30,
    SYMM_AES256_CFB8 = 31,
    SYMM_AES256_CFB128 = 32,
    SYMM_AES256_OFB = 33,
    SYMM_SM4_ECB = 48,
    SYMM_SM4_CBC = 49,
    SYMM_SM4_CFB128 = 50,
    SYMM_SM4_OFB = 51,
    SYMM_SM4_CTR = 52,
};

// Bit set; 0x100 turns block padding off. With it clear, PKCS #7 padding is on. No other
// bit is looked at.
typedef uint32_t SymmEncryptFlag;
inline constexpr SymmEncryptFlag SYMM_FLAG_NO_PADDING = 0x100;

// Both directions have the same operations in the same order.
//
// Init: starts a new stream (also on an object that has run one before). 0xE0010001 for a
// number that names no cipher; 0xE0010004 for a null key or a key shorter than the
// cipher's, or an IV that is given but shorter than the cipher's (a null IV is passed on to
// the library as none); 0xE0010000 when the library refuses.
//
// Update: enciphers or deciphers `length` bytes into `out`; *outLength receives the number
// of bytes written. The output length is not a capacity: `out` must hold `length` plus one
// cipher block (block ciphers write whole blocks only, and decryption with padding on holds
// the last block back until Final). 0xE0010004 for a null input, output or outLength;
// 0xE0010000 before a successful Init or when the library refuses.
//
// Final: writes what is left (0 up to one block): the padded last block when encrypting
// with padding on; the last plaintext after checking and removing the padding when
// decrypting. 0xE0010004 for a null output or outLength; 0xE0010000 for a wrong padding,
// input that is not a whole number of blocks with padding off, or no successful Init.
class ISymmetricEncrypt : public IAldrixUnknown {
public:
    virtual ErrorCode Init(SymmEncryptType type, const unsigned char* key, size_t keyLength,
                           const unsigned char* iv, size_t ivLength, SymmEncryptFlag flags) = 0;
    virtual ErrorCode Update(const unsigned char* in, size_t length, unsigned char* out,
                             size_t* outLength) = 0;
    virtual ErrorCode Final(unsigned char* out, size_t* outLength) = 0;

protected:
    ~ISymmetricEncrypt() = default;
};
ALDRIX_INTERFACE_IDS(ISymmetricEncrypt, "ISymmetricEncrypt", "", "crypto.ISymmetricEncrypt")

class ISymmetricDecrypt : public IAldrixUnknown {
public:
    virtual ErrorCode Init(SymmEncryptType type, const unsigned char* key, size_t keyLength,
                           const unsigned char* iv, size_t ivLength, SymmEncryptFlag flags) = 0;
    virtual ErrorCode Update(const unsigned char* in, size_t length, unsigned char* out,
                             size_t* outLength) = 0;
    virtual ErrorCode Final(unsigned char* out, size_t* outLength) = 0;

protected:
    ~ISymmetricDecrypt() = default;
};
ALDRIX_INTERFACE_IDS(ISymmetricDecrypt, "ISymmetricDecrypt", "", "crypto.ISymmetricDecrypt")

}  // namespace Aldrix::crypto
