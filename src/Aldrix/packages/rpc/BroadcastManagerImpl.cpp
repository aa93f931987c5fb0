#include "BroadcastManagerImpl.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "AldrixPackageImpl.h"
#include "BroadcastProtocol.h"
#include "CSafeRpcManagerImpl.h"
#include "ThreadGuard.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/time/ITime.h"
#include "system/timerqueue.h"
#include "system/uuidutil.h"

namespace Aldrix {
namespace rpc {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_RPC, "IBroadcastManager", 1, BroadcastManagerImpl);

namespace {

constexpr size_t kMaxAnnouncedTypes = 1024;
constexpr uint32_t kPollMs = 100;

void sleepMs(uint32_t ms) {
    IAldrixUser* user = AldrixKernel::instance()->superUser();
    if (user == nullptr || builtinSingleton<time::ITime>(time::ALDRIXInterface_package_ITime)
                                   ->sleepForMilliseconds(user, ms) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

std::string hexOf(const void* p) {
    std::ostringstream s;
    s << std::hex << reinterpret_cast<uintptr_t>(p);
    return s.str();
}

std::string typesText(const std::vector<int32_t>& types) {
    std::string out;
    for (int32_t t : types) {
        out += std::to_string(t) + ",";
    }
    return out;
}

}  // namespace

// The connection's callbacks. It keeps its client alive while a session exists, so a close
// that comes after the users' last release still finds it.
class BroadcastManagerImpl::RpcCallbackHandler final : public ISafeRpcClientCallback {
public:
    explicit RpcCallbackHandler(BroadcastManagerImpl* client) : m_client(client) {}
    void OnConnect(ISafeRpcSessionHandler* session) override {
        if (session != nullptr) {
            m_client->addRef();
            m_client->onConnect(session);
        }
    }
    void OnReceiveData(unsigned type, const void* data, unsigned long length) override {
        m_client->onReceive(type, data, length);
    }
    void OnClose(ErrorCode) override {
        m_client->onClose();
        m_client->release();  // may delete this handler with its client: touch nothing after
    }

private:
    BroadcastManagerImpl* m_client;
};

// One per process: a thread that connects the clients that lost their connection and
// announces their types again.
class BroadcastManagerImpl::ReconnectMgr {
public:
    static ReconnectMgr& get() {
        static ReconnectMgr* s = new ReconnectMgr();
        return *s;
    }

    void addReconnectInstance(BroadcastManagerImpl* client) {
        if (client == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_intervalMs.load() == 0) {
            int32_t configured = AldrixKernel::instance()->m_broadcastReconnectIntervalMs;
            m_intervalMs.store(configured > 0 ? static_cast<uint32_t>(configured) : 10000);
        }
        client->addRef();
        m_clients.push_back(client);
        sessionLost();
    }

    void removeReconnectInstance(BroadcastManagerImpl* client) {
        if (client == nullptr) {
            return;
        }
        std::vector<BroadcastManagerImpl*> removed;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                if (*it == client) {
                    removed.push_back(*it);
                    it = m_clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (BroadcastManagerImpl* c : removed) {
            c->release();
        }
    }

    // A client may be without its session: the next round looks at every client.
    void sessionLost() {
        bool first = false;
        const bool waiting =
            m_rounds.request(std::chrono::milliseconds(m_intervalMs.load()), first);
        if (first) {
            ALDRIX_LOG_DEBUG << "_reconnectWorkerThread开始运行！";
        }
        if (!waiting) {
            ALDRIX_LOG_ERROR << "_reconnectWorkerThread无法启动！";
        }
    }

private:
    // Nothing waits while every client has its session; a round follows a lost session by one
    // interval, and rounds repeat an interval apart while one stays without. Answers whether
    // one is still without.
    bool _reconnectRound() {
        bool missing = true;  // unless the round ends having looked at every client
        {
            std::lock_guard<std::mutex> hold(m_lock);
            runCatching(
                [this, &missing] {
                    bool without = false;
                    for (BroadcastManagerImpl* client : m_clients) {
                        if (client->hasSession()) {
                            continue;
                        }
                        if (client->_tryConnectMsgCenter() != ALDRIX_OK) {
                            return;
                        }
                        client->_registerReceiverOnReconnect();
                        without = without || !client->hasSession();
                    }
                    missing = without;
                },
                [](const char* what) {
                    ALDRIX_LOG_ERROR << "_reconnectWorkerThread发生异常[" << what << "]";
                });
        }
        return missing;
    }

    std::mutex m_lock;
    std::vector<BroadcastManagerImpl*> m_clients;
    // Set under m_lock by the first client; read by sessionLost, which a session's close
    // calls without it.
    std::atomic<uint32_t> m_intervalMs{0};
    // Its own lock: a session may close inside a round, which holds m_lock.
    sys::timers::RetryRounds m_rounds{[this] { return _reconnectRound(); }};
};

BroadcastManagerImpl::BroadcastManagerImpl()
    : m_timeoutMs(AldrixKernel::instance()->m_broadcastOperationTimeoutMs) {}

BroadcastManagerImpl::~BroadcastManagerImpl() {
    if (m_session != nullptr) {
        m_session->release();
    }
    for (auto& kv : m_receivers) {
        for (IBroadcastReceiver* r : kv.second) {
            r->release();
        }
    }
}

unsigned BroadcastManagerImpl::connectTimeoutSeconds(int32_t configuredMs) {
    return configuredMs < 1000 ? 3u : static_cast<unsigned>(configuredMs / 1000);
}

std::string BroadcastManagerImpl::logName() const {
    return "实例[0x" + hexOf(this) + "]";
}

ErrorCode BroadcastManagerImpl::_tryConnectMsgCenter() {
    unsigned seconds = connectTimeoutSeconds(AldrixKernel::instance()->m_rpcConnectTimeoutTimeMS);
    ErrorCode rc = CSafeRpcManagerImpl::instance()->ConnectToRpcServer(m_serverName.c_str(),
                                                                       m_handler.get(), seconds);
    if (rc != ALDRIX_OK) {
        ALDRIX_LOG_DEBUG << logName() << "连接RPC SERVER[" << m_serverName << "]失败！错误码[0x"
                         << std::hex << rc << "]！";
    }
    return rc;
}

bool BroadcastManagerImpl::hasSession() {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_session != nullptr;
}

void BroadcastManagerImpl::writeCommand(uint32_t type, const std::string& text) {
    std::string payload = broadcast::withNul(text);
    std::lock_guard<std::mutex> hold(m_sessionLock);
    if (m_session != nullptr) {
        m_session->AsyncWrite(type, payload.data(), payload.size());
    }
}

void BroadcastManagerImpl::_addToMsgReplyTable(const std::string& uuid) {
    std::lock_guard<std::mutex> hold(m_replyLock);
    m_replies.emplace(uuid, false);
}

bool BroadcastManagerImpl::_waitForMsgReply(const std::string& uuid) {
    int64_t left = m_timeoutMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_replyLock);
            auto it = m_replies.find(uuid);
            if (it != m_replies.end() && it->second) {
                m_replies.erase(it);
                return true;
            }
        }
        sleepMs(kPollMs);
        int64_t step = std::min<int64_t>(left, kPollMs);
        if (step >= left) {
            std::lock_guard<std::mutex> hold(m_replyLock);
            auto it = m_replies.find(uuid);
            // A reply that came during the last pause still counts.
            bool replied = it != m_replies.end() && it->second;
            if (it != m_replies.end()) {
                m_replies.erase(it);
            }
            return replied;
        }
        left -= step;
    }
}

void BroadcastManagerImpl::_onRpcMsgReply(const std::string& uuid) {
    std::lock_guard<std::mutex> hold(m_replyLock);
    auto it = m_replies.find(uuid);
    if (it != m_replies.end()) {
        it->second = true;
    }
}

ErrorCode BroadcastManagerImpl::init(IAldrixUser* user, bool autoReconnect, const char* name) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_initLock);
        if (m_initialised) {
            return ALDRIX_OK;
        }
        m_autoReconnect = autoReconnect;
        if (CSafeRpcManagerImpl::instance() == nullptr) {
            return ERR_NO_INTERFACE;
        }
        m_serverName =
            std::string("BROADCAST_") +
            (name != nullptr ? std::string(name) : AldrixKernel::instance()->getProductName());
        // One handler for the client's whole life: a session of an earlier init may still
        // report its close to it.
        if (!m_handler) {
            m_handler.reset(new RpcCallbackHandler(this));
        }
        ErrorCode rc = _tryConnectMsgCenter();
        if (autoReconnect) {
            m_initialised = true;
            ReconnectMgr::get().addReconnectInstance(this);
            return ALDRIX_OK;
        }
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "连接RPC SERVER[" << m_serverName << "]失败！错误码[0x" << std::hex
                             << rc << "]，BroadcastManager将无法初始化！";
        }
        m_initialised = rc == ALDRIX_OK;
        return rc;
    });
}

