// The content message center: the named server through which processes learn that a content
// value changed. It keeps, per class, the sessions that registered it and forwards each
// change of the class to them; it holds no values.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "AldrixObject.h"
#include "IContent.h"
#include "PeerLogThrottle.h"
#include "RegistrationQuota.h"
#include "packages/rpc/ISafeRpc.h"

namespace Aldrix {
namespace content {

class ContentMessageCenterImpl
    : public CObjectBaseImpl<ContentMessageCenterImpl, IContentMessageCenter>,
      public singleton_object {
public:
    ContentMessageCenterImpl();

    ErrorCode start(IAldrixUser* user) override;
    ErrorCode stop(IAldrixUser* user) override;

    // "CONTENT_" followed by the product name.
    std::string serverName();

    class RpcCallbackHandler final : public rpc::ISafeRpcServerCallback {
    public:
        void OnAccept(rpc::ISafeRpcSessionHandler* session) override;
        void OnReceiveData(rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                           const void* data, unsigned long length) override;
        void OnCloseSession(rpc::ISafeRpcSessionHandler* session, ErrorCode error) override;

    private:
        void _onCommand(rpc::ISafeRpcSessionHandler* session, unsigned type, const void* data,
                        unsigned long length);
        // Lines about what another user's program sent go with its refusals, once a minute.
        bool _writesAbout(rpc::ISafeRpcSessionHandler* session);

        // Lines about other users' programs: refused changes, malformed commands.
        rpc::PeerLogThrottle m_refusals;
        std::mutex m_tableLock;
        std::unordered_map<std::string, std::vector<rpc::ISafeRpcSessionHandler*>> m_table;
        rpc::RegistrationQuota<rpc::ISafeRpcSessionHandler*> m_quota;
    };

private:
    static std::string _computeServerName();

    bool m_started = false;
    std::mutex m_startLock;
    std::string m_serverName;
    RpcCallbackHandler* m_handler = nullptr;
};

}  // namespace content
}  // namespace Aldrix
