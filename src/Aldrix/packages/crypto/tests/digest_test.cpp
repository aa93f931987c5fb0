// Digests of buffers, files and incremental input, and their argument rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestUser.h"
#include "TestSupport.h"
#include "packages/crypto/digest/CDigestImpl.h"

namespace Aldrix::crypto {
namespace {

using test::bytes;
using test::createThrough;
using test::testUser;
using test::upper;

std::string hexOf(const _HashData& h) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint64_t i = 0; i < h.length; ++i) {
        s += d[h.data[i] >> 4];
        s += d[h.data[i] & 15];
    }
    return s;
}

struct Vector {
    _DIGEST_TYPE type;
    const char* input;
    const char* hex;
};

// Published test values: RFC 1321 (MD5), FIPS 180 (SHA-1, SHA-256), GB/T 32905 (SM3).
const Vector kVectors[] = {
    {DIGEST_TYPE_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DIGEST_TYPE_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DIGEST_TYPE_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DIGEST_TYPE_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DIGEST_TYPE_SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DIGEST_TYPE_SM3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
};

TEST(Digest, PublishedVectorsInEveryForm) {
    IDigest* digest = createThrough<IDigest>("crypto.IDigest");
    ASSERT_NE(digest, nullptr);
    IAldrixUser* user = testUser();
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.input);
        std::string in = v.input;
        _HashData raw{};
        ASSERT_EQ(digest->digestFromBuffer(user, bytes(in), in.size(), v.type, raw), ALDRIX_OK);
        EXPECT_EQ(hexOf(raw), v.hex);
        EXPECT_EQ(raw.length, std::strlen(v.hex) / 2);

        _HashDataStringA lower{}, caps{};
        ASSERT_EQ(digest->digestStringAFromBuffer(user, bytes(in), in.size(), v.type, false, lower),
                  ALDRIX_OK);
        EXPECT_STREQ(lower.data, v.hex);
        ASSERT_EQ(digest->digestStringAFromBuffer(user, bytes(in), in.size(), v.type, true, caps),
                  ALDRIX_OK);
        EXPECT_EQ(std::string(caps.data), upper(v.hex));

        _HashDataStringW wide{};
        ASSERT_EQ(digest->digestStringWFromBuffer(user, bytes(in), in.size(), v.type, false, wide),
                  ALDRIX_OK);
        EXPECT_EQ(std::wstring(wide.data), std::wstring(v.hex, v.hex + std::strlen(v.hex)));

        // The same digest fed one byte at a time.
        ISerialDigest* serial = createThrough<ISerialDigest>("crypto.ISerialDigest");
        ASSERT_NE(serial, nullptr);
        ASSERT_EQ(serial->Init(user, v.type), ALDRIX_OK);
        for (char c : in) {
            ASSERT_EQ(serial->Update(user, reinterpret_cast<const unsigned char*>(&c), 1),
                      ALDRIX_OK);
        }
        _HashData fed{};
        size_t len = sizeof(fed.data);
        ASSERT_EQ(serial->Final(user, fed.data, &len), ALDRIX_OK);
        fed.length = len;
        EXPECT_EQ(hexOf(fed), v.hex);
        serial->release();
    }
    digest->release();
}

TEST(Digest, BufferArgumentsAndTypeTable) {
    IDigest* digest = CDigestImpl::instance();
    IAldrixUser* user = testUser();
    std::string abc = "abc";
    _HashData out{};
    for (_DIGEST_TYPE t :
         {DIGEST_TYPE_MD5, DIGEST_TYPE_SHA1, DIGEST_TYPE_SHA256, DIGEST_TYPE_SM3}) {
        EXPECT_EQ(digest->digestFromBuffer(user, bytes(abc), 0, t, out), ERR_INVALID_ARG);
    }
    EXPECT_EQ(digest->digestFromBuffer(nullptr, bytes(abc), 3, DIGEST_TYPE_MD5, out),
              ERR_INVALID_ARG);
    EXPECT_EQ(digest->digestFromBuffer(user, nullptr, 3, DIGEST_TYPE_MD5, out), ERR_INVALID_ARG);
    EXPECT_EQ(digest->digestFromBuffer(user, bytes(abc), 3, static_cast<_DIGEST_TYPE>(0), out),
              ERR_INVALID_ARG);
    for (int t : {3, 5, 16, -1}) {
        out.length = 99;
        EXPECT_EQ(digest->digestFromBuffer(user, bytes(abc), 3, static_cast<_DIGEST_TYPE>(t), out),
                  ERR_TIMEOUT)
            << t;
        EXPECT_EQ(out.length, 0u);
    }
    EXPECT_EQ(digestLengthOf(1), 16u);
    EXPECT_EQ(digestLengthOf(2), 20u);
    EXPECT_EQ(digestLengthOf(4), 32u);
    EXPECT_EQ(digestLengthOf(8), 32u);
    EXPECT_EQ(digestLengthOf(3) + digestLengthOf(9) + digestLengthOf(0), 0u);
}

