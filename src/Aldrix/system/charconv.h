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

}  // namespace sys
