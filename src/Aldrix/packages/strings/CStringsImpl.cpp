#include "CStringsImpl.h"

#include <cstdlib>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "AldrixPackageImpl.h"

namespace Aldrix {
namespace strings {

namespace {

int64_t leadingNumber(const std::string& piece) {
    return std::strtoll(piece.c_str(), nullptr, 10);
}

int64_t leadingNumber(const std::wstring& piece) {
    return std::wcstoll(piece.c_str(), nullptr, 10);
}

// Pieces beyond 32 bits and their differences keep their sign instead of wrapping.
int32_t clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

template <class Char, class Split>
int32_t comparePartitioned(const Char* a, const Char* b, const Char* sepA, const Char* sepB,
                           Split split) {
    if (a == nullptr && b == nullptr) {
        return 0;
    }
    if (b == nullptr) {
        return 1;
    }
    if (a == nullptr) {
        return -1;
    }
    std::vector<std::basic_string<Char>> piecesA, piecesB;
    if (split(a, piecesA, sepA) != ALDRIX_OK) {
        piecesA.clear();
    }
    if (split(b, piecesB, sepB) != ALDRIX_OK) {
        piecesB.clear();
    }
    for (size_t i = 0; i < piecesA.size() && i < piecesB.size(); ++i) {
        const int64_t x = clamp32(leadingNumber(piecesA[i]));
        const int64_t y = clamp32(leadingNumber(piecesB[i]));
        if (x != y) {
            return clamp32(x - y);
        }
    }
    return clamp32(static_cast<int64_t>(piecesA.size()) - static_cast<int64_t>(piecesB.size()));
}

template <class Char>
ErrorCode trim(const Char* text, Char* buffer, size_t* size, Char ch, bool left, bool right) {
    if (text == nullptr || ch == Char(0) || size == nullptr || text[0] == Char(0)) {
        return ERR_INVALID_ARG;
    }
    size_t begin = 0;
    size_t end = std::char_traits<Char>::length(text);
    if (left) {
        while (begin < end && text[begin] == ch) {
            ++begin;
        }
    }
    if (right) {
        while (end > begin && text[end - 1] == ch) {
            --end;
        }
    }
    const size_t length = end - begin;
    if (buffer == nullptr || *size < length + 1) {
        *size = length + 1;
        return ERR_BUFFER_TOO_SMALL;
    }
    std::char_traits<Char>::move(buffer, text + begin, length);
    buffer[length] = Char(0);
    return ALDRIX_OK;
}

}  // namespace

int32_t CStringsImpl::comparePartitionedStringA(const char* a, const char* b, const char* sepA,
                                                const char* sepB) {
    int32_t order = 0;
    guarded([&]() -> ErrorCode {
        order = comparePartitioned(a, b, sepA, sepB, [](const char* t, auto& c, const char* s) {
            return splitStringAToSeqContainer(t, c, s);
        });
        return ALDRIX_OK;
    });
    return order;
}

int32_t CStringsImpl::comparePartitionedStringW(const wchar_t* a, const wchar_t* b,
                                                const wchar_t* sepA, const wchar_t* sepB) {
    int32_t order = 0;
    guarded([&]() -> ErrorCode {
        order =
            comparePartitioned(a, b, sepA, sepB, [](const wchar_t* t, auto& c, const wchar_t* s) {
                return splitStringWToSeqContainer(t, c, s);
            });
        return ALDRIX_OK;
    });
    return order;
}

ErrorCode CStringsImpl::trimA(const char* text, char* buffer, size_t* size, char ch, bool left,
                              bool right) {
    return trim(text, buffer, size, ch, left, right);
}

ErrorCode CStringsImpl::trimW(const wchar_t* text, wchar_t* buffer, size_t* size, wchar_t ch,
                              bool left, bool right) {
    return trim(text, buffer, size, ch, left, right);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_STRINGS, "IStrings", 1, CStringsImpl);

}  // namespace strings
}  // namespace Aldrix
