// The public-key reader uses OpenSSL's RSA-specific reader, declared for 1.1.1-era callers.
#define OPENSSL_API_COMPAT 0x10101000L

#include "CRSAImpl.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "AldrixPackageImpl.h"
#include "system/safefile.h"

namespace Aldrix::crypto {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IRSA", 1, CRSAImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IRSAKey", 1, CRSAKeyImpl);

namespace {

struct BioCloser {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioCloser>;

struct CtxCloser {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxCloser>;

struct PkeyCloser {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyCloser>;

// Never prompt on a terminal for the pass phrase of an encrypted key: such a key is refused.
int noPassPhrase(char*, int, int, void*) {
    return 0;
}

bool isRsa(EVP_PKEY* key) {
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

// A SubjectPublicKeyInfo of an rsaEncryption key; null for any other key (RSA-PSS included).
// The RSA-specific reader decodes the key directly, where the generic one first builds a chain
// of decoders from every provided key type, which costs more than the rest of a process's
// first key import.
EVP_PKEY* rsaPublicKey(const unsigned char* der, long length) {
    RSA* rsa = d2i_RSA_PUBKEY(nullptr, &der, length);
    if (rsa == nullptr || RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK) != RSA_FLAG_TYPE_RSA) {
        RSA_free(rsa);
        return nullptr;
    }
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr || EVP_PKEY_assign_RSA(key, rsa) != 1) {
        EVP_PKEY_free(key);
        RSA_free(rsa);
        return nullptr;
    }
    return key;
}

// The first "PUBLIC KEY" block of the stream (others are skipped), as an RSA key. The
// generic reader would also take "RSA PUBLIC KEY" blocks, which this service refuses.
EVP_PKEY* readPublicPem(BIO* bio) {
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
            return nullptr;
        }
        EVP_PKEY* key = nullptr;
        bool found = std::strcmp(name, PEM_STRING_PUBLIC) == 0;
        if (found) {
            key = rsaPublicKey(data, len);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (found) {
            if (!isRsa(key)) {
                EVP_PKEY_free(key);
                return nullptr;
            }
            return key;
        }
    }
}

EVP_PKEY* readPrivatePem(BIO* bio) {
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, &noPassPhrase, nullptr);
    if (!isRsa(key)) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

ErrorCode importFromBuffer(CRSAKeyImpl* self, const IAldrixUser* user, const unsigned char* bytes,
                           size_t length, bool isPublic) {
    if (user == nullptr || bytes == nullptr || length == 0) {
        return ERR_INVALID_ARG;
    }
    self->setKey(nullptr);
    if (length > INT_MAX) {
        return ERR_GENERAL;
    }
    BioPtr bio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
    if (!bio) {
        return ERR_OUT_OF_MEMORY;
    }
    EVP_PKEY* key = isPublic ? readPublicPem(bio.get()) : readPrivatePem(bio.get());
    if (key == nullptr) {
        return ERR_GENERAL;
    }
    self->setKey(key);
    return ALDRIX_OK;
}

ErrorCode importFromFile(CRSAKeyImpl* self, const IAldrixUser* user, const char* path,
                         bool isPublic) {
    if (user == nullptr || path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    self->setKey(nullptr);
    BioPtr bio(BIO_new_file(path, "rb"));
    if (!bio) {
        return ERR_GENERAL;
    }
    EVP_PKEY* key = isPublic ? readPublicPem(bio.get()) : readPrivatePem(bio.get());
    if (key == nullptr) {
        return ERR_GENERAL;
    }
    self->setKey(key);
    return ALDRIX_OK;
}

EVP_PKEY* heldKey(IRSAKey* key) {
    return key != nullptr ? static_cast<CRSAKeyImpl*>(key)->key() : nullptr;
}

// A key object of its own for the PEM-text forms, released when the call ends.
class TempKey {
public:
    ErrorCode load(const IAldrixUser* user, const unsigned char* pem, size_t pemLength) {
        IAldrixUnknown* unk = nullptr;
        ErrorCode rc = CRSAKeyImpl::InternalCreateInstance(&unk);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        m_key = static_cast<CRSAKeyImpl*>(static_cast<IRSAKey*>(unk));
        rc = m_key->importPublicKeyFromBuffer(user, pem, pemLength);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        return m_key->key() != nullptr ? ALDRIX_OK : ERR_INVALID_ARG;
    }
    ~TempKey() {
        if (m_key != nullptr) {
            m_key->release();
        }
    }
    IRSAKey* get() const { return m_key; }

private:
    CRSAKeyImpl* m_key = nullptr;
};

// One public-key encryption of the whole input; `capacity` becomes the bytes written.
ErrorCode encryptOneBlock(EVP_PKEY* key, const unsigned char* data, size_t length,
                          unsigned char* out, size_t& capacity, int padding) {
    size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    if (out == nullptr || capacity < k) {
        capacity = k;
        return ERR_BUFFER_TOO_SMALL;
    }
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t written = capacity;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), out, &written, data, length) <= 0) {
        return ERR_GENERAL;
    }
    capacity = written;
    return ALDRIX_OK;
}

