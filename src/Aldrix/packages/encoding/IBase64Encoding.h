// Base64 text of binary data.
#pragma once

#include <string>
#include <vector>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace encoding {

// Encoder flags; combine with |.
enum BASE64_FLAG : uint32_t {
    BASE64_FLAG_NONE = 0,
    BASE64_FLAG_NOPAD = 1,  // no "=" padding
    BASE64_FLAG_NOCRLF = 2  // no CR LF after each line of 76 characters
};
inline BASE64_FLAG operator|(BASE64_FLAG a, BASE64_FLAG b) {
    return static_cast<BASE64_FLAG>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// Counts below exclude any terminating NUL: the encoder writes none.
class IBase64Encoding : public IAldrixUnknown {
public:
    // Encodes `size` bytes into `text`; *textLength is the capacity on entry and the number of
    // characters written on return. 0xE0010004 for null data, size 0 or a null length;
    // 0xE0010005 with the required length when `text` is null or too small; 0xE0010008 for
    // 2^31 bytes or more.
    virtual ErrorCode base64Encode(const unsigned char* data, size_t size, unsigned char* text,
                                   size_t* textLength, BASE64_FLAG flags) = 0;
    // A capacity that is always enough for base64Encode (it may exceed what is written).
    // Always 0.
    virtual ErrorCode base64EncodeGetRequiredLength(size_t size, size_t& required,
                                                    BASE64_FLAG flags) = 0;
    // Decodes `textLength` characters (stopping early at a NUL between groups), skipping
    // everything outside the alphabet. *size is the capacity on entry and the decoded size on
    // return, also when the buffer was too small (0xE0010005; what fitted stays written). A
    // null `data` only measures (0). 0xE0010004 for null text, length 0 or a null size;
    // 0xE0010008 for 2^31 characters or more.
    virtual ErrorCode base64Decode(const unsigned char* text, size_t textLength,
                                   unsigned char* data, size_t* size) = 0;
    // A capacity that is always enough for base64Decode: the text length. Always 0.
    virtual ErrorCode base64DecodeGetRequiredLength(size_t textLength, size_t& required) = 0;

    // The Base64 text as a string; the empty string and *err set on failure (err optional).
    std::string base64Encode_inl(const unsigned char* data, size_t size, BASE64_FLAG flags,
                                 ErrorCode* err) {
        if (data == nullptr || size == 0) {
            setErr(err, 0xE0010004);
            return std::string();
        }
        unsigned char first[16384] = {};
        size_t length = sizeof(first);
        ErrorCode rc = base64Encode(data, size, first, &length, flags);
        if (rc == 0xE0010005) {
            std::vector<unsigned char> second(length + 1, 0);
            size_t cap = second.size();
            rc = base64Encode(data, size, second.data(), &cap, flags);
            setErr(err, rc);
            return rc == 0 ? std::string(reinterpret_cast<char*>(second.data()), cap)
                           : std::string();
        }
        setErr(err, rc);
        return rc == 0 ? std::string(reinterpret_cast<char*>(first), length) : std::string();
    }

    // The decoded bytes up to the first zero byte, as text; the empty string and *err set on
    // failure (err optional).
    std::string base64Decode_inl(const unsigned char* text, size_t textLength, ErrorCode* err) {
        if (text == nullptr || textLength == 0) {
            setErr(err, 0xE0010004);
            return std::string();
        }
        unsigned char first[16384] = {};
        size_t size = sizeof(first);
        ErrorCode rc = base64Decode(text, textLength, first, &size);
        if (rc == 0xE0010005) {
            std::vector<unsigned char> second(size + 1, 0);
            size_t cap = second.size();
            rc = base64Decode(text, textLength, second.data(), &cap);
            setErr(err, rc);
            return rc == 0 ? upToZero(second.data(), cap) : std::string();
        }
        setErr(err, rc);
        return rc == 0 ? upToZero(first, size) : std::string();
    }

protected:
    ~IBase64Encoding() = default;

private:
    static void setErr(ErrorCode* err, ErrorCode rc) {
        if (err != nullptr) {
            *err = rc;
        }
    }
    static std::string upToZero(const unsigned char* p, size_t n) {
        size_t len = 0;
        while (len < n && p[len] != 0) {
            ++len;
        }
        return std::string(reinterpret_cast<const char*>(p), len);
    }
};
ALDRIX_INTERFACE_IDS(IBase64Encoding, "IBase64Encoding", "", "encoding.IBase64Encoding")

}  // namespace encoding
}  // namespace Aldrix
