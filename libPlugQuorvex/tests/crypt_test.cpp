// RSA encryption of files (117-byte chunks into 128-byte blocks) and of one text block, checked
// by decrypting with the private halves through openssl.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CryptWrapper.h"
#include "PlugTestSupport.h"

namespace {

using PluginQuorvex::CryptWrapper;

CryptWrapper& crypt() {
    static CryptWrapper s([]() { return zqtest::frameworkUser(); });
    return s;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(i * 7 + 3);
    }
    return s;
}

TEST(PlugCrypt, FileBlocksDecryptWithThePrivateKey) {
    zqtest::TempDir dir;
    const std::pair<size_t, size_t> sizes[] = {{0, 0},     {1, 128},   {117, 128},
                                               {234, 256}, {235, 384}, {5000, 5504}};
    for (const auto& [in, out] : sizes) {
        const std::string source = dir.file("src.bin");
        const std::string target = dir.file("src.enc");
        zqtest::writeFile(source, pattern(in));
        ASSERT_EQ(
            crypt().rsaPubKeyEncryptFile(plugtest::xdataKey(), source.c_str(), target.c_str()), 0u)
            << in;
        EXPECT_EQ(std::filesystem::file_size(target), out) << in;
        ASSERT_TRUE(plugtest::decryptBlocks(target, zqtest::pluginkeys::kXdataPrivate,
                                            dir.file("back.bin"), dir.path()))
            << in;
        EXPECT_EQ(zqtest::readFile(dir.file("back.bin")), pattern(in)) << in;
    }
}

TEST(PlugCrypt, RefusedInputs) {
    zqtest::TempDir dir;
    const std::string target = dir.file("never.enc");
    // The source is opened first: a missing one leaves no target behind.
    EXPECT_EQ(crypt().rsaPubKeyEncryptFile(plugtest::xdataKey(), dir.file("missing").c_str(),
                                           target.c_str()),
              0xE0011060u);
    EXPECT_FALSE(std::filesystem::exists(target));

    plugtest::LogCapture::get().clear();
    zqtest::writeFile(dir.file("a"), "a");
    EXPECT_EQ(crypt().rsaPubKeyEncryptFile("", dir.file("a").c_str(), target.c_str()), 0xE0010000u);
    EXPECT_TRUE(plugtest::LogCapture::get().has("加密密钥为空，无法进行加密！"));
    EXPECT_EQ(crypt().rsaPubKeyEncryptFile("not a key", dir.file("a").c_str(), target.c_str()),
              0xE0010000u);
    EXPECT_TRUE(plugtest::LogCapture::get().has("加密过程失败，错误码[e0010000]，文件加密失败！"));

    char out[256];
    std::memset(out, 'z', sizeof(out));
    size_t length = sizeof(out);
    EXPECT_EQ(crypt().rsaEncryptString(plugtest::uninstKey(), "", 0, out, &length), 0xE0010004u);
    EXPECT_EQ(length, sizeof(out));
    EXPECT_EQ(std::string(out, 4), "zzzz");
    EXPECT_EQ(crypt().rsaPriKeyDecryptFile(dir.file("a").c_str(), target.c_str()), 0xE0010001u);
}

TEST(PlugCrypt, KeysLargerThan1024Bits) {
    zqtest::TempDir dir;
    const std::string priv = dir.file("big.key");
    ASSERT_EQ(plugtest::tool({"openssl", "genrsa", "-out", priv, "2048"}).exitCode, 0);
    ASSERT_EQ(
        plugtest::tool({"openssl", "rsa", "-in", priv, "-pubout", "-out", dir.file("big.pub")})
            .exitCode,
        0);
    const std::string key = plugtest::publicKey(dir.file("big.pub").c_str());

    zqtest::writeFile(dir.file("src"), "payload");
    EXPECT_EQ(crypt().rsaPubKeyEncryptFile(key, dir.file("src").c_str(), dir.file("dst").c_str()),
              0xE0010005u);

    char out[256];
    size_t length = sizeof(out);
    const std::string text = "GUID_42_1700000000";
    ASSERT_EQ(crypt().rsaEncryptString(key, text.c_str(), text.size(), out, &length), 0u);
    ASSERT_EQ(length, 256u);
    zqtest::writeFile(dir.file("block"), std::string(out, length));
    ASSERT_EQ(plugtest::tool({"openssl", "pkeyutl", "-decrypt", "-inkey", priv, "-pkeyopt",
                              "rsa_padding_mode:pkcs1", "-in", dir.file("block"), "-out",
                              dir.file("plain")})
                  .exitCode,
              0);
    EXPECT_EQ(zqtest::readFile(dir.file("plain")), text);
}

// The uninstall proof (delivery thread) and the log archive (pool thread) are encrypted at the
// same time with different keys; each result opens only with its own key's private half.
TEST(PlugCrypt, ConcurrentCallersKeepTheirOwnKeys) {
    zqtest::TempDir dir;
    zqtest::writeFile(dir.file("archive"), pattern(2000));
    std::atomic<bool> failed{false};
    std::thread files([&] {
        for (int i = 0; i < 20 && !failed; ++i) {
            const std::string target = dir.file("archive." + std::to_string(i) + ".enc");
            if (crypt().rsaPubKeyEncryptFile(plugtest::xdataKey(), dir.file("archive").c_str(),
                                             target.c_str()) != 0) {
                failed = true;
            }
        }
    });
    std::vector<std::string> blocks;
    for (int i = 0; i < 40; ++i) {
        char out[128];
        size_t length = sizeof(out);
        const std::string text = "proof_" + std::to_string(i);
        ASSERT_EQ(crypt().rsaEncryptString(plugtest::uninstKey(), text.c_str(), text.size(), out,
                                           &length),
                  0u);
        blocks.emplace_back(out, length);
    }
    files.join();
    ASSERT_FALSE(failed);
    for (int i = 0; i < 20; i += 7) {
        const std::string target = dir.file("archive." + std::to_string(i) + ".enc");
        ASSERT_TRUE(plugtest::decryptBlocks(target, zqtest::pluginkeys::kXdataPrivate,
                                            dir.file("back"), dir.path()));
        EXPECT_EQ(zqtest::readFile(dir.file("back")), pattern(2000));
    }
    for (int i = 0; i < 40; i += 13) {
        zqtest::writeFile(dir.file("proof.enc"), blocks[static_cast<size_t>(i)]);
        ASSERT_TRUE(plugtest::decryptBlocks(dir.file("proof.enc"),
                                            zqtest::pluginkeys::kUninstPrivate, dir.file("proof"),
                                            dir.path()));
        EXPECT_EQ(zqtest::readFile(dir.file("proof")), "proof_" + std::to_string(i));
    }
}

}  // namespace
