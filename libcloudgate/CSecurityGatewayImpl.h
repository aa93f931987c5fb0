// The security gateway handed out by `createSGateway`. No deliverable of the product calls it
// yet; its posting comes with its own part of the gateway.
#pragma once

#include <mutex>

#include "IAldrix.h"
#include "public/IGateway.h"

namespace gateway {

class CSecurityGatewayImpl : public ISecurityGateway {
public:
    static CSecurityGatewayImpl* instance();

    // Keeps `user` (one reference) in place of the one held.
    void setUser(Aldrix::IAldrixUser* user);

    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    // "ISecurityGateway", "\"gateway\".ISecurityGateway", "IAldrixUnknown",
    // "aldrix.IAldrixUnknown"; anything else 0xE0010002.
    ErrorCode queryInterface(const char* name, void** out) override;
    // Not yet served: 0xE0010004 for a null user, else 0xE0010001.
    ErrorCode init(Aldrix::IAldrixUser* user) override;
    ErrorCode uninit(Aldrix::IAldrixUser* user) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode start(Aldrix::IAldrixUser* user) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode stop(Aldrix::IAldrixUser* user) override { return Aldrix::ERR_NOT_IMPL; }
    // Not yet served: 0xE0010001.
    ErrorCode postJsonData(Aldrix::IAldrixUser* user, SecurityDataType type,
                           Aldrix::encoding::json::ISafeJsonValue* data,
                           Aldrix::encoding::json::ISafeJsonValue** reply) override;

private:
    CSecurityGatewayImpl() = default;

    std::mutex m_lock;
    Aldrix::IAldrixUser* m_user = nullptr;
};

}  // namespace gateway
