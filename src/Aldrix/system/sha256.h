// SHA-256 for the signature check and the certificates beneath it. A program's start waits for
// the check of the library it binds, which hashes the whole library file, and SHA-256 then
// takes most of the check's time: on a processor with the SHA extensions the hash compresses
// every run of whole blocks in one call that keeps the state in registers, about a tenth
// faster than nettle 3.8 (which calls its compression once per 64-byte block). Elsewhere it is
// nettle's own.
#pragma once

#include <nettle/nettle-meta.h>

namespace sys {

// A nettle hash (its init, update and digest) of SHA-256; the same digests as nettle_sha256.
const nettle_hash* sha256Hash();

}  // namespace sys
