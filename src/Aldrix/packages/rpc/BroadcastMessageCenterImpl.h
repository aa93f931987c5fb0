// The broadcast hub: per broadcast type the connections registered for it; replies to every
// well-formed command and forwards each broadcast to the connections of its type.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IBroadcast.h"
#include "ISafeRpc.h"

namespace Aldrix {
namespace rpc {

class BroadcastMessageCenterImpl
    : public CObjectBaseImpl<BroadcastMessageCenterImpl, IBroadcastMessageCenter> {
public:
    ErrorCode start(IAldrixUser* user, const char* name) override;
    ErrorCode stop(IAldrixUser* user) override;

    const std::string& serverName() const { return m_serverName; }

private:
    class RpcCallbackHandler;

    std::unique_ptr<RpcCallbackHandler> m_handler;
    bool m_started = false;
    std::mutex m_lock;
    std::string m_serverName;
};

}  // namespace rpc
}  // namespace Aldrix
