// The signature check's SHA-256 gives nettle's digests for every length and every way the
// bytes are handed to it (a whole block, a block split across calls, the padding spilling into
// a second block), also after a digest has started it over.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "system/digestalgo.h"
#include "system/sha256.h"

namespace {

// Compares sys::sha256Hash() with fixed digests and with nettle_sha256, all as hex text. Most data
// goes through a sys::RunningDigest in pieces of at most `chunk` bytes, while the reference digest
// takes the input in one piece. One test drives the hash's own init, update and digest functions
// to ask for a shortened result.
std::vector<uint8_t> digestOf(const nettle_hash* hash, const std::vector<uint8_t>& data,
                              size_t chunk) {
    sys::RunningDigest d(hash);
    // A chunk of 0 would never move on. SIZE_MAX gives one piece: `at` goes from 0 straight to
    // SIZE_MAX, which ends the loop. Empty data makes no update call at all.
    for (size_t at = 0; at < data.size(); at += chunk) {
        d.update(data.data() + at, std::min(chunk, data.size() - at));
    }
    std::vector<uint8_t> out(SHA256_DIGEST_SIZE);
    d.finish(out.data());
    return out;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// Otherwise every other test here would compare nettle with itself.
TEST(Sha256, ProcessorsWithTheShaExtensionsUseThem) {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The tests on `c` must come before the second cpuid call, which overwrites all four registers
    // with those of leaf 7.
    const bool have = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0 &&
                      (c & bit_SSE4_1) != 0 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 &&
                      (b & bit_SHA) != 0;
    if (!have) {
        GTEST_SKIP() << "this processor has no SHA extensions";
    }
    EXPECT_NE(sys::sha256Hash(), &nettle_sha256);
#else
    GTEST_SKIP() << "the extensions are used on x86-64 only";
#endif
}

TEST(Sha256, KnownDigests) {
    const nettle_hash* h = sys::sha256Hash();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->digest_size, 32u);
    EXPECT_EQ(hex(digestOf(h, {}, 1)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(digestOf(h, {'a', 'b', 'c'}, 1)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, SameAsNettleForEveryLengthAndSplit) {
    // The fixed seed gives the same bytes in each run, so a failing length can be repeated.
    std::mt19937 random(7);
    // Padding adds at least 9 bytes: 55 + 9 fills one 64-byte block exactly, while 56 needs a
    // second. 119 and 120 are the same edge one block later.
    const size_t lengths[] = {1,   55,  56,  57,   63,   64,    65,     119,    120,
                              127, 128, 129, 1000, 4096, 16397, 100000, 1478451};
    const size_t chunks[] = {1, 3, 63, 64, 65, 16384, SIZE_MAX};
    for (size_t length : lengths) {
        std::vector<uint8_t> data(length);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(random());
        }
        const std::vector<uint8_t> expected = digestOf(&nettle_sha256, data, length);
        for (size_t chunk : chunks) {
            if (chunk < 64 && length > 5000) {
                continue;  // tiny pieces of a large input add nothing but time
            }
            EXPECT_EQ(hex(digestOf(sys::sha256Hash(), data, chunk)), hex(expected))
                << "length " << length << ", pieces of " << chunk;
        }
    }
}

TEST(Sha256, DigestStartsOverAndTruncates) {
    sys::RunningDigest d(sys::sha256Hash());
    d.update("garbage", 7);
    uint8_t first[32];
    d.finish(first);
    // Had finish() left the old state in place, this digest would cover "garbageabc".
    d.update("abc", 3);
    uint8_t second[32];
    d.finish(second);
    EXPECT_EQ(hex(std::vector<uint8_t>(second, second + 32)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const nettle_hash* h = sys::sha256Hash();
    // Words of 64 bits give the context its alignment; the size is rounded up, so 105 bytes would
    // take 14 words.
    std::vector<uint64_t> ctx((h->context_size + 7) / 8);
    h->init(ctx.data());
    h->update(ctx.data(), 3, reinterpret_cast<const uint8_t*>("abc"));
    uint8_t shortOut[8] = {};
    h->digest(ctx.data(), 4, shortOut);
    // The last four bytes must still be the zeros set above: digest may write no more than the
    // length asked for.
    EXPECT_EQ(hex(std::vector<uint8_t>(shortOut, shortOut + 8)), "ba7816bf00000000");
}

}  // namespace
