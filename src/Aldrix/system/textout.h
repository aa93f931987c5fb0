// Text results handed to a caller's buffer: UTF-8 text copied or converted into the buffer,
// and wide arguments read as UTF-8. Portable, header-only, over the layer's character-set
// conversion (system/charconv.h).
#pragma once

#include <cstddef>
#include <cwchar>
#include <string>

#include "AldrixDefs.h"
#include "system/charconv.h"

namespace sys {

// `text` into `buffer` of *size bytes: *size becomes the length + 1; 0xE0010005 (nothing
// copied) when the buffer is missing or short. `size` must not be null.
inline Aldrix::ErrorCode utf8TextOut(const std::string& text, char* buffer, size_t* size) {
    const size_t capacity = buffer != nullptr ? *size : 0;
    const size_t needed = scharToUtf8(text.data(), text.size(), buffer, capacity);
    *size = needed;
    return needed > capacity ? Aldrix::ERR_BUFFER_TOO_SMALL : Aldrix::ALDRIX_OK;
}

// `text` as wide text into `buffer` of *size wide characters: *size becomes the length + 1;
// 0xE0010005 (nothing copied) when the buffer is missing or short; 0xE0010007 when the text
// is not valid UTF-8.
inline Aldrix::ErrorCode wideTextOut(const std::string& text, wchar_t* buffer, size_t* size) {
    const size_t needed = scharToUnicode(text.data(), text.size(), nullptr, 0);
    if (needed == 0) {
        return Aldrix::ERR_CONVERT;
    }
    const size_t capacity = buffer != nullptr ? *size : 0;
    *size = needed;
    if (needed > capacity) {
        return Aldrix::ERR_BUFFER_TOO_SMALL;
    }
    scharToUnicode(text.data(), text.size(), buffer, capacity);
    return Aldrix::ALDRIX_OK;
}

// A wide argument as UTF-8; the empty text when it is null, empty or does not convert.
inline std::string utf8Of(const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') {
        return std::string();
    }
    const size_t length = std::wcslen(text);
    const size_t needed = unicodeToUtf8(text, length, nullptr, 0);
    if (needed == 0) {
        return std::string();
    }
    std::string out(needed, '\0');
    if (unicodeToUtf8(text, length, &out[0], needed) != needed) {
        return std::string();
    }
    out.resize(needed - 1);
    return out;
}

}  // namespace sys
