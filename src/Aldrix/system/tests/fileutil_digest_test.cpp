// File digests checked against the system's own digest tools on the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

#include "TestSupport.h"
#include "system/fileutil.h"

using namespace Aldrix::crypto;

namespace {

// The first word of a tool's output line is the hex digest.
std::string toolDigest(const std::vector<std::string>& argv) {
    zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    std::string word;
    in >> word;
    return word;
}

std::string expectedDigest(_DIGEST_TYPE type, const std::string& path) {
    switch (type) {
        case DIGEST_TYPE_MD5:
            return toolDigest({"/usr/bin/md5sum", path});
        case DIGEST_TYPE_SHA1:
            return toolDigest({"/usr/bin/sha1sum", path});
        case DIGEST_TYPE_SHA256:
            return toolDigest({"/usr/bin/sha256sum", path});
        default:
            return toolDigest({"/usr/bin/openssl", "dgst", "-sm3", "-r", path});
    }
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

struct TextHolder {
    char buffer[80] = {0};
    LowStrOutput out{buffer, sizeof(buffer), 0};
    std::string text() const { return std::string(buffer); }
};

const _DIGEST_TYPE kTypes[] = {DIGEST_TYPE_MD5, DIGEST_TYPE_SHA1, DIGEST_TYPE_SHA256,
                               DIGEST_TYPE_SM3};

class FileDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sizes around the 64 KiB block: empty, small, exactly one block, one block plus one,
        // several blocks with a tail.
        const size_t sizes[] = {0, 3, 65536, 65537, 3 * 65536 + 123};
        for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
            std::string path = m_dir.file("f" + std::to_string(i));
            zqtest::writeFile(path, randomBytes(sizes[i], static_cast<unsigned>(i)));
            m_files.push_back(path);
        }
    }
    zqtest::TempDir m_dir;
    std::vector<std::string> m_files;
};

TEST_F(FileDigestTest, HexAndBinaryDigestsMatchTheSystemTools) {
    for (const std::string& path : m_files) {
        for (_DIGEST_TYPE type : kTypes) {
            SCOPED_TRACE(path + " type " + std::to_string(type));
            const std::string expected = expectedDigest(type, path);
            ASSERT_EQ(expected.size() + 1, digestTextSize(type));

            TextHolder lower;
            EXPECT_EQ(sys::getFileHash(path.c_str(), type, &lower.out, false, 0), 0u);
            EXPECT_EQ(lower.text(), expected);
            EXPECT_EQ(lower.out.size, expected.size() + 1);
            EXPECT_EQ(lower.out.error, 0u);

            TextHolder up;
            EXPECT_EQ(sys::getFileHash(path.c_str(), type, &up.out, true, 0), 0u);
            EXPECT_EQ(up.text(), upper(expected));

            unsigned char bytes[64];
            LowBinaryOutput bin{bytes, sizeof(bytes), 0};
            EXPECT_EQ(sys::getFileBinaryHash(path.c_str(), type, &bin, 0), 0u);
            ASSERT_EQ(bin.size, digestBinaryLength(type));
            char hex[3];
            std::string fromBinary;
            for (uint64_t i = 0; i < bin.size; ++i) {
                snprintf(hex, sizeof(hex), "%02x", bytes[i]);
                fromBinary += hex;
            }
            EXPECT_EQ(fromBinary, expected);
        }
    }
}

TEST_F(FileDigestTest, MultiHashFeedsEveryWantedDigestFromOnePass) {
    for (const std::string& path : m_files) {
        SCOPED_TRACE(path);
        TextHolder sha256, md5, sha1, sm3;
        EXPECT_EQ(sys::getFileMultiHash(path.c_str(), &sha256.out, &md5.out, &sha1.out, &sm3.out,
                                        false, 0),
                  0u);
        EXPECT_EQ(sha256.text(), expectedDigest(DIGEST_TYPE_SHA256, path));
        EXPECT_EQ(md5.text(), expectedDigest(DIGEST_TYPE_MD5, path));
        EXPECT_EQ(sha1.text(), expectedDigest(DIGEST_TYPE_SHA1, path));
        EXPECT_EQ(sm3.text(), expectedDigest(DIGEST_TYPE_SM3, path));
        EXPECT_EQ(sha256.out.size, 65u);
        EXPECT_EQ(md5.out.size, 33u);
        EXPECT_EQ(sha1.out.size, 41u);
    }
}

