/*
 * Accepts and opens the RPC connections and turns each into a running session. On the server side
 * a socket watcher calls wake, which accepts clients, checks them against the policy of the server
 * name and the session limit per user, and passes them to _startSession. On the client side
 * ConnectToRpcServer connects, checks who runs the server and builds the session itself. Both
 * paths tell the callback about the session first and end in startAndAdopt, which puts it on the
 * manager's list and starts it. The list holds a reference on each session until
 * removeActiveSessionItem is called.
 */
#include "CSafeRpcManagerImpl.h"

#include <chrono>
#include <thread>

#include "AldrixPackageImpl.h"
#include "packages/aldrix/AldrixKernel.h"
#include "system/fdio.h"

namespace Aldrix {
namespace rpc {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_RPC, "ISafeRpcManager", 1, CSafeRpcManagerImpl);

namespace {

// Clients and servers count separately, so within one process a client session and a server
// session can have the same number. Both counts start at 1.
std::atomic<int64_t> g_clientSessions{0};
std::atomic<int64_t> g_serverSessions{0};

// Pause after a failed accept, so a lasting failure (no descriptors left) does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(200);

}  // namespace

int64_t GlobalSessionID::nextClient() {
    return ++g_clientSessions;
}

int64_t GlobalSessionID::nextServer() {
    return ++g_serverSessions;
}

// The lambdas keep the bare callback pointer, and the close one also keeps this, so both the
// server object and the callback must outlive the sessions made here.
CSafeRpcServerImpl::CSafeRpcServerImpl(const std::string& name, ISafeRpcServerCallback* callback)
    : m_name(name), m_callback(callback), m_policy(peerPolicyFor(name)) {
    m_callbacks.receive = [callback](ISafeRpcSessionHandler* session, uint32_t type,
                                     const void* data, uint64_t length) {
        callback->OnReceiveData(session, type, data, static_cast<unsigned long>(length));
    };
    m_callbacks.close = [this, callback](ISafeRpcSessionHandler* session, ErrorCode error) {
        callback->OnCloseSession(session, error);
        auto* impl = static_cast<CSafeRpcSessionImpl*>(session);
        // Reads the mark _startSession set on the session, so a slot is given back just for
        // sessions that took one. This comes after OnCloseSession, so the user's slot stays taken
        // while the callback cleans up.
        if (impl->unprivilegedPeer()) {
            _releaseSlot(impl->peer().uid);
        }
    };
}

bool CSafeRpcServerImpl::_takeSlot(int64_t uid) {
    std::lock_guard<std::mutex> hold(m_slotLock);
    // Creates a zero entry for a user not seen before. With a limit of 0 the entry is erased
    // again, so refused users do not pile up in the map. With a limit of 2, the third session is
    // refused and the count stays at 2.
    size_t& live = m_slots[uid];
    if (live >= m_policy.maxSessionsPerUser) {
        if (live == 0) {
            m_slots.erase(uid);
        }
        return false;
    }
    ++live;
    return true;
}

void CSafeRpcServerImpl::_releaseSlot(int64_t uid) {
    std::lock_guard<std::mutex> hold(m_slotLock);
    auto it = m_slots.find(uid);
    if (it != m_slots.end() && --it->second == 0) {
        // Dropping the entry at zero keeps the map as small as the number of users with live
        // sessions.
        m_slots.erase(it);
    }
}

void CSafeRpcServerImpl::_refuse(const sys::systemobj::PeerCredentials& peer,
                                 const std::string& why) {
    uint64_t leftOut = 0;
    // Throttled by user, so one that keeps reconnecting cannot flood the log; the next line
    // written reports how many were left out.
    if (m_refusalLog.admit(peer.uid, &leftOut)) {
        ALDRIX_LOG_ERROR << "RPC Server[" << m_name << "]拒绝了连接请求：对端进程pid[" << peer.pid
                         << "] uid[" << peer.uid << "]" << why
                         << (leftOut != 0 ? "此前另有[" + std::to_string(leftOut) +
                                                "]次该用户的连接未逐条记录。"
                                          : std::string());
    }
}

ErrorCode CSafeRpcServerImpl::createServer() {
    if (m_name.empty() || m_callback == nullptr) {
        return ERR_INVALID_ARG;
    }
    // The policy of the server name also decides the mode of the socket, so a user may be kept out
    // there before _acceptOne looks at the uid.
    if (sys::systemobj::BlockedIPC::ServerInit(m_name.c_str(), m_policy.socketMode()) !=
        ALDRIX_OK) {
        return ERR_GENERAL;
    }
    m_listening = sys::systemobj::BlockedIPC::ServerHandle(m_name.c_str());
    // From here on wake may run on another thread, even before createServer returns, so the
    // members it uses must be set by now.
    if (!RpcSocketWatcher::instance().arm(this, m_listening, true)) {
        ALDRIX_LOG_ERROR << "RPC Server[" << m_name << "]无法启动ServerConnectWorker！";
        return ERR_GENERAL;
    }
    ALDRIX_LOG_DEBUG << "RPC Server[" << m_name << "]创建成功，ServerConnectWorker 开始运行";
    return ALDRIX_OK;
}

void CSafeRpcServerImpl::wake() {
    // Clients that keep coming are taken by this thread until none came for a while: a burst
    // of connections (or a user connecting and hanging up in a loop) then costs one thread
    // start, not one for each connection.
    for (;;) {
        // A refused client still counts as accepted; false means that the accept itself failed or
        // something threw. Just that case pauses for 200 ms and leaves the loop.
        if (!_acceptOne()) {
            // A lasting failure (no descriptors left) must not spin.
            std::this_thread::sleep_for(kAcceptRetryPause);
            break;
        }
        // Waits for the next client for a limited time; when none comes, the thread goes back to
        // the watcher.
        if (!sys::waitReadable(m_listening, kPrivilegedLinger)) {
            break;
        }
    }
    // Level-triggered: a client that came meanwhile wakes the server again at once.
    while (!RpcSocketWatcher::instance().arm(this, m_listening, false)) {
        ALDRIX_LOG_ERROR << "RPC Server[" << m_name << "]等待连接时发生异常，将稍后重试";
        std::this_thread::sleep_for(kAcceptRetryPause);
    }
}

bool CSafeRpcServerImpl::_acceptOne() {
    try {
        sys::systemobj::BlockedIPC connection;
        if (connection.serverCreate(m_name.c_str()) != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "RPC Server[" << m_name << "]等待连接时发生异常，将稍后重试";
            return false;
        }
        const sys::systemobj::PeerCredentials peer = connection.peer();
        // Checked before the slot is taken, so a user who is not allowed at all never shows up in
        // the counts.
        if (!m_policy.allows(peer.uid)) {
            _refuse(peer, "不在允许范围内！");
            return true;
        }
        // A privileged peer skips the count, so other users' sessions can never use up its access.
        // A slot taken here goes back in _startSession if no session can be made, otherwise in the
        // close callback.
        if (!isPrivilegedPeer(peer.uid) && !_takeSlot(peer.uid)) {
            _refuse(peer,
                    "的会话数已达上限[" + std::to_string(m_policy.maxSessionsPerUser) + "]！");
            return true;
        }
        _startSession(std::move(connection));
        return true;
    } catch (...) {
        ALDRIX_LOG_ERROR << "RPC Server[" << m_name << "]等待连接时发生异常，将稍后重试";
        return false;
    }
}

void CSafeRpcServerImpl::_startSession(sys::systemobj::BlockedIPC&& connection) {
    int64_t id = GlobalSessionID::nextServer();
    // Read now because the connection is moved into the session below.
    const sys::systemobj::PeerCredentials peer = connection.peer();
    const bool privileged = isPrivilegedPeer(peer.uid);
    // A user other than root may open sessions as fast as it likes: one session a minute of
    // each such user is logged, the others go quietly.
    uint64_t leftOut = 0;
    const bool logged = writesAboutPeer(peer.uid, m_sessionLog, &leftOut);
    if (logged) {
        ALDRIX_LOG_TRACE << "RPC Server[" << m_name << "]接收到客户请求，创建Session[" << id << "]"
                         << (leftOut != 0 ? "，此前另有[" + std::to_string(leftOut) + "]次uid[" +
                                                std::to_string(peer.uid) + "]的连接未逐条记录"
                                          : std::string());
    }
    CSafeRpcSessionImpl* session = nullptr;
    if (CSafeRpcSessionImpl::Create(true, id, std::move(connection), m_callbacks, &session) !=
        ALDRIX_OK) {
        // Without a session no close callback will ever run for this client, so the slot has to be
        // returned here.
        if (!privileged) {
            _releaseSlot(peer.uid);
        }
        return;
    }
    if (!privileged) {
        // Must be set before the session starts, since the close callback relies on it to return
        // the slot. The argument tells whether the opening went unlogged.
        session->setUnprivilegedPeer(!logged);
    }
    try {
        // Comes before the start, so the callback knows the session before its first data or its
        // close. If it throws, that is logged and the session still starts.
        m_callback->OnAccept(session->handler());
    } catch (...) {
        ALDRIX_LOG_ERROR << "RPC Server[" << m_name << "]处理新连接时发生异常";
    }
    CSafeRpcManagerImpl::instance()->startAndAdopt(session);
}

ErrorCode CSafeRpcManagerImpl::CreateRpcServer(const char* name, ISafeRpcServerCallback* callback) {
    if (name == nullptr || name[0] == '\0' || callback == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // Held from the check to the insertion, so two callers cannot both create a server of the
        // same name.
        std::lock_guard<std::mutex> hold(m_serverLock);
        if (m_servers.count(name) != 0) {
            ALDRIX_LOG_ERROR << "创建RPC Server[" << name << "]失败，服务已存在！";
            return ERR_RPC_SERVER_EXISTS;
        }
        std::unique_ptr<CSafeRpcServerImpl> server(new CSafeRpcServerImpl(name, callback));
        ErrorCode rc = server->createServer();
        if (rc != ALDRIX_OK) {
            return rc;
        }
        // Entered after it listens; a server that failed to start is destroyed and its name does
        // not count as taken.
        m_servers.emplace(name, std::move(server));
        return ALDRIX_OK;
    });
}

