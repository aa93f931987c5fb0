// Out-holders of the system utility layer: optional, caller-owned result slots.
#pragma once

#include <cstring>
#include <string>

#include "AldrixDefs.h"

// Text result: caller-owned buffer, capacity in / length + 1 out, error.
struct LowStrOutput {
    char* buffer = nullptr;
    uint64_t size = 0;
    ErrorCode error = 0;
};

// Number result.
struct LowNumOutput {
    int64_t value = 0;
    ErrorCode error = 0;
};

// Byte result: caller-owned buffer, capacity in / byte count out, error.
struct LowBinaryOutput {
    unsigned char* buffer = nullptr;
    uint64_t size = 0;
    ErrorCode error = 0;
};

namespace sys {

// The text buffer protocol: a text of n bytes is copied with its NUL only when n is below
// the capacity, else the error becomes 0xE0010005; the size becomes n + 1 in both cases.
// A null holder is skipped.
inline void setStrOutput(LowStrOutput* out, const char* text, size_t n) {
    if (out == nullptr) {
        return;
    }
    if (out->buffer != nullptr && n < out->size) {
        std::memcpy(out->buffer, text, n);
        out->buffer[n] = '\0';
    } else {
        out->error = Aldrix::ERR_BUFFER_TOO_SMALL;
    }
    out->size = n + 1;
}
inline void setStrOutput(LowStrOutput* out, const std::string& text) {
    setStrOutput(out, text.data(), text.size());
}
inline void setStrError(LowStrOutput* out, ErrorCode err) {
    if (out != nullptr) {
        out->error = err;
    }
}
inline void setNumOutput(LowNumOutput* out, int64_t value) {
    if (out != nullptr) {
        out->value = value;
    }
}
inline void setNumError(LowNumOutput* out, ErrorCode err) {
    if (out != nullptr) {
        out->error = err;
    }
}

}  // namespace sys
