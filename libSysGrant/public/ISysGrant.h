// The permission prompt relay as other deliverables and requesting programs use it: the
// outer package "SysGrant" (libSysGrant) hands out the process-wide request client
// ("SysGrant.ISysGrantUIClient"), with which a process asks for a permission prompt on the
// console user's screen, and the process-wide request server ("SysGrant.ISysGrantUIServer"),
// which the display plug-in runs beside the user interface. The slot order below is the
// contract between the relay and its callers.
#pragma once

#include <cstdint>

#include "AldrixGuid.h"
#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"

namespace SysGrant {

using Aldrix::ErrorCode;

inline constexpr char PACKAGE_NAME_SYSGRANT[] = "SysGrant";
// The local RPC server the requests travel to.
inline constexpr char kSysGrantServerName[] = "com.pipe.ISysGrantServer";

// A request record whose size field is not the record's size.
inline constexpr ErrorCode ERR_SYSGRANT_RECORD_SIZE = 0xE00110D8;

// Permission types.
enum : int32_t {
    kSysGrantFullDiskAccess = 1,
    kSysGrantNetworkFilter = 3,
};
// Actions.
enum : int32_t {
    kSysGrantClose = 0,
    kSysGrantShow = 1,
};

// One request, built and owned by the caller and only borrowed for the call. The layout is
// shared in memory between separately built programs.
struct _SysGrantUIRequest {
    uint32_t size;            // must be sizeof(_SysGrantUIRequest), 40
    int32_t type;             // permission: 1 Full Disk Access, 3 network filter
    Aldrix::AldrixGuid guid;  // names the prompt
    int32_t action;           // 1 show, 0 close
    const char* name;         // UTF-8 name of the item to allow, NUL-terminated
};
static_assert(sizeof(_SysGrantUIRequest) == 40, "the request record is 40 bytes");

// Created as "SysGrant.ISysGrantUIClient"; one process-wide object.
class ISysGrantUIClient : public Aldrix::IAldrixUnknown {
public:
    // Asks for the prompt `request` names to be shown or taken away. The newest request per
    // GUID waits until the server takes it; while the server is away the client tries to
    // reach it every 5 s for as long as the process lives, and shows are sent again after
    // every reconnection. A repeated request, or a close for a GUID not shown, is ignored.
    // 0 (also for ignored requests); 0xE0010004 null user or request; 0xE00110D8 a size other
    // than 40.
    virtual ErrorCode requestSysGrantUI(Aldrix::IAldrixUser* user, _SysGrantUIRequest* request) = 0;

protected:
    ~ISysGrantUIClient() = default;
};
ALDRIX_INTERFACE_IDS(ISysGrantUIClient, "ISysGrantUIClient", "", "SysGrant.ISysGrantUIClient")

// Created as "SysGrant.ISysGrantUIServer"; one process-wide object. Its bundle operations
// hold nothing and answer 0xE0010001.
class ISysGrantUIServer : public Aldrix::IIntDataBundle {
public:
    // Opens the server "com.pipe.ISysGrantServer" in this process: one permission dialog
    // per request GUID, closed when the request is withdrawn or the session that asked for it
    // ends. 0, or the RPC manager's error (0xE0011020 when this process serves it already).
    virtual ErrorCode init(Aldrix::IAldrixUser* user) = 0;

protected:
    ~ISysGrantUIServer() = default;
};
ALDRIX_INTERFACE_IDS(ISysGrantUIServer, "ISysGrantUIServer", "", "SysGrant.ISysGrantUIServer")

}  // namespace SysGrant
