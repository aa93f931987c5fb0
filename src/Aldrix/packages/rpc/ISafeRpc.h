// Local messaging between the agent's processes: named servers and client connections over
// Unix-domain sockets, carrying typed messages ("rpc.ISafeRpcManager").
//
// A message is one frame: a 56-byte header (u32 0, u32 1, u32 type, u32 payload length,
// 40 zero bytes, host byte order) and 1 to 2,097,096 payload bytes.
#pragma once

#include <unistd.h>

#include <cstdint>

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "PeerLogThrottle.h"

namespace Aldrix {
namespace rpc {

using ::Aldrix::PACKAGE_NAME_RPC;

enum : ErrorCode {
    ERR_RPC_SERVER_EXISTS = 0xE0011020,  // this process already serves the name
};

// One connection. Sessions are owned by the RPC manager from their making until their close
// callback has returned; callbacks receive borrowed pointers. An owner that writes later
// holds a reference of its own (addRef) or stops using the pointer when its close callback
// runs.
class ISafeRpcSessionHandler : public IAldrixUnknown {
public:
    // Queues one message of `messageType` (copied) and returns at once; the frames of one
    // session leave in the order they were queued. False for null data, a zero length, a
    // payload over 2,097,096 bytes, a session that is closing, or a peer found gone (the
    // session then ends).
    virtual bool AsyncWrite(unsigned messageType, const void* data, unsigned long length) = 0;
    // Ends the session from any thread; the close callback follows on the session's reader
    // thread, never inside this call. Later calls change nothing.
    virtual void AsyncClose() = 0;

protected:
    ~ISafeRpcSessionHandler() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRpcSessionHandler, "ISafeRpcSessionHandler", "",
                     "rpc.ISafeRpcSessionHandler")

// Who is at the other end of a session, as the kernel told when the connection was made.
// Every session answers queryInterface("rpc.ISafeRpcSessionPeer") with one reference for the
// caller; servers whose peer policy admits several users check the sender of a command here.
class ISafeRpcSessionPeer : public IAldrixUnknown {
public:
    // The peer process's user id; -1 when unknown.
    virtual int64_t GetPeerUid() = 0;
    // The peer process's id; -1 when unknown.
    virtual int64_t GetPeerPid() = 0;

protected:
    ~ISafeRpcSessionPeer() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRpcSessionPeer, "ISafeRpcSessionPeer", "", "rpc.ISafeRpcSessionPeer")

// The user at the other end of `session`; -1 when the session cannot tell.
inline int64_t sessionPeerUid(ISafeRpcSessionHandler* session) {
    void* p = nullptr;
    if (session == nullptr ||
        session->queryInterface(ALDRIXInterface_package_ISafeRpcSessionPeer, &p) != 0 ||
        p == nullptr) {
        return -1;
    }
    auto* peer = static_cast<ISafeRpcSessionPeer*>(p);
    const int64_t uid = peer->GetPeerUid();
    peer->release();
    return uid;
}

// Root and this process's own user: peers whose sessions are neither capped nor throttled,
// and the only ones the hubs take commands from that reach other processes.
inline bool isPrivilegedPeer(int64_t uid) {
    return uid == 0 || uid == static_cast<int64_t>(::geteuid());
}

// Whether a server writes a line about what a peer of `uid` did: always for a privileged
// peer; for another user, whose programs may connect and send as fast as they like, when
// `throttle` admits it (*skipped, optional: the lines left out before this one).
inline bool writesAboutPeer(int64_t uid, PeerLogThrottle& throttle, uint64_t* skipped = nullptr) {
    if (skipped != nullptr) {
        *skipped = 0;
    }
    return isPrivilegedPeer(uid) || throttle.admit(uid, skipped);
}

// What a named server tells its owner. One callback object serves every session of the
// server, on many threads at once; it must live as long as the process.
class ISafeRpcServerCallback {
public:
    // A client has connected (on a thread accepting for the server). No message of the
    // session is delivered before this returns; messages written here leave first.
    virtual void OnAccept(ISafeRpcSessionHandler* session) = 0;
    // One message arrived (on a reader of the session, in order, never two at once for one
    // session; an idle session keeps no reader, so messages that come apart in time may come
    // on different threads). `data` is valid during the call only.
    virtual void OnReceiveData(ISafeRpcSessionHandler* session, unsigned messageType,
                               const void* data, unsigned long length) = 0;
    // The session has ended (exactly once per session, after its last message); `error` is 0.
    virtual void OnCloseSession(ISafeRpcSessionHandler* session, ErrorCode error) = 0;

protected:
    ~ISafeRpcServerCallback() = default;
};

// What a client connection tells its owner. The object must live until OnClose returned.
class ISafeRpcClientCallback {
public:
    // The connection is made (on the thread of ConnectToRpcServer, before it returns); the
    // session is the only way to send to the server.
    virtual void OnConnect(ISafeRpcSessionHandler* session) = 0;
    // One message arrived from the server (on a reader of the session, in order, never two
    // at once; not always the same thread).
    virtual void OnReceiveData(unsigned messageType, const void* data, unsigned long length) = 0;
    // The connection has ended (exactly once); `error` is 0.
    virtual void OnClose(ErrorCode error) = 0;

protected:
    ~ISafeRpcClientCallback() = default;
};

// The one manager of the process ("rpc.ISafeRpcManager", a singleton).
class ISafeRpcManager : public IAldrixUnknown {
public:
    // Opens the named server in this process; its socket lies under the executable's
    // "data/rpc/" (or the private fallback directory for long names). Only peers the
    // server's peer policy allows are accepted (by default root and this process's user);
    // any other user holds at most the policy's number of sessions at once (16 unless set),
    // and its refused connections are logged once a minute. Idle sessions and the listening
    // socket keep no thread of their own. Errors: 0xE0010004 null or empty name, null
    // callback (nothing opened); 0xE0011020 the name is already served by this process;
    // 0xE0010000 the socket could not be set up or watched.
    virtual ErrorCode CreateRpcServer(const char* name, ISafeRpcServerCallback* callback) = 0;
    // Connects to the named server: 0 after the callback's OnConnect got the new session.
    // `timeoutSeconds` 0 makes one attempt; N retries every 100 ms for N seconds. The
    // server's process must run as a user the name's peer policy allows.
    // Errors (no callback is called): 0xE0010004 null or empty name, null callback;
    // 0xE0010016 time-out; 0xE001002D the socket path is too long; 0xE0010013 a server of a
    // user the policy refuses, or an unsafe fallback directory; the connect's errno;
    // 0xE0010000 the session could not be made.
    virtual ErrorCode ConnectToRpcServer(const char* name, ISafeRpcClientCallback* callback,
                                         unsigned timeoutSeconds) = 0;

protected:
    ~ISafeRpcManager() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRpcManager, "ISafeRpcManager", "", "rpc.ISafeRpcManager")

}  // namespace rpc
}  // namespace Aldrix
