// The symmetric cipher services of package "crypto" (internal to libAldrix).
#pragma once

#include "AldrixObject.h"
#include "packages/crypto/symmetric/CAutoCryptoContext.h"
#include "packages/crypto/symmetric/ISymmetricCrypt.h"

namespace Aldrix::crypto {

// One stream in one direction over its own context; the two services differ only in it.
class CSymmetricStream {
public:
    explicit CSymmetricStream(bool encrypt) : m_encrypt(encrypt) {}

    ErrorCode Init(SymmEncryptType type, const unsigned char* key, size_t keyLength,
                   const unsigned char* iv, size_t ivLength, SymmEncryptFlag flags);
    ErrorCode Update(const unsigned char* in, size_t length, unsigned char* out, size_t* outLength,
                     size_t piece = CAutoCryptoContext::kMaxPiece);
    ErrorCode Final(unsigned char* out, size_t* outLength);

private:
    bool m_encrypt;
    CAutoCryptoContext m_context;
};

class CSymmetricEncryptImpl : public CObjectBaseImpl<CSymmetricEncryptImpl, ISymmetricEncrypt> {
public:
    ErrorCode Init(SymmEncryptType type, const unsigned char* key, size_t keyLength,
                   const unsigned char* iv, size_t ivLength, SymmEncryptFlag flags) override {
        return m_stream.Init(type, key, keyLength, iv, ivLength, flags);
    }
    ErrorCode Update(const unsigned char* in, size_t length, unsigned char* out,
                     size_t* outLength) override {
        return m_stream.Update(in, length, out, outLength);
    }
    ErrorCode Final(unsigned char* out, size_t* outLength) override {
        return m_stream.Final(out, outLength);
    }
    CSymmetricStream& stream() { return m_stream; }

private:
    CSymmetricStream m_stream{true};
};

class CSymmetricDecryptImpl : public CObjectBaseImpl<CSymmetricDecryptImpl, ISymmetricDecrypt> {
public:
    ErrorCode Init(SymmEncryptType type, const unsigned char* key, size_t keyLength,
                   const unsigned char* iv, size_t ivLength, SymmEncryptFlag flags) override {
        return m_stream.Init(type, key, keyLength, iv, ivLength, flags);
    }
    ErrorCode Update(const unsigned char* in, size_t length, unsigned char* out,
                     size_t* outLength) override {
        return m_stream.Update(in, length, out, outLength);
    }
    ErrorCode Final(unsigned char* out, size_t* outLength) override {
        return m_stream.Final(out, outLength);
    }
    CSymmetricStream& stream() { return m_stream; }

private:
    CSymmetricStream m_stream{false};
};

}  // namespace Aldrix::crypto