ErrorCode BroadcastManagerImpl::uninit(IAldrixUser* user) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    addRef();  // the reconnect manager's reference may be the last one
    {
        std::lock_guard<std::mutex> hold(m_initLock);
        if (m_initialised) {
            ReconnectMgr::get().removeReconnectInstance(this);
            ISafeRpcSessionHandler* session = nullptr;
            {
                std::lock_guard<std::mutex> sessionHold(m_sessionLock);
                session = m_session;
                m_session = nullptr;
            }
            if (session != nullptr) {
                session->AsyncClose();
                session->release();
            }
            m_initialised = false;
        }
    }
    release();
    return ALDRIX_OK;
}

ErrorCode BroadcastManagerImpl::registerReceiver(IAldrixUser* user, BroadcastType* types,
                                                 unsigned long count,
                                                 IBroadcastReceiver* receiver) {
    if (user == nullptr || types == nullptr || count == 0 || receiver == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        bool autoReconnect = false;
        {
            std::lock_guard<std::mutex> hold(m_initLock);
            if (!m_initialised) {
                return ERR_NOT_INITIALISED;
            }
            autoReconnect = m_autoReconnect;
        }
        bool connected = hasSession();
        if (!connected && !autoReconnect) {
            return ERR_NOT_CONNECTED;
        }
        // Each type is announced once per connection: a second receiver, or the same one
        // again, must not make the hub list this connection twice.
        std::vector<int32_t> fresh;
        {
            std::lock_guard<std::mutex> hold(m_receiverLock);
            for (unsigned long i = 0; i < count; ++i) {
                int32_t t = types[i];
                receiver->addRef();
                m_receivers[t].push_back(receiver);
                if (connected && m_announced.insert(t).second) {
                    fresh.push_back(t);
                }
            }
        }
        if (fresh.empty()) {
            return ALDRIX_OK;
        }
        std::string uuid = sys::genUUID();
        std::string command = broadcast::registerCommand(uuid, fresh);
        if (uuid.empty() || command.empty()) {
            return ERR_GENERAL;
        }
        _addToMsgReplyTable(uuid);
        writeCommand(broadcast::kRegister, command);
        return _waitForMsgReply(uuid) ? ALDRIX_OK : ERR_TIMEOUT;
    });
}

