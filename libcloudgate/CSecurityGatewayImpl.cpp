#include "CSecurityGatewayImpl.h"

#include <cstring>

namespace gateway {

CSecurityGatewayImpl* CSecurityGatewayImpl::instance() {
    static CSecurityGatewayImpl* s_instance = new CSecurityGatewayImpl();
    return s_instance;
}

void CSecurityGatewayImpl::setUser(Aldrix::IAldrixUser* user) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (user == m_user) {
        return;
    }
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
}

ErrorCode CSecurityGatewayImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    for (const char* known : {"ISecurityGateway", "\"gateway\".ISecurityGateway", "IAldrixUnknown",
                              "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<ISecurityGateway*>(this);
            return Aldrix::ALDRIX_OK;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode CSecurityGatewayImpl::init(Aldrix::IAldrixUser* user) {
    return user == nullptr ? Aldrix::ERR_INVALID_ARG : Aldrix::ERR_NOT_IMPL;
}

ErrorCode CSecurityGatewayImpl::postJsonData(Aldrix::IAldrixUser* user, SecurityDataType type,
                                             Aldrix::encoding::json::ISafeJsonValue* data,
                                             Aldrix::encoding::json::ISafeJsonValue** reply) {
    return Aldrix::ERR_NOT_IMPL;
}

}  // namespace gateway
