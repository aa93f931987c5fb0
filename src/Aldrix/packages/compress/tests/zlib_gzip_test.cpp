// zlib and gzip buffers through the package "compress": the small-buffer limit, the buffer
// protocol of each operation, and output that the real gzip tool and zlib read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "FrameworkLogCapture.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/compress/CZlibCompressImpl.h"

namespace Aldrix::compress {
namespace {

constexpr ErrorCode kOverLimit = 0xE001000F;

std::vector<uint8_t> textBytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>("the quick brown fox jumps over the lazy dog "[i % 44]);
    }
    return out;
}

std::vector<uint8_t> randomBytes(size_t n) {
    std::mt19937 gen(42);
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        b = static_cast<uint8_t>(gen());
    }
    return out;
}

class SmallBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        zqtest::frameworkUser();
        m_savedLimit = CAldrix::instance()->m_maxBufferSizeInBytesForSmallBuffer;
        m_zlib = zqtest::createThrough<IZlibCompress>("compress.IZlibCompress");
        m_gzip = zqtest::createThrough<IGzipCompress>("compress.IGzipCompress");
        ASSERT_NE(m_zlib, nullptr);
        ASSERT_NE(m_gzip, nullptr);
    }
    void TearDown() override {
        CAldrix::instance()->m_maxBufferSizeInBytesForSmallBuffer = m_savedLimit;
    }
    void setLimit(int32_t limit) {
        CAldrix::instance()->m_maxBufferSizeInBytesForSmallBuffer = limit;
    }

    // gzip output as the gzip tool decodes it.
    std::string gunzipWithTool(const std::vector<uint8_t>& gz) {
        zqtest::TempDir dir;
        zqtest::writeFile(dir.file("x.gz"), std::string(gz.begin(), gz.end()));
        auto result = zqtest::runProcess({"/bin/sh", "-c", "gzip -dc '" + dir.file("x.gz") + "'"},
                                         std::chrono::seconds(30));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    int32_t m_savedLimit = 0;
    IZlibCompress* m_zlib = nullptr;
    IGzipCompress* m_gzip = nullptr;
};

TEST_F(SmallBuffers, ServicesAreProcessWideSingletons) {
    EXPECT_EQ(m_zlib, zqtest::createThrough<IZlibCompress>("compress.IZlibCompress"));
    EXPECT_EQ(m_zlib->release(), 20000u);
    EXPECT_EQ(m_gzip->release(), 20000u);
    void* p = nullptr;
    EXPECT_EQ(m_gzip->queryInterface("compress.IGzipCompress", &p), ALDRIX_OK);
    EXPECT_EQ(m_gzip->queryInterface("IZlibCompress", &p), ERR_NO_INTERFACE);
}

TEST_F(SmallBuffers, InputAtTheLimitIsAcceptedOneByteMoreIsRefusedAndLogged) {
    zqtest::FrameworkLogCapture& log = zqtest::FrameworkLogCapture::get();
    ASSERT_TRUE(log.bind());
    setLimit(4096);
    const auto atLimit = textBytes(4096);
    const auto over = textBytes(4097);
    std::vector<uint8_t> out(8192);

    size_t len = out.size();
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(atLimit.data(), atLimit.size(), out.data(), &len, 6),
              ALDRIX_OK);
    len = out.size();
    EXPECT_EQ(m_gzip->gzipCompressSmallBuffer(atLimit.data(), atLimit.size(), out.data(), &len, 6),
              ALDRIX_OK);
    len = out.size();
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(over.data(), over.size(), out.data(), &len, 6),
              kOverLimit);
    EXPECT_EQ(m_gzip->gzipCompressSmallBuffer(over.data(), over.size(), out.data(), &len, 6),
              kOverLimit);
    EXPECT_EQ(m_zlib->zlibUncompressSmallBuffer(over.data(), over.size(), out.data(), &len),
              kOverLimit);
    EXPECT_EQ(len, out.size());
    EXPECT_TRUE(zqtest::waitFor([&] {
        return log.count("待压缩的数据超过SmallBuffer的最大size，无法进行压缩！") == 2 &&
               log.count("待解压的数据超过SmallBuffer的最大size，无法进行压缩！") == 1;
    })) << log.text();
}

TEST_F(SmallBuffers, LimitZeroRefusesEveryNonEmptyInput) {
    setLimit(0);
    const uint8_t one = 'a';
    uint8_t out[64];
    size_t len = sizeof(out);
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(&one, 1, out, &len, 6), kOverLimit);
    EXPECT_EQ(m_zlib->zlibUncompressSmallBuffer(&one, 1, out, &len), kOverLimit);
    EXPECT_EQ(m_gzip->gzipCompressSmallBuffer(&one, 1, out, &len, 6), kOverLimit);
}

