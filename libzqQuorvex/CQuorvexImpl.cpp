#include "CQuorvexImpl.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "AldrixClientLog.h"
#include "instruction/CInstructionMgr.h"
#include "misc/TextHelpers.h"
#include "module/CModuleImpl.h"
#include "module/CModuleStates.h"
#include "packages/rpc/IBroadcast.h"
#include "plugin/CPluginMgr.h"
#include "report/CReportDataMgr.h"
#include "report/CReportMgr.h"
#include "worker/CWorkerProcessMgr.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kRoleRefused = 0xE0011307;
constexpr ErrorCode kStopRefused = 0x80000000;

bool masterOrWorker(int32_t role) {
    return role == Aldrix::ProcessRole_Master || role == Aldrix::ProcessRole_Worker;
}

}  // namespace

CReportDataMgr* CReportDataMgr::instance() {
    return Aldrix::static_single_instance<CReportDataMgr>::get();
}
CReportMgr* CReportMgr::instance() {
    return Aldrix::static_single_instance<CReportMgr>::get();
}
CInstructionMgr* CInstructionMgr::instance() {
    return Aldrix::static_single_instance<CInstructionMgr>::get();
}

CQuorvexImpl* CQuorvexImpl::instance() {
    return Aldrix::static_single_instance<CQuorvexImpl>::get();
}

ErrorCode CQuorvexImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    for (const char* id :
         {"IQuorvex", "quorvex.IQuorvex", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, id) == 0) {
            *out = static_cast<IQuorvex*>(this);
            return 0;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode CQuorvexImpl::setAldrixUser(Aldrix::IAldrixUser* user) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (user == m_user) {
        return 0;
    }
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
    return 0;
}

ErrorCode CQuorvexImpl::setWorkRelativeDir(const char* dir) {
    if (dir == nullptr || dir[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_workDir = dir;
    if (m_workDir.back() != '/') {
        m_workDir += '/';
    }
    return 0;
}

ErrorCode CQuorvexImpl::createCommonUsefulInterfaces() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_commonMade.load()) {
        return 0;
    }
    static const struct {
        const char* id;
        const char* logText;
    } kCommon[] = {
        {"encoding.IConverter", "创建[encoding.IConverter]失败！错误码[0x"},
        {"os.IOS", "创建[os.IOS]失败！错误码[0x"},
        {"os.ILoader", "创建[os.ILoader]失败！错误码[0x"},
        {"crypto.IDigest", "创建[crypto::IDigest]失败！错误码[0x"},
        {"strings.IStrings", "创建[strings.IStrings]失败！错误码[0x"},
        {"os.IEnvVariable", "创建[os.IEnvVariable]失败！错误码["},
        {"time.ITime", "创建[time.ITime]失败！错误码["},
        {"rpc.IBroadcastManager", "创建[rpc.IBroadcastManager]失败！错误码["},
        {"os.IProcessThreadUtilsV2", "创建[os.IProcessThreadUtilsV2]失败！错误码["},
    };
    for (size_t i = m_common.size(); i < sizeof(kCommon) / sizeof(kCommon[0]); ++i) {
        void* p = nullptr;
        ErrorCode rc = m_user != nullptr ? m_user->createAldrixInterface(kCommon[i].id, &p)
                                         : Aldrix::ERR_NO_INTERFACE;
        if (rc == 0 && p == nullptr) {
            rc = Aldrix::ERR_NO_INTERFACE;
        }
        if (rc != 0) {
            ZQ_LOG_ERROR << kCommon[i].logText << hexText(rc) << "]，Quorvex将无法初始化！";
            return rc;
        }
        // An interface pointer converts to its unknown base only through its own type: the
        // broadcast manager's bundle base comes first, so its unknown is not at offset 0.
        if (std::strcmp(kCommon[i].id, "rpc.IBroadcastManager") == 0) {
            m_broadcast = static_cast<Aldrix::rpc::IBroadcastManager*>(p);
            m_common.push_back(m_broadcast);
        } else {
            m_common.push_back(static_cast<Aldrix::IAldrixUnknown*>(p));
        }
        m_commonInterfaces.push_back(p);
        m_commonIds.push_back(kCommon[i].id);
        if (std::strcmp(kCommon[i].id, "os.IOS") == 0) {
            m_os = static_cast<Aldrix::os::IOS*>(p);
        } else if (std::strcmp(kCommon[i].id, "os.IEnvVariable") == 0) {
            m_env = static_cast<Aldrix::os::IEnvVariable*>(p);
        } else if (std::strcmp(kCommon[i].id, "os.ILoader") == 0) {
            m_loader = static_cast<Aldrix::os::loader::ILoader*>(p);
        }
    }
    m_commonMade.store(true);
    return 0;
}