// Blocks of k bytes recovered with the public key and joined; `outLength` becomes the bytes
// produced, also when a block fails.
ErrorCode publicDecryptBlocks(EVP_PKEY* key, const unsigned char* data, size_t length,
                              unsigned char* out, size_t* outLength) {
    size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    if (k == 0) {
        return ERR_GENERAL;
    }
    if (out == nullptr || *outLength < length + 1) {
        *outLength = length + 1;
        return ERR_BUFFER_TOO_SMALL;
    }
    size_t capacity = *outLength;
    size_t produced = 0;
    ErrorCode rc = ALDRIX_OK;
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        rc = ERR_GENERAL;
    }
    std::vector<unsigned char> scratch(2 * k);
    for (size_t off = 0; rc == ALDRIX_OK && off < length; off += k) {
        size_t chunk = std::min(k, length - off);
        std::fill(scratch.begin(), scratch.end(), 0);
        size_t got = scratch.size();
        if (EVP_PKEY_verify_recover(ctx.get(), scratch.data(), &got, data + off, chunk) <= 0) {
            rc = ERR_GENERAL;
            break;
        }
        // A short last block could in principle recover more bytes than it holds; never
        // let that run past the caller's buffer.
        if (got > capacity - produced) {
            rc = ERR_GENERAL;
            break;
        }
        std::memcpy(out + produced, scratch.data(), got);
        produced += got;
    }
    *outLength = produced;
    return rc;
}

bool pemWritten(BIO* bio, int written) {
    return written == 1 && BIO_flush(bio) == 1;
}

// Renders one PEM block in memory and puts it at `path` through the atomic writer.
template <typename Write>
bool pemToFile(const char* path, mode_t mode, Write write) {
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem || !pemWritten(mem.get(), write(mem.get()))) {
        return false;
    }
    char* text = nullptr;
    long length = BIO_get_mem_data(mem.get(), &text);
    if (length <= 0 || text == nullptr) {
        return false;
    }
    bool saved = sys::replaceFile(path, text, static_cast<size_t>(length), mode);
    // The private key's text is a secret: this copy is wiped before it is freed.
    OPENSSL_cleanse(text, static_cast<size_t>(length));
    return saved;
}

}  // namespace

CRSAKeyImpl::~CRSAKeyImpl() {
    EVP_PKEY_free(m_key);
}

void CRSAKeyImpl::setKey(EVP_PKEY* key) {
    EVP_PKEY_free(m_key);
    m_key = key;
}

ErrorCode CRSAKeyImpl::importPublicKeyFromBuffer(const IAldrixUser* user,
                                                 const unsigned char* bytes, size_t length) {
    return importFromBuffer(this, user, bytes, length, true);
}

ErrorCode CRSAKeyImpl::importPublicKeyFromFileA(const IAldrixUser* user, const char* path) {
    return importFromFile(this, user, path, true);
}

