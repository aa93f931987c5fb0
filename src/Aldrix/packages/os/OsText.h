// Text results of the "os" and "path" objects: UTF-8 text copied or converted into a caller's
// buffer, and wide arguments read as UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "AldrixDefs.h"
#include "packages/encoding/CConverterImpl.h"
#include "system/charconv.h"

namespace Aldrix {
namespace os {
namespace detail {

// `text` into `buffer` of *size bytes: *size becomes the length + 1; 0xE0010005 (nothing
// copied) when the buffer is missing or short. `size` must not be null.
inline ErrorCode utf8TextOut(const std::string& text, char* buffer, size_t* size) {
    const size_t capacity = buffer != nullptr ? *size : 0;
    const size_t needed = sys::scharToUtf8(text.data(), text.size(), buffer, capacity);
    *size = needed;
    return needed > capacity ? ERR_BUFFER_TOO_SMALL : ALDRIX_OK;
}

// `text` as wide text into `buffer` of *size wide characters: *size becomes the length + 1;
// 0xE0010005 (nothing copied) when the buffer is missing or short; 0xE0010007 when the text
// is not valid UTF-8.
inline ErrorCode wideTextOut(const std::string& text, wchar_t* buffer, size_t* size) {
    const size_t needed = sys::scharToUnicode(text.data(), text.size(), nullptr, 0);
    if (needed == 0) {
        return ERR_CONVERT;
    }
    const size_t capacity = buffer != nullptr ? *size : 0;
    *size = needed;
    if (needed > capacity) {
        return ERR_BUFFER_TOO_SMALL;
    }
    sys::scharToUnicode(text.data(), text.size(), buffer, capacity);
    return ALDRIX_OK;
}

// A wide argument as UTF-8 through the framework's converter; the empty text when it is null
// or does not convert.
inline std::string utf8Of(const wchar_t* text) {
    encoding::CConverterImpl* conv = encoding::CConverterImpl::instance();
    if (text == nullptr || conv == nullptr) {
        return std::string();
    }
    return conv->wideStringToUtf8_inl(text);
}

}  // namespace detail
}  // namespace os
}  // namespace Aldrix
