// The security gateway handed out by `createSGateway`: posts security events (0) and scan
// logs (1), with the client's identity added, to their own server addresses.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "IAldrix.h"
#include "IGateway.h"

namespace gateway {

class GatewayEnvironment;

class CSecurityGatewayImpl : public ISecurityGateway {
public:
    // The process's security gateway, made over the process's environment (its API table).
    static CSecurityGatewayImpl* instance();

    // Keeps `user` (one reference) in place of the one held.
    void setUser(Aldrix::IAldrixUser* user);

    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    // "ISecurityGateway", "\"gateway\".ISecurityGateway", "IAldrixUnknown",
    // "aldrix.IAldrixUnknown"; anything else 0xE0010002.
    ErrorCode queryInterface(const char* name, void** out) override;
    // Reads the identity and the two URLs (API table first, else "securityConfigs" of
    // framework/NetConfig.xml). 0xE0010004 null user; the helper's or configuration's code.
    ErrorCode init(Aldrix::IAldrixUser* user) override;
    ErrorCode uninit(Aldrix::IAldrixUser* user) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode start(Aldrix::IAldrixUser* user) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode stop(Aldrix::IAldrixUser* user) override { return Aldrix::ERR_NOT_IMPL; }
    // Adds "uuid" and "umid" to `data` (in place), posts it gzipped over the pool (5000 ms),
    // once directly after a transfer error, and parses the reply into *reply.
    // 0xE0010017 before init; 0xE0010004 bad arguments or no identity; 0xE0010000 no URL.
    ErrorCode postJsonData(Aldrix::IAldrixUser* user, SecurityDataType type,
                           Aldrix::encoding::json::ISafeJsonValue* data,
                           Aldrix::encoding::json::ISafeJsonValue** reply) override;

private:
    explicit CSecurityGatewayImpl(GatewayEnvironment& env);
    // Back to the state before init; the environment's reset runs it.
    void _backToConstruction();

    void _getSecurityUrls_New();
    ErrorCode _loadSecurityConfig();
    std::string _getPostDataBody(Aldrix::encoding::json::ISafeJsonValue* data);
    std::string _url(SecurityDataType type);
    Aldrix::IAldrixUser* _user();

    GatewayEnvironment& m_env;
    std::mutex m_lock;
    Aldrix::IAldrixUser* m_user = nullptr;
    std::atomic<bool> m_initialised{false};
    // Identity and URLs: written by init (an empty identity text again by a post).
    std::string m_uuid;
    std::string m_umid;
    std::unordered_map<int32_t, std::string> m_urls;
    const std::string m_configPath = "framework/NetConfig.xml";
};

}  // namespace gateway
