// The plug-in host's gateway: the cloud gateway library loaded once per process, its start
// and stop, and the local server "pipe.process.agent.gateway" through which a root peer asks
// for a strategy pull or hands in the registration text.
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "misc/TextHelpers.h"
#include "report/CReportImpl.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr char kGatewayServer[] = "pipe.process.agent.gateway";
constexpr unsigned kPullStrategyMessage = 2;
constexpr unsigned kRegistrationMessage = 0x10000002;

}  // namespace

ErrorCode CQuorvexImpl::_createGatewayRpcServer() {
    // Made once: an init that runs again after a later step failed finds it serving (the name
    // could not be opened a second time).
    static bool s_made = false;
    if (s_made) {
        return 0;
    }
    auto* rpc = static_cast<Aldrix::rpc::ISafeRpcManager*>(m_rpc);
    const ErrorCode rc = rpc->CreateRpcServer(kGatewayServer, this);
    if (rc != 0) {
        ZQ_LOG_ERROR << "创建rpc server失败，错误码[" << hexText(rc) << "]";
        return rc;
    }
    s_made = true;
    return 0;
}

void CQuorvexImpl::_loadGateway() {
    ErrorCode error = 0;
    void* library = m_loader != nullptr
                        ? m_loader->loadByPathA(m_user, gatewayPath.c_str(), true, &error)
                        : nullptr;
    ZQ_LOG_TRACE << "开始加载接入网关组件: " << gatewayPath;
    if (library == nullptr || error != 0) {
        if (error == 0) {
            error = Aldrix::ERR_GENERAL;
        }
        ZQ_LOG_ERROR << "接入网关组件[" << gatewayPath << "]加载失败！错误码[0x" << hexText(error)
                     << "]";
        return;
    }
    void* entry = m_loader->getFuncAddress(m_user, library, gateway::kCreateGatewayExport, &error);
    if (entry == nullptr) {
        if (error == 0) {
            error = Aldrix::ERR_SYMBOL_NOT_FOUND;
        }
        ZQ_LOG_ERROR << "加载网关[" << gatewayPath << "]失败！获取导出函数失败！错误码[0x"
                     << hexText(error) << "]";
        return;
    }
    gateway::IGatewayV3* object = nullptr;
    const ErrorCode rc = reinterpret_cast<gateway::PFN_createGateway>(entry)(m_user, &object);
    if (rc != 0 || object == nullptr) {
        ZQ_LOG_ERROR << "gateway初始化失败，无法创建\"IGateway\"接口,错误码:[0x" << hexText(rc)
                     << "]";
        return;
    }
    if (object->init() != 0) {
        ZQ_LOG_ERROR << "gateway初始化失败，IGateway接口init失败";
        object->release();
        return;
    }
    // The reference createGateway handed out stays with the host for the life of the process.
    m_gateway.store(object);
}

ErrorCode CQuorvexImpl::_initGateway() {
    // Process-wide: a second caller waits until the first load has ended, and a failed load is
    // never tried again.
    static std::once_flag s_once;
    std::call_once(s_once, [this] { _loadGateway(); });
    return m_gateway.load() != nullptr ? ErrorCode(0) : ErrorCode(Aldrix::ERR_GENERAL);
}

ErrorCode CQuorvexImpl::_startGateway() {
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return Aldrix::ERR_NOT_IMPL;
    }
    gateway::IGateway* gw = m_gateway.load();
    if (gw == nullptr) {
        ZQ_LOG_ERROR << "gateway未初始化，网关无法启动";
        return Aldrix::ERR_GENERAL;
    }
    // Set before the start and kept when it fails: pulls asked for later still reach it.
    m_gatewayStarted.store(true);
    return gw->start();
}

ErrorCode CQuorvexImpl::_stopGateway() {
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return Aldrix::ERR_NOT_IMPL;
    }
    gateway::IGateway* gw = m_gateway.load();
    if (gw == nullptr) {
        ZQ_LOG_ERROR << "gateway未初始化，网关无需停止";
        return Aldrix::ERR_GENERAL;
    }
    m_gatewayStarted.store(false);
    return gw->stop();
}

void CQuorvexImpl::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/) {}

void CQuorvexImpl::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/,
                                  ErrorCode /*error*/) {}

void CQuorvexImpl::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                                 const void* data, unsigned long length) {
    if (data == nullptr || length == 0) {
        return;
    }
    ZQ_LOG_TRACE << "接收到RPC数据上报消息, 消息ID: " << messageType;
    if (messageType == kPullStrategyMessage) {
        gateway::IGateway* gw = m_gateway.load();
        const int32_t role = m_role.load();
        if (m_gatewayStarted.load() && role == Aldrix::ProcessRole_Master && gw != nullptr) {
            ZQ_LOG_TRACE << "收到rpc消息通知，主动触发一次策略拉取";
            // The gateway is never released while the process lives; the reference is held
            // for the call all the same.
            gw->addRef();
            gw->indicate(gateway::INDICATE_PULL_STRATEGY, nullptr);
            gw->release();
        } else {
            ZQ_LOG_TRACE << "收到rpc消息，但当前角色：" << role << ",不进行策略拉取";
        }
        return;
    }
    if (messageType != kRegistrationMessage) {
        return;
    }
    // The payload need not end in a NUL: the text is its bytes up to the first NUL.
    const std::string text(static_cast<const char*>(data), length);
    CReportImpl* report = CReportImpl::instance();
    ErrorCode rc = 0;
    if (report::IReportData* bundle = CReportDataImpl::create()) {
        bundle->putBundleValue("reportChannel", Aldrix::VT_UTF8, "base", 5, true);
        bundle->putBundleValue("reportType", Aldrix::VT_UTF8, "baseinfo", 9, true);
        rc = report->sendRawDataEx(m_user, bundle, text.c_str(), kRegistrationMessage);
        bundle->release();
    } else {
        ZQ_LOG_ERROR << "创建 reportAttr [quorvex.report.IReportData]失败！错误码["
                     << hexText(Aldrix::ERR_NO_INTERFACE)
                     << "]，将使用IReport接口继续上报终端登记信息";
        rc = report->sendRawData(m_user, text.c_str(), kRegistrationMessage);
    }
    const uint32_t reply = rc;
    session->AsyncWrite(kRegistrationMessage, &reply, sizeof(reply));
}

}  // namespace Quorvex
