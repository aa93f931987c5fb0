// RSA keys, key-pair files and the four raw operations with their size rules.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestUser.h"
#include "TestSupport.h"
#include "packages/crypto/rsa/CRSAImpl.h"

namespace Aldrix::crypto {
namespace {

using test::bytes;
using test::createThrough;
using test::testUser;

mode_t fileMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

zqtest::ProcessResult openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqtest::runProcess(argv, std::chrono::seconds(60));
}

// One 1024-bit pair for the whole suite: generated through the service itself.
class Rsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new zqtest::TempDir();
        ASSERT_EQ(CRSAImpl::instance()->generateRSAKey(testUser(), 1024, &s_pair,
                                                       s_dir->file("pub.pem").c_str(),
                                                       s_dir->file("priv.pem").c_str()),
                  ALDRIX_OK);
        s_public = createThrough<IRSAKey>("crypto.IRSAKey");
        ASSERT_EQ(s_public->importPublicKeyFromFileA(testUser(), s_dir->file("pub.pem").c_str()),
                  ALDRIX_OK);
    }
    static void TearDownTestSuite() {
        s_pair->release();
        s_public->release();
        delete s_dir;
    }
    static std::string pubPem() { return zqtest::readFile(s_dir->file("pub.pem")); }

    static zqtest::TempDir* s_dir;
    static IRSAKey* s_pair;
    static IRSAKey* s_public;
    IRSA* rsa = CRSAImpl::instance();
    IAldrixUser* user = testUser();
};
zqtest::TempDir* Rsa::s_dir = nullptr;
IRSAKey* Rsa::s_pair = nullptr;
IRSAKey* Rsa::s_public = nullptr;

