// zqHelper's JSON helpers over JsonCpp values (server replies and request bodies). None of
// them throws.
#pragma once

#include <string>

#include <json/json.h>

namespace zqhelper {

class CJsonHelper {
public:
    // Parses `json` into `out` (reset to null first; comments allowed): the parser's verdict;
    // false for an empty text or a document nested past the parser's limit.
    static bool LoadJson(const std::string& json, Json::Value& out);
    // The member's value when `root` is an object holding a whole number in the 32-bit
    // signed range under `key` (an integral floating-point value counts); else `fallback`.
    static int GetJsonValueINT(const char* key, const Json::Value& root, int fallback);
    // Copies the member `key` of the object `root` into `out`: whether it is an array.
    static bool GetJsonValueArray(const char* key, const Json::Value& root, Json::Value& out);
    // `value` as compact JSON text and one line feed (object keys in ascending order) into
    // `out`; true.
    static bool WriteJson(const Json::Value& value, std::string& out);
    // Copies the member `key` of the object `value` into `member` when it has one: whether
    // `member` is then not null.
    static bool GetJsonObject(const Json::Value& value, const char* key, Json::Value& member);
    // The member's text when `value` is an object holding a string under `key`; else
    // `fallback`.
    static std::string GetJsonValueString(const char* key, const Json::Value& value,
                                          std::string fallback);
};

}  // namespace zqhelper