TEST(Digest, HexTextRecordLimits) {
    IAldrixUser* user = testUser();
    std::vector<unsigned char> data(200, 0xAB);
    _HashDataStringA out{};
    // 127 bytes give 254 digits and the NUL: the largest text the record takes.
    ASSERT_EQ(digestDataToStringA(user, data.data(), 127, false, out), ALDRIX_OK);
    EXPECT_EQ(std::strlen(out.data), 254u);
    // One byte more no longer fits; the caller learns it instead of getting an empty text.
    EXPECT_EQ(digestDataToStringA(user, data.data(), 128, false, out), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out.data[0], '\0');
    EXPECT_EQ(digestDataToStringA(user, data.data(), 200, false, out), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(digestDataToStringA(user, data.data(), 257, false, out), ERR_INVALID_ARG);
    EXPECT_EQ(digestDataToStringA(user, data.data(), 0, false, out), ERR_INVALID_ARG);
    EXPECT_EQ(digestDataToStringA(user, nullptr, 4, false, out), ERR_INVALID_ARG);
}

class DigestFiles : public ::testing::Test {
protected:
    void SetUp() override { m_savedLimit = CAldrix::instance()->m_maxFileSizeInBytesForFullHash; }
    void TearDown() override {
        CAldrix::instance()->m_maxFileSizeInBytesForFullHash = m_savedLimit;
    }
    std::string bufferDigest(const std::string& content, _DIGEST_TYPE type) {
        _HashData h{};
        EXPECT_EQ(CDigestImpl::instance()->digestFromBuffer(testUser(), bytes(content),
                                                            content.size(), type, h),
                  ALDRIX_OK);
        return hexOf(h);
    }

    zqtest::TempDir m_dir;
    int64_t m_savedLimit = 0;
};

TEST_F(DigestFiles, FilesOfBlockBoundarySizesMatchTheBufferDigest) {
    IDigest* digest = CDigestImpl::instance();
    for (size_t size : {size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(200000)}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            content[i] = static_cast<char>(i * 31 + 7);
        }
        std::string path = m_dir.file("f" + std::to_string(size));
        zqtest::writeFile(path, content);
        for (_DIGEST_TYPE t :
             {DIGEST_TYPE_MD5, DIGEST_TYPE_SHA1, DIGEST_TYPE_SHA256, DIGEST_TYPE_SM3}) {
            _HashData h{};
            ASSERT_EQ(digest->digestFromFileA(testUser(), path.c_str(), t, 0, h), ALDRIX_OK);
            EXPECT_EQ(hexOf(h), bufferDigest(content, t)) << size << " type " << t;
        }
    }
}

TEST_F(DigestFiles, PathRulesLimitsAndFailures) {
    IDigest* digest = CDigestImpl::instance();
    IAldrixUser* user = testUser();
    std::string path = m_dir.file("ten");
    zqtest::writeFile(path, "0123456789");
    _HashData h{};

    EXPECT_EQ(digest->digestFromFileA(user, "relative/file", DIGEST_TYPE_MD5, 0, h),
              ERR_INVALID_ARG);
    EXPECT_EQ(digest->digestFromFileA(user, "", DIGEST_TYPE_MD5, 0, h), ERR_INVALID_ARG);
    EXPECT_EQ(digest->digestFromFileA(user, "~user", DIGEST_TYPE_MD5, 0, h), ERR_INVALID_ARG);
    // "~" and "~/..." pass the path test; no such entry exists relative to the test's cwd.
    EXPECT_EQ(digest->digestFromFileA(user, "~/no-such-file-here", DIGEST_TYPE_MD5, 0, h),
              ERR_GONE);
    EXPECT_EQ(digest->digestFromFileA(nullptr, path.c_str(), DIGEST_TYPE_MD5, 0, h),
              ERR_INVALID_ARG);
    EXPECT_EQ(digest->digestFromFileA(user, m_dir.file("missing").c_str(), DIGEST_TYPE_MD5, 0, h),
              ERR_GONE);
    EXPECT_EQ(h.length, 16u);

    CAldrix::instance()->m_maxFileSizeInBytesForFullHash = 10;
    EXPECT_EQ(digest->digestFromFileA(user, path.c_str(), DIGEST_TYPE_SHA1, 0, h), ALDRIX_OK);
    CAldrix::instance()->m_maxFileSizeInBytesForFullHash = 9;
    EXPECT_EQ(digest->digestFromFileA(user, path.c_str(), DIGEST_TYPE_SHA1, 0, h), ERR_TOO_LARGE);
    CAldrix::instance()->m_maxFileSizeInBytesForFullHash = 0;
    EXPECT_EQ(digest->digestFromFileA(user, path.c_str(), DIGEST_TYPE_SHA1, 0, h), ALDRIX_OK);

    // A type outside the table is refused rather than answered with an empty digest.
    EXPECT_EQ(digest->digestFromFileA(user, path.c_str(), static_cast<_DIGEST_TYPE>(3), 0, h),
              ERR_TIMEOUT);
    // A directory cannot be read: its error, not the digest of nothing.
    EXPECT_EQ(digest->digestFromFileA(user, m_dir.path().c_str(), DIGEST_TYPE_MD5, 0, h),
              static_cast<ErrorCode>(EISDIR));

    _HashDataStringA text{};
    EXPECT_EQ(digest->digestStringAFromFile(user, path.c_str(), DIGEST_TYPE_MD5, 0, false, text),
              ALDRIX_OK);
    EXPECT_STREQ(text.data, "781e5e245d69b566979b86e28d23f2c7");

    EXPECT_EQ(digest->digestFromFileHandle(user, &h, DIGEST_TYPE_MD5, h), ERR_NOT_IMPL);
    EXPECT_EQ(digest->digestFromFileHandle(user, nullptr, DIGEST_TYPE_MD5, h), ERR_INVALID_ARG);
}

