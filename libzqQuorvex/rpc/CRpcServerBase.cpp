#include "rpc/CRpcServerBase.h"

#include <sstream>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"

namespace Quorvex {

using Aldrix::ErrorCode;

void CRpcServerBase::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/) {}

void CRpcServerBase::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/,
                                   unsigned int /*type*/, const void* /*data*/,
                                   unsigned long /*length*/) {}

void CRpcServerBase::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/,
                                    ErrorCode /*error*/) {}

CRpcServerBase::~CRpcServerBase() {
    if (m_rpcManager != nullptr) {
        m_rpcManager->release();
    }
}

ErrorCode CRpcServerBase::startRpcServer(const char* name) {
    if (m_rpcManager == nullptr) {
        Aldrix::IAldrixUser* user = CQuorvexImpl::instance()->getAldrixUser();
        void* p = nullptr;
        if (user == nullptr || user->createAldrixInterface("rpc.ISafeRpcManager", &p) != 0 ||
            p == nullptr) {
            ZQ_LOG_ERROR << "获取接口[rpc.ISafeRpcManager]失败！错误码[" << std::hex
                         << Aldrix::ERR_NO_INTERFACE << "]";
            return Aldrix::ERR_GENERAL;
        }
        m_rpcManager = static_cast<Aldrix::rpc::ISafeRpcManager*>(p);
    }
    if (name == nullptr || name[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    const ErrorCode rc = m_rpcManager->CreateRpcServer(name, this);
    if (rc != 0) {
        ZQ_LOG_ERROR << "创建rpc server[" << name << "]失败，errCode[" << rc << "]";
    }
    return rc;
}

}  // namespace Quorvex
