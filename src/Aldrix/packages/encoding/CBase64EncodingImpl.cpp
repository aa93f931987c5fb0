#include "CBase64EncodingImpl.h"

#include <array>

namespace Aldrix {
namespace encoding {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 19;
constexpr size_t kLineLength = 76;
// Counts of 2^31 and more are outside the range callers of the 32-bit original relied on.
constexpr uint64_t kMaxSize = uint64_t(1) << 31;

std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return t;
}

// 64-bit arithmetic throughout: 4 × size overflows 32 bits long before size reaches 2^31.
uint64_t requiredLength(uint64_t size, uint32_t flags) {
    uint64_t n0 = 4 * size / 3;
    if ((flags & BASE64_FLAG_NOPAD) == 0) {
        n0 += size % 3;
    }
    uint64_t n = n0;
    uint64_t r = n % kLineLength;
    if (r != 0 && r % 4 != 0) {
        n += 4 - r % 4;
    }
    if ((flags & BASE64_FLAG_NOCRLF) == 0) {
        n += 2 * (n0 / kLineLength + 1);
    }
    return n;
}

}  // namespace

ErrorCode CBase64EncodingImpl::base64Encode(const unsigned char* data, size_t size,
                                            unsigned char* text, size_t* textLength,
                                            BASE64_FLAG flags) {
    if (data == nullptr || size == 0 || textLength == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (size >= kMaxSize) {
        return ERR_TOO_LARGE;
    }
    uint64_t required = requiredLength(size, flags);
    if (text == nullptr || *textLength < required) {
        *textLength = static_cast<size_t>(required);
        return ERR_BUFFER_TOO_SMALL;
    }
    size_t out = 0;
    size_t groups = size / 3;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t v = (uint32_t(data[3 * g]) << 16) | (uint32_t(data[3 * g + 1]) << 8) |
                     uint32_t(data[3 * g + 2]);
        text[out++] = kAlphabet[(v >> 18) & 63];
        text[out++] = kAlphabet[(v >> 12) & 63];
        text[out++] = kAlphabet[(v >> 6) & 63];
        text[out++] = kAlphabet[v & 63];
        if ((flags & BASE64_FLAG_NOCRLF) == 0 && (g + 1) % kGroupsPerLine == 0) {
            text[out++] = '\r';
            text[out++] = '\n';
        }
    }
    size_t left = size % 3;
    if (left != 0) {
        uint32_t v = uint32_t(data[3 * groups]) << 16;
        if (left == 2) {
            v |= uint32_t(data[3 * groups + 1]) << 8;
        }
        text[out++] = kAlphabet[(v >> 18) & 63];
        text[out++] = kAlphabet[(v >> 12) & 63];
        if (left == 2) {
            text[out++] = kAlphabet[(v >> 6) & 63];
        }
        if ((flags & BASE64_FLAG_NOPAD) == 0) {
            text[out++] = '=';
            if (left == 1) {
                text[out++] = '=';
            }
        }
    }
    *textLength = out;
    return ALDRIX_OK;
}

ErrorCode CBase64EncodingImpl::base64EncodeGetRequiredLength(size_t size, size_t& required,
                                                             BASE64_FLAG flags) {
    required = static_cast<size_t>(requiredLength(size, flags));
    return ALDRIX_OK;
}

ErrorCode CBase64EncodingImpl::base64Decode(const unsigned char* text, size_t textLength,
                                            unsigned char* data, size_t* size) {
    if (text == nullptr || textLength == 0 || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (textLength >= kMaxSize) {
        return ERR_TOO_LARGE;
    }
    static const std::array<int8_t, 256> kDecode = makeDecodeTable();
    size_t capacity = data != nullptr ? *size : 0;
    size_t total = 0;
    bool stopped = false;
    size_t pos = 0;
    while (pos < textLength && text[pos] != 0) {
        uint32_t bits = 0;
        int count = 0;
        while (count < 4 && pos < textLength) {
            int v = kDecode[text[pos++]];
            if (v >= 0) {
                bits = (bits << 6) | static_cast<uint32_t>(v);
                ++count;
            }
        }
        bits <<= 6 * (4 - count);
        size_t bytes = static_cast<size_t>(6 * count / 8);
        if (data != nullptr && !stopped) {
            if (total + bytes > capacity) {
                stopped = true;
            } else {
                for (size_t i = 0; i < bytes; ++i) {
                    data[total + i] = static_cast<unsigned char>(bits >> (16 - 8 * i));
                }
            }
        }
        total += bytes;
    }
    *size = total;
    return stopped ? ERR_BUFFER_TOO_SMALL : ALDRIX_OK;
}

ErrorCode CBase64EncodingImpl::base64DecodeGetRequiredLength(size_t textLength, size_t& required) {
    required = textLength;
    return ALDRIX_OK;
}

}  // namespace encoding
}  // namespace Aldrix