TEST_F(DigestFiles, WidePathsReachTheSameFile) {
    IDigest* digest = CDigestImpl::instance();
    std::string path = m_dir.file("数据.bin");
    zqtest::writeFile(path, "abc");
    std::wstring wide;
    for (wchar_t c : m_dir.path()) {
        wide += c;
    }
    wide += L"/\u6570\u636e.bin";
    _HashDataStringW text{};
    ASSERT_EQ(
        digest->digestStringWFromFile(testUser(), wide.c_str(), DIGEST_TYPE_MD5, 0, false, text),
        ALDRIX_OK);
    EXPECT_EQ(std::wstring(text.data), L"900150983cd24fb0d6963f7d28e17f72");
    // A path that is no Unicode text never reaches the file system.
    const wchar_t bad[] = {L'/', static_cast<wchar_t>(0xD800), L'\0'};
    _HashData h{};
    EXPECT_EQ(digest->digestFromFileW(testUser(), bad, DIGEST_TYPE_MD5, 0, h), ERR_INVALID_ARG);
}

TEST(SerialDigest, StateRules) {
    ISerialDigest* serial = createThrough<ISerialDigest>("crypto.ISerialDigest");
    ASSERT_NE(serial, nullptr);
    IAldrixUser* user = testUser();
    unsigned char buf[32];
    size_t len = sizeof(buf);
    EXPECT_EQ(serial->Update(user, buf, 1), ERR_GENERAL);
    EXPECT_EQ(serial->Final(user, buf, &len), ERR_GENERAL);
    EXPECT_EQ(serial->Init(user, static_cast<_DIGEST_TYPE>(3)), ERR_GENERAL);
    EXPECT_EQ(serial->Update(user, buf, 1), ERR_GENERAL);

    ASSERT_EQ(serial->Init(user, DIGEST_TYPE_SHA256), ALDRIX_OK);
    ASSERT_EQ(serial->Update(user, reinterpret_cast<const unsigned char*>("ab"), 2), ALDRIX_OK);
    len = 16;
    EXPECT_EQ(serial->Final(user, buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(serial->Final(user, nullptr, &len), ERR_INVALID_ARG);
    // The refused Final left the digest open.
    ASSERT_EQ(serial->Update(user, reinterpret_cast<const unsigned char*>("c"), 1), ALDRIX_OK);
    len = sizeof(buf);
    ASSERT_EQ(serial->Final(user, buf, &len), ALDRIX_OK);
    _HashData h{};
    h.length = len;
    std::memcpy(h.data, buf, len);
    EXPECT_EQ(hexOf(h), kVectors[3].hex);

    // A second digest after Init again.
    ASSERT_EQ(serial->Init(user, DIGEST_TYPE_MD5), ALDRIX_OK);
    ASSERT_EQ(serial->Update(user, reinterpret_cast<const unsigned char*>("abc"), 3), ALDRIX_OK);
    len = sizeof(buf);
    ASSERT_EQ(serial->Final(user, buf, &len), ALDRIX_OK);
    EXPECT_EQ(len, 16u);
    serial->release();
}

TEST(CryptoPackage, SingletonsAndPerRequestObjects) {
    IDigest* a = createThrough<IDigest>("crypto.IDigest");
    IDigest* b = createThrough<IDigest>("crypto.IDigest");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->release(), kSingletonRefCount);
    ISerialDigest* s1 = createThrough<ISerialDigest>("crypto.ISerialDigest");
    ISerialDigest* s2 = createThrough<ISerialDigest>("crypto.ISerialDigest");
    ASSERT_NE(s1, nullptr);
    EXPECT_NE(s1, s2);
    EXPECT_EQ(s1->release(), 0u);
    EXPECT_EQ(s2->release(), 0u);
    EXPECT_EQ(createThrough<IDigest>("crypto.idigest"), nullptr);
    EXPECT_EQ(createThrough<IDigest>("crypto.crypto.IDigest"), nullptr);
}

}  // namespace
}  // namespace Aldrix::crypto
