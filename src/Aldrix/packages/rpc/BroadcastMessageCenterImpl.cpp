/*
 * Runs the hub side of the broadcast service: start opens an RPC server and hands it a callback
 * handler, which does the rest. A command frame goes through OnReceiveData to onCommand, which
 * parses and checks it and then changes the table of connections per type or forwards the
 * broadcast. The table and the quota share the handler's m_lock and must change together. The
 * hub's own, separate m_lock guards starting. A closing session is taken out of the table, which
 * holds plain pointers without references.
 */
#include "BroadcastMessageCenterImpl.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "AldrixPackageImpl.h"
#include "BroadcastProtocol.h"
#include "CSafeRpcManagerImpl.h"
#include "PeerLogThrottle.h"
#include "RegistrationQuota.h"
#include "RpcPeerPolicy.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix {
namespace rpc {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_RPC, "IBroadcastMessageCenter", 1, BroadcastMessageCenterImpl);

namespace {

std::string centerHexOf(const void* p) {
    std::ostringstream s;
    s << std::hex << reinterpret_cast<uintptr_t>(p);
    return s.str();
}

constexpr int32_t kBadCommandCode = static_cast<int32_t>(ERR_XML);  // -536805364

}  // namespace

// Owned by the hub through m_handler while itself holding a reference on the hub, so the hub lives
// at least as long as the handler the server calls.
class BroadcastMessageCenterImpl::RpcCallbackHandler final : public ISafeRpcServerCallback {
public:
    explicit RpcCallbackHandler(BroadcastMessageCenterImpl* center) : m_center(center) {
        m_center->addRef();
    }
    ~RpcCallbackHandler() { m_center->release(); }

    void OnAccept(ISafeRpcSessionHandler* session) override {
        if (session != nullptr) {
            ALDRIX_LOG_DEBUG << "BroadcastMessageCenter收到新的客户端连接："
                             << centerHexOf(session);
        }
    }

    void OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                       unsigned long length) override {
        if (session == nullptr) {
            return;
        }
        switch (type) {
            // From a client this frame acknowledges a forwarded broadcast. The hub keeps no record
            // of deliveries, so there is nothing to update.
            case broadcast::kReply:
                return;
            case broadcast::kRegister:
            case broadcast::kUnregister:
            case broadcast::kBroadcast:
                onCommand(session, type, data, length);
                return;
            default:
                if (writesAbout(session)) {
                    ALDRIX_LOG_ERROR << "Unknown InnerCommand[" << type
                                     << "]，BroadcastMessageCenter无法处理！";
                }
        }
    }

    void OnCloseSession(ISafeRpcSessionHandler* session, ErrorCode) override {
        // Has to happen before the session goes away: forward writes through the bare pointers in
        // the table, and taking the same lock here means no forward is halfway through the list.
        removeEverywhere(session);
        ALDRIX_LOG_DEBUG << "BroadcastMessageCenter断开客户端连接：" << centerHexOf(session);
    }

