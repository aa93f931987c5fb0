#include "misc/CJsonHelper.h"

#include <sys/stat.h>

#include <cstring>

#include "system/safefile.h"

namespace Quorvex {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index past the comment starting at text[i] ('/'), or i when none starts there.
size_t skipComment(const char* text, size_t i, size_t n) {
    if (i + 1 >= n) {
        return i;
    }
    if (text[i + 1] == '/') {
        while (i < n && text[i] != '\n') {
            ++i;
        }
        return i;
    }
    if (text[i + 1] == '*') {
        i += 2;
        while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) {
            ++i;
        }
        return i + 1 < n ? i + 2 : n;
    }
    return i;
}

// Index of the quote that ends the string whose text starts at text[i], or n when none does.
// Strategies are mostly long texts: the quotes are found with memchr, and a quote counts when
// an even number of backslashes stands before it.
size_t stringEnd(const char* text, size_t i, size_t n) {
    while (i < n) {
        const void* quote = std::memchr(text + i, '"', n - i);
        if (quote == nullptr) {
            return n;
        }
        const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - text);
        size_t backslashes = 0;
        while (at - backslashes > i && text[at - backslashes - 1] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return at;
        }
        i = at + 1;
    }
    return n;
}

// JsonCpp 1.9 marks its classic reader and its writers deprecated; their exact layouts and
// comment handling are what stored strategies and plug-ins expect.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
bool parseChecked(const char* begin, const char* end, Json::Value& value) {
    Json::Reader reader;
    return reader.parse(begin, end, value, false);
}
std::string styled(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}
std::string fast(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

bool CJsonHelper::nestingWithin(const char* text, size_t n, unsigned limit) {
    unsigned depth = 0;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (isJsonSpace(c)) {
            ++i;
            continue;
        }
        if (c == '/') {
            const size_t next = skipComment(text, i, n);
            if (next != i) {
                i = next;
                continue;
            }
        }
        if (c == '"') {
            i = stringEnd(text, i + 1, n) + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
            ++i;
        } else if (c == ']' || c == '}') {
            if (depth <= 1) {
                return true;
            }
            --depth;
            ++i;
        } else {
            ++i;
        }
        if (depth == 0) {
            return true;  // a scalar document
        }
    }
    return true;
}

bool CJsonHelper::parse(const char* begin, const char* end, Json::Value& value) {
    try {
        value = Json::Value();
        if (begin == nullptr || end < begin ||
            !nestingWithin(begin, static_cast<size_t>(end - begin), kMaxJsonNesting)) {
            return false;
        }
        return parseChecked(begin, end, value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::LoadJson(const char* path, Json::Value& value) {
    try {
        struct stat st {};
        if (path == nullptr || ::stat(path, &st) != 0) {
            return false;
        }
        value = Json::Value();
        std::string text;
        if (sys::readRegularFile(path, sys::kMaxOutsideFileSize, &text) != sys::ReadStatus::Ok) {
            return false;
        }
        return parse(text.data(), text.data() + text.size(), value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::LoadJson(const std::string& json, Json::Value& value) {
    if (json.empty()) {
        return false;
    }
    return parse(json.data(), json.data() + json.size(), value);
}

bool CJsonHelper::WriteJson(const char* path, const Json::Value& value) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    try {
        const std::string text = styled(value);
        return sys::replaceFile(path, text.data(), text.size(), 0600);
    } catch (...) {
        return false;
    }
}

std::string CJsonHelper::styledText(const Json::Value& value) {
    try {
        return styled(value);
    } catch (...) {
        return std::string();
    }
}

std::string CJsonHelper::compactText(const Json::Value& value) {
    try {
        return fast(value);
    } catch (...) {
        return std::string();
    }
}

}  // namespace Quorvex
