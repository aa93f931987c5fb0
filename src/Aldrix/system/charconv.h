// Character-set conversion of the system layer (iconv underneath).
//
// Each function converts `srcLen` source units (bytes, or wide characters for wide input)
// into `dst`, whose capacity is `dstCap` destination units, and returns the length the whole
// output needs in destination units including the terminating NUL, or 0 when the text
// cannot be converted. The output carries a NUL only when it fits with room to spare; a
// destination that is too small holds the first part of the output. `dst` may be null only
// with a capacity of 0 (measuring).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

size_t utf8ToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap);
size_t unicodeToUtf8(const wchar_t* src, size_t srcLen, char* dst, size_t dstCap);
size_t utf8ToGbk(const char* src, size_t srcLen, char* dst, size_t dstCap);
size_t gbkToUtf8(const char* src, size_t srcLen, char* dst, size_t dstCap);
size_t gbkToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap);
size_t unicodeToGbk(const wchar_t* src, size_t srcLen, char* dst, size_t dstCap);
// The platform's narrow text is UTF-8.
size_t scharToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap);
// A copy: the bytes and a NUL are written only when srcLen < dstCap; returns srcLen + 1.
size_t scharToUtf8(const char* src, size_t srcLen, char* dst, size_t dstCap);

// The UTF-8 form of a NUL-terminated wide text; empty when a character is not a Unicode
// scalar value, so a bad path never reaches the file system half-converted.
inline std::string wideToUtf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        auto c = static_cast<uint32_t>(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::string();
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace sys
