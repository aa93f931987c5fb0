#include "CSimpleRpcClient.h"

#include <chrono>
#include <cstring>

#include "AldrixClientLog.h"

namespace zqhelper {

using Aldrix::ErrorCode;

CSimpleRpcClient::CSimpleRpcClient(Aldrix::IAldrixUser* user, std::shared_ptr<HelperClock> clock)
    : m_clock(std::move(clock)) {
    void* p = nullptr;
    if (user != nullptr && user->createAldrixInterface("rpc.ISafeRpcManager", &p) == 0 &&
        p != nullptr) {
        m_rpcManager = static_cast<Aldrix::rpc::ISafeRpcManager*>(p);
    }
}

CSimpleRpcClient::~CSimpleRpcClient() {
    DisconnectToServer();
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_closed.wait_for(hold, std::chrono::seconds(5), [this] { return m_open == 0; });
    }
    if (m_rpcManager != nullptr) {
        m_rpcManager->release();
    }
}

bool CSimpleRpcClient::ConnectToServer(const char* name, unsigned seconds) {
    if (m_rpcManager == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lastRefused = false;
    }
    if (m_rpcManager->ConnectToRpcServer(name, this, seconds) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_lastRefused && m_session != nullptr;
}

bool CSimpleRpcClient::DisconnectToServer() {
    if (m_rpcManager == nullptr) {
        return false;
    }
    Aldrix::rpc::ISafeRpcSessionHandler* session = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        session = m_session;
        m_session = nullptr;
        if (session != nullptr) {
            ++m_dropped;
        }
    }
    if (session == nullptr) {
        return false;
    }
    session->AsyncClose();
    session->release();
    return true;
}

Aldrix::rpc::ISafeRpcSessionHandler* CSimpleRpcClient::takeSessionRef() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session != nullptr) {
        m_session->addRef();
    }
    return m_session;
}

bool CSimpleRpcClient::SendRpcData(unsigned id, const char* text, unsigned seconds) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    Aldrix::rpc::ISafeRpcSessionHandler* session = takeSessionRef();
    if (session == nullptr) {
        return false;
    }
    m_replied.store(false);
    m_pendingId.store(id);
    session->AsyncWrite(id, text, std::strlen(text) + 1);
    session->release();
    for (unsigned i = 0; i < seconds && !m_replied.load(); ++i) {
        m_clock->sleepMs(1000);
    }
    m_pendingId.store(0);
    return m_replied.load();
}

bool CSimpleRpcClient::IsSendSucceed() const {
    return m_replied.load();
}

void CSimpleRpcClient::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    if (session == nullptr) {
        return;
    }
    // Whoever else serves the name (a local user who took the socket name first) never gets
    // the daemon's stop request.
    const bool fromRoot = Aldrix::rpc::sessionPeerUid(session) == 0;
    Aldrix::rpc::ISafeRpcSessionHandler* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_open;
        if (!fromRoot) {
            ++m_dropped;
            m_lastRefused = true;
        } else {
            session->addRef();
            previous = m_session;
            m_session = session;
            if (previous != nullptr) {
                ++m_dropped;
            }
        }
    }
    if (!fromRoot) {
        ZQ_LOG_ERROR << "拒绝非root进程提供的rpc服务，连接已关闭";
        session->AsyncClose();
        return;
    }
    if (previous != nullptr) {
        previous->AsyncClose();
        previous->release();
    }
}

void CSimpleRpcClient::OnReceiveData(unsigned type, const void* /*data*/,
                                     unsigned long /*length*/) {
    const uint32_t pending = m_pendingId.load();
    if (pending != 0 && type == pending) {
        m_replied.store(true);
    }
}

void CSimpleRpcClient::OnClose(ErrorCode /*error*/) {
    Aldrix::rpc::ISafeRpcSessionHandler* session = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_dropped > 0) {
            --m_dropped;
        } else {
            session = m_session;
            m_session = nullptr;
        }
        if (m_open > 0) {
            --m_open;
        }
        m_closed.notify_all();
    }
    if (session != nullptr) {
        session->release();
    }
}

}  // namespace zqhelper