TEST_F(Rsa, GeneratedFilesAreStandardPemAndThePrivateOneIsOwnerOnly) {
    std::string pub = pubPem();
    std::string priv = zqtest::readFile(s_dir->file("priv.pem"));
    EXPECT_EQ(pub.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_EQ(pub.size(), 272u);
    EXPECT_EQ(priv.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(fileMode(s_dir->file("priv.pem")), 0600u);

    // Without an out pointer both files are still written; an existing private-key file
    // with a wider mode is narrowed as it is replaced.
    zqtest::TempDir dir;
    std::string privPath = dir.file("k.pem");
    zqtest::writeFile(privPath, "old");
    ASSERT_EQ(::chmod(privPath.c_str(), 0644), 0);
    ASSERT_EQ(rsa->generateRSAKey(user, 1024, nullptr, dir.file("p.pem").c_str(), privPath.c_str()),
              ALDRIX_OK);
    EXPECT_EQ(fileMode(privPath), 0600u);
    auto check = openssl({"rsa", "-check", "-noout", "-in", privPath});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    EXPECT_EQ(rsa->generateRSAKey(user, 0, nullptr, "a", "b"), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->generateRSAKey(user, 1024, nullptr, "", "b"), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->generateRSAKey(user, 1024, nullptr, dir.file("no/dir/p").c_str(),
                                  dir.file("q").c_str()),
              ERR_GENERAL);
}

TEST_F(Rsa, KeyFilesReplaceALinkAtTheNameAndNeverWriteThroughIt) {
    // Links planted at both names point at files elsewhere; generation must put its own
    // files at the names and leave the link targets as they were.
    zqtest::TempDir dir;
    zqtest::TempDir elsewhere;
    std::string privTarget = elsewhere.file("victim");
    std::string pubTarget = elsewhere.file("victim.pub");
    zqtest::writeFile(privTarget, "keep me");
    zqtest::writeFile(pubTarget, "keep me too");
    std::string privPath = dir.file("k.pem");
    std::string pubPath = dir.file("p.pem");
    ASSERT_EQ(::symlink(privTarget.c_str(), privPath.c_str()), 0);
    ASSERT_EQ(::symlink(pubTarget.c_str(), pubPath.c_str()), 0);

    ASSERT_EQ(rsa->generateRSAKey(user, 1024, nullptr, pubPath.c_str(), privPath.c_str()),
              ALDRIX_OK);

    EXPECT_EQ(zqtest::readFile(privTarget), "keep me");
    EXPECT_EQ(zqtest::readFile(pubTarget), "keep me too");
    for (const std::string& path : {privPath, pubPath}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    }
    EXPECT_EQ(fileMode(privPath), 0600u);

    // The written pair loads back and works together.
    IRSAKey* priv = createThrough<IRSAKey>("crypto.IRSAKey");
    IRSAKey* pub = createThrough<IRSAKey>("crypto.IRSAKey");
    ASSERT_EQ(priv->importPrivateKeyFromFileA(user, privPath.c_str()), ALDRIX_OK);
    ASSERT_EQ(pub->importPublicKeyFromFileA(user, pubPath.c_str()), ALDRIX_OK);
    std::string msg = "round trip";
    std::vector<unsigned char> cipher(128);
    size_t len = cipher.size();
    ASSERT_EQ(rsa->publicEncrypt(user, pub, bytes(msg), msg.size(), cipher.data(), &len, 1),
              ALDRIX_OK);
    std::vector<unsigned char> plain(128);
    size_t plen = plain.size();
    ASSERT_EQ(rsa->privateDecrypt(user, priv, cipher.data(), len, plain.data(), &plen, 1),
              ALDRIX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plen), msg);
    priv->release();
    pub->release();
}

TEST_F(Rsa, PrivateEncryptionChunkArithmetic) {
    struct Case {
        size_t in;
        size_t needed;
    };
    for (Case c : {Case{1, 128}, Case{117, 128}, Case{118, 256}, Case{234, 256}, Case{235, 384}}) {
        std::vector<unsigned char> data(c.in, 0x5A);
        size_t len = 0;
        EXPECT_EQ(rsa->privateEncrypt(user, s_pair, data.data(), data.size(), nullptr, &len, 1),
                  ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, c.needed) << c.in;
        std::vector<unsigned char> out(c.needed);
        len = c.needed - 1;
        EXPECT_EQ(rsa->privateEncrypt(user, s_pair, data.data(), data.size(), out.data(), &len, 1),
                  ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, c.needed);
    }
}

TEST_F(Rsa, PrivateEncryptThenPublicDecryptJoinsTheBlocks) {
    std::string plain(235, '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>(i);
    }
    std::vector<unsigned char> cipher(384);
    size_t len = cipher.size();
    ASSERT_EQ(rsa->privateEncrypt(user, s_pair, bytes(plain), plain.size(), cipher.data(), &len, 1),
              ALDRIX_OK);
    ASSERT_EQ(len, 384u);

    size_t need = 0;
    EXPECT_EQ(rsa->publicDecrypt(user, s_public, cipher.data(), len, nullptr, &need, 1),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(need, 385u);
    std::vector<unsigned char> back(need);
    size_t got = 384;
    EXPECT_EQ(rsa->publicDecrypt(user, s_public, cipher.data(), len, back.data(), &got, 1),
              ERR_BUFFER_TOO_SMALL);
    got = back.size();
    // The padding argument is not used: every block is PKCS #1 type 1.
    ASSERT_EQ(rsa->publicDecrypt(user, s_public, cipher.data(), len, back.data(), &got, 4),
              ALDRIX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), got), plain);

    std::string pem = pubPem();
    got = back.size();
    ASSERT_EQ(
        rsa->publicDecrypt(user, bytes(pem), pem.size(), cipher.data(), len, back.data(), &got, 1),
        ALDRIX_OK);
    EXPECT_EQ(got, plain.size());

    // A damaged second block stops the join after the first block.
    cipher[200] ^= 0x01;
    got = back.size();
    EXPECT_EQ(rsa->publicDecrypt(user, s_public, cipher.data(), len, back.data(), &got, 1),
              ERR_GENERAL);
    EXPECT_EQ(got, 117u);
}

TEST_F(Rsa, PrivateEncryptionInteroperatesWithOpenSslRecovery) {
    std::string plain = "block made by the service, recovered by the openssl tool";
    std::vector<unsigned char> cipher(128);
    size_t len = cipher.size();
    ASSERT_EQ(rsa->privateEncrypt(user, s_pair, bytes(plain), plain.size(), cipher.data(), &len, 1),
              ALDRIX_OK);
    std::string in = s_dir->file("block.bin");
    zqtest::writeFile(in, std::string(reinterpret_cast<char*>(cipher.data()), len));
    std::string out = s_dir->file("block.out");
    auto r = openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", s_dir->file("pub.pem"),
                      "-in", in, "-out", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zqtest::readFile(out), plain);
}

