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

// The code pairs in use; each thread keeps one open descriptor per pair, since opening one
// costs more than converting a short text.
enum Pair { kUtf8ToWide, kWideToUtf8, kUtf8ToGbk, kGbkToUtf8, kGbkToWide, kWideToGbk, kPairs };

struct PairCodes {
    const char* to;
    const char* from;
};
constexpr PairCodes kPairCodes[kPairs] = {
    {kWide, kUtf8}, {kUtf8, kWide}, {kGbk, kUtf8}, {kUtf8, kGbk}, {kWide, kGbk}, {kGbk, kWide},
};

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

class ThreadHandles {
public:
    ThreadHandles() {
        for (iconv_t& cd : m_cd) {
            cd = kNoHandle;
        }
    }
    ~ThreadHandles() {
        for (iconv_t cd : m_cd) {
            if (cd != kNoHandle) {
                iconv_close(cd);
            }
        }
    }
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;

    // The pair's descriptor, in its initial shift state (every use that does not end with
    // all input converted resets it); kNoHandle when it cannot be opened.
    iconv_t get(Pair pair) {
        iconv_t& cd = m_cd[pair];
        if (cd == kNoHandle) {
            cd = iconv_open(kPairCodes[pair].to, kPairCodes[pair].from);
        }
        return cd;
    }

private:
    iconv_t m_cd[kPairs];
};

iconv_t handleFor(Pair pair) {
    thread_local ThreadHandles handles;
    return handles.get(pair);
}

// `unit` is the size of one destination unit in bytes.
size_t convert(Pair pair, const void* src, size_t srcBytes, void* dst, size_t dstCap, size_t unit) {
    const iconv_t cd = handleFor(pair);
    if (cd == kNoHandle) {
        return 0;
    }
    struct ResetUnlessDone {
        iconv_t cd;
        const size_t& inLeft;
        ~ResetUnlessDone() {
            if (inLeft != 0) {
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
    };
    char* in = const_cast<char*>(static_cast<const char*>(src));
    size_t inLeft = srcBytes;
    const ResetUnlessDone reset{cd, inLeft};
    size_t written = 0;
    if (dst != nullptr && dstCap > 0) {
        char* out = static_cast<char*>(dst);
        size_t outLeft = dstCap * unit;
        size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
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
        size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        counted += (sizeof(scratch) - outLeft) / unit;
        if (rc != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG && outLeft < sizeof(scratch)) {
            continue;
        }
        // Text that cannot be converted fails the measuring too, so a size-only query
        // answers as the conversion itself would.
        return 0;
    }
    return written + counted + 1;
}

}  // namespace

size_t utf8ToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap) {
    return convert(kUtf8ToWide, src, srcLen, dst, dstCap, sizeof(wchar_t));
}

size_t unicodeToUtf8(const wchar_t* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kWideToUtf8, src, srcLen * sizeof(wchar_t), dst, dstCap, 1);
}

size_t utf8ToGbk(const char* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kUtf8ToGbk, src, srcLen, dst, dstCap, 1);
}

size_t gbkToUtf8(const char* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kGbkToUtf8, src, srcLen, dst, dstCap, 1);
}

size_t gbkToUnicode(const char* src, size_t srcLen, wchar_t* dst, size_t dstCap) {
    return convert(kGbkToWide, src, srcLen, dst, dstCap, sizeof(wchar_t));
}

size_t unicodeToGbk(const wchar_t* src, size_t srcLen, char* dst, size_t dstCap) {
    return convert(kWideToGbk, src, srcLen * sizeof(wchar_t), dst, dstCap, 1);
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
