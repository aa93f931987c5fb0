#include "CStrConvImpl.h"

#include "AldrixPackageImpl.h"

namespace Aldrix {
namespace strconv {

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

template <class Ch>
size_t textLength(const Ch* s) {
    size_t n = 0;
    if (s != nullptr) {
        while (s[n] != Ch(0)) {
            ++n;
        }
    }
    return n;
}

template <class Ch>
int hexValue(Ch c) {
    if (c >= Ch('0') && c <= Ch('9')) {
        return static_cast<int>(c - Ch('0'));
    }
    if (c >= Ch('a') && c <= Ch('f')) {
        return static_cast<int>(c - Ch('a')) + 10;
    }
    if (c >= Ch('A') && c <= Ch('F')) {
        return static_cast<int>(c - Ch('A')) + 10;
    }
    return -1;
}

template <class Ch>
ErrorCode toHexText(const unsigned char* data, size_t size, bool upperCase, Ch* text,
                    size_t* length, const Ch* separator) {
    if (data == nullptr || size == 0 || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    const size_t sepLen = textLength(separator);
    const size_t needed = sepLen * (size - 1) + 2 * size + 1;
    if (text == nullptr || *length < needed) {
        *length = needed;
        return ERR_BUFFER_TOO_SMALL;
    }
    const char* digits = upperCase ? kUpperDigits : kLowerDigits;
    Ch* out = text;
    for (size_t i = 0; i < size; ++i) {
        *out++ = static_cast<Ch>(digits[data[i] >> 4]);
        *out++ = static_cast<Ch>(digits[data[i] & 0x0F]);
        if (i + 1 < size) {
            for (size_t k = 0; k < sepLen; ++k) {
                *out++ = separator[k];
            }
        }
    }
    *out = Ch(0);
    *length = needed;
    return ALDRIX_OK;
}

template <class Ch>
ErrorCode fromHexText(const Ch* text, unsigned char* data, size_t* length, const Ch* separator) {
    if (text == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    const size_t n = textLength(text);
    // Callers size their buffers by this figure, so it is reported even though fewer bytes
    // may be written.
    const size_t reported = n / 2 + 1;
    if (data == nullptr || *length <= n / 2) {
        *length = reported;
        return ERR_BUFFER_TOO_SMALL;
    }
    // Only the separator's first character is recognised; a NUL one never matches.
    const Ch sep = separator != nullptr ? separator[0] : Ch(0);
    auto isSep = [sep](Ch c) { return sep != Ch(0) && c == sep; };

    // Every byte but the last consumes a digit and a separator or two digits, so at most
    // (n + 1) / 2 bytes are written, which the capacity check above covers.
    size_t written = 0;
    size_t i = 0;
    while (i < n) {
        if (isSep(text[i])) {
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        if (high < 0) {
            return ERR_CONVERT;
        }
        if (i + 1 == n || isSep(text[i + 1])) {
            data[written++] = static_cast<unsigned char>(high);
            ++i;
            continue;
        }
        int low = hexValue(text[i + 1]);
        if (low < 0) {
            return ERR_CONVERT;
        }
        data[written++] = static_cast<unsigned char>((high << 4) | low);
        i += 2;
    }
    *length = reported;
    return ALDRIX_OK;
}

}  // namespace

ErrorCode CStrConvImpl::binaryDataArrayToStringA(const unsigned char* data, size_t size,
                                                 bool upperCase, char* text, size_t* length,
                                                 const char* separator) {
    return toHexText(data, size, upperCase, text, length, separator);
}

ErrorCode CStrConvImpl::binaryDataArrayToStringW(const unsigned char* data, size_t size,
                                                 bool upperCase, wchar_t* text, size_t* length,
                                                 const wchar_t* separator) {
    return toHexText(data, size, upperCase, text, length, separator);
}

ErrorCode CStrConvImpl::binaryStringAToDataArray(const char* text, unsigned char* data,
                                                 size_t* length, const char* separator) {
    return fromHexText(text, data, length, separator);
}

ErrorCode CStrConvImpl::binaryStringWToDataArray(const wchar_t* text, unsigned char* data,
                                                 size_t* length, const wchar_t* separator) {
    return fromHexText(text, data, length, separator);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_STRCONV, "IStrConv", 1, CStrConvImpl);

}  // namespace strconv
}  // namespace Aldrix