ErrorCode BroadcastManagerImpl::unregisterReceiver(IAldrixUser* user,
                                                   IBroadcastReceiver* receiver) {
    if (user == nullptr || receiver == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        {
            std::lock_guard<std::mutex> hold(m_initLock);
            if (!m_initialised) {
                return ERR_NOT_INITIALISED;
            }
        }
        if (!hasSession()) {
            return ERR_NOT_CONNECTED;
        }
        std::string uuid = sys::genUUID();
        std::string command = broadcast::unregisterCommand(uuid);
        if (uuid.empty() || command.empty()) {
            return ERR_GENERAL;
        }
        _addToMsgReplyTable(uuid);
        std::vector<IBroadcastReceiver*> dropped;
        {
            std::lock_guard<std::mutex> hold(m_receiverLock);
            for (auto& kv : m_receivers) {
                auto& list = kv.second;
                for (auto it = list.begin(); it != list.end();) {
                    if (*it == receiver) {
                        dropped.push_back(*it);
                        it = list.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // The hub drops every registration of this connection.
            m_announced.clear();
        }
        for (IBroadcastReceiver* r : dropped) {
            r->release();
        }
        writeCommand(broadcast::kUnregister, command);
        return _waitForMsgReply(uuid) ? ALDRIX_OK : ERR_TIMEOUT;
    });
}

ErrorCode BroadcastManagerImpl::sendBroadcast(IAldrixUser* user, BroadcastType type,
                                              const char* text) {
    if (user == nullptr || static_cast<uint32_t>(type) > kBroadcastTypeMax) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        {
            std::lock_guard<std::mutex> hold(m_initLock);
            if (!m_initialised) {
                return ERR_NOT_INITIALISED;
            }
        }
        if (!hasSession()) {
            return ERR_NOT_CONNECTED;
        }
        std::string uuid = sys::genUUID();
        std::string content = text != nullptr ? std::string(text) : std::string();
        std::string command = content.empty()
                                  ? broadcast::broadcastCommand(uuid, type)
                                  : broadcast::broadcastCommandWithDetail(uuid, type, content);
        if (uuid.empty() || command.empty()) {
            ALDRIX_LOG_ERROR << logName() << " rpc CMD构建失败，广播消息[" << type << "]发送失败！";
            return ERR_GENERAL;
        }
        _addToMsgReplyTable(uuid);
        {
            std::string payload = broadcast::withNul(command);
            std::lock_guard<std::mutex> hold(m_sessionLock);
            if (m_session != nullptr) {
                m_session->AsyncWrite(broadcast::kBroadcast, payload.data(), payload.size());
                ALDRIX_LOG_DIAGNOSE << logName() << " 发送广播消息，类型[" << type << "]，uuid["
                                    << uuid << "]，content：" << content;
            }
        }
        if (!_waitForMsgReply(uuid)) {
            ALDRIX_LOG_DEBUG << logName() << " 发送广播消息超时！类型[" << type << "]，uuid["
                             << uuid << "]";
            return ERR_TIMEOUT;
        }
        return ALDRIX_OK;
    });
}

