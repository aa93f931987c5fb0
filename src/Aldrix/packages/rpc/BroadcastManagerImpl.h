// A client of the broadcast hub: one connection, its receivers by type, the commands that
// wait for their replies, and the process's reconnect thread for clients that ask for it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IBroadcast.h"
#include "ISafeRpc.h"

namespace Aldrix {
namespace rpc {

class BroadcastManagerImpl : public CObjectBaseImpl<BroadcastManagerImpl, IBroadcastManager> {
public:
    BroadcastManagerImpl();
    ~BroadcastManagerImpl() override;

    // The bundle operations hold nothing.
    ErrorCode clearBundle() override { return ERR_GENERAL; }
    ErrorCode cloneBundle(IDataBundleBase*, bool) override { return ERR_GENERAL; }
    ErrorCode hasBundleValue(const char*, bool&) override { return ERR_GENERAL; }
    ErrorCode eraseBundleValue(const char*) override { return ERR_GENERAL; }
    ErrorCode getBundleValueType(const char*, VALUETYPE&) override { return ERR_GENERAL; }
    ErrorCode putBundleValue(const char*, VALUETYPE, const void*, size_t, bool) override {
        return ERR_GENERAL;
    }
    ErrorCode getBundleValue(const char*, VALUETYPE, unsigned char*, size_t*) override {
        return ERR_GENERAL;
    }
    ErrorCode getBundleValueCount(size_t&) override { return ERR_GENERAL; }
    ErrorCode getBundleKeyList(IBundleKeyList**) override { return ERR_GENERAL; }

    ErrorCode init(IAldrixUser* user, bool autoReconnect, const char* name) override;
    ErrorCode uninit(IAldrixUser* user) override;
    ErrorCode registerReceiver(IAldrixUser* user, BroadcastType* types, unsigned long count,
                               IBroadcastReceiver* receiver) override;
    ErrorCode unregisterReceiver(IAldrixUser* user, IBroadcastReceiver* receiver) override;
    ErrorCode sendBroadcast(IAldrixUser* user, BroadcastType type, const char* text) override;

    // The connect time-out in seconds for a "rpcConnectTimeoutTimeMS" value.
    static unsigned connectTimeoutSeconds(int32_t configuredMs);

private:
    class RpcCallbackHandler;
    class ReconnectMgr;

    ErrorCode _tryConnectMsgCenter();
    ErrorCode _registerReceiverOnReconnect();
    bool hasSession();
    // Writes one command under the session lock while a session exists.
    void writeCommand(uint32_t type, const std::string& text);
    void _addToMsgReplyTable(const std::string& uuid);
    bool _waitForMsgReply(const std::string& uuid);
    void _onRpcMsgReply(const std::string& uuid);
    void onConnect(ISafeRpcSessionHandler* session);
    void onClose();
    void onReceive(unsigned type, const void* data, unsigned long length);
    void onBroadcast(const void* data, unsigned long length);
    void sendAck(const std::string& uuid);
    std::string logName() const;

    std::mutex m_initLock;
    bool m_initialised = false;
    bool m_autoReconnect = false;
    std::string m_serverName;
    int32_t m_timeoutMs;
    std::unique_ptr<RpcCallbackHandler> m_handler;

    std::mutex m_replyLock;
    std::map<std::string, bool> m_replies;

    std::mutex m_receiverLock;
    std::map<int32_t, std::vector<IBroadcastReceiver*>> m_receivers;
    std::set<int32_t> m_announced;  // types registered with the hub on this connection

    std::mutex m_sessionLock;
    ISafeRpcSessionHandler* m_session = nullptr;
};

}  // namespace rpc
}  // namespace Aldrix
