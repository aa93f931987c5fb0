// The libgcrypt functions the IDEA cipher uses. libgcrypt is loaded on the first use of that
// cipher rather than with libAldrix: every executable binds libAldrix as it starts, and
// mapping the library and its error library costs more than IDEA is ever used.
#pragma once

#include <gcrypt.h>

namespace Aldrix::crypto {

struct GcryptApi {
    decltype(&gcry_control) control;
    decltype(&gcry_check_version) checkVersion;
    decltype(&gcry_cipher_algo_info) algoInfo;
    decltype(&gcry_cipher_get_algo_keylen) keyLength;
    decltype(&gcry_cipher_get_algo_blklen) blockLength;
    decltype(&gcry_cipher_open) open;
    decltype(&gcry_cipher_setkey) setKey;
    decltype(&gcry_cipher_close) close;
    decltype(&gcry_cipher_encrypt) encrypt;
    decltype(&gcry_cipher_decrypt) decrypt;

    // Whether the cipher is available (gcry_cipher_test_algo).
    bool hasCipher(int algorithm) const {
        return algoInfo(algorithm, GCRYCTL_TEST_ALGO, nullptr, nullptr) == 0;
    }
};

// libgcrypt loaded and set up once per process, as its manual asks of a program; null when
// it cannot be loaded or is older than the headers this was built with.
const GcryptApi* gcryptApi();

}  // namespace Aldrix::crypto
