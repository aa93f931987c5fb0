#include "BundleContentResolverImpl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <sstream>
#include <thread>

#include "ContentCommands.h"
#include "ContentMessageCenterImpl.h"
#include "ContentStorageHelper.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IBase64Encoding.h"
#include "packages/rpc/ISafeRpc.h"
#include "system/timerqueue.h"
#include "system/uuidutil.h"

namespace Aldrix {
namespace content {

// The one reconnect thread of the process and the resolvers it keeps connected.
class BundleContentResolverImpl::ReconnectMgr {
public:
    static ReconnectMgr& get() {
        static ReconnectMgr* s = new ReconnectMgr();  // lives as long as the process
        return *s;
    }

    // Takes one reference on the resolver; a round looks at it one interval later.
    void add(BundleContentResolverImpl* resolver) {
        std::lock_guard<std::mutex> hold(m_lock);
        resolver->addRef();
        m_resolvers.push_back(resolver);
        if (!m_intervalRead) {
            AldrixKernel* root = AldrixKernel::instance();
            const int32_t configured = root != nullptr ? root->m_contentReconnectIntervalMs : 5000;
            m_intervalMs.store(configured > 0 ? configured : 5000);
            m_intervalRead = true;
        }
        sessionLost();
    }

    // A resolver may be without its session: the next round looks at every resolver.
    void sessionLost() {
        bool first = false;
        m_rounds.request(std::chrono::milliseconds(m_intervalMs.load()), first);
        if (first) {
            ALDRIX_LOG_DEBUG << "_reconnectWorkerThread开始运行！";
        }
    }

private:
    // Nothing waits while every resolver has its session; a round follows a lost session by
    // one interval, and rounds repeat an interval apart while one stays without. Answers
    // whether one is still without.
    bool _reconnectRound() {
        bool missing = false;
        std::lock_guard<std::mutex> hold(m_lock);
        for (BundleContentResolverImpl* resolver : m_resolvers) {
            guarded([&]() -> ErrorCode {
                if (!resolver->_hasSession() && resolver->_connect() == ALDRIX_OK) {
                    resolver->_registerReceiverOnReconnect();
                }
                missing = missing || !resolver->_hasSession();
                return ALDRIX_OK;
            });
        }
        return missing;
    }

