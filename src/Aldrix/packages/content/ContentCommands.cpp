#include "ContentCommands.h"

#include <cstring>

#include "system/jsontext.h"

namespace Aldrix {
namespace content {

std::string buildRegisterCommand(const std::string& uuid, unsigned cmd,
                                 const std::string& contentClass) {
    // Written through the JSON quoting, so that a class name cannot change the command; the
    // bytes of ordinary names are the same as plain insertion.
    std::string text = "{\"uuid\":";
    sys::json::appendQuotedText(uuid.data(), uuid.size(), text);
    text += ",\"cmd\":\"" + std::to_string(cmd) + "\",\"class\":";
    sys::json::appendQuotedText(contentClass.data(), contentClass.size(), text);
    text += "}";
    return text;
}

std::string buildReply(const std::string& uuid, ErrorCode code) {
    std::string text = "{\"uuid\":";
    sys::json::appendQuotedText(uuid.data(), uuid.size(), text);
    text += ",\"code\":\"" + std::to_string(static_cast<int32_t>(code)) + "\"}";
    return text;
}

std::string buildChangeCommand(const std::string& uuid, const std::string& contentClass,
                               const std::string& name, int32_t type,
                               const std::string& base64Value) {
    Json::Value entry(Json::objectValue);
    entry["type"] = type;
    entry["value"] = base64Value;
    Json::Value names(Json::objectValue);
    names[name] = entry;
    Json::Value root(Json::objectValue);
    root["class"] = contentClass;
    root["cmd"] = "3";
    root["name"] = names;
    root["uuid"] = uuid;
    std::string text;
    sys::json::appendStyledText(root, text);
    return text;
}

bool parseContentMessage(const void* data, unsigned long length, Json::Value& root) {
    if (data == nullptr || length == 0) {
        return false;
    }
    const char* begin = static_cast<const char*>(data);
    const void* nul = std::memchr(begin, '\0', length);
    const char* end = nul != nullptr ? static_cast<const char*>(nul) : begin + length;
    if (sys::json::parseJsonText(begin, end, root) != ALDRIX_OK) {
        return false;
    }
    return !root.isNull();
}

bool stringMember(const Json::Value& root, const char* key, std::string& out) {
    if (!root.isObject()) {
        return false;
    }
    const Json::Value* v = root.find(key, key + std::strlen(key));
    if (v == nullptr || !v->isString()) {
        return false;
    }
    out = v->asString();
    return true;
}

}  // namespace content
}  // namespace Aldrix
