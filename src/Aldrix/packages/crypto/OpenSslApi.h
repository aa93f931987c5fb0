// The functions of OpenSSL's libcrypto that the crypto package still needs: RSA with private
// keys (generation, private-key files, encryption and decryption) and the symmetric ciphers.
// libcrypto is loaded by the first of these calls, not with libAldrix: every executable binds
// libAldrix as it starts, and loading libcrypto cost each start more than its whole signature
// check. What every start does (signature checks, the data files' RSA blocks, digests and
// HMAC) is nettle's (system/pubkey.h, system/digestalgo.h).
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace Aldrix::crypto {

#define ZQ_OPENSSL_FUNCTIONS(X)             \
    X(BIO_new)                              \
    X(BIO_s_mem)                            \
    X(BIO_new_mem_buf)                      \
    X(BIO_ctrl)                             \
    X(BIO_free)                             \
    X(BN_new)                               \
    X(BN_set_word)                          \
    X(BN_free)                              \
    X(PEM_read_bio_PrivateKey)              \
    X(PEM_write_bio_PUBKEY)                 \
    X(PEM_write_bio_PrivateKey_traditional) \
    X(d2i_PUBKEY)                           \
    X(i2d_PUBKEY)                           \
    X(EVP_PKEY_free)                        \
    X(EVP_PKEY_get_base_id)                 \
    X(EVP_PKEY_get_size)                    \
    X(EVP_PKEY_CTX_new)                     \
    X(EVP_PKEY_CTX_new_from_name)           \
    X(EVP_PKEY_CTX_free)                    \
    X(EVP_PKEY_CTX_set_rsa_padding)         \
    X(EVP_PKEY_CTX_set_rsa_keygen_bits)     \
    X(EVP_PKEY_CTX_set1_rsa_keygen_pubexp)  \
    X(EVP_PKEY_keygen_init)                 \
    X(EVP_PKEY_generate)                    \
    X(EVP_PKEY_encrypt_init)                \
    X(EVP_PKEY_encrypt)                     \
    X(EVP_PKEY_decrypt_init)                \
    X(EVP_PKEY_decrypt)                     \
    X(EVP_PKEY_sign_init)                   \
    X(EVP_PKEY_sign)                        \
    X(OSSL_LIB_CTX_new)                     \
    X(OSSL_LIB_CTX_free)                    \
    X(OSSL_PROVIDER_load)                   \
    X(EVP_CIPHER_fetch)                     \
    X(EVP_CIPHER_get_key_length)            \
    X(EVP_CIPHER_get_iv_length)             \
    X(EVP_CIPHER_get_block_size)            \
    X(EVP_CIPHER_CTX_new)                   \
    X(EVP_CIPHER_CTX_free)                  \
    X(EVP_CIPHER_CTX_reset)                 \
    X(EVP_CIPHER_CTX_get0_cipher)           \
    X(EVP_CIPHER_CTX_set_padding)           \
    X(EVP_CipherInit_ex)                    \
    X(EVP_CipherUpdate)                     \
    X(EVP_CipherFinal_ex)

// One typed pointer per function, named as the function is.
struct OpenSslApi {
#define ZQ_OPENSSL_MEMBER(name) decltype(&::name) name;
    ZQ_OPENSSL_FUNCTIONS(ZQ_OPENSSL_MEMBER)
#undef ZQ_OPENSSL_MEMBER
};

// libcrypto loaded once per process with every function above, or null when it cannot be
// loaded (the calls that need it then fail as the library's own failures would).
const OpenSslApi* openSslApi();

}  // namespace Aldrix::crypto