    std::mutex m_lock;
    bool m_intervalRead = false;
    std::list<BundleContentResolverImpl*> m_resolvers;
    std::atomic<int32_t> m_intervalMs{5000};
    // Its own lock: a session may close inside a round, which holds m_lock.
    sys::timers::RetryRounds m_rounds{[this] { return _reconnectRound(); }};
};

namespace {

bool emptyText(const char* s) {
    return s == nullptr || s[0] == '\0';
}

}  // namespace

BundleContentResolverImpl::BundleContentResolverImpl() {
    m_serverName = ContentMessageCenterImpl::instance()->serverName();
    AldrixKernel* root = AldrixKernel::instance();
    m_operationTimeoutMs = root != nullptr ? root->m_contentOperationTimeoutMs : 1000;
}

BundleContentResolverImpl::~BundleContentResolverImpl() {
    // Only a resolver whose client never started ends: it has no session and no handler.
    std::lock_guard<std::mutex> hold(m_sessionLock);
    if (m_session != nullptr) {
        m_session->AsyncClose();
        m_session->release();
        m_session = nullptr;
    }
}

std::string BundleContentResolverImpl::_identity() const {
    std::ostringstream s;
    s << std::hex << reinterpret_cast<uintptr_t>(this);
    return s.str();
}

BundleContentResolverImpl::RpcCallbackHandler::RpcCallbackHandler(BundleContentResolverImpl* owner)
    : m_owner(owner) {
    m_owner->addRef();
}

void BundleContentResolverImpl::RpcCallbackHandler::OnConnect(
    rpc::ISafeRpcSessionHandler* session) {
    if (session == nullptr) {
        return;
    }
    session->addRef();
    {
        std::lock_guard<std::mutex> hold(m_owner->m_sessionLock);
        if (m_owner->m_session != nullptr) {
            m_owner->m_session->release();
        }
        m_owner->m_session = session;
    }
    ALDRIX_LOG_DEBUG << "实例[0x" << m_owner->_identity() << "]连接content center["
                     << m_owner->m_serverName << "]成功！";
}

void BundleContentResolverImpl::RpcCallbackHandler::OnReceiveData(unsigned messageType,
                                                                  const void* data,
                                                                  unsigned long length) {
    guarded([&]() -> ErrorCode {
        if (messageType == ContentCommand_Change) {
            m_owner->_onContentChangedMsg(data, length);
        } else if (messageType == ContentCommand_Reply) {
            m_owner->_onReply(data, length);
        } else {
            ALDRIX_LOG_ERROR << "未知的content消息类型[" << messageType << "]，无法处理！";
        }
        return ALDRIX_OK;
    });
}

void BundleContentResolverImpl::RpcCallbackHandler::OnClose(ErrorCode) {
    guarded([&]() -> ErrorCode {
        m_owner->_onSessionClosed();
        return ALDRIX_OK;
    });
}

void BundleContentResolverImpl::_onSessionClosed() {
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        if (m_session != nullptr) {
            m_session->release();
            m_session = nullptr;
        }
    }
    ReconnectMgr::get().sessionLost();
    // Changes made while nobody forwards them would leave cached values stale.
    ContentStorageHelper::clearCache();
    {
        std::lock_guard<std::mutex> hold(m_registerLock);
        for (auto& kv : m_registered) {
            kv.second.confirmed = false;
        }
    }
    ALDRIX_LOG_DEBUG << "实例[0x" << _identity() << "]与content center [" << m_serverName
                     << "]断开连接！";
}

bool BundleContentResolverImpl::_hasSession() {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_session != nullptr;
}

ErrorCode BundleContentResolverImpl::_connect() {
    AldrixKernel* root = AldrixKernel::instance();
    int32_t ms = root != nullptr ? root->m_rpcConnectTimeoutTimeMS : 3000;
    unsigned seconds = ms >= 1000 ? static_cast<unsigned>(ms / 1000) : 3u;
    ErrorCode rc =
        builtinSingleton<rpc::ISafeRpcManager>(rpc::ALDRIXInterface_package_ISafeRpcManager)
            ->ConnectToRpcServer(m_serverName.c_str(), m_handler, seconds);
    if (rc != ALDRIX_OK) {
        ALDRIX_LOG_ERROR << "实例[0x" << _identity() << "]连接RPC SERVER[" << m_serverName
                         << "]失败！错误码[0x" << std::hex << rc << "]！";
    }
    return rc;
}

void BundleContentResolverImpl::_startClient() {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_clientStarted) {
        return;
    }
    m_handler = new RpcCallbackHandler(this);  // lives as long as the process
    _connect();
    m_clientStarted = true;
    ReconnectMgr::get().add(this);
}

bool BundleContentResolverImpl::_sendCommand(unsigned type, const std::string& uuid,
                                             const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(m_replyLock);
        m_replies[uuid] = false;
    }
    std::lock_guard<std::mutex> hold(m_sessionLock);
    if (m_session == nullptr) {
        return false;
    }
    return m_session->AsyncWrite(type, text.c_str(), text.size() + 1);
}

bool BundleContentResolverImpl::_waitForMsgReply(const std::string& uuid) {
    std::unique_lock<std::mutex> hold(m_replyLock);
    int32_t remaining = m_operationTimeoutMs;
    for (;;) {
        auto it = m_replies.find(uuid);
        if (it != m_replies.end() && it->second) {
            m_replies.erase(it);
            return true;
        }
        // Looked at every 100 ms at the latest; a reply wakes the wait at once.
        m_replyArrived.wait_for(hold, std::chrono::milliseconds(100));
        remaining -= 100;
        if (remaining <= 0) {
            break;
        }
    }
    auto it = m_replies.find(uuid);
    bool answered = it != m_replies.end() && it->second;
    if (it != m_replies.end()) {
        m_replies.erase(it);
    }
    return answered;
}

void BundleContentResolverImpl::_markConfirmed(const std::string& contentClass, bool confirmed) {
    {
        std::lock_guard<std::mutex> hold(m_registerLock);
        auto it = m_registered.find(contentClass);
        if (it == m_registered.end()) {
            return;
        }
        it->second.confirmed = confirmed;
    }
    if (confirmed) {
        // Values read while the center did not forward this class's changes may be stale.
        ContentStorageHelper::clearCacheOfClass(contentClass);
    }
}

