// The plug-in host's JSON helpers over JsonCpp. Texts are parsed with the classic reader
// (comments allowed, any value as the document) after their nesting has been checked, so input
// nested deeper than kMaxJsonNesting is refused before the parser sees it. Nothing here throws.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

namespace Quorvex {

class CJsonHelper {
public:
    // Deepest nesting of arrays and objects the host accepts in any JSON it reads. Strategies and
    // task lists nest a handful of levels; the bound keeps every recursive walk of a document
    // (the parser's, the writers', the instruction conversion's) far from the end of a stack.
    static constexpr unsigned kMaxJsonNesting = 256;

    // No entry at `path`: false, `value` untouched. Otherwise `value` := null, then whether the
    // regular file there (read whole, at most 10 MiB) parses.
    static bool LoadJson(const char* path, Json::Value& value);
    // An empty text: false, `value` untouched. Otherwise `value` := null, then whether the text
    // parses.
    static bool LoadJson(const std::string& json, Json::Value& value);
    // Parses [begin, end) into `value` (null first); false for text that is not JSON or nests
    // too deep.
    static bool parse(const char* begin, const char* end, Json::Value& value);
    // Replaces the file at `path` with the indented text of `value` (JsonCpp's styled writer):
    // temporary file, sync, rename, so a reader or a crash sees the old file or the new one. The
    // file is the owner's alone (0600): what the host keeps holds server strategies. False for
    // a null or empty path or when the file could not be written (errno set).
    static bool WriteJson(const char* path, const Json::Value& value);

    // JsonCpp's styled (indented, ending in a line feed) and fast (compact, ending in a line
    // feed) texts; empty when writing fails.
    static std::string styledText(const Json::Value& value);
    static std::string compactText(const Json::Value& value);
};

}  // namespace Quorvex
