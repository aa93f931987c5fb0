// The messages of the content hub. Every message is one RPC message whose type is the
// command number and whose payload is UTF-8 JSON text followed by one NUL.
#pragma once

#include <json/json.h>

#include <string>

#include "AldrixDefs.h"

namespace Aldrix {
namespace content {

enum ContentCommand : unsigned {
    ContentCommand_Reply = 0,
    ContentCommand_Register = 1,
    ContentCommand_Unregister = 2,
    ContentCommand_Change = 3,
};

// {"uuid":…,"cmd":"1"|"2","class":…} without whitespace.
std::string buildRegisterCommand(const std::string& uuid, unsigned cmd,
                                 const std::string& contentClass);
// {"uuid":…,"code":"<signed decimal>"} without whitespace.
std::string buildReply(const std::string& uuid, ErrorCode code);
// The change of one value in the indented layout, members in ascending order.
std::string buildChangeCommand(const std::string& uuid, const std::string& contentClass,
                               const std::string& name, int32_t type,
                               const std::string& base64Value);

// Parses the text of a payload (up to its first NUL); false for no JSON or JSON null.
bool parseContentMessage(const void* data, unsigned long length, Json::Value& root);
// A string member of an object, or false.
bool stringMember(const Json::Value& root, const char* key, std::string& out);

}  // namespace content
}  // namespace Aldrix
