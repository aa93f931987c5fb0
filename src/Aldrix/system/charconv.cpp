#include "charconv.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

namespace sys {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");

namespace {

constexpr char kUtf8[] = "UTF-8";
constexpr char kWide[] = "UTF-32LE";
constexpr char kGbk[] = "GBK";

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// `unit` is the size of one destination unit in bytes.
size_t convert(const char* to, const char* from, const void* src, size_t srcBytes, void* dst,
               size_t dstCap, size_t unit) {
    IconvHandle cd(to, from);
    if (!cd.ok()) {
        return 0;
    }
    char* in = const_cast<char*>(static_cast<const char*>(src));
    size_t inLeft = srcBytes;
    size_t written = 0;
    if (dst != nullptr && dstCap > 0) {
        char* out = static_cast<char*>(dst);
        size_t outLeft = dstCap * unit;
        size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        written = (dstCap * unit - outLeft) / unit;
        if (rc != static_cast<size_t>(-1) && inLeft == 0) {
            if (outLeft >= unit) {
                std::memset(out, 0, unit);
                return written + 1;
            }
            return dstCap + 1;
        }
        if (rc != static_cast<size_t>(-1) || errno != E2BIG) {
            return 0;
        }
    } else if (inLeft == 0) {
        return 1;
    }
    // The destination is full: measure the rest of the output in a scratch area. The units
    // actually written count, not the capacity, since a character that did not fit whole
    // leaves a gap at the end of the destination.
    size_t counted = 0;
    char scratch[4096];
    for (;;) {
        char* out = scratch;
        size_t outLeft = sizeof(scratch);
        size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        counted += (sizeof(scratch) - outLeft) / unit;
        // Invalid input past the destination also ends the count: the caller learns about
        // it when it converts again into a buffer of the reported size.
        if (rc == static_cast<size_t>(-1) && errno == E2BIG && outLeft < sizeof(scratch)) {
            continue;
        }
        break;
    }
    return written + counted + 1;
}

}  // namespace

size_t utf8ToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap) {
    return convert(kWide, kUtf8, src, srcLen, dst, dstCap, sizeof(wchar_t));
}

size_t unicodeToUtf8(const wchar_t* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kUtf8, kWide, src, srcLen * sizeof(wchar_t), dst, dstCap, 1);
}

size_t utf8ToGbk(const char* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kGbk, kUtf8, src, srcLen, dst, dstCap, 1);
}

size_t gbkToUtf8(const char* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kUtf8, kGbk, src, srcLen, dst, dstCap, 1);
}

size_t gbkToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap) {
    return convert(kWide, kGbk, src, srcLen, dst, dstCap, sizeof(wchar_t));
}

size_t unicodeToGbk(const wchar_t* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kGbk, kWide, src, srcLen * sizeof(wchar_t), dst, dstCap, 1);
}

size_t scharToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap) {
    return utf8ToUnicode(src, srcLen, dst, dstCap);
}

size_t scharToUtf8(const char* src, size_t srcLen, char* dst, size_t dstCap) {
    if (dst != nullptr && src != nullptr && srcLen < dstCap) {
        std::memcpy(dst, src, srcLen);
        dst[srcLen] = '\0';
    }
    return srcLen + 1;
}

}  // namespace sys
