#include "CConverterImpl.h"

#include <cstring>
#include <cwchar>

#include "system/charconv.h"

namespace Aldrix {
namespace encoding {

namespace {

size_t textLength(const char* s) {
    return std::strlen(s);
}
size_t textLength(const wchar_t* s) {
    return std::wcslen(s);
}

template <class In, class Out>
ErrorCode run(size_t (*fn)(const In*, size_t, Out*, size_t), const In* text, Out* buf,
              size_t* length) {
    if (text == nullptr || length == nullptr || text[0] == 0) {
        return ERR_INVALID_ARG;
    }
    size_t capacity = buf != nullptr ? *length : 0;
    size_t needed = fn(text, textLength(text), buf, capacity);
    if (needed == 0) {
        return ERR_CONVERT;
    }
    *length = needed;
    return capacity < needed ? ERR_BUFFER_TOO_SMALL : ALDRIX_OK;
}

}  // namespace

ErrorCode CConverterImpl::wideStringToUtf8(const wchar_t* text, char* buf, size_t* length) {
    return run(&sys::unicodeToUtf8, text, buf, length);
}

ErrorCode CConverterImpl::utf8ToWideString(const char* text, wchar_t* buf, size_t* length) {
    return run(&sys::utf8ToUnicode, text, buf, length);
}

ErrorCode CConverterImpl::gbkToUtf8String(const char* text, char* buf, size_t* length) {
    return run(&sys::gbkToUtf8, text, buf, length);
}

ErrorCode CConverterImpl::utf8ToGbkString(const char* text, char* buf, size_t* length) {
    return run(&sys::utf8ToGbk, text, buf, length);
}

ErrorCode CConverterImpl::gbkToWideString(const char* text, wchar_t* buf, size_t* length) {
    return run(&sys::gbkToUnicode, text, buf, length);
}

ErrorCode CConverterImpl::wideStringToGbk(const wchar_t* text, char* buf, size_t* length) {
    return run(&sys::unicodeToGbk, text, buf, length);
}

}  // namespace encoding
}  // namespace Aldrix