TEST_F(FileDigestTest, MultiHashSkipsUnwantedAndShortHolders) {
    const std::string& path = m_files[4];
    TextHolder sha256, md5, sm3;
    md5.out.size = 32;       // one short of the MD5 text
    sm3.out.error = 0x1234;  // marked as not wanted by the caller
    EXPECT_EQ(
        sys::getFileMultiHash(path.c_str(), &sha256.out, &md5.out, nullptr, &sm3.out, true, 0), 0u);
    EXPECT_EQ(sha256.text(), upper(expectedDigest(DIGEST_TYPE_SHA256, path)));
    EXPECT_EQ(md5.out.error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(md5.out.size, 33u);
    EXPECT_EQ(md5.text(), "");
    EXPECT_EQ(sm3.out.error, 0x1234u);
    EXPECT_EQ(sm3.text(), "");
    EXPECT_EQ(sm3.out.size, sizeof(sm3.buffer));
}

TEST(FileDigestCapacity, ShortHoldersGetTheNeededSizeBeforeTheFileIsRead) {
    // The path does not exist: a capacity error proves nothing was looked up.
    const char* missing = "/nonexistent/zq/file";
    for (_DIGEST_TYPE type : kTypes) {
        SCOPED_TRACE(type);
        char text[80];
        LowStrOutput str{text, digestTextSize(type) - 1, 0};
        EXPECT_EQ(sys::getFileHash(missing, type, &str, false, 0), Aldrix::ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(str.error, Aldrix::ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(str.size, digestTextSize(type));

        unsigned char bytes[64];
        LowBinaryOutput bin{bytes, digestBinaryLength(type) - 1, 0};
        EXPECT_EQ(sys::getFileBinaryHash(missing, type, &bin, 0), Aldrix::ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(bin.error, Aldrix::ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(bin.size, digestBinaryLength(type));

        LowBinaryOutput noBuffer{nullptr, 64, 0};
        EXPECT_EQ(sys::getFileBinaryHash(missing, type, &noBuffer, 0),
                  Aldrix::ERR_BUFFER_TOO_SMALL);
    }
    char text[80];
    LowStrOutput md5{text, 32, 0};
    EXPECT_EQ(sys::getFileHash("/etc/hostname", DIGEST_TYPE_MD5, &md5, false, 0),
              Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(md5.size, 33u);
}

TEST(FileDigestCapacity, ValuesThatNameNoDigestAreRefused) {
    for (int32_t value : {0, 3, 5, 6, 7, 9, -1}) {
        SCOPED_TRACE(value);
        char text[80];
        LowStrOutput str{text, sizeof(text), 0};
        EXPECT_EQ(
            sys::getFileHash("/etc/hostname", static_cast<_DIGEST_TYPE>(value), &str, false, 0),
            Aldrix::ERR_INVALID_ARG);
        EXPECT_EQ(str.error, Aldrix::ERR_INVALID_ARG);
        unsigned char bytes[64];
        LowBinaryOutput bin{bytes, sizeof(bytes), 0};
        EXPECT_EQ(
            sys::getFileBinaryHash("/etc/hostname", static_cast<_DIGEST_TYPE>(value), &bin, 0),
            Aldrix::ERR_INVALID_ARG);
        EXPECT_EQ(digestBinaryLength(value), 0u);
        EXPECT_EQ(digestTextSize(value), 1u);
    }
    EXPECT_EQ(sys::getFileHash("/etc/hostname", DIGEST_TYPE_MD5, nullptr, false, 0),
              Aldrix::ERR_INVALID_ARG);
}

TEST(FileDigestErrors, FailuresAreReportedNeverADigest) {
    zqtest::TempDir dir;
    const std::string file = dir.file("data");
    zqtest::writeFile(file, std::string(1000, 'x'));
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("gone").c_str(), dangling.c_str()), 0);
    // Nothing to digest, and a plain read would wait for a writer, or never end.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        uint64_t limit;
        ErrorCode code;
    } cases[] = {
        {dir.file("absent"), 0, Aldrix::ERR_GONE},
        {dangling, 0, Aldrix::ERR_GONE},
        {link, 0, ELOOP},  // links are refused, not followed
        {dir.path(), 0, EISDIR},
        {fifo, 0, EINVAL},
        {"/dev/zero", 0, EINVAL},
        {file, 999, Aldrix::ERR_TOO_LARGE},
        {file, 1000, 0},
        // The kernel refuses to read unmapped address 0: a read error that arrives after a
        // successful open.
        {"/proc/self/mem", 0, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        TextHolder text;
        EXPECT_EQ(sys::getFileHash(c.path.c_str(), DIGEST_TYPE_SHA256, &text.out, false, c.limit),
                  c.code);
        EXPECT_EQ(text.out.error, c.code);
        if (c.code != 0) {
            EXPECT_EQ(text.text(), "");
        }

        TextHolder sha256, sm3;
        EXPECT_EQ(sys::getFileMultiHash(c.path.c_str(), &sha256.out, nullptr, nullptr, &sm3.out,
                                        false, c.limit),
                  c.code);
        EXPECT_EQ(sha256.out.error, c.code);
        EXPECT_EQ(sm3.out.error, c.code);
    }
}

TEST(FileDigestErrors, UnreadableFileGivesTheOpenError) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not apply to root";
    }
    zqtest::TempDir dir;
    const std::string file = dir.file("secret");
    zqtest::writeFile(file, "x");
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    TextHolder text;
    EXPECT_EQ(sys::getFileHash(file.c_str(), DIGEST_TYPE_MD5, &text.out, false, 0),
              ErrorCode(EACCES));
}

}  // namespace