TEST_F(Rsa, SingleBlockOperations) {
    std::string msg(117, 'm');
    std::vector<unsigned char> cipher(128);
    size_t len = 0;
    EXPECT_EQ(rsa->publicEncrypt(user, s_public, bytes(msg), msg.size(), nullptr, &len, 1),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
    len = cipher.size();
    EXPECT_EQ(rsa->publicEncrypt(user, s_public, bytes(msg), msg.size(), cipher.data(), &len, 4),
              ERR_NOT_IMPL);
    // Never chunked: one byte over k - 11 is refused and the length is left alone.
    std::string tooLong(118, 'm');
    EXPECT_EQ(
        rsa->publicEncrypt(user, s_public, bytes(tooLong), tooLong.size(), cipher.data(), &len, 1),
        ERR_GENERAL);
    EXPECT_EQ(len, 128u);
    ASSERT_EQ(rsa->publicEncrypt(user, s_public, bytes(msg), msg.size(), cipher.data(), &len, 1),
              ALDRIX_OK);
    ASSERT_EQ(len, 128u);

    std::vector<unsigned char> plain(128);
    size_t plen = 127;
    EXPECT_EQ(rsa->privateDecrypt(user, s_pair, cipher.data(), len, plain.data(), &plen, 1),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(plen, 128u);
    ASSERT_EQ(rsa->privateDecrypt(user, s_pair, cipher.data(), len, plain.data(), &plen, 1),
              ALDRIX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()), plen), msg);
    // A public key cannot decrypt; a damaged block does not decrypt.
    plen = plain.size();
    EXPECT_EQ(rsa->privateDecrypt(user, s_public, cipher.data(), len, plain.data(), &plen, 1),
              ERR_GENERAL);
    cipher[5] ^= 0xFF;
    EXPECT_EQ(rsa->privateDecrypt(user, s_pair, cipher.data(), len, plain.data(), &plen, 1),
              ERR_GENERAL);

    // The PEM form hands the padding to the library: OAEP (4) works both ways.
    std::string pem = pubPem();
    uint32_t len32 = 128;
    ASSERT_EQ(
        rsa->publicEncrypt(user, bytes(pem), pem.size(), bytes(msg), 20, cipher.data(), &len32, 4),
        ALDRIX_OK);
    EXPECT_EQ(len32, 128u);
    plen = plain.size();
    ASSERT_EQ(rsa->privateDecrypt(user, s_pair, cipher.data(), len32, plain.data(), &plen, 4),
              ALDRIX_OK);
    EXPECT_EQ(plen, 20u);
    len32 = 10;
    EXPECT_EQ(
        rsa->publicEncrypt(user, bytes(pem), pem.size(), bytes(msg), 20, cipher.data(), &len32, 1),
        ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len32, 128u);
    std::string notPem = "not a key";
    EXPECT_EQ(rsa->publicEncrypt(user, bytes(notPem), notPem.size(), bytes(msg), 20, cipher.data(),
                                 &len32, 1),
              ERR_GENERAL);
}

TEST_F(Rsa, ArgumentRules) {
    IRSAKey* empty = createThrough<IRSAKey>("crypto.IRSAKey");
    ASSERT_NE(empty, nullptr);
    unsigned char buf[256] = {};
    size_t len = sizeof(buf);
    EXPECT_EQ(rsa->publicEncrypt(user, empty, buf, 10, buf, &len, 1), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->privateDecrypt(user, empty, buf, 10, buf, &len, 1), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->privateEncrypt(user, empty, buf, 10, buf, &len, 1), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->publicDecrypt(user, empty, buf, 10, buf, &len, 1), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->privateEncrypt(user, s_pair, buf, 10, buf, &len, 4), ERR_NOT_IMPL);
    EXPECT_EQ(rsa->publicEncrypt(nullptr, s_public, buf, 10, buf, &len, 1), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->publicEncrypt(user, s_public, buf, 0, buf, &len, 1), ERR_INVALID_ARG);
    EXPECT_EQ(rsa->publicDecrypt(user, s_public, buf, 10, buf, nullptr, 1), ERR_INVALID_ARG);
    EXPECT_EQ(empty->release(), 0u);
}

