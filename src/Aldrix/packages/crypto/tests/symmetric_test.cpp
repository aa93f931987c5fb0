// Streamed ciphers: published vectors, round trips of every cipher against `openssl enc`,
// the padding rules and the argument checks.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestUser.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/crypto/symmetric/CSymmetricImpl.h"

namespace Aldrix::crypto {
namespace {

using test::createThrough;
using Bytes = std::vector<unsigned char>;

// Two digits make one byte. An empty string gives an empty vector, which the vector table uses for
// "no IV"; a lone last digit is dropped because the loop needs i + 1 inside the string.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Digits come out in lower case, so expected strings compared with the result must be in lower
// case too.
std::string toHex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Fills a buffer with repeatable bytes, so a failing case fails the same way on the next run. With
// seed 1 the first three bytes are 17, 148 and 23 (2 * 131 + 17 = 279, cut to eight bits).
// Different small seeds keep keys, IVs and plaintexts apart.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 3)) & 0xff);
    }
    return b;
}

// Runs a whole stream through either service, `input` fed in pieces of the given sizes
// (cycled); the output buffer gives each step exactly input plus one block of room, so an
// overrun shows under the sanitizers.
template <class I>
ErrorCode runStream(I* svc, uint32_t id, const Bytes& key, const Bytes* iv, uint32_t flags,
                    const Bytes& input, const std::vector<size_t>& pieces, Bytes& output) {
    // A null `iv` reaches Init as a null pointer with length 0. The cast lets tests pass numbers
    // that come from a table rather than from the enum.
    ErrorCode rc = svc->Init(static_cast<SymmEncryptType>(id), key.data(), key.size(),
                             iv ? iv->data() : nullptr, iv ? iv->size() : 0, flags);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    // Callers reuse one buffer for several runs, so earlier output is dropped here. When Init
    // refuses, the function has already returned and the buffer keeps its old content.
    output.clear();
    size_t at = 0;
    size_t step = 0;
    // Empty input skips the loop and goes straight to Final. `pieces` must hold sizes above zero,
    // or the loop would make no progress.
    while (at < input.size()) {
        // The last piece is cut to what is left. 61 bytes with sizes 1, 7, 13, 3, 29 go in as
        // those five (53 bytes), then 1 and 7 from the second round.
        size_t n = std::min(pieces[step++ % pieces.size()], input.size() - at);
        Bytes out(n + 16);
        // The start value lies far above any allowed length, so an Update that returns success
        // without setting the count fails the check below.
        size_t written = 12345;
        rc = svc->Update(input.data() + at, n, out.data(), &written);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns an ErrorCode.
        EXPECT_LE(written, n + 16);
        output.insert(output.end(), out.begin(), out.begin() + static_cast<long>(written));
        at += n;
    }
    // 16 bytes is the largest block among the ciphers tested here, so Final has room for one
    // block: either the padded end of an encryption or the last plaintext of a decryption.
    Bytes last(16);
    size_t written = 12345;
    rc = svc->Final(last.data(), &written);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    EXPECT_LE(written, 16u);
    output.insert(output.end(), last.begin(), last.begin() + static_cast<long>(written));
    return ALDRIX_OK;
}

// Gives each test its own encryptor and decryptor, created by name, and checks at the end that the
// test held the last reference to both.
class Symmetric : public ::testing::Test {
protected:
    void SetUp() override {
        enc = createThrough<ISymmetricEncrypt>("crypto.ISymmetricEncrypt");
        dec = createThrough<ISymmetricDecrypt>("crypto.ISymmetricDecrypt");
        ASSERT_NE(enc, nullptr);
        ASSERT_NE(dec, nullptr);
    }
    // Runs even when an ASSERT in SetUp has failed, so either pointer may still be null. A count
    // other than 0 means that something kept a reference to the service.
    void TearDown() override {
        if (enc) {
            EXPECT_EQ(enc->release(), 0u);
        }
        if (dec) {
            EXPECT_EQ(dec->release(), 0u);
        }
    }
    ISymmetricEncrypt* enc = nullptr;
    ISymmetricDecrypt* dec = nullptr;
};