void BundleContentResolverImpl::_onReply(const void* data, unsigned long length) {
    Json::Value root;
    std::string uuid;
    if (!parseContentMessage(data, length, root) || !stringMember(root, "uuid", uuid)) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_replyLock);
    auto it = m_replies.find(uuid);
    if (it == m_replies.end()) {
        return;
    }
    it->second = true;
    m_replyArrived.notify_all();
    ALDRIX_LOG_DIAGNOSE << "实例[0x" << _identity() << "]收到content完成消息，uuid[" << uuid << "]";
}

void BundleContentResolverImpl::_registerReceiverOnReconnect() {
    // The table's lock is not held through the reply waits: a change notice of a class
    // registered a moment ago would hold the reader thread on that lock, the next reply
    // could not arrive, and the remaining classes would stay unregistered.
    std::vector<std::string> classes;
    {
        std::lock_guard<std::mutex> hold(m_registerLock);
        for (const auto& kv : m_registered) {
            classes.push_back(kv.first);
        }
    }
    for (const std::string& cls : classes) {
        std::string uuid = sys::genUUID();
        std::string text = buildRegisterCommand(uuid, ContentCommand_Register, cls);
        _sendCommand(ContentCommand_Register, uuid, text);
        if (!_waitForMsgReply(uuid)) {
            ALDRIX_LOG_DEBUG << "实例[0x" << _identity() << "] 重新连接后再次注册content消息["
                             << uuid << "]失败，注册超时！";
            return;
        }
        _markConfirmed(cls, true);
        ALDRIX_LOG_DEBUG << "实例[0x" << _identity() << "] 重新连接后再次注册content消息[" << uuid
                         << "]成功！";
    }
}

ErrorCode BundleContentResolverImpl::registerContentObserver(IAldrixUser* user,
                                                             const char* contentClass,
                                                             IContentObserver* observer) {
    if (user == nullptr || !isValidContentClass(contentClass)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        _startClient();
        const std::string cls(contentClass);
        bool newClass = false;
        {
            std::lock_guard<std::mutex> hold(m_registerLock);
            auto it = m_registered.find(cls);
            newClass = it == m_registered.end();
            ClassEntry& entry = m_registered[cls];
            if (std::find(entry.observers.begin(), entry.observers.end(), observer) ==
                entry.observers.end()) {
                entry.observers.push_back(observer);
            }
        }
        if (!_hasSession() || !newClass) {
            return ALDRIX_OK;  // a new class reaches the center at the next re-registration
        }
        std::string uuid = sys::genUUID();
        std::string text = buildRegisterCommand(uuid, ContentCommand_Register, cls);
        if (uuid.empty() || text.empty()) {
            return ERR_GENERAL;
        }
        _sendCommand(ContentCommand_Register, uuid, text);
        if (!_waitForMsgReply(uuid)) {
            return ERR_TIMEOUT;
        }
        if (_hasSession()) {
            _markConfirmed(cls, true);
        }
        return ALDRIX_OK;
    });
}

ErrorCode BundleContentResolverImpl::unRegisterContentObserver(IAldrixUser* user,
                                                               const char* contentClass,
                                                               IContentObserver* observer) {
    if (user == nullptr || observer == nullptr || !isValidContentClass(contentClass)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        {
            std::lock_guard<std::mutex> hold(m_clientLock);
            if (!m_clientStarted) {
                return 0xE0010017;
            }
        }
        const std::string cls(contentClass);
        auto removeObserver = [&] {
            std::lock_guard<std::mutex> hold(m_registerLock);
            auto it = m_registered.find(cls);
            if (it != m_registered.end()) {
                auto& list = it->second.observers;
                list.erase(std::remove(list.begin(), list.end(), observer), list.end());
                // From now on the center forwards no change of the class to this resolver.
                it->second.confirmed = false;
            }
        };
        if (!_hasSession()) {
            removeObserver();
            return 0xE0011021;
        }
        std::string uuid = sys::genUUID();
        std::string text = buildRegisterCommand(uuid, ContentCommand_Unregister, cls);
        if (uuid.empty() || text.empty()) {
            return ERR_GENERAL;
        }
        {
            std::lock_guard<std::mutex> hold(m_replyLock);
            m_replies[uuid] = false;
        }
        removeObserver();
        _sendCommand(ContentCommand_Unregister, uuid, text);
        return _waitForMsgReply(uuid) ? ALDRIX_OK : ERR_TIMEOUT;
    });
}

