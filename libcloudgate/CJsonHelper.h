// The gateway's JSON helpers over JsonCpp: documents loaded from files or texts, written in
// compact form (no blanks, members in byte order of their names, one line feed at the end).
// Every JsonCpp exception is caught and turned into the failure result.
#pragma once

#include <json/json.h>

#include <string>

namespace gateway {

class CJsonHelper {
public:
    // No entry at `path`: false, `value` untouched. Otherwise `value` := null, then the
    // parser's result (a file that cannot be opened parses as empty and fails).
    static bool LoadJson(const char* path, Json::Value& value);
    // An empty text: false, `value` untouched. Otherwise `value` := null, then the parser's
    // result.
    static bool LoadJson(const std::string& json, Json::Value& value);
    // Replaces the file at `path` with the compact text of `value`, creating the missing
    // directories on the way. A reader (or a crash midway) sees the old file or the new one,
    // never a part. False for a null path or when the file could not be written.
    static bool WriteJson(const char* path, const Json::Value& value);
    // `json` := the compact text of `value`; false (text untouched) when the writer throws.
    static bool WriteJson(const Json::Value& value, std::string& json);
    // Creates the missing directories on the way to `path`, then the file holding a null
    // document ("null" and a line feed). Whether the file was written.
    static bool _createEmptyStrorageFile(const char* path);

    // The compact text of `value` (empty when the writer throws).
    static std::string compactText(const Json::Value& value);
};

}  // namespace gateway
