#include "CJsonHelper.h"

#include <climits>
#include <cmath>

#include "system/jsontext.h"

namespace zqhelper {

namespace {

// JsonCpp's classic reader and compact writer: their comment handling and exact output (sorted
// keys, one line feed) are what the server's bodies are made of.
bool parseText(const std::string& text, Json::Value& value) {
    return sys::json::jsoncppParse(text, value, true);
}

std::string fastWrite(const Json::Value& value) {
    return sys::json::jsoncppFastText(value);
}

bool isObject(const Json::Value& value) {
    return !value.isNull() && value.isObject();
}

}  // namespace

bool CJsonHelper::LoadJson(const std::string& json, Json::Value& out) {
    try {
        if (json.empty()) {
            return false;
        }
        out = Json::Value();
        // A server's reply nested past the cap never reaches the parser.
        if (!sys::json::nestingWithin(json.data(), json.size(), sys::json::kMaxJsonNesting)) {
            return false;
        }
        return parseText(json, out);
    } catch (...) {
        return false;
    }
}

int CJsonHelper::GetJsonValueINT(const char* key, const Json::Value& root, int fallback) {
    try {
        if (key == nullptr || !isObject(root) || !root.isMember(key)) {
            return fallback;
        }
        const Json::Value& member = root[key];
        if (member.isInt()) {
            return member.asInt();
        }
        if (member.isDouble()) {
            const double d = member.asDouble();
            if (std::floor(d) == d && d >= INT_MIN && d <= INT_MAX) {
                return static_cast<int>(d);
            }
        }
        return fallback;
    } catch (...) {
        return fallback;
    }
}

bool CJsonHelper::GetJsonValueArray(const char* key, const Json::Value& root, Json::Value& out) {
    try {
        if (key == nullptr || !isObject(root) || !root.isMember(key)) {
            return false;
        }
        out = root[key];
        return !out.isNull() && out.isArray();
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::WriteJson(const Json::Value& value, std::string& out) {
    try {
        out = fastWrite(value);
    } catch (...) {
        out.clear();
    }
    return true;
}

bool CJsonHelper::GetJsonObject(const Json::Value& value, const char* key, Json::Value& member) {
    try {
        if (key == nullptr || !isObject(value)) {
            return false;
        }
        if (value.isMember(key)) {
            member = value[key];
        }
        return !member.isNull();
    } catch (...) {
        return false;
    }
}

std::string CJsonHelper::GetJsonValueString(const char* key, const Json::Value& value,
                                            std::string fallback) {
    try {
        if (key == nullptr || !isObject(value) || !value.isMember(key)) {
            return fallback;
        }
        const Json::Value& member = value[key];
        return member.isString() ? member.asString() : fallback;
    } catch (...) {
        return fallback;
    }
}

}  // namespace zqhelper