TEST_F(SmallBuffers, ZlibRoundTripsAtLevelsOneSixNine) {
    const auto input = textBytes(200000);
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> packed(input.size());
        size_t packedLen = packed.size();
        ASSERT_EQ(m_zlib->zlibCompressSmallBuffer(input.data(), input.size(), packed.data(),
                                                  &packedLen, level),
                  ALDRIX_OK)
            << level;
        ASSERT_LT(packedLen, input.size());
        std::vector<uint8_t> unpacked(input.size());
        size_t unpackedLen = unpacked.size();
        ASSERT_EQ(m_zlib->zlibUncompressSmallBuffer(packed.data(), packedLen, unpacked.data(),
                                                    &unpackedLen),
                  ALDRIX_OK);
        unpacked.resize(unpackedLen);
        EXPECT_EQ(unpacked, input) << level;
    }
}

TEST_F(SmallBuffers, ZlibBufferProtocol) {
    const auto noise = randomBytes(4096);
    std::vector<uint8_t> out(noise.size());
    size_t len = out.size();
    // Incompressible data does not fit a buffer of its own length.
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(noise.data(), noise.size(), out.data(), &len, 6),
              ERR_GENERAL);
    len = 10;
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(noise.data(), noise.size(), out.data(), &len, 6),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, noise.size());
    len = out.size();
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(noise.data(), 0, out.data(), &len, 6),
              ERR_INVALID_ARG);
    EXPECT_EQ(m_zlib->zlibCompressSmallBuffer(nullptr, 5, out.data(), &len, 6), ERR_INVALID_ARG);

    // Uncompression: a capacity below the input, and a result that does not fit, leave the
    // capacity as it was; bytes that are no zlib stream fail.
    const auto text = textBytes(10000);
    std::vector<uint8_t> packed(text.size());
    size_t packedLen = packed.size();
    ASSERT_EQ(
        m_zlib->zlibCompressSmallBuffer(text.data(), text.size(), packed.data(), &packedLen, 9),
        ALDRIX_OK);
    len = packedLen - 1;
    EXPECT_EQ(m_zlib->zlibUncompressSmallBuffer(packed.data(), packedLen, out.data(), &len),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, packedLen - 1);
    len = packedLen;
    EXPECT_EQ(m_zlib->zlibUncompressSmallBuffer(packed.data(), packedLen, out.data(), &len),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, packedLen);
    len = out.size();
    EXPECT_EQ(m_zlib->zlibUncompressSmallBuffer(noise.data(), 100, out.data(), &len), ERR_GENERAL);
}

TEST_F(SmallBuffers, GzipOutputDecodesWithTheGzipTool) {
    const auto input = textBytes(100000);
    std::vector<uint8_t> out(input.size());
    size_t len = out.size();
    ASSERT_EQ(m_gzip->gzipCompressSmallBuffer(input.data(), input.size(), out.data(), &len, 9),
              ALDRIX_OK);
    out.resize(len);
    EXPECT_EQ(out[0], 0x1f);
    EXPECT_EQ(out[1], 0x8b);
    EXPECT_EQ(gunzipWithTool(out), std::string(input.begin(), input.end()));
}

TEST_F(SmallBuffers, GzipShortBufferGivesTheNeededLengthAndTheRetrySucceeds) {
    // Noise grows under deflate, so a buffer of the input's length is short.
    const auto noise = randomBytes(50000);
    std::vector<uint8_t> out(noise.size());
    size_t len = out.size();
    ASSERT_EQ(m_gzip->gzipCompressSmallBuffer(noise.data(), noise.size(), out.data(), &len, 6),
              ERR_BUFFER_TOO_SMALL);
    ASSERT_GT(len, noise.size());
    out.resize(len);
    size_t again = out.size();
    ASSERT_EQ(m_gzip->gzipCompressSmallBuffer(noise.data(), noise.size(), out.data(), &again, 6),
              ALDRIX_OK);
    EXPECT_EQ(again, len);
    EXPECT_EQ(gunzipWithTool(out), std::string(noise.begin(), noise.end()));
}

TEST_F(SmallBuffers, GzipEdgeInputs) {
    // An empty input is one valid, empty member (once the capacity allows it).
    std::vector<uint8_t> out(64);
    size_t len = 0;
    ASSERT_EQ(m_gzip->gzipCompressSmallBuffer(nullptr, 0, out.data(), &len, 6),
              ERR_BUFFER_TOO_SMALL);
    ASSERT_GT(len, 0u);
    ASSERT_LE(len, out.size());
    ASSERT_EQ(m_gzip->gzipCompressSmallBuffer(nullptr, 0, out.data(), &len, 6), ALDRIX_OK);
    out.resize(len);
    EXPECT_EQ(gunzipWithTool(out), "");

    out.assign(64, 0);
    len = 64;
    EXPECT_EQ(m_gzip->gzipCompressSmallBuffer(nullptr, 5, out.data(), &len, 6), ERR_INVALID_ARG);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    len = 64;
    EXPECT_EQ(m_gzip->gzipCompressSmallBuffer(data, sizeof(data), nullptr, &len, 6),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, sizeof(data));
    len = 64;
    EXPECT_EQ(m_gzip->gzipCompressSmallBuffer(data, sizeof(data), out.data(), &len, 42),
              ERR_GENERAL);
}

}  // namespace
}  // namespace Aldrix::compress