TEST_F(Rsa, KeyImportForms) {
    IRSAKey* key = createThrough<IRSAKey>("crypto.IRSAKey");
    ASSERT_NE(key, nullptr);
    auto held = [&]() { return static_cast<CRSAKeyImpl*>(key)->key() != nullptr; };
    std::string privPath = s_dir->file("priv.pem");

    // A PKCS #1 "RSA PUBLIC KEY" block is not the accepted form.
    std::string pkcs1Pub = s_dir->file("pkcs1pub.pem");
    ASSERT_EQ(openssl({"rsa", "-in", privPath, "-RSAPublicKey_out", "-out", pkcs1Pub}).exitCode, 0);
    ASSERT_EQ(key->importPublicKeyFromFileA(user, s_dir->file("pub.pem").c_str()), ALDRIX_OK);
    EXPECT_EQ(key->importPublicKeyFromFileA(user, pkcs1Pub.c_str()), ERR_GENERAL);
    EXPECT_FALSE(held());

    // PKCS #8 private keys are read; other key kinds and encrypted keys are not, and an
    // encrypted key never waits for a pass phrase.
    std::string pkcs8 = s_dir->file("pkcs8.pem");
    ASSERT_EQ(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", privPath, "-out", pkcs8}).exitCode, 0);
    EXPECT_EQ(key->importPrivateKeyFromFileA(user, pkcs8.c_str()), ALDRIX_OK);
    EXPECT_TRUE(held());
    std::string ec = s_dir->file("ec.pem");
    ASSERT_EQ(
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec})
            .exitCode,
        0);
    EXPECT_EQ(key->importPrivateKeyFromFileA(user, ec.c_str()), ERR_GENERAL);
    EXPECT_FALSE(held());
    // Public keys of other kinds, RSA-PSS included, are refused in the accepted block form.
    std::string pss = s_dir->file("pss.pem");
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:1024",
                       "-out", pss})
                  .exitCode,
              0);
    for (const std::string& other : {ec, pss}) {
        const std::string otherPub = other + ".pub";
        ASSERT_EQ(openssl({"pkey", "-in", other, "-pubout", "-out", otherPub}).exitCode, 0);
        ASSERT_EQ(key->importPublicKeyFromFileA(user, s_dir->file("pub.pem").c_str()), ALDRIX_OK);
        EXPECT_EQ(key->importPublicKeyFromFileA(user, otherPub.c_str()), ERR_GENERAL) << other;
        EXPECT_FALSE(held()) << other;
    }
    std::string locked = s_dir->file("locked.pem");
    ASSERT_EQ(
        openssl({"rsa", "-in", privPath, "-aes128", "-passout", "pass:secret", "-out", locked})
            .exitCode,
        0);
    EXPECT_EQ(key->importPrivateKeyFromFileA(user, locked.c_str()), ERR_GENERAL);

    std::string priv = zqtest::readFile(privPath);
    EXPECT_EQ(key->importPrivateKeyFromBuffer(user, bytes(priv), priv.size()), ALDRIX_OK);
    EXPECT_TRUE(held());
    EXPECT_EQ(key->importPrivateKeyFromFileW(user, L"/any/path.pem"), ERR_GENERAL);
    EXPECT_FALSE(held());
    EXPECT_EQ(key->importPublicKeyFromFileW(user, L""), ERR_INVALID_ARG);
    EXPECT_EQ(key->importPublicKeyFromBuffer(user, bytes(priv), 0), ERR_INVALID_ARG);
    EXPECT_EQ(key->importPublicKeyFromFileA(user, s_dir->file("none.pem").c_str()), ERR_GENERAL);
    // A public-key block is found after other blocks in the same text.
    std::string both = priv + pubPem();
    EXPECT_EQ(key->importPublicKeyFromBuffer(user, bytes(both), both.size()), ALDRIX_OK);
    EXPECT_TRUE(held());
    key->release();
}

}  // namespace
}  // namespace Aldrix::crypto