// Without the host lock: the objects are made before init by the package's entry, and never
// change once their flag is set, so the flag alone makes them safe to read from any thread.
void* CQuorvexImpl::commonObject(const char* id) const {
    if (id == nullptr || !m_commonMade.load()) {
        return nullptr;
    }
    for (size_t i = 0; i < m_commonIds.size(); ++i) {
        if (std::strcmp(m_commonIds[i], id) == 0) {
            return m_commonInterfaces[i];
        }
    }
    return nullptr;
}

const char* CQuorvexImpl::getCurrentProcRoleDesp() const {
    switch (m_role.load()) {
        case Aldrix::ProcessRole_Guard:
            return "Guard";
        case Aldrix::ProcessRole_Master:
            return "Master";
        case Aldrix::ProcessRole_Worker:
            return "Worker";
        case Aldrix::ProcessRole_Helper:
            return "Helper";
        case Aldrix::ProcessRole_Tester:
            return "Tester";
        case Aldrix::ProcessRole_Other:
            return "Other";
        default:
            return "N/A";
    }
}

namespace {
bool listed(const std::map<std::string, std::vector<std::string>>& map, const std::string& channel,
            const std::string& type) {
    auto it = map.find(channel);
    if (it == map.end()) {
        return false;
    }
    for (const auto& t : it->second) {
        if (t == type) {
            return true;
        }
    }
    return false;
}
}  // namespace

bool CQuorvexImpl::isCriticalReport(const std::string& reportChannel,
                                    const std::string& reportType) const {
    return listed(criticalReports, reportChannel, reportType);
}

bool CQuorvexImpl::isSingleReport(const std::string& reportChannel,
                                  const std::string& reportType) const {
    return listed(singleReports, reportChannel, reportType);
}

bool CQuorvexImpl::initialised() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_initialised.load();
}

ErrorCode CQuorvexImpl::createUsefulInterfaces() {
    CReportDataMgr::instance()->init();
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return 0;
    }
    void* p = nullptr;
    ErrorCode rc = m_user->createAldrixInterface("rpc.ISafeRpcManager", &p);
    if (rc != 0 || p == nullptr) {
        ZQ_LOG_ERROR << "创建[rpc.ISafeRpcManager]失败！错误码["
                     << hexText(Aldrix::ERR_NO_INTERFACE) << "]，Quorvex将无法初始化！";
        return Aldrix::ERR_NO_INTERFACE;
    }
    m_rpc = static_cast<Aldrix::IAldrixUnknown*>(p);
    return _createGatewayRpcServer();
}

// The host's broadcast client joins the hub of "zqagent" whatever the product name, and keeps
// reconnecting when the hub goes away.
ErrorCode CQuorvexImpl::initBroadcastClient() {
    ErrorCode rc = m_broadcast != nullptr ? m_broadcast->init(m_user, true, "zqagent")
                                          : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        ZQ_LOG_ERROR << "[rpc.IBroadcastManager]初始化失败！错误码[" << hexText(rc) << "]";
    }
    return rc;
}

ErrorCode CQuorvexImpl::init(Aldrix::IAldrixUser* /*user*/, Aldrix::ProcessRole role,
                             const char* workerPluginNames) {
    if (m_initialised.load()) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_role.store(role);
    ZQ_LOG_TRACE << "-> Quorvex开始初始化，进程角色[" << getCurrentProcRoleDesp() << "] <-";
    ErrorCode rc = 0;
    if (m_user == nullptr) {
        // No package user: nothing can be made, and saying 0 would report a failure as
        // success.
        rc = Aldrix::ERR_GENERAL;
    } else if ((rc = createUsefulInterfaces()) != 0) {
    } else if ((rc = _loadMainConfig()) != 0) {
    } else if (role == Aldrix::ProcessRole_Master && (rc = _initMasterLinks()) != 0) {
    } else if ((rc = initBroadcastClient()) != 0) {
    } else if (role == Aldrix::ProcessRole_Worker && (rc = _registerReceiverInWorker()) != 0) {
    } else if (!masterOrWorker(role)) {
        m_initialised.store(true);
    } else {
        // The plug-in manager claims a worker's liveness lock through the worker processes.
        _attachWorkerProcessMgr();
        if ((rc = CPluginMgr::instance()->init(workerPluginNames)) != 0) {
        } else if ((rc = CInstructionMgr::instance()->init()) != 0) {
        } else if ((rc = CReportMgr::instance()->init()) != 0) {
        } else {
            m_initialised.store(true);
        }
    }
    ZQ_LOG_TRACE << "-> Quorvex初始化完成，结果[0x" << hexText(rc) << "] <-";
    return rc;
}

