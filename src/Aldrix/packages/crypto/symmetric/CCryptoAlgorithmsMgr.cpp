#include "packages/crypto/symmetric/CCryptoAlgorithmsMgr.h"

#include "AldrixObject.h"
#include "packages/crypto/OpenSslApi.h"
#include "packages/crypto/symmetric/GcryptApi.h"
#include "system/lazylib.h"

namespace Aldrix::crypto {

const CCryptoAlgorithmItem CCryptoAlgorithmsMgr::kItems[kRows] = {
    {SYMM_DES_ECB, "DES-ECB", CipherSource::Legacy},
    {SYMM_DES_CBC, "DES-CBC", CipherSource::Legacy},
    {SYMM_IDEA_ECB, "IDEA", CipherSource::Gcrypt},
    {SYMM_AES128_ECB, "AES-128-ECB", CipherSource::Default},
    {SYMM_AES128_CBC, "AES-128-CBC", CipherSource::Default},
    {SYMM_AES128_CFB1, "AES-128-CFB1", CipherSource::Default},
    {SYMM_AES128_CFB8, "AES-128-CFB8", CipherSource::Default},
    {SYMM_AES128_CFB128, "AES-128-CFB", CipherSource::Default},
    {SYMM_AES128_OFB, "AES-128-OFB", CipherSource::Default},
    {SYMM_AES192_ECB, "AES-192-ECB", CipherSource::Default},
    {SYMM_AES192_CBC, "AES-192-CBC", CipherSource::Default},
    {SYMM_AES192_CFB1, "AES-192-CFB1", CipherSource::Default},
    {SYMM_AES192_CFB8, "AES-192-CFB8", CipherSource::Default},
    {SYMM_AES192_CFB128, "AES-192-CFB", CipherSource::Default},
    {SYMM_AES192_OFB, "AES-192-OFB", CipherSource::Default},
    {SYMM_AES256_ECB, "AES-256-ECB", CipherSource::Default},
    {SYMM_AES256_CBC, "AES-256-CBC", CipherSource::Default},
    {SYMM_AES256_CFB1, "AES-256-CFB1", CipherSource::Default},
    {SYMM_AES256_CFB8, "AES-256-CFB8", CipherSource::Default},
    {SYMM_AES256_CFB128, "AES-256-CFB", CipherSource::Default},
    {SYMM_AES256_OFB, "AES-256-OFB", CipherSource::Default},
    {SYMM_SM4_ECB, "SM4-ECB", CipherSource::Default},
    {SYMM_SM4_CBC, "SM4-CBC", CipherSource::Default},
    {SYMM_SM4_CFB128, "SM4-CFB", CipherSource::Default},
    {SYMM_SM4_OFB, "SM4-OFB", CipherSource::Default},
    {SYMM_SM4_CTR, "SM4-CTR", CipherSource::Default},
};

namespace {

// The private library context holding the legacy module (with the default one beside it, as
// a context with an explicit provider loads no implicit default). Made on first use of a DES
// cipher and kept for the process.
OSSL_LIB_CTX* legacyContext(const OpenSslApi* api) {
    static OSSL_LIB_CTX* s_ctx = [api]() -> OSSL_LIB_CTX* {
        OSSL_LIB_CTX* ctx = api->OSSL_LIB_CTX_new();
        if (ctx == nullptr) {
            return nullptr;
        }
        if (api->OSSL_PROVIDER_load(ctx, "legacy") == nullptr ||
            api->OSSL_PROVIDER_load(ctx, "default") == nullptr) {
            api->OSSL_LIB_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }();
    return s_ctx;
}

}  // namespace

namespace {

// Resolves every function or none; the library stays loaded for the process.
bool loadGcrypt(GcryptApi* api) {
    sys::LazyLibrary library("libgcrypt.so.20");
    library.resolve(api->control, "gcry_control");
    library.resolve(api->checkVersion, "gcry_check_version");
    library.resolve(api->algoInfo, "gcry_cipher_algo_info");
    library.resolve(api->keyLength, "gcry_cipher_get_algo_keylen");
    library.resolve(api->blockLength, "gcry_cipher_get_algo_blklen");
    library.resolve(api->open, "gcry_cipher_open");
    library.resolve(api->setKey, "gcry_cipher_setkey");
    library.resolve(api->close, "gcry_cipher_close");
    library.resolve(api->encrypt, "gcry_cipher_encrypt");
    library.resolve(api->decrypt, "gcry_cipher_decrypt");
    return library.complete();
}

}  // namespace

const GcryptApi* gcryptApi() {
    static const GcryptApi* s_api = []() -> const GcryptApi* {
        static GcryptApi api{};
        if (!loadGcrypt(&api)) {
            return nullptr;
        }
        // Another part of the process may have set the library up already; it is then left
        // as it is.
        if (api.control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            return &api;
        }
        if (api.checkVersion(GCRYPT_VERSION) == nullptr) {
            return nullptr;
        }
        // Cipher handles here are opened without the secure-memory flag, so the pool (and
        // the locked memory it needs) is not wanted.
        api.control(GCRYCTL_DISABLE_SECMEM, 0);
        api.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return &api;
    }();
    return s_api;
}

bool gcryptReady() {
    return gcryptApi() != nullptr;
}

CCryptoAlgorithmsMgr& CCryptoAlgorithmsMgr::get() {
    return *static_single_instance<CCryptoAlgorithmsMgr>::get();
}

void CCryptoAlgorithmsMgr::describe(const CCryptoAlgorithmItem& item, CipherDescription& out) {
    if (item.source == CipherSource::Gcrypt) {
        const GcryptApi* gcrypt = gcryptApi();
        if (gcrypt == nullptr || !gcrypt->hasCipher(GCRY_CIPHER_IDEA)) {
            return;
        }
        out.gcryptAlgorithm = GCRY_CIPHER_IDEA;
        out.keyLength = gcrypt->keyLength(GCRY_CIPHER_IDEA);
        out.blockSize = gcrypt->blockLength(GCRY_CIPHER_IDEA);
        out.ivLength = 0;  // ECB
        out.usable = out.keyLength > 0 && out.blockSize > 0;
        return;
    }
    // OpenSSL's ciphers: libcrypto is loaded by the first of them a process uses.
    const OpenSslApi* api = openSslApi();
    if (api == nullptr) {
        return;
    }
    OSSL_LIB_CTX* ctx = nullptr;
    if (item.source == CipherSource::Legacy) {
        ctx = legacyContext(api);
        if (ctx == nullptr) {
            return;
        }
    }
    EVP_CIPHER* cipher = api->EVP_CIPHER_fetch(ctx, item.name, nullptr);
    if (cipher == nullptr) {
        return;
    }
    out.evp = cipher;
    out.keyLength = static_cast<size_t>(api->EVP_CIPHER_get_key_length(cipher));
    out.ivLength = static_cast<size_t>(api->EVP_CIPHER_get_iv_length(cipher));
    out.blockSize = static_cast<size_t>(api->EVP_CIPHER_get_block_size(cipher));
    out.usable = true;
}

const CipherDescription* CCryptoAlgorithmsMgr::FindCipher(SymmEncryptType type) {
    for (size_t i = 0; i < kRows; ++i) {
        if (kItems[i].id == type) {
            std::call_once(m_once[i], [&]() { describe(kItems[i], m_desc[i]); });
            return &m_desc[i];
        }
    }
    return nullptr;
}

}  // namespace Aldrix::crypto