private:
    void onCommand(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                   unsigned long length) {
        const char* bytes = static_cast<const char*>(data);
        // The payload need not end in a NUL, so the length bounds the scan. This copy serves the
        // log lines; forward uses the raw bytes.
        std::string text(bytes, bytes == nullptr ? 0 : strnlen(bytes, length));
        broadcast::Command c = broadcast::parse(data, length);
        // The kind is stated twice, in the frame type and in "cmd", and both must agree: a
        // kBroadcast frame (3) carrying "cmd":"1" is malformed. Types are needed just for a
        // register, a single type just for a broadcast.
        bool wellFormed = c.parsed && c.hasUuid && c.hasCmd &&
                          std::atoi(c.cmd.c_str()) == static_cast<int>(type) &&
                          (type != broadcast::kRegister || c.hasTypes) &&
                          (type != broadcast::kBroadcast || c.hasType);
        if (!wellFormed) {
            // The sender matches a reply by its uuid, so without one an error reply would be of no
            // use and none is sent.
            if (c.hasUuid && !c.uuid.empty()) {
                sendReply(session, c.uuid, kBadCommandCode);
            }
            const char* head = type == broadcast::kRegister     ? "注册命令["
                               : type == broadcast::kUnregister ? "反注册命令["
                                                                : "广播消息命令[";
            if (writesAbout(session)) {
                ALDRIX_LOG_ERROR << head << text << "]格式非法，将直接忽略！";
            }
            return;
        }
        if (type == broadcast::kBroadcast) {
            // A broadcast stops workers, asks for heartbeats or becomes the agent's status
            // at the server: only root may send one. Everyone admitted may listen.
            const int64_t uid = sessionPeerUid(session);
            if (!isPrivilegedPeer(uid)) {
                // The refused sender gets its answer each time; only the log line is throttled,
                // and leftOut then tells how many such lines were dropped since the last one.
                sendReply(session, c.uuid, static_cast<int32_t>(ERR_NOT_PERMITTED));
                uint64_t leftOut = 0;
                if (m_refusals.admit(uid, &leftOut)) {
                    ALDRIX_LOG_ERROR
                        << "广播消息命令[" << text << "]来自非root进程，uid[" << uid
                        << "]，不予转发！"
                        << (leftOut != 0
                                ? "此前另有[" + std::to_string(leftOut) + "]次同类命令未记录。"
                                : std::string());
                }
                return;
            }
            // The reply means that the command was accepted, not that somebody received it. It is
            // written before the forwarding, so a sender also registered for the type is sent its
            // reply ahead of its own broadcast.
            sendReply(session, c.uuid, 0);
            forward(std::atoi(c.type.c_str()), data, length);
            return;
        }
        // The table changes before the reply leaves: a client whose register (or unregister)
        // was answered must get (or miss) every broadcast sent after that. The reply is "0"
        // whatever the types hold.
        if (type == broadcast::kRegister) {
            std::vector<int32_t> types;
            for (int32_t t : broadcast::splitTypes(c.types)) {
                // The cast turns a negative type into a huge number, so one comparison checks both
                // ends of the range. The first bad type ends the list but keeps those before it:
                // "3,-1,5" registers 3 alone.
                if (static_cast<uint32_t>(t) > kBroadcastTypeMax) {
                    if (writesAbout(session)) {
                        ALDRIX_LOG_ERROR << "注册命令[" << text << "]，广播消息类型[" << t
                                         << "]不合法，将直接忽略！";
                    }
                    break;
                }
                types.push_back(t);
            }
            bool fits = false;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // The quota is charged for the whole list before any entry is made, under one
                // lock, so a register is kept in full or not at all.
                fits = m_quota.take(session, types.size());
                for (size_t i = 0; fits && i < types.size(); ++i) {
                    // Duplicates are not filtered: a connection that registers the same type twice
                    // is listed twice, and is sent each broadcast of that type twice.
                    m_table[types[i]].push_back(session);
                }
            }
            if (!fits) {
                // Nothing of the command is kept, so the sender can tell what it holds.
                sendReply(session, c.uuid, static_cast<int32_t>(ERR_TOO_LARGE));
                if (writesAbout(session)) {
                    ALDRIX_LOG_ERROR << "注册命令[" << text << "]超出单个连接的注册上限["
                                     << m_quota.kPerConnection << "]，将直接忽略！";
                }
                return;
            }
        } else {
            // An unregister ignores any types in the command and drops everything the connection
            // had registered. One that had nothing registered is still answered with 0.
            removeEverywhere(session);
        }
        sendReply(session, c.uuid, 0);
    }

    // Lines about what another user's program sent go with its refusals, once a minute.
    bool writesAbout(ISafeRpcSessionHandler* session) {
        return writesAboutPeer(sessionPeerUid(session), m_refusals);
    }

    // The command exactly as received, plus one NUL, to every connection of the type.
    void forward(int32_t type, const void* data, unsigned long length) {
        std::string payload(static_cast<const char*>(data), length);
        // A payload that already ended in a NUL now has two, which does no harm because parse
        // stops at the first.
        payload += '\0';
        // Held through all the writes, so no listed session can be removed, and no list can be
        // changed, while the loop walks it.
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_table.find(type);
        if (it == m_table.end()) {
            return;
        }
        for (ISafeRpcSessionHandler* s : it->second) {
            s->AsyncWrite(broadcast::kBroadcast, payload.data(), payload.size());
        }
    }

    void sendReply(ISafeRpcSessionHandler* session, const std::string& uuid, int32_t code) {
        std::string payload = broadcast::withNul(broadcast::reply(uuid, code));
        session->AsyncWrite(broadcast::kReply, payload.data(), payload.size());
    }

    void removeEverywhere(ISafeRpcSessionHandler* session) {
        std::lock_guard<std::mutex> hold(m_lock);
        // The count goes together with the entries; left behind, it would charge a later register
        // of this connection for types it no longer holds.
        m_quota.forget(session);
        for (auto& kv : m_table) {
            auto& list = kv.second;
            for (auto it = list.begin(); it != list.end();) {
                // The walk goes on after a match, since the same session may stand in a list more
                // than once. A list that becomes empty stays in the map.
                it = *it == session ? list.erase(it) : it + 1;
            }
        }
    }

    BroadcastMessageCenterImpl* m_center;
    PeerLogThrottle m_refusals;
    std::mutex m_lock;
    std::map<int32_t, std::vector<ISafeRpcSessionHandler*>> m_table;
    RegistrationQuota<ISafeRpcSessionHandler*> m_quota;
};

ErrorCode BroadcastMessageCenterImpl::start(IAldrixUser* user, const char* name) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_lock);
        // A repeated start succeeds without looking at the name, so the server name of the first
        // successful start stays in force.
        if (m_started) {
            return ALDRIX_OK;
        }
        CSafeRpcManagerImpl* manager = CSafeRpcManagerImpl::instance();
        if (manager == nullptr) {
            return ERR_NO_INTERFACE;
        }
        m_serverName =
            std::string("BROADCAST_") +
            (name != nullptr ? std::string(name) : AldrixKernel::instance()->getProductName());
        // Must exist before the server is created, because clients may be accepted, and the
        // handler called, before CreateRpcServer returns.
        m_handler.reset(new RpcCallbackHandler(this));
        ErrorCode rc = manager->CreateRpcServer(m_serverName.c_str(), m_handler.get());
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "创建RPC SERVER[" << m_serverName << "]失败！错误码[0x" << std::hex
                             << rc << "]，BroadcastMessageCenter将无法初始化！";
            // No server took the handler: drop it, or it would keep the center alive for ever.
            m_handler.reset();
            return rc;
        }
        m_started = true;
        return ALDRIX_OK;
    });
}

ErrorCode BroadcastMessageCenterImpl::stop(IAldrixUser*) {
    return ERR_NOT_IMPL;
}

}  // namespace rpc
}  // namespace Aldrix