ErrorCode CQuorvexImpl::unInit(Aldrix::IAldrixUser* /*user*/) {
    return 0;
}

ErrorCode CQuorvexImpl::startRun(Aldrix::IAldrixUser* /*user*/) {
    if (!masterOrWorker(m_role.load())) {
        return kRoleRefused;
    }
    if (!initialised()) {
        return Aldrix::ERR_GENERAL;
    }
    ErrorCode rc = CReportMgr::instance()->start();
    if (rc != 0) {
        ZQ_LOG_ERROR << "上报管理子系统启动失败，错误码[0x" << hexText(rc)
                     << "]，Quorvex将无法正常工作！";
        return rc;
    }
    ZQ_LOG_TRACE << "--> 上报管理子系统启动成功 <--";
    if (m_role.load() == Aldrix::ProcessRole_Master) {
        _makeModuleService();
    }
    rc = CPluginMgr::instance()->start();
    if (rc != 0) {
        ZQ_LOG_ERROR << "插件管理子系统启动失败，错误码[0x" << hexText(rc)
                     << "]，Quorvex将无法正常工作！";
        return rc;
    }
    ZQ_LOG_TRACE << "--> 插件管理子系统启动成功 <--";
    rc = CInstructionMgr::instance()->start();
    if (rc != 0) {
        ZQ_LOG_ERROR << "指令管理子系统启动失败，错误码[0x" << hexText(rc)
                     << "]，Quorvex将无法正常工作！";
        return rc;
    }
    ZQ_LOG_TRACE << "--> 指令管理子系统启动成功 <--";
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return 0;
    }
    rc = _startGateway();
    if (rc != 0) {
        ZQ_LOG_ERROR << "网关启动失败，错误码[0x" << hexText(rc) << "]，Quorvex将无法正常工作！";
    } else {
        ZQ_LOG_TRACE << "--> 网关通信子系统启动成功 <--";
    }
    // Cached strategies are replayed even when the gateway could not start.
    CInstructionMgr::instance()->dispatchCacheStategyInMaster();
    return rc;
}

bool CQuorvexImpl::checkExistModUpdOrInstallInstance() const {
    return module::isModuleJobRunning(module::kZqHelperJobLock);
}

// The plug-in manager reads (and repairs) the module states through this object at its start.
void CQuorvexImpl::_makeModuleService() {
    Aldrix::IAldrixUnknown* made = nullptr;
    void* face = nullptr;
    if (module::CModuleImpl::InternalCreateInstance(&made) == 0 && made != nullptr) {
        if (made->queryInterface("IModule", &face) != 0) {
            face = nullptr;
        }
        made->release();
    }
    module::IModule* old = m_moduleService.exchange(static_cast<module::IModule*>(face));
    if (old != nullptr) {
        old->release();
    }
}

