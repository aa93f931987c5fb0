// The server addresses: read once from the cloud gateway library's configuration.
#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "IDataBundle.h"
#include "IGateway.h"
#include "packages/os/ILoader.h"

namespace zqhelper {

using Aldrix::ErrorCode;

namespace {

// The ten values asked of the gateway in one call (the deployment-mode bit is not).
constexpr long long kProxyHost = 0x80000000000000LL;
constexpr long long kBdServer = 0x8000LL;
constexpr long long kBdServerAv64bit = 0x80000000LL;
constexpr long long kBdServerAv64bitArm = 0x100000000LL;
constexpr long long kBdServerAv64bitCat = 0x200000000LL;
constexpr long long kUpdateCheck = 0x1000000LL;
constexpr long long kUpdateIndex = 0x2000000LL;
constexpr long long kUpdateReport = 0x4000000LL;
constexpr long long kModInstall = 0x8000000LL;
constexpr long long kNewModInstall = 0x400000LL;
constexpr long long kAllAddresses = kProxyHost | kBdServer | kBdServerAv64bit |
                                    kBdServerAv64bitArm | kBdServerAv64bitCat | kUpdateCheck |
                                    kUpdateIndex | kUpdateReport | kModInstall | kNewModInstall;
static_assert(kAllAddresses == 0x8000038F408000LL, "the one query's flags");

}  // namespace

ErrorCode CHelperImpl::_getGatewayConfigInterface() {
    std::call_once(m_gatewayOnce, [this] {
        const std::string path = m_installDir + "framework/libcloudgate.dylib";
        ErrorCode rc = 0;
        void* handle = m_loader ? m_loader->loadByPathA(m_user, path.c_str(), true, &rc) : nullptr;
        if (handle == nullptr || rc != 0) {
            ZQ_LOG_ERROR << "接入网关组件[" << path << "]加载失败,不能进行云文件检测！错误码[0x"
                         << std::hex << rc << "]";
            m_gatewayLoadError = rc != 0 ? rc : Aldrix::ERR_GENERAL;
            return;
        }
        rc = 0;
        auto create = reinterpret_cast<gateway::PFN_createGateway>(
            m_loader->getFuncAddress(m_user, handle, gateway::kCreateGatewayExport, &rc));
        if (create == nullptr) {
            ZQ_LOG_ERROR << "加载网关[" << path << "]失败！获取导出函数失败！错误码[0x" << std::hex
                         << rc << "]";
            m_gatewayLoadError = rc != 0 ? rc : Aldrix::ERR_SYMBOL_NOT_FOUND;
            return;
        }
        gateway::IGatewayV3* made = nullptr;
        rc = create(m_user, &made);
        if (rc != 0 || made == nullptr) {
            ZQ_LOG_ERROR << "gateway初始化失败，无法创建\"IGateway\"接口,错误码:[0x" << std::hex
                         << rc << "]";
            if (made != nullptr) {
                made->release();
            }
            m_gatewayLoadError = rc != 0 ? rc : Aldrix::ERR_GENERAL;
            return;
        }
        void* v3 = nullptr;
        rc = made->queryInterface("IGatewayV3", &v3);
        made->release();
        if (rc != 0 || v3 == nullptr) {
            ZQ_LOG_ERROR << "查询IGatewayV3接口失败";
            if (v3 != nullptr) {
                static_cast<gateway::IGatewayV3*>(v3)->release();
            }
            m_gatewayLoadError = rc != 0 ? rc : Aldrix::ERR_NO_INTERFACE;
            return;
        }
        m_gatewayV3.reset(static_cast<gateway::IGatewayV3*>(v3));
    });
    return m_gatewayV3 ? ErrorCode(0) : Aldrix::ERR_GENERAL;
}

ErrorCode CHelperImpl::_getUrlByGateWay() {
    const ErrorCode loaded = _getGatewayConfigInterface();
    if (loaded != 0) {
        ZQ_LOG_ERROR << "创建gatewayV3接口失败，将无法获取Agent部署模式！错误码[0x" << std::hex
                     << loaded << "])";
        return loaded;
    }
    Aldrix::IIntDataBundle* bundle = nullptr;
    const ErrorCode rc = m_gatewayV3->getNetworkConfigInfos(m_user, kAllAddresses, &bundle);
    if (rc != 0 || bundle == nullptr) {
        ZQ_LOG_ERROR << "获取Agent部署模式失败，错误码[0x" << std::hex << rc << "]";
        if (bundle != nullptr) {
            bundle->release();
        }
        return rc != 0 ? rc : Aldrix::ERR_GENERAL;
    }
    auto text = [bundle](long long key) {
        return bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, std::string());
    };
    m_strProxyHostByGateway = text(kProxyHost);
    m_strBdServerUrl = text(kBdServer);
    m_strBdServerAv64bitUrl = text(kBdServerAv64bit);
    m_strBdServerAv64bitArmUrl = text(kBdServerAv64bitArm);
    m_strBdServerAv64bitCatUrl = text(kBdServerAv64bitCat);
    m_strUpdateCheckUrl = text(kUpdateCheck);
    m_strUpdateIndexUrl = text(kUpdateIndex);
    m_strUpdateReportUrl = text(kUpdateReport);
    m_strModInstallUrl = text(kModInstall);
    m_strNewModInstallUrl = text(kNewModInstall);
    ZQ_LOG_DEBUG << "通过gateway获取的 bdServerUrl:[" << m_strBdServerUrl << ","
                 << m_strBdServerAv64bitUrl << "," << m_strBdServerAv64bitArmUrl << ","
                 << m_strBdServerAv64bitCatUrl << "]，updateCheckUrl:[" << m_strUpdateCheckUrl
                 << "]，updateIndexUrl:[" << m_strUpdateIndexUrl << "]，updateReportUrl:["
                 << m_strUpdateReportUrl << "]，modInstallUrl:[" << m_strModInstallUrl
                 << "]，newModInstallUrlByGateway:[" << m_strNewModInstallUrl
                 << "]，proxyHostByGateway:[" << m_strProxyHostByGateway << "]";
    bundle->release();
    return 0;
}

}  // namespace zqhelper
