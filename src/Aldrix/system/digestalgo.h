// The hash function behind each digest kind, nettle's: the file digests, the digest and HMAC
// services and the maker's data files all hash with it, which never loads OpenSSL's libcrypto
// (its load and its first fetch of an algorithm cost a fresh process more than hashing a
// file of a megabyte).
#pragma once

#include <nettle/nettle-meta.h>

#include <cstdint>
#include <vector>

#include "system/digesttypes.h"

namespace sys {

// Null for a value that names no digest.
inline const nettle_hash* digestHashOf(int32_t type) {
    switch (type) {
        case Aldrix::crypto::DIGEST_TYPE_MD5:
            return &nettle_md5;
        case Aldrix::crypto::DIGEST_TYPE_SHA1:
            return &nettle_sha1;
        case Aldrix::crypto::DIGEST_TYPE_SHA256:
            return &nettle_sha256;
        case Aldrix::crypto::DIGEST_TYPE_SM3:
            return &nettle_sm3;
        default:
            return nullptr;
    }
}

// One running digest of a nettle hash.
class RunningDigest {
public:
    explicit RunningDigest(const nettle_hash* hash)
        : m_hash(hash), m_state(hash != nullptr ? (hash->context_size + 7) / 8 : 0) {
        if (m_hash != nullptr) {
            m_hash->init(m_state.data());
        }
    }
    bool valid() const { return m_hash != nullptr; }
    unsigned size() const { return m_hash != nullptr ? m_hash->digest_size : 0; }
    void restart() { m_hash->init(m_state.data()); }
    void update(const void* data, size_t length) {
        m_hash->update(m_state.data(), length, static_cast<const uint8_t*>(data));
    }
    // Writes size() bytes and starts over.
    void finish(uint8_t* out) { m_hash->digest(m_state.data(), m_hash->digest_size, out); }

private:
    const nettle_hash* m_hash;
    std::vector<uint64_t> m_state;
};

}  // namespace sys
