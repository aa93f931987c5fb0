// JSON text for the framework's documents: the compact and the indented layouts, and the
// classic parse with a nesting cap. Used by the JSON objects and by every stored format that
// is JSON text (settings sections, serialized bundles).
//
// The layouts are JsonCpp's FastWriter and StyledWriter layouts, numbers included, but text
// is written as stored: quote and backslash escaped, \b \f \n \r \t, other bytes below 0x20
// as \u00XX with upper-case digits, and every other byte (UTF-8 included) unchanged. JsonCpp
// 1.9.5's own writers escape non-ASCII as \uXXXX and drop invalid UTF-8, which neither the
// stored files nor their readers expect.
#pragma once

#include <json/json.h>

#include <string>

#include "AldrixDefs.h"

namespace sys {
namespace json {

// The three switches of the compact writer; all off gives the default layout.
struct CompactTextOptions {
    bool yamlCompatible = false;  // ": " after a member name
    bool dropNull = false;        // null written as nothing
    bool omitEndingLineFeed = false;
};

// Deepest container nesting the parser accepts. JsonCpp's classic reader throws past about
// this depth; input beyond it is refused before the parser sees it.
inline constexpr unsigned kMaxJsonNesting = 1000;

// Whether the first value of text[0, n) nests containers no deeper than `limit`. Strings and
// comments are skipped as the classic reader skips them; text after the first value is not
// looked at, as the reader ignores it. Lets a caller refuse input before a parser that throws
// (or recurses without bound) sees it.
bool nestingWithin(const char* text, size_t n, unsigned limit);

// Appends `value` in the compact layout. May throw std::bad_alloc.
void appendCompactText(const Json::Value& value, const CompactTextOptions& options,
                       std::string& out);
// The length of `value`'s compact text, for sizing a buffer before it is written.
size_t compactTextLength(const Json::Value& value, const CompactTextOptions& options);
// Writes `value`'s compact text into `out` (no NUL), never past out + capacity, and its length
// to `written`. False when it did not fit (the bytes up to out + capacity are then written).
bool writeCompactText(const Json::Value& value, const CompactTextOptions& options, char* out,
                      size_t capacity, size_t* written);
// Appends `value` in the indented layout (three spaces per level, final line feed). May throw
// std::bad_alloc.
void appendStyledText(const Json::Value& value, std::string& out);
// Appends `length` bytes at `text` as a quoted JSON string.
void appendQuotedText(const char* text, size_t length, std::string& out);

// Parses [begin, end) with JsonCpp's classic reader: comments allowed and dropped, any value
// as the document, text after the first complete value ignored. 0xE0010009 for text that is
// not JSON or nests deeper than kMaxJsonNesting; `root` is then unspecified. A document that
// is the JSON null parses (callers decide whether null is acceptable).
Aldrix::ErrorCode parseJsonText(const char* begin, const char* end, Json::Value& root);

// JsonCpp's own classic reader and writers, for texts whose exact JsonCpp layout (its \uXXXX
// escaping of non-ASCII text included) server bodies and stored files are made of. They throw
// what JsonCpp throws; the reader has no nesting cap (see nestingWithin).
bool jsoncppParse(const char* begin, const char* end, Json::Value& value, bool collectComments);
bool jsoncppParse(const std::string& text, Json::Value& value, bool collectComments);
std::string jsoncppFastText(const Json::Value& value);
std::string jsoncppStyledText(const Json::Value& value);

}  // namespace json
}  // namespace sys
