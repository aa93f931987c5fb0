// The content resolver: reads and writes content values through the class files, tells the
// content message center of every write, and hands the changes the center forwards to the
// observers of their class. While connected, reads of a class the center confirmed come from
// the process-wide cache.
#pragma once

#include <json/json.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "AldrixObject.h"
#include "IContent.h"
#include "packages/rpc/ISafeRpc.h"

namespace Aldrix {
namespace content {

class BundleContentResolverImpl
    : public CObjectBaseImpl<BundleContentResolverImpl, IBundleContentResolver> {
public:
    BundleContentResolverImpl();
    ~BundleContentResolverImpl() override;

    ErrorCode registerContentObserver(IAldrixUser* user, const char* contentClass,
                                      IContentObserver* observer) override;
    ErrorCode unRegisterContentObserver(IAldrixUser* user, const char* contentClass,
                                        IContentObserver* observer) override;
    bool hasContent(IAldrixUser* user, const char* contentClass, const char* contentName) override;
    ErrorCode getContentType(IAldrixUser* user, const char* contentClass, const char* contentName,
                             VALUETYPE& type) override;
    ErrorCode putContent(IAldrixUser* user, const char* contentClass, const char* contentName,
                         VALUETYPE type, const void* data, size_t length, bool overwrite) override;
    ErrorCode getContent(IAldrixUser* user, const char* contentClass, const char* contentName,
                         VALUETYPE type, uint8_t* buffer, size_t* length) override;
    ErrorCode getContentCount(IAldrixUser* user, const char* contentClass, size_t& count) override;
    ErrorCode getContentNamesList(IAldrixUser* user, const char* contentClass,
                                  IContentNamesList** out) override;

    class RpcCallbackHandler final : public rpc::ISafeRpcClientCallback {
    public:
        explicit RpcCallbackHandler(BundleContentResolverImpl* owner);
        void OnConnect(rpc::ISafeRpcSessionHandler* session) override;
        void OnReceiveData(unsigned messageType, const void* data, unsigned long length) override;
        void OnClose(ErrorCode error) override;

    private:
        BundleContentResolverImpl* m_owner;  // one reference, held for the process's life
    };

    class ReconnectMgr;

    // Connects once (step of starting and of the reconnect thread); the RPC code.
    ErrorCode _connect();
    bool _hasSession();
    void _registerReceiverOnReconnect();

private:
    struct ClassEntry {
        std::vector<IContentObserver*> observers;
        // The center answered the class's register command on the current session: its
        // changes reach this process, so cached values of the class are current.
        bool confirmed = false;
    };

    void _startClient();
    bool _useCache(IAldrixUser* user, const char* contentClass);
    bool _sendCommand(unsigned type, const std::string& uuid, const std::string& text);
    bool _waitForMsgReply(const std::string& uuid);
    void _markConfirmed(const std::string& contentClass, bool confirmed);
    ErrorCode _clientSenderData(const char* contentClass, const char* contentName, VALUETYPE type,
                                const void* data, size_t length);
    void _onReply(const void* data, unsigned long length);
    void _onContentChangedMsg(const void* data, unsigned long length);
    void _onRpcContentChangedMsg(const std::string& uuid, const std::string& contentClass,
                                 const std::string& name, const Json::Value& entry);
    void _onSessionClosed();
    std::string _identity() const;

    std::mutex m_clientLock;
    bool m_clientStarted = false;
    RpcCallbackHandler* m_handler = nullptr;
    std::mutex m_sessionLock;
    rpc::ISafeRpcSessionHandler* m_session = nullptr;
    std::mutex m_replyLock;
    std::condition_variable m_replyArrived;
    std::unordered_map<std::string, bool> m_replies;
    std::string m_serverName;
    int32_t m_operationTimeoutMs = 1000;
    std::mutex m_registerLock;
    std::map<std::string, ClassEntry> m_registered;
};

}  // namespace content
}  // namespace Aldrix
