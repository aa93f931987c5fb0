// RSA keys and operations. Which library does what: public keys are read (PEM, then the
// SubjectPublicKeyInfo) by our own bounded readers and the public-key decryption of PKCS #1
// type 1 blocks is nettle's and GMP's (system/pubkey.h): every program start decrypts its main
// configuration that way, and OpenSSL 3's key decoders and provider fetches cost a fresh
// process more than the rest of its start. Private keys, key generation and encryption keep
// OpenSSL (loaded on their first use, packages/crypto/OpenSslApi.h), whose key formats and
// paddings callers and files rely on.
#include "CRSAImpl.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "AldrixPackageImpl.h"
#include "packages/crypto/OpenSslApi.h"
#include "system/safefile.h"

namespace Aldrix::crypto {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IRSA", 1, CRSAImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IRSAKey", 1, CRSAKeyImpl);

namespace {

namespace pubkey = sys::pubkey;

// Key files are a few kilobytes; anything far larger is not one.
constexpr uint64_t kMaxKeyFile = 1 << 20;
// The smallest modulus the service takes (nettle's RSA works from here).
constexpr size_t kMinimumModulusBytes = 64;

struct BioCloser {
    void operator()(BIO* b) const { openSslApi()->BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioCloser>;

struct CtxCloser {
    void operator()(EVP_PKEY_CTX* c) const { openSslApi()->EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxCloser>;

struct PkeyCloser {
    void operator()(EVP_PKEY* k) const { openSslApi()->EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyCloser>;

// Never prompt on a terminal for the pass phrase of an encrypted key: such a key is refused.
int noPassPhrase(char*, int, int, void*) {
    return 0;
}

// The first "PUBLIC KEY" block of the text (others are skipped), as an rsaEncryption key; a
// key of another kind (RSA-PSS included) or an "RSA PUBLIC KEY" block is refused.
std::unique_ptr<HeldRsaKey> readPublicPem(const std::string& text) {
    std::string spki;
    pubkey::PublicKey key;
    if (!pubkey::pemBlock(text, "PUBLIC KEY", &spki, nullptr) ||
        !pubkey::readPublicKeyInfo(sys::der::bytesOf(spki), &key, kMinimumModulusBytes) ||
        key.kind != pubkey::KeyKind::Rsa) {
        return nullptr;
    }
    return std::make_unique<HeldRsaKey>(std::move(key), std::move(spki), nullptr);
}

// The key object's hold of OpenSSL key `key` (a private RSA key): its public part read for
// nettle beside it; null when that part does not read.
std::unique_ptr<HeldRsaKey> holdPair(const OpenSslApi* api, PkeyPtr key) {
    const int length = api->i2d_PUBKEY(key.get(), nullptr);
    if (length <= 0) {
        return nullptr;
    }
    std::string spki(static_cast<size_t>(length), '\0');
    auto* p = reinterpret_cast<unsigned char*>(spki.data());
    pubkey::PublicKey pub;
    if (api->i2d_PUBKEY(key.get(), &p) != length ||
        !pubkey::readPublicKeyInfo(sys::der::bytesOf(spki), &pub, kMinimumModulusBytes)) {
        return nullptr;
    }
    return std::make_unique<HeldRsaKey>(std::move(pub), std::move(spki), key.release());
}

// A private RSA key (traditional or PKCS #8 PEM, unencrypted), with its public part.
std::unique_ptr<HeldRsaKey> readPrivatePem(const std::string& text) {
    const OpenSslApi* api = openSslApi();
    if (api == nullptr || text.size() > INT_MAX) {
        return nullptr;
    }
    BioPtr bio(api->BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        return nullptr;
    }
    PkeyPtr key(api->PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassPhrase, nullptr));
    if (!key || api->EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return nullptr;
    }
    return holdPair(api, std::move(key));
}

// Imports the key in `text`; a private key's text is a secret, so `text` is wiped then.
ErrorCode importText(CRSAKeyImpl* self, std::string& text, bool isPublic) {
    std::unique_ptr<HeldRsaKey> key = isPublic ? readPublicPem(text) : readPrivatePem(text);
    if (!isPublic) {
        explicit_bzero(text.data(), text.size());
    }
    if (!key) {
        return ERR_GENERAL;
    }
    self->setKey(std::move(key));
    return ALDRIX_OK;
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
    std::string text(reinterpret_cast<const char*>(bytes), length);
    return importText(self, text, isPublic);
}

ErrorCode importFromFile(CRSAKeyImpl* self, const IAldrixUser* user, const char* path,
                         bool isPublic) {
    if (user == nullptr || path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    self->setKey(nullptr);
    std::string text;
    if (sys::readRegularFile(path, kMaxKeyFile, &text) != sys::ReadStatus::Ok) {
        return ERR_GENERAL;
    }
    return importText(self, text, isPublic);
}

HeldRsaKey* heldKey(IRSAKey* key) {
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
ErrorCode encryptOneBlock(HeldRsaKey* key, const unsigned char* data, size_t length,
                          unsigned char* out, size_t& capacity, int padding) {
    const size_t k = key->size();
    if (out == nullptr || capacity < k) {
        capacity = k;
        return ERR_BUFFER_TOO_SMALL;
    }
    const OpenSslApi* api = openSslApi();
    EVP_PKEY* evp = key->evp();
    if (api == nullptr || evp == nullptr) {
        return ERR_GENERAL;
    }
    CtxPtr ctx(api->EVP_PKEY_CTX_new(evp, nullptr));
    size_t written = capacity;
    if (!ctx || api->EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        api->EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0 ||
        api->EVP_PKEY_encrypt(ctx.get(), out, &written, data, length) <= 0) {
        return ERR_GENERAL;
    }
    capacity = written;
    return ALDRIX_OK;
}

// Blocks of k bytes recovered with the public key (PKCS #1 type 1) and joined; `outLength`
// becomes the bytes produced, also when a block fails.
ErrorCode publicDecryptBlocks(const HeldRsaKey& key, const unsigned char* data, size_t length,
                              unsigned char* out, size_t* outLength) {
    const size_t k = key.size();
    if (k == 0) {
        return ERR_GENERAL;
    }
    if (out == nullptr || *outLength < length + 1) {
        *outLength = length + 1;
        return ERR_BUFFER_TOO_SMALL;
    }
    const size_t capacity = *outLength;
    size_t produced = 0;
    ErrorCode rc = ALDRIX_OK;
    std::string block;
    for (size_t off = 0; off < length; off += k) {
        const size_t chunk = std::min(k, length - off);
        if (!pubkey::rsaRecover(key.publicPart(), data + off, chunk, &block)) {
            rc = ERR_GENERAL;
            break;
        }
        // A short last block could in principle recover more bytes than it holds; never
        // let that run past the caller's buffer.
        if (block.size() > capacity - produced) {
            rc = ERR_GENERAL;
            break;
        }
        std::memcpy(out + produced, block.data(), block.size());
        produced += block.size();
    }
    *outLength = produced;
    return rc;
}

// Renders one PEM block in memory and puts it at `path` through the atomic writer.
template <typename Write>
bool pemToFile(const OpenSslApi* api, const char* path, mode_t mode, Write write) {
    BioPtr mem(api->BIO_new(api->BIO_s_mem()));
    if (!mem || write(mem.get()) != 1 ||
        api->BIO_ctrl(mem.get(), BIO_CTRL_FLUSH, 0, nullptr) != 1) {
        return false;
    }
    char* text = nullptr;
    long length = api->BIO_ctrl(mem.get(), BIO_CTRL_INFO, 0, &text);
    if (length <= 0 || text == nullptr) {
        return false;
    }
    bool saved = sys::replaceFile(path, text, static_cast<size_t>(length), mode);
    // The private key's text is a secret: this copy is wiped before it is freed.
    explicit_bzero(text, static_cast<size_t>(length));
    return saved;
}

}  // namespace

HeldRsaKey::~HeldRsaKey() {
    if (m_evp != nullptr) {
        openSslApi()->EVP_PKEY_free(m_evp);
    }
}

EVP_PKEY* HeldRsaKey::evp() {
    if (m_private) {
        return m_evp;
    }
    std::call_once(m_evpOnce, [this] {
        if (const OpenSslApi* api = openSslApi()) {
            const auto* p = reinterpret_cast<const unsigned char*>(m_spki.data());
            m_evp = api->d2i_PUBKEY(nullptr, &p, static_cast<long>(m_spki.size()));
        }
    });
    return m_evp;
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
    const OpenSslApi* api = openSslApi();
    if (api == nullptr) {
        return ERR_GENERAL;
    }
    EVP_PKEY* raw = nullptr;
    {
        CtxPtr ctx(api->EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        BIGNUM* e = api->BN_new();
        bool made = ctx && e != nullptr && api->BN_set_word(e, RSA_F4) == 1 &&
                    api->EVP_PKEY_keygen_init(ctx.get()) > 0 &&
                    api->EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) > 0 &&
                    api->EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) > 0 &&
                    api->EVP_PKEY_generate(ctx.get(), &raw) > 0;
        api->BN_free(e);
        if (!made) {
            api->EVP_PKEY_free(raw);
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
        if (!pemToFile(api, publicKeyPath, 0666,
                       [&](BIO* bio) { return api->PEM_write_bio_PUBKEY(bio, raw); })) {
            return ERR_GENERAL;
        }
        if (!pemToFile(api, privateKeyPath, 0600, [&](BIO* bio) {
                return api->PEM_write_bio_PrivateKey_traditional(bio, raw, nullptr, nullptr, 0,
                                                                 nullptr, nullptr);
            })) {
            return ERR_GENERAL;
        }
        // The key object holds the pair as a read key would: its public part for nettle.
        std::unique_ptr<HeldRsaKey> held = holdPair(api, std::move(generated));
        if (!held) {
            return ERR_GENERAL;
        }
        keyObject->setKey(std::move(held));
        return ALDRIX_OK;
    });
    if (rc != ALDRIX_OK) {
        keyObject->release();
        return rc;
    }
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
    HeldRsaKey* held = heldKey(key);
    if (held == nullptr) {
        return ERR_INVALID_ARG;
    }
    return encryptOneBlock(held, data, length, out, *outLength, RSA_PKCS1_PADDING);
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
    HeldRsaKey* held = heldKey(key);
    if (user == nullptr || key == nullptr || data == nullptr || outLength == nullptr ||
        length == 0 || held == nullptr) {
        return ERR_INVALID_ARG;
    }
    const size_t k = held->size();
    if (out == nullptr || *outLength < k) {
        *outLength = k;
        return ERR_BUFFER_TOO_SMALL;
    }
    if (padding > static_cast<uint32_t>(INT_MAX) || !held->hasPrivatePart()) {
        return ERR_GENERAL;
    }
    const OpenSslApi* api = openSslApi();
    CtxPtr ctx(api->EVP_PKEY_CTX_new(held->evp(), nullptr));
    size_t written = *outLength;
    if (!ctx || api->EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        api->EVP_PKEY_CTX_set_rsa_padding(ctx.get(), static_cast<int>(padding)) <= 0 ||
        api->EVP_PKEY_decrypt(ctx.get(), out, &written, data, length) <= 0) {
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
    HeldRsaKey* held = heldKey(key);
    if (held == nullptr) {
        return ERR_INVALID_ARG;
    }
    const size_t k = held->size();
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
    const OpenSslApi* api = openSslApi();
    CtxPtr ctx(held->hasPrivatePart() ? api->EVP_PKEY_CTX_new(held->evp(), nullptr) : nullptr);
    if (!ctx || api->EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        api->EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        rc = ERR_GENERAL;
    }
    std::vector<unsigned char> scratch(k + 1);
    for (size_t i = 0; rc == ALDRIX_OK && i < chunks; ++i) {
        size_t off = i * piece;
        size_t chunk = std::min(piece, length - off);
        std::fill(scratch.begin(), scratch.end(), 0);
        size_t got = scratch.size();
        if (api->EVP_PKEY_sign(ctx.get(), scratch.data(), &got, data + off, chunk) <= 0 ||
            got != k) {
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
    HeldRsaKey* held = heldKey(key);
    if (user == nullptr || key == nullptr || data == nullptr || outLength == nullptr ||
        length == 0 || held == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() { return publicDecryptBlocks(*held, data, length, out, outLength); });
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
        [&]() { return publicDecryptBlocks(*heldKey(temp.get()), data, length, out, outLength); });
}

}  // namespace Aldrix::crypto
