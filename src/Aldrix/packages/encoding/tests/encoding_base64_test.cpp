// Base64: line and padding rules, the required length, lenient decoding and the inline helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/encoding/CBase64EncodingImpl.h"

namespace Aldrix {
namespace encoding {
namespace {

IBase64Encoding* b64() {
    return CBase64EncodingImpl::instance();
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string encode(const std::string& data, BASE64_FLAG flags, ErrorCode* rc = nullptr) {
    std::vector<unsigned char> buf(4 * data.size() + 64, '#');
    size_t len = buf.size();
    ErrorCode r = b64()->base64Encode(bytes(data), data.size(), buf.data(), &len, flags);
    if (rc != nullptr) {
        *rc = r;
    }
    return r == ALDRIX_OK ? std::string(reinterpret_cast<char*>(buf.data()), len) : "";
}

TEST(Base64, EncodesWithTheLineAndPaddingRules) {
    const std::string line57(57, 'x');
    const std::string xs76 = encode(line57, BASE64_FLAG_NOCRLF);
    struct Case {
        std::string data;
        BASE64_FLAG flags;
        std::string text;
    } cases[] = {
        {"abc", BASE64_FLAG_NONE, "YWJj"},
        {"ab", BASE64_FLAG_NONE, "YWI="},
        {"\x01", BASE64_FLAG_NONE, "AQ=="},
        {"\x01", BASE64_FLAG_NOPAD, "AQ"},
        {"ab", BASE64_FLAG_NOPAD | BASE64_FLAG_NOCRLF, "YWI"},
        {line57, BASE64_FLAG_NONE, xs76 + "\r\n"},
        {line57 + "y", BASE64_FLAG_NONE, xs76 + "\r\neQ=="},
        {line57 + line57, BASE64_FLAG_NONE, xs76 + "\r\n" + xs76 + "\r\n"},
        {line57 + line57, BASE64_FLAG_NOCRLF, xs76 + xs76},
    };
    EXPECT_EQ(xs76.size(), 76u);
    EXPECT_EQ(xs76.substr(0, 4), "eHh4");
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.data, c.flags), c.text) << c.data.size() << " bytes, flags " << c.flags;
    }
}

TEST(Base64, ReportsTheRequiredLengthWhenTheBufferIsShort) {
    unsigned char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    size_t len = 4;
    EXPECT_EQ(b64()->base64Encode(bytes("abc"), 3, buf, &len, BASE64_FLAG_NONE),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(buf[0], '#');
    len = 0;
    EXPECT_EQ(b64()->base64Encode(bytes("abc"), 3, nullptr, &len, BASE64_FLAG_NONE),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    len = 6;
    ASSERT_EQ(b64()->base64Encode(bytes("abc"), 3, buf, &len, BASE64_FLAG_NONE), ALDRIX_OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(buf[4], '#') << "no NUL is written";

    size_t required = 0;
    EXPECT_EQ(b64()->base64EncodeGetRequiredLength(3, required, BASE64_FLAG_NONE), ALDRIX_OK);
    EXPECT_EQ(required, 6u);
    EXPECT_EQ(b64()->base64EncodeGetRequiredLength(3, required, BASE64_FLAG_NOCRLF), ALDRIX_OK);
    EXPECT_EQ(required, 4u);
}

TEST(Base64, RequiredLengthCoversEveryEncodingAndRoundTrips) {
    const BASE64_FLAG flags[] = {BASE64_FLAG_NONE, BASE64_FLAG_NOPAD, BASE64_FLAG_NOCRLF,
                                 BASE64_FLAG_NOPAD | BASE64_FLAG_NOCRLF};
    std::string data;
    for (size_t size = 1; size <= 400; ++size) {
        data.push_back(static_cast<char>(size * 37 + 11));
        for (BASE64_FLAG f : flags) {
            size_t required = 0;
            b64()->base64EncodeGetRequiredLength(size, required, f);
            std::vector<unsigned char> buf(required);
            size_t len = required;
            ASSERT_EQ(b64()->base64Encode(bytes(data), size, buf.data(), &len, f), ALDRIX_OK)
                << size << " bytes, flags " << f;
            std::vector<unsigned char> back(size);
            size_t n = size;
            ASSERT_EQ(b64()->base64Decode(buf.data(), len, back.data(), &n), ALDRIX_OK);
            ASSERT_EQ(std::string(back.begin(), back.end()), data) << size << ", flags " << f;
        }
    }
}

TEST(Base64, SizesBeyondThirtyTwoBitsAreMeasuredInSixtyFourBitsAndRefused) {
    // 4 × 2^29 overflows 32 bits: a wrapped length would let the encoder overrun the buffer.
    size_t required = 0;
    b64()->base64EncodeGetRequiredLength(size_t(1) << 29, required, BASE64_FLAG_NOCRLF);
    EXPECT_GT(required, (size_t(1) << 29) / 3 * 4);

    // Refused before a byte is read: the one-byte array stands for a 2 GiB input.
    unsigned char one = 0;
    unsigned char out[8];
    size_t len = sizeof(out);
    EXPECT_EQ(b64()->base64Encode(&one, size_t(1) << 31, out, &len, BASE64_FLAG_NONE),
              ERR_TOO_LARGE);
    size_t size = sizeof(out);
    EXPECT_EQ(b64()->base64Decode(&one, size_t(1) << 31, out, &size), ERR_TOO_LARGE);
}

TEST(Base64, DecodesLenientlyAndStopsWritingAtTheFirstStepThatDoesNotFit) {
    struct Case {
        std::string text;
        std::string data;
    } cases[] = {
        {"YWJj", "abc"},
        {"YW\r\nJj", "abc"},
        {" Y=W J*j\n", "abc"},
        {std::string("YW\0Jj", 5), "abc"},
        {std::string("YWJj\0YWJj", 9), "abc"},
        {"YWJjZA", "abcd"},
        {"YWJjZA==", "abcd"},
        {"Y", ""},
    };
    for (const Case& c : cases) {
        unsigned char buf[16];
        size_t size = sizeof(buf);
        ASSERT_EQ(b64()->base64Decode(bytes(c.text), c.text.size(), buf, &size), ALDRIX_OK)
            << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.data) << c.text;
    }

    unsigned char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    size_t size = 2;
    EXPECT_EQ(b64()->base64Decode(bytes("YW\r\nJj"), 6, buf, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[0], '#');
    size = 4;
    EXPECT_EQ(b64()->base64Decode(bytes("YWJjZGVm"), 8, buf, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abc#");
    size = 0;
    EXPECT_EQ(b64()->base64Decode(bytes("YWJj"), 4, nullptr, &size), ALDRIX_OK);
    EXPECT_EQ(size, 3u);

    EXPECT_EQ(b64()->base64Decode(nullptr, 4, buf, &size), ERR_INVALID_ARG);
    EXPECT_EQ(b64()->base64Decode(bytes("YWJj"), 0, buf, &size), ERR_INVALID_ARG);
    EXPECT_EQ(b64()->base64Decode(bytes("YWJj"), 4, buf, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(b64()->base64Encode(nullptr, 3, buf, &size, BASE64_FLAG_NONE), ERR_INVALID_ARG);
    EXPECT_EQ(b64()->base64Encode(bytes("abc"), 0, buf, &size, BASE64_FLAG_NONE), ERR_INVALID_ARG);
}

TEST(Base64, InlineHelpersHandleLongDataAndZeroBytes) {
    std::string data;
    for (int i = 0; i < 20000; ++i) {
        data.push_back(static_cast<char>('A' + i % 26));
    }
    ErrorCode rc = 1;
    std::string text = b64()->base64Encode_inl(bytes(data), data.size(), BASE64_FLAG_NONE, &rc);
    EXPECT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(text, encode(data, BASE64_FLAG_NONE));
    EXPECT_GT(text.size(), 16384u);
    rc = 1;
    EXPECT_EQ(b64()->base64Decode_inl(bytes(text), text.size(), &rc), data);
    EXPECT_EQ(rc, ALDRIX_OK);

    const std::string zeroInside("ab\0cd", 5);
    std::string z = b64()->base64Encode_inl(bytes(zeroInside), 5, BASE64_FLAG_NONE, nullptr);
    EXPECT_EQ(b64()->base64Decode_inl(bytes(z), z.size(), nullptr), "ab");

    EXPECT_EQ(b64()->base64Encode_inl(nullptr, 3, BASE64_FLAG_NONE, &rc), "");
    EXPECT_EQ(rc, ERR_INVALID_ARG);
    EXPECT_EQ(b64()->base64Decode_inl(bytes("YWJj"), 0, &rc), "");
    EXPECT_EQ(rc, ERR_INVALID_ARG);
}

}  // namespace
}  // namespace encoding
}  // namespace Aldrix
