// The broadcast commands on the hub's connections: JSON texts whose values are all JSON
// strings, sent with their terminating NUL as the payload of one RPC frame whose message type
// tells the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AldrixDefs.h"

namespace Aldrix {
namespace rpc {
namespace broadcast {

// RPC message types of the commands.
enum : uint32_t {
    kReply = 0,       // hub to client: reply; client to hub: acknowledgement of a broadcast
    kRegister = 1,    // client to hub
    kUnregister = 2,  // client to hub
    kBroadcast = 3,   // client to hub, and forwarded by the hub
};

// Compact forms (members in this order, no white space).
std::string registerCommand(const std::string& uuid, const std::vector<int32_t>& types);
std::string unregisterCommand(const std::string& uuid);
std::string broadcastCommand(const std::string& uuid, int32_t type);
std::string reply(const std::string& uuid, int32_t code);
// The styled form with "detail": Base64 (76-column lines) of the text and its NUL. Empty
// when the JSON objects cannot make it.
std::string broadcastCommandWithDetail(const std::string& uuid, int32_t type,
                                       const std::string& text);

// One parsed command. A member counts only when it is present, not null and a JSON string.
struct Command {
    bool parsed = false;  // a JSON root that is not null
    bool hasUuid = false;
    bool hasCmd = false;
    bool hasTypes = false;   // "broadcastTypes"
    bool hasType = false;    // "broadcastType"
    bool hasDetail = false;  // "detail"
    std::string uuid;
    std::string cmd;
    std::string types;
    std::string type;
    std::string detail;
};

// Parses a received payload: the text up to its first NUL (or all `length` bytes).
Command parse(const void* data, size_t length);

// The text a broadcast's "detail" carries: decoded, up to its first NUL; empty when it does
// not decode.
std::string decodeDetail(const std::string& detail);

// The types of a "broadcastTypes" value: its pieces between ",", empty pieces skipped, each
// by its decimal value (a piece that is not a number counts as 0).
std::vector<int32_t> splitTypes(const std::string& value);

// The payload of a text: its bytes and one NUL.
inline std::string withNul(const std::string& text) {
    return text + '\0';
}

}  // namespace broadcast
}  // namespace rpc
}  // namespace Aldrix
