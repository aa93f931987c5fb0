#include "PatchCoreJson.h"

#include <exception>

namespace update {

namespace {

// Skips a comment starting at text[i] ('/' seen) and returns the index after it, or `i` when
// no comment starts there.
size_t skipComment(const std::string& text, size_t i) {
    if (i + 1 >= text.size()) {
        return i;
    }
    if (text[i + 1] == '/') {
        const size_t end = text.find('\n', i + 2);
        return end == std::string::npos ? text.size() : end + 1;
    }
    if (text[i + 1] == '*') {
        const size_t end = text.find("*/", i + 2);
        return end == std::string::npos ? text.size() : end + 2;
    }
    return i;
}

// Whether no container in `text` opens deeper than `limit`, counting outside strings and
// comments as the reader sees them.
bool nestingWithin(const std::string& text, unsigned limit) {
    unsigned depth = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            ++i;
        } else if (c == '/') {
            const size_t next = skipComment(text, i);
            i = next == i ? i + 1 : next;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
            ++i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) {
                --depth;
            }
            ++i;
        } else {
            ++i;
        }
    }
    return true;
}

}  // namespace

// JsonCpp 1.9 marks its classic reader and styled writer deprecated; their behaviour and
// layout are what the channel configuration and "local.file.json" are made of.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

Aldrix::ErrorCode parseDocument(const std::string& text, Json::Value& root) {
    root = Json::Value();
    if (!nestingWithin(text, kMaxDocumentNesting)) {
        return Aldrix::ERR_JSON_SHAPE;
    }
    try {
        Json::Reader reader;
        if (!reader.parse(text, root, false)) {
            root = Json::Value();
            return Aldrix::ERR_JSON_SHAPE;
        }
    } catch (const std::exception&) {
        root = Json::Value();
        return Aldrix::ERR_JSON_SHAPE;
    }
    return Aldrix::ALDRIX_OK;
}

std::string styledText(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace update
