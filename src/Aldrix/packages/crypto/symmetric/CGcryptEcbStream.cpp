/*
 * Cuts input of any length into the whole blocks ECB needs, carrying the tail between calls in
 * m_pending. init opens and keys a handle, update processes full blocks and keeps the rest, and
 * final settles what is left by the padding setting. Both update and final read that setting, so
 * it must not change once data has been fed. Input and output must not overlap, since with bytes
 * pending the output runs ahead of the input read.
 */
#include "packages/crypto/symmetric/CGcryptEcbStream.h"

#include <cstring>

#include "packages/crypto/symmetric/GcryptApi.h"

namespace Aldrix::crypto {

CGcryptEcbStream::~CGcryptEcbStream() {
    reset();
}

void CGcryptEcbStream::reset() {
    if (m_handle != nullptr) {
        // Closing wipes the key schedule. A handle exists only once the library is loaded.
        gcryptApi()->close(m_handle);
        m_handle = nullptr;
    }
    explicit_bzero(m_pending, sizeof(m_pending));
    m_pendingLength = 0;
    m_block = 0;
}

bool CGcryptEcbStream::init(int algorithm, const unsigned char* key, size_t keyLength,
                            bool encrypt) {
    reset();
    const GcryptApi* gcrypt = gcryptApi();
    if (gcrypt == nullptr) {
        return false;
    }
    const size_t block = gcrypt->blockLength(algorithm);
    // m_pending and the local block in final hold kMaxBlock bytes; a larger block would overrun
    // them.
    if (block == 0 || block > kMaxBlock) {
        return false;
    }
    gcry_cipher_hd_t handle = nullptr;
    if (gcrypt->open(&handle, algorithm, GCRY_CIPHER_MODE_ECB, 0) != 0) {
        return false;
    }
    if (gcrypt->setKey(handle, key, keyLength) != 0) {
        gcrypt->close(handle);
        return false;
    }
    m_handle = handle;
    m_block = block;
    m_encrypt = encrypt;
    return true;
}

bool CGcryptEcbStream::crypt(unsigned char* out, const unsigned char* in, size_t length) {
    const GcryptApi* gcrypt = gcryptApi();
    gcry_error_t err = m_encrypt ? gcrypt->encrypt(m_handle, out, length, in, length)
                                 : gcrypt->decrypt(m_handle, out, length, in, length);
    return err == 0;
}

bool CGcryptEcbStream::update(const unsigned char* in, size_t length, unsigned char* out,
                              size_t* outLength) {
    *outLength = 0;
    if (m_handle == nullptr) {
        return false;
    }
    const size_t total = m_pendingLength + length;
    size_t keep = total % m_block;
    // Decryption with padding keeps a whole last block: only Final knows it is the last.
    if (!m_encrypt && m_padding && keep == 0 && total > 0) {
        keep = m_block;
    }
    // With 8-byte blocks, 3 bytes pending and 15 coming in, total is 18, keep 2 and process 16: 5
    // input bytes complete the pending block, 8 go straight through and 2 stay.
    const size_t process = total - keep;
    size_t used = 0;
    size_t written = 0;
    if (process > 0 && m_pendingLength > 0) {
        // This is 0 when decryption held back a whole block.
        used = m_block - m_pendingLength;
        std::memcpy(m_pending + m_pendingLength, in, used);
        if (!crypt(out, m_pending, m_block)) {
            return false;
        }
        written = m_block;
        m_pendingLength = 0;
    }
    if (process > written) {
        const size_t n = process - written;
        if (!crypt(out + written, in + used, n)) {
            return false;
        }
        used += n;
        written += n;
    }
    std::memcpy(m_pending + m_pendingLength, in + used, length - used);
    m_pendingLength += length - used;
    *outLength = written;
    return true;
}

bool CGcryptEcbStream::final(unsigned char* out, size_t* outLength) {
    *outLength = 0;
    if (m_handle == nullptr) {
        return false;
    }
    const size_t pending = m_pendingLength;
    m_pendingLength = 0;
    if (!m_padding) {
        return pending == 0;
    }
    if (m_encrypt) {
        // Fewer bytes than a block are pending here, so pad is at least 1: 5 bytes of 8 gain three
        // bytes of value 3, and an empty tail gives a full block of 8s.
        const size_t pad = m_block - pending;
        std::memset(m_pending + pending, static_cast<int>(pad), pad);
        if (!crypt(out, m_pending, m_block)) {
            return false;
        }
        *outLength = m_block;
        return true;
    }
    // A full block is pending unless the ciphertext was empty or not a multiple of the block size.
    if (pending != m_block) {
        return false;
    }
    unsigned char last[kMaxBlock];
    bool ok = crypt(last, m_pending, m_block);
    const size_t pad = last[m_block - 1];
    ok = ok && pad >= 1 && pad <= m_block;
    for (size_t i = 0; ok && i < pad; ++i) {
        ok = last[m_block - 1 - i] == pad;
    }
    // Plaintext reaches the caller only after the padding has been checked: in an 8-byte block, a
    // pad of 3 leaves 5 bytes and a pad of 8 leaves none.
    if (ok) {
        std::memcpy(out, last, m_block - pad);
        *outLength = m_block - pad;
    }
    explicit_bzero(last, sizeof(last));
    return ok;
}

}  // namespace Aldrix::crypto
