#include "system/sha256.h"

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// The C library's header spells its boolean the C way, which clang does not take in C++.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#endif

namespace sys {

#if defined(__x86_64__)

namespace {

alignas(16) const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// SHA256RNDS2 works on the state split as (A, B, E, F) and (C, D, G, H), highest lane first,
// and does two rounds with the low two lanes of the message-plus-constant operand. Each group of
// four message words W[t..t+3] past the first sixteen is made from the four groups before it:
// SHA256MSG1 adds sigma0 of W[t-15..t-12] to W[t-16..t-13], the W[t-7..t-4] lanes are added,
// and SHA256MSG2 adds sigma1 of W[t-2..t+1] as it goes.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(uint32_t state[8],
                                                                const uint8_t* data,
                                                                size_t blocks) {
    // Message words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
        for (int i = 0; i < 4; ++i) {
            words[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i& w = words[group & 3];
            if (group >= 4) {
                const __m128i& back3 = words[(group + 1) & 3];
                const __m128i& back2 = words[(group + 2) & 3];
                const __m128i& back1 = words[(group + 3) & 3];
                const __m128i partial =
                    _mm_add_epi32(_mm_sha256msg1_epu32(w, back3), _mm_alignr_epi8(back1, back2, 4));
                w = _mm_sha256msg2_epu32(partial, back1);
            }
            const __m128i wk = _mm_add_epi32(
                w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
            // After two rounds (C, D, G, H) are the (A, B, E, F) before them: the halves swap.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

// The C library found out what the processor has when the program started; asking it again
// with cpuid would cost a trap to the hypervisor per question in a virtual machine (several
// microseconds each here, on every process's start).
bool haveShaExtensions() {
    return CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(SSE4_1) && CPU_FEATURE_ACTIVE(SHA);
}

struct Context {
    uint32_t state[8];
    uint64_t blocks;  // whole blocks compressed so far
    uint8_t pending[64];
    size_t used;  // bytes waiting in `pending`
};

void init(void* p) {
    auto* ctx = static_cast<Context*>(p);
    std::memcpy(ctx->state, kInitialState, sizeof(kInitialState));
    ctx->blocks = 0;
    ctx->used = 0;
}

void update(void* p, size_t length, const uint8_t* data) {
    auto* ctx = static_cast<Context*>(p);
    if (ctx->used > 0) {
        const size_t take = length < 64 - ctx->used ? length : 64 - ctx->used;
        std::memcpy(ctx->pending + ctx->used, data, take);
        ctx->used += take;
        data += take;
        length -= take;
        if (ctx->used < 64) {
            return;
        }
        compressBlocks(ctx->state, ctx->pending, 1);
        ++ctx->blocks;
        ctx->used = 0;
    }
    const size_t whole = length / 64;
    if (whole > 0) {
        compressBlocks(ctx->state, data, whole);
        ctx->blocks += whole;
        data += whole * 64;
        length -= whole * 64;
    }
    std::memcpy(ctx->pending, data, length);
    ctx->used = length;
}

// Writes the first `length` bytes of the digest (all 32 at most), then starts over.
void digest(void* p, size_t length, uint8_t* out) {
    auto* ctx = static_cast<Context*>(p);
    const uint64_t bits = (ctx->blocks * 64 + ctx->used) * 8;
    ctx->pending[ctx->used++] = 0x80;
    if (ctx->used > 56) {
        std::memset(ctx->pending + ctx->used, 0, 64 - ctx->used);
        compressBlocks(ctx->state, ctx->pending, 1);
        ctx->used = 0;
    }
    std::memset(ctx->pending + ctx->used, 0, 56 - ctx->used);
    for (int i = 0; i < 8; ++i) {
        ctx->pending[63 - i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    compressBlocks(ctx->state, ctx->pending, 1);
    uint8_t full[SHA256_DIGEST_SIZE];
    for (int i = 0; i < 8; ++i) {
        full[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
        full[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
        full[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
        full[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
    }
    std::memcpy(out, full, length < sizeof(full) ? length : sizeof(full));
    init(ctx);
}

const nettle_hash kShaExtensions = {
    "sha256", sizeof(Context), SHA256_DIGEST_SIZE, SHA256_BLOCK_SIZE, &init, &update, &digest,
};

}  // namespace

const nettle_hash* sha256Hash() {
    static const nettle_hash* const s_hash = haveShaExtensions() ? &kShaExtensions : &nettle_sha256;
    return s_hash;
}

#else

const nettle_hash* sha256Hash() {
    return &nettle_sha256;
}

#endif

}  // namespace sys