ErrorCode CSafeRpcManagerImpl::ConnectToRpcServer(const char* name,
                                                  ISafeRpcClientCallback* callback,
                                                  unsigned timeoutSeconds) {
    if (name == nullptr || name[0] == '\0' || callback == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        sys::systemobj::BlockedIPC connection;
        ErrorCode rc = connection.clientConnect(name, timeoutSeconds);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        const sys::systemobj::PeerCredentials peer = connection.peer();
        // The client checks the server too: the process at the other end must run as a user
        // allowed for this name. This comes before the session exists, so the callback never sees
        // a refused server.
        if (!serverPolicyFor(name).allows(peer.uid)) {
            ALDRIX_LOG_ERROR << "RPC Client 连接Server[" << name << "]被拒绝：服务进程pid["
                             << peer.pid << "] uid[" << peer.uid << "]不在允许范围内！";
            return ERR_NOT_PERMITTED;
        }
        int64_t id = GlobalSessionID::nextClient();
        ISafeRpcSessionCallback callbacks;
        // The lambdas hold the bare callback pointer, so the caller must keep the callback alive
        // until the session has ended.
        callbacks.receive = [callback](ISafeRpcSessionHandler*, uint32_t type, const void* data,
                                       uint64_t length) {
            callback->OnReceiveData(type, data, static_cast<unsigned long>(length));
        };
        callbacks.close = [callback](ISafeRpcSessionHandler*, ErrorCode error) {
            callback->OnClose(error);
        };
        ALDRIX_LOG_TRACE << "RPC Client 连接Server[" << name << "]成功，创建Session[" << id << "]";
        CSafeRpcSessionImpl* session = nullptr;
        if (CSafeRpcSessionImpl::Create(false, id, std::move(connection), callbacks, &session) !=
            ALDRIX_OK) {
            return ERR_GENERAL;
        }
        try {
            // Runs on the caller's thread, before the session starts, so the client has its
            // handler before the first OnReceiveData or OnClose. An exception here does not stop
            // the connection.
            callback->OnConnect(session->handler());
        } catch (...) {
            ALDRIX_LOG_ERROR << "RPC Client 连接Server[" << name << "]，处理连接时发生异常";
        }
        return startAndAdopt(session);
    });
}