ErrorCode CRSAKeyImpl::importPublicKeyFromFileW(const IAldrixUser* user, const wchar_t* path) {
    if (user == nullptr || path == nullptr || path[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    setKey(nullptr);
    return ERR_GENERAL;
}

ErrorCode CRSAKeyImpl::importPrivateKeyFromBuffer(const IAldrixUser* user,
                                                  const unsigned char* bytes, size_t length) {
    return importFromBuffer(this, user, bytes, length, false);
}

ErrorCode CRSAKeyImpl::importPrivateKeyFromFileA(const IAldrixUser* user, const char* path) {
    return importFromFile(this, user, path, false);
}

ErrorCode CRSAKeyImpl::importPrivateKeyFromFileW(const IAldrixUser* user, const wchar_t* path) {
    if (user == nullptr || path == nullptr || path[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    setKey(nullptr);
    return ERR_GENERAL;
}

ErrorCode CRSAImpl::generateRSAKey(const IAldrixUser* user, uint64_t bits, IRSAKey** out,
                                   const char* publicKeyPath, const char* privateKeyPath) {
    if (bits == 0 || user == nullptr || publicKeyPath == nullptr || publicKeyPath[0] == '\0' ||
        privateKeyPath == nullptr || privateKeyPath[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (bits > static_cast<uint64_t>(INT_MAX)) {
        return ERR_GENERAL;
    }
    EVP_PKEY* raw = nullptr;
    {
        CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        BIGNUM* e = BN_new();
        bool made = ctx && e != nullptr && BN_set_word(e, RSA_F4) == 1 &&
                    EVP_PKEY_keygen_init(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) > 0 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) > 0 &&
                    EVP_PKEY_generate(ctx.get(), &raw) > 0;
        BN_free(e);
        if (!made) {
            EVP_PKEY_free(raw);
            return ERR_GENERAL;
        }
    }
    PkeyPtr generated(raw);

    IAldrixUnknown* unk = nullptr;
    ErrorCode rc = CRSAKeyImpl::InternalCreateInstance(&unk);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    auto* keyObject = static_cast<CRSAKeyImpl*>(static_cast<IRSAKey*>(unk));

    rc = guarded([&]() -> ErrorCode {
        // Each key file is replaced whole, so a crash never leaves a torn key and a link
        // planted at either name is replaced rather than written through. The public key is
        // created as any new file would be; the private key is a secret, owner-only from the
        // moment it exists, also when it replaces a file that had a wider mode.
        if (!pemToFile(publicKeyPath, 0666,
                       [&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, raw); })) {
            return ERR_GENERAL;
        }
        if (!pemToFile(privateKeyPath, 0600, [&](BIO* bio) {
                return PEM_write_bio_PrivateKey_traditional(bio, raw, nullptr, nullptr, 0, nullptr,
                                                            nullptr);
            })) {
            return ERR_GENERAL;
        }
        return ALDRIX_OK;
    });
    if (rc != ALDRIX_OK) {
        keyObject->release();
        return rc;
    }
    keyObject->setKey(generated.release());
    if (out != nullptr) {
        *out = keyObject;
    } else {
        keyObject->release();
    }
    return ALDRIX_OK;
}

ErrorCode CRSAImpl::publicEncrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                                  size_t length, unsigned char* out, size_t* outLength,
                                  uint32_t padding) {
    if (user == nullptr || key == nullptr || data == nullptr || outLength == nullptr ||
        length == 0) {
        return ERR_INVALID_ARG;
    }
    if (padding != RSA_PKCS1_PADDING) {
        return ERR_NOT_IMPL;
    }
    EVP_PKEY* pkey = heldKey(key);
    if (pkey == nullptr) {
        return ERR_INVALID_ARG;
    }
    return encryptOneBlock(pkey, data, length, out, *outLength, RSA_PKCS1_PADDING);
}

ErrorCode CRSAImpl::publicEncrypt(const IAldrixUser* user, const unsigned char* pem,
                                  size_t pemLength, const unsigned char* data, size_t length,
                                  unsigned char* out, uint32_t* outLength, uint32_t padding) {
    if (user == nullptr || pem == nullptr || data == nullptr || outLength == nullptr ||
        pemLength == 0 || length == 0) {
        return ERR_INVALID_ARG;
    }
    TempKey temp;
    ErrorCode rc = temp.load(user, pem, pemLength);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (padding > static_cast<uint32_t>(INT_MAX)) {
        return ERR_GENERAL;
    }
    size_t capacity = *outLength;
    rc = encryptOneBlock(heldKey(temp.get()), data, length, out, capacity,
                         static_cast<int>(padding));
    if (rc == ALDRIX_OK || rc == ERR_BUFFER_TOO_SMALL) {
        *outLength = static_cast<uint32_t>(capacity);
    }
    return rc;
}

ErrorCode CRSAImpl::privateDecrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                                   size_t length, unsigned char* out, size_t* outLength,
                                   uint32_t padding) {
    EVP_PKEY* pkey = heldKey(key);
    if (user == nullptr || key == nullptr || data == nullptr || outLength == nullptr ||
        length == 0 || pkey == nullptr) {
        return ERR_INVALID_ARG;
    }
    size_t k = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    if (out == nullptr || *outLength < k) {
        *outLength = k;
        return ERR_BUFFER_TOO_SMALL;
    }
    if (padding > static_cast<uint32_t>(INT_MAX)) {
        return ERR_GENERAL;
    }
    CtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    size_t written = *outLength;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), static_cast<int>(padding)) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), out, &written, data, length) <= 0) {
        return ERR_GENERAL;
    }
    *outLength = written;
    return ALDRIX_OK;
}

