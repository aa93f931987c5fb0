// One-to-many notices between the agent's processes: clients ("rpc.IBroadcastManager")
// register receivers for broadcast types with the hub ("rpc.IBroadcastMessageCenter"),
// the named server "BROADCAST_" + name, which forwards every broadcast of a type to every
// connection registered for it, the sender's own included.
#pragma once

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"

namespace Aldrix {
namespace rpc {

// Valid values are 0 to 5: 1 the agent's programs stop, 2 the master started or stopped
// its plug-ins, 3 workers end (text: plug-in names, empty: all), 4 send a heartbeat now,
// 5 the agent's status changed (text: the status).
enum BroadcastType : int32_t {
    MSG_WORKER_PROCESS_EXIT = 3,
};
inline constexpr uint32_t kBroadcastTypeMax = 5;

enum : ErrorCode {
    ERR_NOT_CONNECTED = 0xE0011021,  // no connection to the hub and no automatic reconnection
    ERR_NOT_INITIALISED = 0xE0010017,
};

// Implemented by users: called with every broadcast of a type it is registered for.
class IBroadcastReceiver : public IAldrixUnknown {
public:
    // On the connection's reader thread; `text` is valid during the call only. It must not
    // register or unregister receivers of the same client.
    virtual ErrorCode onMessage(BroadcastType type, const char* text) = 0;

protected:
    ~IBroadcastReceiver() = default;
};
ALDRIX_INTERFACE_IDS(IBroadcastReceiver, "IBroadcastReceiver", "", "rpc.IBroadcastReceiver")

// A client of the hub; each creation is a new client with its own connection. The bundle
// operations hold nothing and answer 0xE0010000.
class IBroadcastManager : public IDataBundleBase, public IAldrixUnknown {
public:
    // Connects to "BROADCAST_" + name (null: the product name). With `autoReconnect` the
    // process's reconnect thread restores a lost connection and announces the receivers'
    // types again. 0; 0xE0010004 null user; 0xE0010002 no RPC manager; without
    // `autoReconnect` the connect's failure.
    virtual ErrorCode init(IAldrixUser* user, bool autoReconnect, const char* name) = 0;
    // Drops the connection (receivers stay recorded). 0; 0xE0010004 null user.
    virtual ErrorCode uninit(IAldrixUser* user) = 0;
    // Records `receiver` for `count` types and announces the types not yet announced on this
    // connection. 0; 0xE0010004 bad arguments; 0xE0010017 not initialised; 0xE0011021 no
    // connection without automatic reconnection; 0xE0010000 no command; 0xE0010016 no reply.
    virtual ErrorCode registerReceiver(IAldrixUser* user, BroadcastType* types, unsigned long count,
                                       IBroadcastReceiver* receiver) = 0;
    // Forgets `receiver`; the hub drops every registration of this connection. Codes as
    // registerReceiver (no connection: 0xE0011021).
    virtual ErrorCode unregisterReceiver(IAldrixUser* user, IBroadcastReceiver* receiver) = 0;
    // Sends one broadcast of `type` (0 to 5) with `text` (null or empty: no text).
    // 0; 0xE0010004 null user or type out of range; 0xE0010017; 0xE0011021; 0xE0010000;
    // 0xE0010016 no reply from the hub in time.
    virtual ErrorCode sendBroadcast(IAldrixUser* user, BroadcastType type, const char* text) = 0;

protected:
    ~IBroadcastManager() = default;
};
ALDRIX_INTERFACE_IDS(IBroadcastManager, "IBroadcastManager", "", "rpc.IBroadcastManager")

// The hub. Once started it serves until the process ends.
class IBroadcastMessageCenter : public IAldrixUnknown {
public:
    // Opens the server "BROADCAST_" + name (null: the product name). 0, also when started
    // already; 0xE0010004 null user; 0xE0010002 no RPC manager or JSON reader; the code of
    // CreateRpcServer (0xE0011020 name in use).
    virtual ErrorCode start(IAldrixUser* user, const char* name) = 0;
    // Always 0xE0010001: a started hub runs until the process ends.
    virtual ErrorCode stop(IAldrixUser* user) = 0;

protected:
    ~IBroadcastMessageCenter() = default;
};
ALDRIX_INTERFACE_IDS(IBroadcastMessageCenter, "IBroadcastMessageCenter", "",
                     "rpc.IBroadcastMessageCenter")

}  // namespace rpc
}  // namespace Aldrix