ErrorCode CQuorvexImpl::stopRun(Aldrix::IAldrixUser* /*user*/) {
    if (!masterOrWorker(m_role.load())) {
        return kStopRefused;
    }
    ZQ_LOG_TRACE << "收到停止quorvex的请求，开始停止各个子系统运行";
    if (!initialised()) {
        ZQ_LOG_ERROR << "quorvex包尚未初始化，无法进行停止运行的操作";
        return Aldrix::ERR_GENERAL;
    }
    CPluginMgr* plugins = CPluginMgr::instance();
    plugins->setAgentEnabledFlag(0);
    ErrorCode rc = CInstructionMgr::instance()->stop();
    if (rc != 0) {
        ZQ_LOG_ERROR << "指令管理子系统停止失败，错误码[0x" << hexText(rc) << "]";
        return rc;
    }
    ZQ_LOG_TRACE << "指令管理子系统停止成功";
    if (m_role.load() == Aldrix::ProcessRole_Master) {
        rc = _stopGateway();
        if (rc != 0) {
            ZQ_LOG_ERROR << "网关停止失败，错误码[0x" << hexText(rc) << "]";
            return rc;
        }
    }
    ZQ_LOG_TRACE << "网关通信子系统停止成功";
    rc = plugins->stop();
    if (rc != 0) {
        ZQ_LOG_ERROR << "插件管理子系统停止失败，错误码[0x" << hexText(rc) << "]";
        plugins->setAgentEnabledFlag(1);
        return rc;
    }
    ZQ_LOG_TRACE << "插件管理子系统停止成功";
    return 0;
}

ErrorCode CQuorvexImpl::restart(Aldrix::IAldrixUser* user) {
    const int32_t role = m_role.load();
    if (role != Aldrix::ProcessRole_Master && role != Aldrix::ProcessRole_Helper) {
        return kRoleRefused;
    }
    if (!initialised()) {
        return Aldrix::ERR_GENERAL;
    }
    stopRun(user);
    ZQ_LOG_TRACE << "开始退出本进程，本进程退出码: -1";
    if (Aldrix::log::ILogger* logger = Aldrix::CStreamLogger::instance()->logger()) {
        logger->flush();
    }
    // The caller's threads keep running: no static destructors under them.
    ::_Exit(-1);
}

ErrorCode CQuorvexImpl::indicate(Aldrix::IAldrixUser* /*user*/, int kind, void* data) {
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return kRoleRefused;
    }
    if (!initialised()) {
        return Aldrix::ERR_GENERAL;
    }
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    gateway::IGateway* gw = m_gateway.load();
    if (kind == gateway::INDICATE_CONSOLE_USER_CHANGED && m_gatewayStarted.load() &&
        gw != nullptr) {
        gw->indicate(gateway::INDICATE_CONSOLE_USER_CHANGED, data);
    }
    const uint32_t uid = *static_cast<const uint32_t*>(data);
    std::function<void()> hook;
    if (uid != 0) {
        ZQ_LOG_TRACE << "检测到系统登录等Session连接操作，开始启动User的Worker进程";
        m_consoleUser.store(true);
        std::lock_guard<std::mutex> hold(m_hookLock);
        hook = m_startUserWorkers;
    } else {
        ZQ_LOG_TRACE << "检测到系统注销或切换账户等Session断开操作，开始停止User的Worker进程";
        m_consoleUser.store(false);
        std::lock_guard<std::mutex> hold(m_hookLock);
        hook = m_stopUserWorkers;
    }
    if (hook) {
        hook();
    }
    return 0;
}

void CQuorvexImpl::_attachWorkerProcessMgr() {
    CWorkerProcessMgr::Host host;
    host.role = m_role.load();
    host.user = m_user;
    host.os = m_os;
    host.time = getCommonObject<Aldrix::time::ITime>("time.ITime");
    host.broadcast = m_broadcast;
    host.process = getCommonObject<Aldrix::os::IProcessThreadUtilsV2>("os.IProcessThreadUtilsV2");
    host.consoleUserFlag = [this] { return m_consoleUser.load(); };
    host.agentEnabled = [] { return CPluginMgr::instance()->getAgentEnabledFlag(); };
    CWorkerProcessMgr::instance()->setHost(host);
    CPluginMgr::instance()->setWorkerProcessControl(CWorkerProcessMgr::instance());
    std::lock_guard<std::mutex> hold(m_hookLock);
    if (!m_startUserWorkers && !m_stopUserWorkers) {
        m_startUserWorkers = [] { CWorkerProcessMgr::instance()->startUserWorkersForMaster(); };
        m_stopUserWorkers = [] { CWorkerProcessMgr::instance()->stopUserWorkersForMaster(); };
    }
}

void CQuorvexImpl::setUserWorkerHooks(std::function<void()> startUserWorkers,
                                      std::function<void()> stopUserWorkers) {
    std::lock_guard<std::mutex> hold(m_hookLock);
    m_startUserWorkers = std::move(startUserWorkers);
    m_stopUserWorkers = std::move(stopUserWorkers);
}

}  // namespace Quorvex