ErrorCode CRSAImpl::privateEncrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                                   size_t length, unsigned char* out, size_t* outLength,
                                   uint32_t padding) {
    if (user == nullptr || key == nullptr || data == nullptr || outLength == nullptr ||
        length == 0) {
        return ERR_INVALID_ARG;
    }
    if (padding != RSA_PKCS1_PADDING) {
        return ERR_NOT_IMPL;
    }
    EVP_PKEY* pkey = heldKey(key);
    if (pkey == nullptr) {
        return ERR_INVALID_ARG;
    }
    size_t k = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    // A modulus of 11 bytes or less leaves no room for data in a padded block.
    if (k <= 11) {
        return ERR_GENERAL;
    }
    size_t piece = k - 11;
    size_t chunks = (length + piece - 1) / piece;
    size_t needed = k * chunks;
    if (out == nullptr || *outLength < needed) {
        *outLength = needed;
        return ERR_BUFFER_TOO_SMALL;
    }
    ErrorCode rc = ALDRIX_OK;
    CtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        rc = ERR_GENERAL;
    }
    std::vector<unsigned char> scratch(k + 1);
    for (size_t i = 0; rc == ALDRIX_OK && i < chunks; ++i) {
        size_t off = i * piece;
        size_t chunk = std::min(piece, length - off);
        std::fill(scratch.begin(), scratch.end(), 0);
        size_t got = scratch.size();
        if (EVP_PKEY_sign(ctx.get(), scratch.data(), &got, data + off, chunk) <= 0 || got != k) {
            rc = ERR_GENERAL;
            break;
        }
        std::memcpy(out + i * k, scratch.data(), k);
    }
    *outLength = needed;
    return rc;
}

ErrorCode CRSAImpl::publicDecrypt(const IAldrixUser* user, IRSAKey* key, const unsigned char* data,
                                  size_t length, unsigned char* out, size_t* outLength, uint32_t) {
    EVP_PKEY* pkey = heldKey(key);
    if (user == nullptr || key == nullptr || data == nullptr || outLength == nullptr ||
        length == 0 || pkey == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() { return publicDecryptBlocks(pkey, data, length, out, outLength); });
}

ErrorCode CRSAImpl::publicDecrypt(const IAldrixUser* user, const unsigned char* pem,
                                  size_t pemLength, const unsigned char* data, size_t length,
                                  unsigned char* out, size_t* outLength, uint32_t) {
    if (user == nullptr || pem == nullptr || data == nullptr || outLength == nullptr ||
        pemLength == 0 || length == 0) {
        return ERR_INVALID_ARG;
    }
    TempKey temp;
    ErrorCode rc = temp.load(user, pem, pemLength);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return guarded(
        [&]() { return publicDecryptBlocks(heldKey(temp.get()), data, length, out, outLength); });
}

}  // namespace Aldrix::crypto
