/*
 * Runs the server side of content change notices: start creates one RPC server and gives it a
 * callback handler, which then receives the sessions' messages. A register command puts the
 * session in a table keyed by class, an unregister command takes it out, and a change from a
 * privileged peer goes on to the sessions listed for its class. One lock guards that table
 * together with the quota on registrations per connection, so the two must change under it. A
 * closing session is dropped from both.
 */
#include "ContentMessageCenterImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "ContentCommands.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/rpc/ISafeRpc.h"

namespace Aldrix {
namespace content {

namespace {

// A class is stored in a file named after it: a longer name than a file's cannot be one.
constexpr size_t kMaxClassName = 255;

std::string handleText(const void* p) {
    std::ostringstream s;
    s << std::hex << reinterpret_cast<uintptr_t>(p);
    return s.str();
}

void sendReply(rpc::ISafeRpcSessionHandler* session, const std::string& uuid, ErrorCode code) {
    std::string reply = buildReply(uuid, code);
    // The extra byte is the NUL that ends a payload: a reply text of 50 characters goes out as 51
    // bytes.
    session->AsyncWrite(ContentCommand_Reply, reply.c_str(), reply.size() + 1);
}

}  // namespace

ContentMessageCenterImpl::ContentMessageCenterImpl() : m_serverName(_computeServerName()) {}

std::string ContentMessageCenterImpl::_computeServerName() {
    AldrixKernel* root = AldrixKernel::instance();
    return "CONTENT_" + (root != nullptr ? root->getProductName() : std::string());
}

std::string ContentMessageCenterImpl::serverName() {
    // start may be rewriting m_serverName on another thread, so the copy is made under its lock.
    std::lock_guard<std::mutex> hold(m_startLock);
    return m_serverName;
}

ErrorCode ContentMessageCenterImpl::start(IAldrixUser* user) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_startLock);
        if (m_started) {
            return ALDRIX_OK;
        }
        // Without a kernel instance at construction the name is the bare "CONTENT_", so it is
        // built again here before the server takes it.
        m_serverName = _computeServerName();
        // A handler given to a server must live as long as the process; only one that no
        // server took may go.
        delete m_handler;
        m_handler = new RpcCallbackHandler();
        ErrorCode rc =
            builtinSingleton<rpc::ISafeRpcManager>(rpc::ALDRIXInterface_package_ISafeRpcManager)
                ->CreateRpcServer(m_serverName.c_str(), m_handler);
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "创建 content center SERVER[" << m_serverName << "]失败！错误码[0x"
                             << std::hex << rc << "]，ContentMessageCenter将无法初始化！";
            // m_started stays false and m_handler keeps the handler that no server took, so the
            // next start deletes it and tries again.
            return rc;
        }
        m_started = true;
        return ALDRIX_OK;
    });
}

// Changes nothing: m_started stays true after it, so a later start returns ALDRIX_OK without
// making a second server.
ErrorCode ContentMessageCenterImpl::stop(IAldrixUser*) {
    return ERR_NOT_IMPL;
}

void ContentMessageCenterImpl::RpcCallbackHandler::OnAccept(rpc::ISafeRpcSessionHandler* session) {
    ALDRIX_LOG_DEBUG << "ContentMessageCenter收到新的客户端连接：" << handleText(session);
}

void ContentMessageCenterImpl::RpcCallbackHandler::OnReceiveData(
    rpc::ISafeRpcSessionHandler* session, unsigned messageType, const void* data,
    unsigned long length) {
    if (session == nullptr) {
        return;
    }
    guarded([&]() -> ErrorCode {
        switch (messageType) {
            case ContentCommand_Reply:
                break;
            case ContentCommand_Register:
            case ContentCommand_Unregister:
            case ContentCommand_Change:
                _onCommand(session, messageType, data, length);
                break;
            default:
                if (_writesAbout(session)) {
                    ALDRIX_LOG_ERROR << "Unknown InnerCommand[" << messageType
                                     << "]，ContentMessageCenter无法处理！";
                }
                break;
        }
        return ALDRIX_OK;
    });
}

bool ContentMessageCenterImpl::RpcCallbackHandler::_writesAbout(
    rpc::ISafeRpcSessionHandler* session) {
    return rpc::writesAboutPeer(rpc::sessionPeerUid(session), m_refusals);
}

