#include "rpc/CSimpleRpcClient.h"

#include <chrono>
#include <cstring>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {
constexpr ErrorCode kRpcNoSession = 0xE0011021;
}  // namespace

CSimpleRpcClient::CSimpleRpcClient() {
    Aldrix::IAldrixUser* user = CQuorvexImpl::instance()->getAldrixUser();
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

ErrorCode CSimpleRpcClient::ConnectToServer(const char* name, unsigned int timeout) {
    if (m_rpcManager == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_session != nullptr) {
            return 0;
        }
    }
    const ErrorCode rc = m_rpcManager->ConnectToRpcServer(name, this, timeout);
    if (rc != 0) {
        ZQ_LOG_ERROR << "连接rpc server[" << (name != nullptr ? name : "") << "]失败，errCode["
                     << std::hex << rc << "]";
    }
    return rc;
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
    if (session != nullptr) {
        session->AsyncClose();
        session->release();
    }
    return true;
}

ErrorCode CSimpleRpcClient::SendRpcData(unsigned int type, const char* text, unsigned int waitMs) {
    if (text == nullptr || text[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session == nullptr) {
        return kRpcNoSession;
    }
    m_answered.store(false);
    m_expectedType.store(type);
    if (!m_session->AsyncWrite(type, text, std::strlen(text) + 1)) {
        m_expectedType.store(kNoExchange);
        return Aldrix::ERR_GENERAL;
    }
    for (unsigned int i = 0; i < waitMs && !m_answered.load(); ++i) {
        m_clock->sleepMs(1);
    }
    m_expectedType.store(kNoExchange);
    return m_answered.load() ? ErrorCode(0) : ErrorCode(Aldrix::ERR_TIMEOUT);
}

void CSimpleRpcClient::setClock(std::shared_ptr<IHostClock> clock) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_clock = clock != nullptr ? std::move(clock) : productHostClock();
}

bool CSimpleRpcClient::IsSendSucceed() {
    return m_answered.load();
}

void CSimpleRpcClient::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    if (session == nullptr) {
        return;
    }
    session->addRef();
    Aldrix::rpc::ISafeRpcSessionHandler* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_open;
        previous = m_session;
        m_session = session;
        if (previous != nullptr) {
            ++m_dropped;
        }
    }
    // Two connects raced: the newer session is kept.
    if (previous != nullptr) {
        previous->AsyncClose();
        previous->release();
    }
}

void CSimpleRpcClient::OnReceiveData(unsigned int type, const void* /*data*/,
                                     unsigned long /*length*/) {
    if (type == m_expectedType.load()) {
        m_answered.store(true);
    }
}

void CSimpleRpcClient::OnClose(ErrorCode error) {
    ZQ_LOG_TRACE << "连接断开, 错误码: " << error;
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

}  // namespace Quorvex
