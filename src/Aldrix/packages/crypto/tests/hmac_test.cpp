// Keyed digests against the published vectors, and their argument rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestUser.h"
#include "packages/crypto/digest/CHMACImpl.h"

namespace Aldrix::crypto {
namespace {

using test::bytes;
using test::createThrough;
using test::testUser;
using test::upper;

std::string hexOf(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

struct HmacVector {
    _HMAC_DIGEST_ALGO algorithm;
    std::string key;
    std::string data;
    const char* hex;
};

const std::string kLongData = "Test Using Larger Than Block-Size Key - Hash Key First";

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256): test cases 1, 2 and 6 (key longer than a
// block, so it is hashed first).
const std::vector<HmacVector>& vectors() {
    static const std::vector<HmacVector> v = {
        {HMAC_DIGEST_MD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {HMAC_DIGEST_MD5, "Jefe", "what do ya want for nothing?",
         "750c783e6ab0b503eaa86e310a5db738"},
        {HMAC_DIGEST_MD5, std::string(80, '\xaa'), kLongData, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {HMAC_DIGEST_SHA1, std::string(20, '\x0b'), "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HMAC_DIGEST_SHA1, "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HMAC_DIGEST_SHA1, std::string(80, '\xaa'), kLongData,
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {HMAC_DIGEST_SHA256, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {HMAC_DIGEST_SHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {HMAC_DIGEST_SHA256, std::string(131, '\xaa'), kLongData,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    return v;
}

TEST(Hmac, PublishedVectorsAsBytesAndText) {
    IHMAC* hmac = createThrough<IHMAC>("crypto.IHMAC");
    ASSERT_NE(hmac, nullptr);
    IAldrixUser* user = testUser();
    for (const HmacVector& v : vectors()) {
        SCOPED_TRACE(v.hex);
        _HashData raw;
        std::memset(&raw, 0x5a, sizeof(raw));
        ASSERT_EQ(hmac->hmacFromBuffer(user, v.algorithm, bytes(v.key), v.key.size(), bytes(v.data),
                                       v.data.size(), raw),
                  ALDRIX_OK);
        EXPECT_EQ(raw.length, std::strlen(v.hex) / 2);
        EXPECT_EQ(hexOf(raw.data, raw.length), v.hex);
        // The record is zeroed past the code.
        EXPECT_EQ(raw.data[raw.length], 0);
        EXPECT_EQ(raw.data[255], 0);

        _HashDataStringA lower, caps;
        std::memset(&lower, 'x', sizeof(lower));
        ASSERT_EQ(hmac->hmacStringAFromBuffer(user, v.algorithm, bytes(v.key), v.key.size(),
                                              bytes(v.data), v.data.size(), false, lower),
                  ALDRIX_OK);
        EXPECT_STREQ(lower.data, v.hex);
        EXPECT_EQ(lower.data[std::strlen(v.hex) + 1], '\0');
        ASSERT_EQ(hmac->hmacStringAFromBuffer(user, v.algorithm, bytes(v.key), v.key.size(),
                                              bytes(v.data), v.data.size(), true, caps),
                  ALDRIX_OK);
        EXPECT_EQ(std::string(caps.data), upper(v.hex));

        _HashDataStringW wide{};
        ASSERT_EQ(hmac->hmacStringWFromBuffer(user, v.algorithm, bytes(v.key), v.key.size(),
                                              bytes(v.data), v.data.size(), true, wide),
                  ALDRIX_OK);
        std::string back;
        for (const wchar_t* w = wide.data; *w != L'\0'; ++w) {
            back += static_cast<char>(*w);
        }
        EXPECT_EQ(back, upper(v.hex));
    }
    // SHA-256 as text: 64 digits and the NUL.
    _HashDataStringA text{};
    const HmacVector& sha = vectors()[6];
    ASSERT_EQ(hmac->hmacStringAFromBuffer(user, sha.algorithm, bytes(sha.key), sha.key.size(),
                                          bytes(sha.data), sha.data.size(), false, text),
              ALDRIX_OK);
    EXPECT_EQ(std::strlen(text.data) + 1, 65u);
    EXPECT_EQ(hmac->release(), kSingletonRefCount);
}

TEST(Hmac, RefusesWhatItCannotCompute) {
    IHMAC* hmac = CHMACImpl::instance();
    IAldrixUser* user = testUser();
    const std::string key = "key", data = "data";
    _HashData raw{};
    _HashDataStringA text{};
    _HashDataStringW wide{};
    for (int algorithm : {0, 3, 8, 16, -1}) {
        auto a = static_cast<_HMAC_DIGEST_ALGO>(algorithm);
        EXPECT_EQ(hmac->hmacFromBuffer(user, a, bytes(key), 3, bytes(data), 4, raw),
                  ERR_HMAC_ALGORITHM)
            << algorithm;
        EXPECT_EQ(hmac->hmacStringAFromBuffer(user, a, bytes(key), 3, bytes(data), 4, false, text),
                  ERR_HMAC_ALGORITHM);
    }
    EXPECT_EQ(ERR_HMAC_ALGORITHM, 0xE00110B3u);

    struct Case {
        const IAldrixUser* user;
        const unsigned char* key;
        size_t keyLength;
        const unsigned char* data;
        size_t dataLength;
    };
    const Case bad[] = {
        {nullptr, bytes(key), 3, bytes(data), 4}, {user, nullptr, 3, bytes(data), 4},
        {user, bytes(key), 0, bytes(data), 4},    {user, bytes(key), 3, nullptr, 4},
        {user, bytes(key), 3, bytes(data), 0},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(hmac->hmacFromBuffer(c.user, HMAC_DIGEST_SHA256, c.key, c.keyLength, c.data,
                                       c.dataLength, raw),
                  ERR_INVALID_ARG);
        EXPECT_EQ(hmac->hmacStringAFromBuffer(c.user, HMAC_DIGEST_MD5, c.key, c.keyLength, c.data,
                                              c.dataLength, false, text),
                  ERR_INVALID_ARG);
        EXPECT_EQ(hmac->hmacStringWFromBuffer(c.user, HMAC_DIGEST_SHA1, c.key, c.keyLength, c.data,
                                              c.dataLength, false, wide),
                  ERR_INVALID_ARG);
    }
}

TEST(Hmac, ManyThreadsShareTheService) {
    IHMAC* hmac = CHMACImpl::instance();
    IAldrixUser* user = testUser();
    const HmacVector& v = vectors()[7];
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 500; ++i) {
                _HashData raw{};
                if (hmac->hmacFromBuffer(user, v.algorithm, bytes(v.key), v.key.size(),
                                         bytes(v.data), v.data.size(), raw) != ALDRIX_OK ||
                    hexOf(raw.data, raw.length) != v.hex) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace Aldrix::crypto