ErrorCode BroadcastManagerImpl::_registerReceiverOnReconnect() {
    std::vector<int32_t> types;
    {
        std::lock_guard<std::mutex> hold(m_receiverLock);
        if (m_receivers.size() > kMaxAnnouncedTypes) {
            return 0xE001001B;
        }
        for (const auto& kv : m_receivers) {
            types.push_back(kv.first);
        }
        m_announced.insert(types.begin(), types.end());
    }
    std::string uuid = sys::genUUID();
    std::string command = broadcast::registerCommand(uuid, types);
    if (uuid.empty() || command.empty()) {
        return ERR_GENERAL;
    }
    _addToMsgReplyTable(uuid);
    writeCommand(broadcast::kRegister, command);
    if (_waitForMsgReply(uuid)) {
        ALDRIX_LOG_DEBUG << logName() << " 重新连接后再次注册广播消息[" << typesText(types)
                         << "]成功！";
        return ALDRIX_OK;
    }
    ALDRIX_LOG_DEBUG << logName() << " 重新连接后再次注册广播消息[" << typesText(types)
                     << "]失败，注册超时！";
    return ERR_TIMEOUT;
}

void BroadcastManagerImpl::onConnect(ISafeRpcSessionHandler* session) {
    session->addRef();
    ISafeRpcSessionHandler* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        old = m_session;
        m_session = session;
    }
    {
        std::lock_guard<std::mutex> hold(m_receiverLock);
        m_announced.clear();
    }
    if (old != nullptr) {
        old->release();
    }
    ALDRIX_LOG_DEBUG << logName() << "连接RPC SERVER[" << m_serverName << "]成功！";
}

void BroadcastManagerImpl::onClose() {
    ISafeRpcSessionHandler* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        old = m_session;
        m_session = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(m_receiverLock);
        m_announced.clear();
    }
    if (old != nullptr) {
        old->release();
    }
    ReconnectMgr::get().sessionLost();
    ALDRIX_LOG_DEBUG << logName() << "与RPC SERVER[" << m_serverName << "]断开连接！";
}

void BroadcastManagerImpl::onReceive(unsigned type, const void* data, unsigned long length) {
    if (type == broadcast::kBroadcast) {
        onBroadcast(data, length);
    } else if (type == broadcast::kReply) {
        broadcast::Command c = broadcast::parse(data, length);
        if (c.parsed && c.hasUuid) {
            _onRpcMsgReply(c.uuid);
            ALDRIX_LOG_DIAGNOSE << logName() << "收到RPC消息完成消息，uuid[" << c.uuid << "]";
        }
    } else {
        ALDRIX_LOG_DEBUG << "未知的rpc消息类型[" << type << "]，BroadcastManager无法处理！";
    }
}

void BroadcastManagerImpl::sendAck(const std::string& uuid) {
    writeCommand(broadcast::kReply, broadcast::reply(uuid, 0));
}

void BroadcastManagerImpl::onBroadcast(const void* data, unsigned long length) {
    broadcast::Command c = broadcast::parse(data, length);
    if (!c.parsed || !c.hasUuid || !c.hasCmd || !c.hasType) {
        return;
    }
    int32_t type = std::atoi(c.type.c_str());
    if (static_cast<uint32_t>(type) > kBroadcastTypeMax) {
        return;
    }
    sendAck(c.uuid);
    std::string text = c.hasDetail ? broadcast::decodeDetail(c.detail) : std::string();
    // Receivers run without the table's lock held, so one that calls back into this client
    // cannot deadlock it (a command sent from there still waits in vain: this thread would
    // have to read its reply).
    std::vector<IBroadcastReceiver*> receivers;
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(m_receiverLock);
        auto it = m_receivers.find(type);
        if (it != m_receivers.end()) {
            known = true;
            receivers = it->second;
            for (IBroadcastReceiver* r : receivers) {
                r->addRef();
            }
        }
    }
    if (!known) {
        ALDRIX_LOG_DEBUG << "msg[" << c.uuid << "]，找不到处理节点，广播消息处理失败！";
    }
    for (IBroadcastReceiver* r : receivers) {
        r->onMessage(static_cast<BroadcastType>(type), text.c_str());
        r->release();
    }
    ALDRIX_LOG_DEBUG << logName() << "收到广播消息，类型[" << type << "]，detail：" << text;
}

}  // namespace rpc
}  // namespace Aldrix