void ContentMessageCenterImpl::RpcCallbackHandler::_onCommand(rpc::ISafeRpcSessionHandler* session,
                                                              unsigned type, const void* data,
                                                              unsigned long length) {
    Json::Value root;
    std::string uuid, cmd, cls;
    bool parsed = parseContentMessage(data, length, root);
    bool hasUuid = parsed && stringMember(root, "uuid", uuid);
    // The number in the text must agree with the message type: type 2 with "cmd":"2" passes, type
    // 2 with "cmd":"1" counts as malformed.
    bool valid = hasUuid && stringMember(root, "cmd", cmd) &&
                 std::atoi(cmd.c_str()) == static_cast<int>(type) &&
                 stringMember(root, "class", cls);
    if (!valid) {
        // The reply carries the command's uuid, so a command without one gets no answer, only the
        // log line.
        if (hasUuid && !uuid.empty()) {
            sendReply(session, uuid, ERR_XML);
        }
        const char* what = type == ContentCommand_Register     ? "content注册命令["
                           : type == ContentCommand_Unregister ? "content反注册命令["
                                                               : "content change 消息[";
        std::string text(static_cast<const char*>(data), length);
        // Cuts the text at its first NUL, where the parser stopped reading too.
        text = text.c_str();
        if (_writesAbout(session)) {
            ALDRIX_LOG_ERROR << what << text << "]格式非法，将直接忽略！";
        }
        return;
    }
    // A change reaches root consumers, which cache it and tell their observers: only root
    // may announce one. Everyone admitted may register and hear changes.
    if (type == ContentCommand_Change) {
        const int64_t uid = rpc::sessionPeerUid(session);
        if (!rpc::isPrivilegedPeer(uid)) {
            sendReply(session, uuid, ERR_NOT_PERMITTED);
            // Receives how many earlier lines the throttle held back; the log line mentions them
            // only when there were some.
            uint64_t leftOut = 0;
            if (m_refusals.admit(uid, &leftOut)) {
                ALDRIX_LOG_ERROR << "content change 消息[class:" << cls << "]来自非root进程，uid["
                                 << uid << "]，不予转发！"
                                 << (leftOut != 0 ? "此前另有[" + std::to_string(leftOut) +
                                                        "]次同类消息未记录。"
                                                  : std::string());
            }
            return;
        }
    }
    if (type == ContentCommand_Register) {
        // A class name longer than a file name can be cannot name a class; either way the
        // command is kept whole or not at all. The table changes before the reply leaves, so
        // a registration that was answered hears every change announced after it.
        bool fits = cls.size() <= kMaxClassName;
        {
            std::lock_guard<std::mutex> hold(m_tableLock);
            // The length is tested first, so a refused name uses up no quota: 255 bytes goes on to
            // take one unit, 256 stops before take.
            fits = fits && m_quota.take(session, 1);
            if (fits) {
                m_table[cls].push_back(session);
            }
        }
        sendReply(session, uuid, fits ? ALDRIX_OK : ERR_TOO_LARGE);
        if (!fits && _writesAbout(session)) {
            ALDRIX_LOG_ERROR << "content注册命令[class:" << cls.substr(0, kMaxClassName)
                             << "]超出单个连接的注册上限[" << m_quota.kPerConnection
                             << "]或类名过长，将直接忽略！";
        }
        return;
    }
    // ALDRIX_OK here means that the command was well formed and permitted, not that the session
    // had been registered or that anyone is listening for the change.
    sendReply(session, uuid, ALDRIX_OK);
    std::lock_guard<std::mutex> hold(m_tableLock);
    if (type == ContentCommand_Unregister) {
        auto it = m_table.find(cls);
        if (it != m_table.end()) {
            auto& list = it->second;
            const auto kept = std::remove(list.begin(), list.end(), session);
            // A session that registered the class twice is listed twice and took two units, so
            // both entries go and 2 is given back. The count is taken before erase, which
            // invalidates these iterators.
            m_quota.giveBack(session, static_cast<size_t>(list.end() - kept));
            list.erase(kept, list.end());
            if (list.empty()) {
                m_table.erase(it);  // names nobody listens to would pile up
            }
        }
    } else {
        auto it = m_table.find(cls);
        if (it == m_table.end() || it->second.empty()) {
            return;
        }
        // The received payload with one more NUL.
        std::string forwarded(static_cast<const char*>(data), length);
        forwarded.push_back('\0');
        // OnCloseSession needs m_tableLock to take a session out, so the list cannot change during
        // this loop. A session listed twice is sent the change twice, and the sender gets it as
        // well if it registered the class.
        for (rpc::ISafeRpcSessionHandler* target : it->second) {
            target->AsyncWrite(ContentCommand_Change, forwarded.data(), forwarded.size());
        }
    }
}

void ContentMessageCenterImpl::RpcCallbackHandler::OnCloseSession(
    rpc::ISafeRpcSessionHandler* session, ErrorCode) {
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        m_quota.forget(session);
        // The table is keyed by class and not by session, so the whole of it is searched. Erasing
        // an emptied class yields the next iterator, which keeps the walk valid.
        for (auto it = m_table.begin(); it != m_table.end();) {
            auto& list = it->second;
            list.erase(std::remove(list.begin(), list.end(), session), list.end());
            it = list.empty() ? m_table.erase(it) : std::next(it);
        }
    }
    ALDRIX_LOG_DEBUG << "ContentMessageCenter断开客户端连接：" << handleText(session);
}

}  // namespace content
}  // namespace Aldrix