bool BundleContentResolverImpl::_useCache(IAldrixUser* user, const char* contentClass) {
    if (registerContentObserver(user, contentClass, nullptr) != ALDRIX_OK || !_hasSession()) {
        return false;
    }
    std::lock_guard<std::mutex> hold(m_registerLock);
    auto it = m_registered.find(contentClass);
    return it != m_registered.end() && it->second.confirmed;
}

bool BundleContentResolverImpl::hasContent(IAldrixUser* user, const char* contentClass,
                                           const char* contentName) {
    if (user == nullptr || emptyText(contentClass) || emptyText(contentName)) {
        return false;
    }
    bool found = false;
    guarded([&]() -> ErrorCode {
        bool useCache = _useCache(user, contentClass);
        return ContentStorageHelper(contentClass).hasContent(contentName, useCache, found);
    });
    return found;
}

ErrorCode BundleContentResolverImpl::getContentType(IAldrixUser* user, const char* contentClass,
                                                    const char* contentName, VALUETYPE& type) {
    type = static_cast<VALUETYPE>(-1);
    if (user == nullptr || emptyText(contentClass) || emptyText(contentName)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        bool useCache = _useCache(user, contentClass);
        VALUETYPE found = static_cast<VALUETYPE>(-1);
        ErrorCode rc =
            ContentStorageHelper(contentClass).getContentType(contentName, useCache, found);
        if (rc == ALDRIX_OK) {
            type = found;
        }
        return rc;
    });
}

ErrorCode BundleContentResolverImpl::getContent(IAldrixUser* user, const char* contentClass,
                                                const char* contentName, VALUETYPE type,
                                                uint8_t* buffer, size_t* length) {
    if (user == nullptr || emptyText(contentClass) || emptyText(contentName) || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        bool useCache = _useCache(user, contentClass);
        return ContentStorageHelper(contentClass)
            .getContent(contentName, useCache, type, buffer, length);
    });
}

ErrorCode BundleContentResolverImpl::getContentCount(IAldrixUser* user, const char* contentClass,
                                                     size_t& count) {
    count = 0;
    if (user == nullptr || emptyText(contentClass)) {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&]() -> ErrorCode { return ContentStorageHelper(contentClass).getContentCount(count); });
}

ErrorCode BundleContentResolverImpl::getContentNamesList(IAldrixUser* user,
                                                         const char* contentClass,
                                                         IContentNamesList** out) {
    if (user == nullptr || emptyText(contentClass) || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&]() -> ErrorCode { return ContentStorageHelper(contentClass).getContentNamesList(out); });
}

ErrorCode BundleContentResolverImpl::putContent(IAldrixUser* user, const char* contentClass,
                                                const char* contentName, VALUETYPE type,
                                                const void* data, size_t length, bool overwrite) {
    if (user == nullptr || emptyText(contentClass) || emptyText(contentName) || data == nullptr ||
        length == 0) {
        return ERR_INVALID_ARG;
    }
    if (type == 9 || type == VT_WCHAR) {
        return ERR_VALUE_KIND;
    }
    return guarded([&]() -> ErrorCode {
        ErrorCode rc = ContentStorageHelper(contentClass)
                           .putContent(contentName, type, data, length, overwrite);
        // Receivers cache every change as the value now stored: only a stored value is told.
        if (rc == ALDRIX_OK) {
            _clientSenderData(contentClass, contentName, type, data, length);
        }
        return rc;
    });
}

ErrorCode BundleContentResolverImpl::_clientSenderData(const char* contentClass,
                                                       const char* contentName, VALUETYPE type,
                                                       const void* data, size_t length) {
    _startClient();
    std::string value = builtinSingleton<encoding::IBase64Encoding>(
                            encoding::ALDRIXInterface_package_IBase64Encoding)
                            ->base64Encode_inl(static_cast<const unsigned char*>(data), length,
                                               encoding::BASE64_FLAG_NONE, nullptr);
    std::string uuid = sys::genUUID();
    std::string text = buildChangeCommand(uuid, contentClass, contentName, type, value);
    if (uuid.empty() || text.empty()) {
        ALDRIX_LOG_ERROR << "实例[0x" << _identity()
                         << "] content change消息构建失败，不能发送消息contentClass: "
                         << contentClass << "  contentName:" << contentName;
        return ERR_GENERAL;
    }
    if (!_sendCommand(ContentCommand_Change, uuid, text)) {
        // No center to tell: no reply can come, and the writer is not kept waiting for one.
        std::lock_guard<std::mutex> hold(m_replyLock);
        m_replies.erase(uuid);
        return 0xE0011021;
    }
    ALDRIX_LOG_DIAGNOSE << "实例[0x" << _identity() << "] 发送content change消息"
                        << "，uuid[" << uuid << "]，content：" << text;
    if (!_waitForMsgReply(uuid)) {
        ALDRIX_LOG_DEBUG << "实例[0x" << _identity() << "] 发送content消息超时！"
                         << "]，uuid[" << uuid << "]，content：" << text;
        return ERR_TIMEOUT;
    }
    return ALDRIX_OK;
}

