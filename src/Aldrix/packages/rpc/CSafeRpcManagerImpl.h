// The process's RPC manager: named servers, client connections, and the list of live
// sessions.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "CSafeRpcSessionImpl.h"
#include "ISafeRpc.h"
#include "PeerLogThrottle.h"
#include "RpcPeerPolicy.h"
#include "RpcSocketWatcher.h"

namespace Aldrix {
namespace rpc {

// One named server: its listening socket is set up by createServer and handed to the
// process's socket watcher, which starts a thread to accept each client as it comes. The
// server lives until the process ends.
class CSafeRpcServerImpl final : public IWatchedSocket {
public:
    CSafeRpcServerImpl(const std::string& name, ISafeRpcServerCallback* callback);

    // Sets the socket up and has it watched. 0xE0010004 empty name or null callback;
    // 0xE0010000 the socket could not be set up or watched.
    ErrorCode createServer();

    void holdForWake() override {}
    void releaseAfterWake() override {}
    // Accepts the waiting client, then waits for the next one.
    void wake() override;
    int watchedHandle() const override { return m_listening; }

private:
    // Accepts, checks and starts one client; false when the accept itself failed.
    bool _acceptOne();
    // Makes, announces and starts the session of one accepted connection.
    void _startSession(sys::systemobj::BlockedIPC&& connection);
    // Logs a refused connection (at most one line a minute per user) and drops it.
    void _refuse(const sys::systemobj::PeerCredentials& peer, const std::string& why);
    // One more session of an unprivileged user, when its cap allows it.
    bool _takeSlot(int64_t uid);
    void _releaseSlot(int64_t uid);

    std::string m_name;
    int m_listening = -1;
    ISafeRpcSessionCallback m_callbacks;
    ISafeRpcServerCallback* m_callback;
    RpcPeerPolicy m_policy;
    // Lines about unprivileged users: their refusals, and the sessions they open.
    PeerLogThrottle m_refusalLog;
    PeerLogThrottle m_sessionLog;
    std::mutex m_slotLock;
    std::map<int64_t, size_t> m_slots;  // live sessions per unprivileged user
};

// Counters of session ids (first id 1); client and server sessions are numbered apart.
struct GlobalSessionID {
    static int64_t nextClient();
    static int64_t nextServer();
};

class CSafeRpcManagerImpl : public CObjectBaseImpl<CSafeRpcManagerImpl, ISafeRpcManager>,
                            public singleton_object {
public:
    ErrorCode CreateRpcServer(const char* name, ISafeRpcServerCallback* callback) override;
    ErrorCode ConnectToRpcServer(const char* name, ISafeRpcClientCallback* callback,
                                 unsigned timeoutSeconds) override;

    // Takes one reference on the session and keeps it in the active list.
    void addActiveSessionItem(ISafeRpcSessionHandler* session);
    // Drops every entry of the session, one reference each.
    void removeActiveSessionItem(ISafeRpcSessionHandler* session);
    size_t activeSessionCount();

    // Enters a made session in the active list and starts its reader; drops the maker's
    // reference. 0xE0010000 when the reader could not start (the session is stopped).
    ErrorCode startAndAdopt(CSafeRpcSessionImpl* session);

private:
    std::mutex m_sessionLock;
    std::list<ISafeRpcSessionHandler*> m_sessions;
    std::mutex m_serverLock;
    std::map<std::string, std::unique_ptr<CSafeRpcServerImpl>> m_servers;
};

}  // namespace rpc
}  // namespace Aldrix
