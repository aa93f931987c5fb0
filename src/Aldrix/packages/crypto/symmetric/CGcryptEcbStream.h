// A libgcrypt block cipher in ECB mode driven like an OpenSSL cipher context: whole blocks
// out of every update, PKCS #7 padding unless turned off, decryption holding back the last
// block until the final step checks and strips the padding.
#pragma once

#include <cstddef>

struct gcry_cipher_handle;

namespace Aldrix::crypto {

class CGcryptEcbStream {
public:
    CGcryptEcbStream() = default;
    ~CGcryptEcbStream();
    CGcryptEcbStream(const CGcryptEcbStream&) = delete;
    CGcryptEcbStream& operator=(const CGcryptEcbStream&) = delete;

    // Opens a fresh handle for `algorithm` with the first `keyLength` bytes of `key`; a
    // stream started before is dropped. False when the library refuses.
    bool init(int algorithm, const unsigned char* key, size_t keyLength, bool encrypt);
    void setPadding(bool on) { m_padding = on; }
    // `out` must hold length plus one block.
    bool update(const unsigned char* in, size_t length, unsigned char* out, size_t* outLength);
    bool final(unsigned char* out, size_t* outLength);
    // Closes the handle and forgets what was held back.
    void reset();

private:
    static constexpr size_t kMaxBlock = 16;

    bool crypt(unsigned char* out, const unsigned char* in, size_t length);

    gcry_cipher_handle* m_handle = nullptr;
    bool m_encrypt = true;
    bool m_padding = true;
    size_t m_block = 0;
    unsigned char m_pending[kMaxBlock] = {};
    size_t m_pendingLength = 0;
};

}  // namespace Aldrix::crypto