void BundleContentResolverImpl::_onContentChangedMsg(const void* data, unsigned long length) {
    Json::Value root;
    std::string uuid, cmd, cls;
    bool valid = parseContentMessage(data, length, root) && stringMember(root, "uuid", uuid) &&
                 stringMember(root, "cmd", cmd) && stringMember(root, "class", cls) &&
                 root["name"].isObject();
    if (!valid) {
        std::string text(static_cast<const char*>(data), length);
        ALDRIX_LOG_ERROR << "解析content变更消息失败, [" << text.c_str() << ", 无法处理！";
        return;
    }
    {
        std::string reply = buildReply(uuid, ALDRIX_OK);
        std::lock_guard<std::mutex> hold(m_sessionLock);
        if (m_session != nullptr) {
            m_session->AsyncWrite(ContentCommand_Reply, reply.c_str(), reply.size() + 1);
        }
    }
    const Json::Value& names = root["name"];
    for (const std::string& key : names.getMemberNames()) {
        // Names of 64 bytes or more do not fit the name buffer: nothing stands under them.
        if (key.size() >= 64) {
            continue;
        }
        const Json::Value& entry = names[key];
        if (entry.isObject()) {
            _onRpcContentChangedMsg(uuid, cls, key, entry);
            ALDRIX_LOG_DEBUG << "实例[0x" << _identity() << "]收到content变更消息，uuid[" << uuid
                             << "]，content class：" << cls;
        }
    }
}

void BundleContentResolverImpl::_onRpcContentChangedMsg(const std::string& uuid,
                                                        const std::string& contentClass,
                                                        const std::string& name,
                                                        const Json::Value& entry) {
    std::lock_guard<std::mutex> hold(m_registerLock);
    auto it = m_registered.find(contentClass);
    if (it == m_registered.end()) {
        ALDRIX_LOG_DEBUG << "msg[" << uuid << "]，找不到处理节点，content消息处理失败！";
        return;
    }
    const Json::Value& value = entry["value"];
    const Json::Value& type = entry["type"];
    if (value.isNull()) {
        ALDRIX_LOG_DEBUG << "msg[" << uuid << "]，找不到value节点，content消息处理失败！";
        return;
    }
    if (type.isNull()) {
        ALDRIX_LOG_DEBUG << "msg[" << uuid << "]，找不到type节点，content消息处理失败！";
        return;
    }
    // Shapes this system never sends are dropped rather than guessed at.
    if (!value.isString() || !type.isInt()) {
        return;
    }
    const std::string text = value.asString();
    ContentStorageHelper::addCache(contentClass, name, CacheContent{text, type.asInt()});
    std::vector<unsigned char> bytes;
    if (!text.empty()) {
        encoding::IBase64Encoding* b64 = builtinSingleton<encoding::IBase64Encoding>(
            encoding::ALDRIXInterface_package_IBase64Encoding);
        const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
        size_t size = 0;
        if (b64->base64Decode(chars, text.size(), nullptr, &size) == ALDRIX_OK) {
            bytes.resize(size);
            if (size == 0 || b64->base64Decode(chars, text.size(), bytes.data(), &size) != 0) {
                bytes.clear();
            }
            bytes.resize(std::min(bytes.size(), size));
        }
    }
    for (IContentObserver* observer : it->second.observers) {
        if (observer != nullptr) {
            observer->onContentChanged(contentClass.c_str(), name.c_str(), 1, bytes.data(),
                                       bytes.size());
        }
    }
}

}  // namespace content
}  // namespace Aldrix
