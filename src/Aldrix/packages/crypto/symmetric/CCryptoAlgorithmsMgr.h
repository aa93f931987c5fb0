// The cipher table of the symmetric services: cipher number -> the library's description.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <mutex>

#include "AldrixObject.h"
#include "packages/crypto/symmetric/ISymmetricCrypt.h"

namespace Aldrix::crypto {

// Where a cipher comes from. DES is only in OpenSSL's legacy module, which is loaded into a
// private library context so that the default context (and libcurl's TLS on it) never sees
// it; IDEA is not in this OpenSSL at all and comes from libgcrypt.
enum class CipherSource { Default, Legacy, Gcrypt };

// What Init needs of a cipher. `usable` is false when the library could not supply it.
struct CipherDescription {
    bool usable = false;
    const EVP_CIPHER* evp = nullptr;  // OpenSSL's cipher, kept for the process
    int gcryptAlgorithm = 0;          // libgcrypt's cipher (ECB) when evp is null
    size_t keyLength = 0;
    size_t ivLength = 0;
    size_t blockSize = 0;
};

struct CCryptoAlgorithmItem {
    SymmEncryptType id;
    const char* name;  // the library's name of the cipher
    CipherSource source;
};

class CCryptoAlgorithmsMgr {
public:
    static CCryptoAlgorithmsMgr& get();

    // The first row of `type`, its description fetched on first use; null when no row.
    const CipherDescription* FindCipher(SymmEncryptType type);
    const CipherDescription* FindCipher2(unsigned type) {
        return FindCipher(static_cast<SymmEncryptType>(type));
    }

    static constexpr size_t kRows = 26;
    static const CCryptoAlgorithmItem kItems[kRows];

private:
    CCryptoAlgorithmsMgr() = default;
    template <class C, int N>
    friend class ::Aldrix::static_single_instance;

    static void describe(const CCryptoAlgorithmItem& item, CipherDescription& out);

    std::once_flag m_once[kRows];
    CipherDescription m_desc[kRows];
};

// libgcrypt loaded and set up once per process (gcryptApi); false when it cannot be loaded or
// is older than the headers it was built with.
bool gcryptReady();

}  // namespace Aldrix::crypto
