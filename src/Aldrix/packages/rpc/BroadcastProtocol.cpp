/*
 * Builds and reads the JSON texts that clients and hub exchange. The short commands are put
 * together by hand from quoted members, while a broadcast with a detail text goes through the JSON
 * objects, which also do the parsing. Numbers travel as JSON strings in both directions, so the
 * readers turn them back with atoi. The functions share no state, and each releases the JSON root
 * it obtained before it returns.
 */
#include "BroadcastProtocol.h"

#include <cstdlib>
#include <cstring>

#include "ISafeJson.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IBase64Encoding.h"

#include "packages/strings/IStrings.h"

namespace Aldrix {
namespace rpc {
namespace broadcast {

namespace {

using encoding::json::ISafeJsonValue;

// A JSON string literal; the texts written here are uuids and numbers, but a uuid echoed
// back in a reply comes from the peer.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are not negative and do not
    // fall under the control character test below; they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string member(const char* key, const std::string& value) {
    return quoted(key) + ":" + quoted(value);
}

// Swaps a new string value into member `key` of `root`; a value that cannot be made leaves
// the member null.
void setString(ISafeJsonValue* root, const char* key, const std::string& value) {
    ISafeJsonValue* fresh = nullptr;
    if (builtinSingleton<encoding::json::ISafeJsonValueFactory>(
            encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory)
                ->createStringValue(value.c_str(), &fresh) != 0 ||
        fresh == nullptr) {
        return;
    }
    ISafeJsonValue* slot = root->getValueByName(key, nullptr);
    if (slot != nullptr) {
        // The swap leaves the slot's former value in fresh, so the release below frees the old
        // value and not the new one.
        slot->swap(*fresh);
    }
    fresh->release();
}

bool stringMember(ISafeJsonValue* root, const char* key, std::string* out) {
    // The lookup that does not insert keeps the parsed document unchanged when the member is
    // absent.
    ISafeJsonValue* v = root->getValueByNameNoInsert(key, nullptr);
    // A bare number does not count: "cmd":3 is treated as missing, "cmd":"3" is accepted. On
    // false, *out keeps its old value.
    if (v == nullptr || v->isNull() || !v->isString()) {
        return false;
    }
    *out = v->asString();
    return true;
}

}  // namespace

// For uuid "u1" and types 3 and 7 the text is {"uuid":"u1","cmd":"1","broadcastTypes":"3,7"}. With
// no types the member is still written, as an empty string, so the hub finds it present and
// registers nothing.
std::string registerCommand(const std::string& uuid, const std::vector<int32_t>& types) {
    std::string list;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i != 0) {
            list += ',';
        }
        list += std::to_string(types[i]);
    }
    return "{" + member("uuid", uuid) + "," + member("cmd", "1") + "," +
           member("broadcastTypes", list) + "}";
}

std::string unregisterCommand(const std::string& uuid) {
    return "{" + member("uuid", uuid) + "," + member("cmd", "2") + "}";
}

std::string broadcastCommand(const std::string& uuid, int32_t type) {
    return "{" + member("uuid", uuid) + "," + member("cmd", "3") + "," +
           member("broadcastType", std::to_string(type)) + "}";
}

std::string reply(const std::string& uuid, int32_t code) {
    return "{" + member("uuid", uuid) + "," + member("code", std::to_string(code)) + "}";
}

// An empty result means failure, so a caller has to test for it before sending.
std::string broadcastCommandWithDetail(const std::string& uuid, int32_t type,
                                       const std::string& text) {
    ISafeJsonValue* root = nullptr;
    if (builtinSingleton<encoding::json::ISafeJsonValueFactory>(
            encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory)
                ->createNullValue(&root) != 0 ||
        root == nullptr) {
        return std::string();
    }
    // The NUL is encoded along with the text, so the decoded bytes carry their own end and
    // decodeDetail can cut there. The text "AB" gives the three bytes 41 42 00 and the detail
    // "QUIA".
    std::string payload = withNul(text);
    std::string detail =
        builtinSingleton<encoding::IBase64Encoding>(
            encoding::ALDRIXInterface_package_IBase64Encoding)
            ->base64Encode_inl(reinterpret_cast<const unsigned char*>(payload.data()),
                               payload.size(), encoding::BASE64_FLAG_NONE, nullptr);
    setString(root, "uuid", uuid);
    setString(root, "cmd", "3");
    setString(root, "broadcastType", std::to_string(type));
    setString(root, "detail", detail);
    std::string out;
    std::vector<char> buffer(64 * 1024);
    size_t length = buffer.size();
    ErrorCode rc = root->toStyledString(buffer.data(), &length);
    // length goes in as the room available and comes back as the room needed, so a single retry at
    // that size is enough for texts above 64 KB.
    if (rc == ERR_BUFFER_TOO_SMALL) {
        buffer.resize(length);
        rc = root->toStyledString(buffer.data(), &length);
    }
    if (rc == 0 && length > 0) {
        // The returned length counts the terminating NUL, which withNul adds again for sending:
        // 101 means 100 characters of text.
        out.assign(buffer.data(), length - 1);
    }
    root->release();
    return out;
}

Command parse(const void* data, size_t length) {
    Command c;
    const char* bytes = static_cast<const char*>(data);
    // Copied because the JSON reader needs a terminated string, which the peer's payload may not
    // be. Null data gives an empty text.
    std::string text(bytes, bytes == nullptr ? 0 : strnlen(bytes, length));
    IAldrixUser* user = AldrixKernel::instance()->superUser();
    ISafeJsonValue* root = nullptr;
    // Each of these failures returns a Command with all flags false, which the hub treats as
    // malformed.
    if (text.empty() || user == nullptr ||
        builtinSingleton<encoding::json::ISafeJsonReader>(
            encoding::json::ALDRIXInterface_package_ISafeJsonReader)
                ->loadFromJsonString(user, text.c_str(), &root) != 0 ||
        root == nullptr) {
        return c;
    }
    // The text "null" is valid JSON but holds no members, so it counts as not parsed; the root
    // must still be released.
    if (!root->isNull()) {
        c.parsed = true;
        c.hasUuid = stringMember(root, "uuid", &c.uuid);
        c.hasCmd = stringMember(root, "cmd", &c.cmd);
        c.hasTypes = stringMember(root, "broadcastTypes", &c.types);
        c.hasType = stringMember(root, "broadcastType", &c.type);
        c.hasDetail = stringMember(root, "detail", &c.detail);
    }
    root->release();
    return c;
}

std::string decodeDetail(const std::string& detail) {
    if (detail.empty()) {
        return std::string();
    }
    std::string decoded =
        builtinSingleton<encoding::IBase64Encoding>(
            encoding::ALDRIXInterface_package_IBase64Encoding)
            ->base64Decode_inl(reinterpret_cast<const unsigned char*>(detail.c_str()),
                               detail.size() + 1, nullptr);
    // Building from c_str() cuts at the first NUL, which drops the one the sender encoded and
    // whatever follows it.
    return std::string(decoded.c_str());
}

// No range check happens here; the hub makes it afterwards. "3,,12a,x" gives 3, 12 and 0.
std::vector<int32_t> splitTypes(const std::string& value) {
    std::vector<std::string> pieces;
    strings::IStrings::splitStringAToSeqContainer(value.c_str(), pieces, ",");
    std::vector<int32_t> out;
    for (const std::string& piece : pieces) {
        out.push_back(std::atoi(piece.c_str()));
    }
    return out;
}

}  // namespace broadcast
}  // namespace rpc
}  // namespace Aldrix