// One known answer, with every value in hex. `plain` and `cipher` must be in lower case because
// they are compared with toHex output as strings.
struct Published {
    uint32_t id;
    const char* key;
    const char* iv;  // empty: none
    const char* plain;
    const char* cipher;
};

// 64 bytes, four AES blocks, so the chaining and feedback modes are checked beyond their first
// block, where the IV alone would decide the result.
const char kSp800Plain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kAes128Key[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kAes192Key[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kAes256Key[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kSpIv[] = "000102030405060708090a0b0c0d0e0f";
// 24 bytes, three whole DES blocks, so it can be enciphered without padding.
const char kFips81Plain[] =
    "4e6f77206973207468652074696d6520666f7220616c6c20";  // "Now is the time for all "

// FIPS 197 appendix C, NIST SP 800-38A appendix F, FIPS 81 appendices B and C, the IDEA
// reference vector and GB/T 32907 appendix A.
const Published kPublished[] = {
    {16, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {22, "000102030405060708090a0b0c0d0e0f1011121314151617", "", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {28, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {16, kAes128Key, "", kSp800Plain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {17, kAes128Key, kSpIv, kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {18, kAes128Key, kSpIv, "6bc1", "68b3"},
    {19, kAes128Key, kSpIv, "6bc1bee22e409f96e93d7e117393172aae2d",
     "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
    {20, kAes128Key, kSpIv, kSp800Plain,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {21, kAes128Key, kSpIv, kSp800Plain,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {22, kAes192Key, "", kSp800Plain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {23, kAes192Key, kSpIv, kSp800Plain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {24, kAes192Key, kSpIv, "6bc1", "9359"},
    {25, kAes192Key, kSpIv, "6bc1bee22e409f96e93d7e117393172aae2d",
     "cda2521ef0a905ca44cd057cbf0d47a0678a"},
    {26, kAes192Key, kSpIv, kSp800Plain,
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {27, kAes192Key, kSpIv, kSp800Plain,
     "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
    {28, kAes256Key, "", kSp800Plain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {29, kAes256Key, kSpIv, kSp800Plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {30, kAes256Key, kSpIv, "6bc1", "9029"},
    {31, kAes256Key, kSpIv, "6bc1bee22e409f96e93d7e117393172aae2d",
     "dc1f1a8520a64db55fcc8ac554844e889700"},
    {32, kAes256Key, kSpIv, kSp800Plain,
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {33, kAes256Key, kSpIv, kSp800Plain,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    {1, "0123456789abcdef", "", kFips81Plain, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {2, "0123456789abcdef", "1234567890abcdef", kFips81Plain,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {3, "00010002000300040005000600070008", "", "0000000100020003", "11fbed2b01986de5"},
    {48, "0123456789abcdeffedcba9876543210", "", "0123456789abcdeffedcba9876543210",
     "681edf34d206965e86b3e94f536e4246"},
};

// Padding is off so that the output has exactly the published length; with it on, the block modes
// would add a block. The decryptor is fed the ciphertext just produced, which must lead back to
// the published plaintext.
TEST_F(Symmetric, PublishedVectors) {
    for (const Published& v : kPublished) {
        SCOPED_TRACE(std::to_string(v.id) + " " + v.cipher);
        Bytes key = fromHex(v.key), iv = fromHex(v.iv), plain = fromHex(v.plain);
        // The ECB entries have an empty IV string and so pass no IV at all.
        const Bytes* ivp = iv.empty() ? nullptr : &iv;
        Bytes out;
        ASSERT_EQ(runStream(enc, v.id, key, ivp, SYMM_FLAG_NO_PADDING, plain, {plain.size()}, out),
                  ALDRIX_OK);
        EXPECT_EQ(toHex(out), v.cipher);
        Bytes back;
        ASSERT_EQ(runStream(dec, v.id, key, ivp, SYMM_FLAG_NO_PADDING, out, {out.size()}, back),
                  ALDRIX_OK);
        EXPECT_EQ(toHex(back), v.plain);
    }
}

// Describes what a cipher needs and how its output length behaves: `block` decides whether padding
// changes the length, and an `ivLength` of 0 marks a mode without an IV.
struct Row {
    uint32_t id;
    const char* openssl;  // `openssl enc` name; null: not in this OpenSSL
    size_t keyLength;
    size_t ivLength;
    size_t block;  // 1 for the stream modes
};

const Row kRows[] = {
    {1, "des-ecb", 8, 0, 8},         {2, "des-cbc", 8, 8, 8},
    {3, nullptr, 16, 0, 8},          {16, "aes-128-ecb", 16, 0, 16},
    {17, "aes-128-cbc", 16, 16, 16}, {18, "aes-128-cfb1", 16, 16, 1},
    {19, "aes-128-cfb8", 16, 16, 1}, {20, "aes-128-cfb", 16, 16, 1},
    {21, "aes-128-ofb", 16, 16, 1},  {22, "aes-192-ecb", 24, 0, 16},
    {23, "aes-192-cbc", 24, 16, 16}, {24, "aes-192-cfb1", 24, 16, 1},
    {25, "aes-192-cfb8", 24, 16, 1}, {26, "aes-192-cfb", 24, 16, 1},
    {27, "aes-192-ofb", 24, 16, 1},  {28, "aes-256-ecb", 32, 0, 16},
    {29, "aes-256-cbc", 32, 16, 16}, {30, "aes-256-cfb1", 32, 16, 1},
    {31, "aes-256-cfb8", 32, 16, 1}, {32, "aes-256-cfb", 32, 16, 1},
    {33, "aes-256-ofb", 32, 16, 1},  {48, "sm4-ecb", 16, 0, 16},
    {49, "sm4-cbc", 16, 16, 16},     {50, "sm4-cfb", 16, 16, 1},
    {51, "sm4-ofb", 16, 16, 1},      {52, "sm4-ctr", 16, 16, 1},
};

// The same stream enciphered in one go by the `openssl` command.
Bytes opensslEnc(const zqtest::TempDir& dir, const Row& row, const Bytes& key, const Bytes& iv,
                 bool padding, const Bytes& plain) {
    // The same two files are overwritten on every call, so calls that share a directory must run
    // one after the other.
    const std::string in = dir.file("plain"), out = dir.file("cipher");
    zqtest::writeFile(in, std::string(plain.begin(), plain.end()));
    std::vector<std::string> argv{"/usr/bin/openssl",
                                  "enc",
                                  "-e",
                                  std::string("-") + row.openssl,
                                  "-K",
                                  toHex(key),
                                  "-in",
                                  in,
                                  "-out",
                                  out};
    // Only modes with an IV get the option; for ECB the `iv` argument is empty.
    if (row.ivLength > 0) {
        argv.insert(argv.end(), {"-iv", toHex(iv)});
    }
    if (!padding) {
        argv.push_back("-nopad");
    }
    // Single DES lives in OpenSSL's legacy provider. Naming any provider on the command line stops
    // the default one from loading by itself, so both have to be listed.
    if (row.id <= 2) {
        argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
    }
    zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(60));
    // A failed command shows its own output in the message. The function still returns what it
    // reads, and the caller's comparison then fails too.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string text = zqtest::readFile(out);
    return Bytes(text.begin(), text.end());
}

// Encryption and decryption are cut into different odd pieces, so blocks straddle the calls on
// both sides. The round trip alone would accept a cipher that is wrong in the same way both ways;
// the comparison with the command rules that out.
TEST_F(Symmetric, EveryCipherRoundTripsInOddPiecesAndMatchesOpenssl) {
    zqtest::TempDir dir;
    for (const Row& row : kRows) {
        for (bool padding : {true, false}) {
            SCOPED_TRACE(std::to_string(row.id) + (padding ? " padded" : " unpadded"));
            // The offset of 99 keeps the IV from repeating the first bytes of the key, which is
            // built from the same formula.
            Bytes key = pattern(row.keyLength, row.id), iv = pattern(row.ivLength, row.id + 99);
            // Without padding a block mode takes whole blocks only.
            const size_t size = (!padding && row.block > 1) ? 96 : 61;
            Bytes plain = pattern(size, row.id * 3 + (padding ? 1 : 0));
            const uint32_t flags = padding ? 0 : SYMM_FLAG_NO_PADDING;
            Bytes cipher, back;
            ASSERT_EQ(runStream(enc, row.id, key, row.ivLength ? &iv : nullptr, flags, plain,
                                {1, 7, 13, 3, 29}, cipher),
                      ALDRIX_OK);
            // Padding always adds at least one byte. 61 bytes become (61 / 16 + 1) * 16 = 64 for
            // AES and (61 / 8 + 1) * 8 = 64 for DES; stream modes stay at 61 whatever the padding
            // flag says.
            const size_t expected =
                (padding && row.block > 1) ? (size / row.block + 1) * row.block : size;
            EXPECT_EQ(cipher.size(), expected);
            EXPECT_NE(cipher, plain);
            ASSERT_EQ(runStream(dec, row.id, key, row.ivLength ? &iv : nullptr, flags, cipher,
                                {5, 11, 2, 17}, back),
                      ALDRIX_OK);
            EXPECT_EQ(back, plain);
            // Cipher 3 has no command to compare with here, so it rests on the round trip and its
            // published vector.
            if (row.openssl != nullptr) {
                EXPECT_EQ(toHex(cipher), toHex(opensslEnc(dir, row, key, iv, padding, plain)));
            }
        }
    }
}

// Uses DES through the service first, then asks the default context (the null first argument) for
// the same cipher. Finding it there would mean that the service had made legacy algorithms
// available to the whole process.
TEST_F(Symmetric, DesStaysOutOfTheDefaultLibraryContext) {
    Bytes key = fromHex("0123456789abcdef"), plain = fromHex(kFips81Plain), out;
    ASSERT_EQ(runStream(enc, SYMM_DES_ECB, key, nullptr, 0, plain, {5}, out), ALDRIX_OK);
    // The fetch is meant to fail and would leave entries in the thread's error queue; the mark
    // lets just those be removed.
    ERR_set_mark();
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    ERR_pop_to_mark();
    EXPECT_EQ(des, nullptr);
    // Freeing null does nothing; the call matters only if the expectation above failed and a
    // cipher was fetched.
    EVP_CIPHER_free(des);
}

// Steps through Update and Final by hand where the split of bytes between the two calls matters,
// since runStream shows only the joined output.
TEST_F(Symmetric, PaddingRules) {
    const Bytes key = pattern(16, 1);
    const Bytes plain = pattern(32, 2);
    unsigned char out[64];
    size_t n = 0;

    // Padding off: 32 bytes in, 32 out of Update, nothing out of Final.
    for (uint32_t flags : {0x100u, 0x1FFu}) {
        // 0x100 alone and 0x1FF both turn padding off while 0xFF below does not, so the low eight
        // bits have no say in it.
        ASSERT_EQ(enc->Init(SYMM_AES128_ECB, key.data(), 16, nullptr, 0, flags), ALDRIX_OK);
        ASSERT_EQ(enc->Update(plain.data(), 32, out, &n), ALDRIX_OK);
        EXPECT_EQ(n, 32u);
        ASSERT_EQ(enc->Final(out + 32, &n), ALDRIX_OK);
        EXPECT_EQ(n, 0u);
    }
    // 0xFF leaves padding on: a whole block of padding follows.
    Bytes cipher;
    ASSERT_EQ(runStream(enc, SYMM_AES128_ECB, key, nullptr, 0xFF, plain, {32}, cipher), ALDRIX_OK);
    ASSERT_EQ(cipher.size(), 48u);

    // Decryption with padding on holds the last block back until Final strips the padding.
    ASSERT_EQ(dec->Init(SYMM_AES128_ECB, key.data(), 16, nullptr, 0, 0), ALDRIX_OK);
    // Two of the three blocks are in, but the second could be the last one, so only the first
    // comes out.
    ASSERT_EQ(dec->Update(cipher.data(), 32, out, &n), ALDRIX_OK);
    EXPECT_EQ(n, 16u);
    size_t m = 0;
    // The third block proves that the second was not the last: the second is released and the
    // third is held back instead.
    ASSERT_EQ(dec->Update(cipher.data() + 32, 16, out + n, &m), ALDRIX_OK);
    EXPECT_EQ(m, 16u);
    size_t f = 0;
    // The held block is nothing but padding, since the plaintext filled its 32 bytes exactly, so
    // Final has no bytes to give.
    ASSERT_EQ(dec->Final(out + n + m, &f), ALDRIX_OK);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(Bytes(out, out + 32), plain);

    // Padding off and 20 bytes: Final refuses the partial block.
    ASSERT_EQ(enc->Init(SYMM_AES128_ECB, key.data(), 16, nullptr, 0, 0x100), ALDRIX_OK);
    // 16 of the 20 bytes form a block and come out at once; the other 4 wait for a block that
    // never fills.
    ASSERT_EQ(enc->Update(plain.data(), 20, out, &n), ALDRIX_OK);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(enc->Final(out, &n), ERR_GENERAL);

    // Wrong padding on decryption (the same for the libgcrypt cipher).
    for (uint32_t id : {SYMM_AES128_ECB, SYMM_IDEA_ECB}) {
        SCOPED_TRACE(id);
        // A last plaintext byte of 0 or above the block size is no padding.
        Bytes wrongPad =
            fromHex(id == SYMM_IDEA_ECB ? "00000000000000ff" : "0102030405060708090a0b0c0d0e0f00");
        Bytes sealed;
        // Enciphered with padding off, so the bad last byte reaches the decryptor as it stands
        // instead of being followed by valid padding.
        ASSERT_EQ(runStream(enc, id, key, nullptr, 0x100, wrongPad, {16}, sealed), ALDRIX_OK);
        Bytes back;
        // Decrypting the single block works; what fails is the check of its last byte: 0 for AES,
        // and 255 against a block of 8 for IDEA.
        EXPECT_EQ(runStream(dec, id, key, nullptr, 0, sealed, {sealed.size()}, back), ERR_GENERAL);
        // Ciphertext that is not a whole number of blocks.
        EXPECT_EQ(
            runStream(dec, id, key, nullptr, 0, Bytes(sealed.begin(), sealed.end() - 1), {3}, back),
            ERR_GENERAL);
        // Nothing at all to decrypt.
        ASSERT_EQ(dec->Init(static_cast<SymmEncryptType>(id), key.data(), 16, nullptr, 0, 0),
                  ALDRIX_OK);
        // Padded ciphertext holds at least one block, so an empty stream is an error and not an
        // empty plaintext.
        EXPECT_EQ(dec->Final(out, &n), ERR_GENERAL);
    }
}

TEST_F(Symmetric, CipherNumbersAndArguments) {
    const Bytes key = pattern(32, 3), iv = pattern(16, 4);
    // The numbers sit just outside the ranges 1 to 3, 16 to 33 and 48 to 52, plus the largest
    // value. Key and IV are long enough for every cipher, so the refusal can only come from the
    // number.
    for (uint32_t id : {0u, 4u, 15u, 34u, 47u, 53u, 0xFFFFFFFFu}) {
        EXPECT_EQ(enc->Init(static_cast<SymmEncryptType>(id), key.data(), 32, iv.data(), 16, 0),
                  ERR_NOT_IMPL)
            << id;
        EXPECT_EQ(dec->Init(static_cast<SymmEncryptType>(id), key.data(), 32, iv.data(), 16, 0),
                  ERR_NOT_IMPL)
            << id;
    }
    EXPECT_EQ(enc->Init(SYMM_IDEA_ECB, key.data(), 16, nullptr, 0, 0), ALDRIX_OK);
    EXPECT_EQ(enc->Init(SYMM_SM4_CTR, key.data(), 16, iv.data(), 16, 0), ALDRIX_OK);

    // Keys and IVs shorter than the cipher's are refused instead of read past.
    EXPECT_EQ(enc->Init(SYMM_AES256_CBC, key.data(), 31, iv.data(), 16, 0), ERR_INVALID_ARG);
    EXPECT_EQ(enc->Init(SYMM_AES256_CBC, nullptr, 32, iv.data(), 16, 0), ERR_INVALID_ARG);
    // DES needs an 8-byte IV, so 7 is one short; the key length of 8 is valid and cannot be the
    // cause.
    EXPECT_EQ(dec->Init(SYMM_DES_CBC, key.data(), 8, iv.data(), 7, 0), ERR_INVALID_ARG);
    EXPECT_EQ(dec->Init(SYMM_IDEA_ECB, key.data(), 15, nullptr, 0, 0), ERR_INVALID_ARG);
    // A longer key uses its first bytes; an IV is not looked at in ECB.
    EXPECT_EQ(enc->Init(SYMM_AES128_ECB, key.data(), 32, iv.data(), 0, 0), ALDRIX_OK);

    // A refused Init leaves no stream behind.
    unsigned char out[64];
    // Starts at 99 to show that a refused Update sets the count to 0 instead of leaving it alone.
    size_t n = 99;
    // The Init before this one succeeded, so the refusal must also discard that older stream;
    // otherwise the Update below would carry on with the old key.
    ASSERT_EQ(enc->Init(SYMM_AES128_CBC, key.data(), 8, iv.data(), 16, 0), ERR_INVALID_ARG);
    EXPECT_EQ(enc->Update(key.data(), 16, out, &n), ERR_GENERAL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(enc->Final(out, &n), ERR_GENERAL);

    // Nulls.
    ASSERT_EQ(enc->Init(SYMM_AES128_CBC, key.data(), 16, iv.data(), 16, 0), ALDRIX_OK);
    EXPECT_EQ(enc->Update(nullptr, 16, out, &n), ERR_INVALID_ARG);
    EXPECT_EQ(enc->Update(key.data(), 16, nullptr, &n), ERR_INVALID_ARG);
    EXPECT_EQ(enc->Update(key.data(), 16, out, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(enc->Final(nullptr, &n), ERR_INVALID_ARG);
    EXPECT_EQ(enc->Final(out, nullptr), ERR_INVALID_ARG);

    // A null IV is passed on as none: the library starts from zeros.
    Bytes zeros(16, 0), withNull, withZeros;
    Bytes plain = pattern(40, 5);
    ASSERT_EQ(runStream(enc, SYMM_AES128_CBC, Bytes(key.begin(), key.begin() + 16), nullptr, 0,
                        plain, {40}, withNull),
              ALDRIX_OK);
    ASSERT_EQ(runStream(enc, SYMM_AES128_CBC, Bytes(key.begin(), key.begin() + 16), &zeros, 0,
                        plain, {40}, withZeros),
              ALDRIX_OK);
    EXPECT_EQ(withNull, withZeros);
}

// Runs once for an AES cipher and once for the libgcrypt one, because each library has its own
// state to reset.
TEST_F(Symmetric, InitAgainStartsANewStream) {
    const Bytes key = pattern(16, 8), iv = pattern(16, 9), plain = pattern(50, 10);
    Bytes first, second;
    for (uint32_t id : {SYMM_AES128_CBC, SYMM_IDEA_ECB}) {
        const Bytes* ivp = id == SYMM_IDEA_ECB ? nullptr : &iv;
        ASSERT_EQ(runStream(enc, id, key, ivp, 0, plain, {50}, first), ALDRIX_OK);
        // Abandon a stream half-way, then start again on the same object.
        unsigned char out[64];
        size_t n = 0;
        ASSERT_EQ(enc->Init(static_cast<SymmEncryptType>(id), key.data(), 16,
                            ivp ? ivp->data() : nullptr, 16, 0),
                  ALDRIX_OK);
        // 21 bytes leave 5 waiting in an unfinished block for either block size. If the next Init
        // kept them, or kept the CBC chaining value, the second result would differ from the
        // first.
        ASSERT_EQ(enc->Update(plain.data(), 21, out, &n), ALDRIX_OK);
        ASSERT_EQ(runStream(enc, id, key, ivp, 0, plain, {50}, second), ALDRIX_OK);
        EXPECT_EQ(first, second) << id;
    }
}

// Inputs above the library's int count go in pieces; pieces of a few bytes show the same
// seam without gigabytes of memory.
TEST_F(Symmetric, LargeInputsGoToTheLibraryInPieces) {
    const Bytes key = pattern(16, 11), iv = pattern(16, 12), plain = pattern(1000, 13);
    // The piece limit is an extra argument on the inner stream and not part of the interface. The
    // cast is valid only as long as the package creates this class for ISymmetricEncrypt.
    auto* impl = static_cast<CSymmetricEncryptImpl*>(enc);
    for (uint32_t id : {SYMM_AES128_CBC, SYMM_AES128_CFB1, SYMM_SM4_CTR}) {
        Bytes whole;
        ASSERT_EQ(runStream(enc, id, key, &iv, 0, plain, {1000}, whole), ALDRIX_OK);
        ASSERT_EQ(
            impl->stream().Init(static_cast<SymmEncryptType>(id), key.data(), 16, iv.data(), 16, 0),
            ALDRIX_OK);
        Bytes out(1000 + 16 + 16);
        size_t n = 0, f = 0;
        // With a limit of 7, 1000 bytes make 142 full pieces and one of 6, none of them lined up
        // with the 16-byte blocks. `n` must be the total over all pieces, because Final writes
        // right behind it.
        ASSERT_EQ(impl->stream().Update(plain.data(), plain.size(), out.data(), &n, 7), ALDRIX_OK);
        ASSERT_EQ(impl->stream().Final(out.data() + n, &f), ALDRIX_OK);
        out.resize(n + f);
        EXPECT_EQ(out, whole) << id;
    }
}

TEST(CryptoPackage, SevenInterfacesInNameOrder) {
    IAldrixUser* user = test::testUser();  // starts the framework in this process
    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("crypto", &pkg), ALDRIX_OK);
    // Goes in as the capacity of `recs` and comes back as the number of interfaces filled in.
    size_t count = 16;
    std::vector<_INTERFACE_NAME> recs(count);
    ASSERT_EQ(pkg->getSupporrtedInterfaces(recs.data(), &count), ALDRIX_OK);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        names.push_back(recs[i].name);
        EXPECT_EQ(recs[i].version, 1u);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"IDigest", "IHMAC", "IRSA", "IRSAKey", "ISerialDigest",
                                        "ISymmetricDecrypt", "ISymmetricEncrypt"}));

    // Every listed name must also be one that the package can create, under the short name without
    // the "crypto." prefix.
    for (const std::string& name : names) {
        void* p = nullptr;
        ASSERT_EQ(pkg->createAldrixInterface(user, name.c_str(), &p), ALDRIX_OK) << name;
        ASSERT_NE(p, nullptr);
        static_cast<IAldrixUnknown*>(p)->release();
    }
    void* p = nullptr;
    // Names must match exactly: a package prefix, other case, a trailing space, an empty string
    // and a mere beginning of a name are all refused.
    for (const char* bad : {"crypto.IRSA", "irsa", "IRSA ", "", "ISymmetric"}) {
        EXPECT_EQ(pkg->createAldrixInterface(user, bad, &p), ERR_NO_INTERFACE) << bad;
    }
    // The refused calls must not have left a pointer behind in `p`.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IRSA", &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, nullptr, &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, "IRSA", nullptr), ERR_INVALID_ARG);
    pkg->release();

    // Singletons come back as the same object; per-request objects belong to their caller.
    for (const char* single : {"crypto.IHMAC", "crypto.IRSA", "crypto.IDigest"}) {
        auto* a = createThrough<IAldrixUnknown>(single);
        auto* b = createThrough<IAldrixUnknown>(single);
        ASSERT_NE(a, nullptr) << single;
        EXPECT_EQ(a, b) << single;
        // The count reported is the constant for singletons, although `a` and `b` are two requests
        // for the same object.
        EXPECT_EQ(a->release(), kSingletonRefCount);
    }
    for (const char* perCall :
         {"crypto.IRSAKey", "crypto.ISymmetricEncrypt", "crypto.ISymmetricDecrypt"}) {
        auto* a = createThrough<IAldrixUnknown>(perCall);
        auto* b = createThrough<IAldrixUnknown>(perCall);
        ASSERT_NE(a, nullptr) << perCall;
        EXPECT_NE(a, b) << perCall;
        // Each object must reach 0 on its own, which shows that the two share no reference count
        // and that the package keeps no reference.
        EXPECT_EQ(a->release(), 0u);
        EXPECT_EQ(b->release(), 0u);
    }
}

}  // namespace
}  // namespace Aldrix::crypto