ErrorCode CSafeRpcManagerImpl::startAndAdopt(CSafeRpcSessionImpl* session) {
    // Listed before the start, because a session may close right after it and must then be found
    // on the list to be removed.
    addActiveSessionItem(session->handler());
    ErrorCode rc = session->StartSession();
    // Gives up the reference the caller got from Create, whatever StartSession returned. The
    // caller must not touch the session afterwards.
    session->release();
    return rc;
}

void CSafeRpcManagerImpl::addActiveSessionItem(ISafeRpcSessionHandler* session) {
    if (session == nullptr) {
        return;
    }
    // The list's own reference, taken before the session becomes visible to other threads;
    // removeActiveSessionItem gives it back.
    session->addRef();
    std::lock_guard<std::mutex> hold(m_sessionLock);
    m_sessions.push_back(session);
}

void CSafeRpcManagerImpl::removeActiveSessionItem(ISafeRpcSessionHandler* session) {
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (*it == session) {
                it = m_sessions.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    // One release for each entry removed, matching the addRef made for it; an unknown session is
    // left alone. It is done outside the lock because the last release may destroy the session,
    // and that should not run with the list locked.
    for (size_t i = 0; i < removed; ++i) {
        session->release();
    }
}

size_t CSafeRpcManagerImpl::activeSessionCount() {
    // The number is a snapshot and may be out of date as soon as the lock is released.
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_sessions.size();
}

}  // namespace rpc
}  // namespace Aldrix
