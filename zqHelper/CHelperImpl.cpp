#include "CHelperImpl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AldrixClientLog.h"
#include "IActionLogger.h"
#include "IGateway.h"
#include "IInstruction.h"
#include "IModule.h"
#include "IQuorvex.h"
#include "ISafeJson.h"
#include "InstallMethodHandler.h"
#include "UpdateMethodHandler.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "packages/os/IProcessThreadUtils.h"
#include "packages/time/ITime.h"

namespace zqhelper {

using Aldrix::ErrorCode;

namespace {

constexpr char kLockUpdate[] = "Global\\zqHelper_MUTEX_0583291b-48a8-4d9f-0000-9484bb4f10ed";
constexpr char kLockBDUpgrade[] = "Global\\zqHelper_MUTEX_0583291b-48a8-4d9f-3333-9484bb4f10ed";
constexpr char kLockFirstInstall[] = "Global\\zqHelper_MUTEX_0583291b-48a8-4d9f-5555-9484bb4f10ed";

// Whether `text` begins with `prefix` without regard to case.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

int32_t notBuilt(const char* job) {
    ZQ_LOG_ERROR << "[assert] " << job << " 尚未实现";
    return kJobNotBuilt;
}

}  // namespace

const char* jobLockName(update::HelperInstanceType type) {
    switch (type) {
        case update::HelperInstance_Update:
            return kLockUpdate;
        case update::HelperInstance_BDUpgrade:
            return kLockBDUpgrade;
        case update::HelperInstance_FirstInstall:
            return kLockFirstInstall;
    }
    return nullptr;
}

JobHandlers JobHandlers::defaults() {
    JobHandlers h;
    h.moduleInstall = [](bool, const std::string&, const std::string&) {
        return notBuilt("InstallMethodHandler::ModuleInstall");
    };
    h.autoBDUpgrade = [] { return UpdateMethodHandler::instance()->AutoBDUpgrade(); };
    h.bdUpgrade = [] { return UpdateMethodHandler::instance()->BDUpgrade(); };
    h.autoChannelUpgrade = [](const std::string& channel) {
        return UpdateMethodHandler::instance()->AutoChannelUpgrade(channel);
    };
    h.firstAgentInstall = [](int64_t now, const std::string& version) {
        std::string programVersion = version;
        return InstallMethodHandler::instance()->FirstAgentInstall(now, programVersion);
    };
    h.manualUpgrade = [](const std::string& channel) {
        return UpdateMethodHandler::instance()->ManualUpgrade(channel);
    };
    h.taskUpgrade = [](int64_t taskId, const std::string& channel) {
        return UpdateMethodHandler::instance()->TaskUpgrade(taskId, channel);
    };
    return h;
}

// ---- the instance

std::string CHelperImpl::m_strHelperPath;
std::string CHelperImpl::m_strCmdLine;
std::vector<std::string> CHelperImpl::m_vecCmdLines;
std::unique_ptr<Aldrix::NameMutex<1>> CHelperImpl::m_crossProcMutexPtr;

CHelperImpl::CHelperImpl() = default;

CHelperImpl::~CHelperImpl() {
    // The client's sessions call back into it: it goes before the objects it was made from.
    m_rpcClient.reset();
    if (m_user != nullptr) {
        m_user->release();
    }
}

CHelperImpl* CHelperImpl::instance() {
    return Aldrix::static_single_instance<CHelperImpl, 0>::get();
}

void CHelperImpl::setSeams(Seams seams) {
    m_seams = std::move(seams);
}

HelperClock& CHelperImpl::clock() {
    return *sharedClock();
}

std::shared_ptr<HelperClock> CHelperImpl::sharedClock() {
    if (!m_clock) {
        m_clock = m_seams.clock ? m_seams.clock : makeHelperClock(m_user, m_time.get());
    }
    return m_clock;
}

CCurlEngine::Options CHelperImpl::curlOptions() const {
    CCurlEngine::Options options;
    if (!m_installDir.empty()) {
        options.defaultCaFile = m_installDir + "framework/cacert.pem";
    }
    // libcurl's trace (headers, TLS steps) only when the log is at debug level.
    if (Aldrix::log::ILogger* lg = Aldrix::CStreamLogger::instance()->logger()) {
        LOG_LEVEL threshold = LOG_LEVEL_TRACE;
        lg->getLevel(threshold);
        options.verboseTrace = threshold <= LOG_LEVEL_DEBUG;
    }
    return options;
}

Aldrix::encoding::json::ISafeJsonValueFactory* CHelperImpl::jsonFactory() const {
    return static_cast<Aldrix::encoding::json::ISafeJsonValueFactory*>(m_jsonFactory.get());
}

std::string CHelperImpl::selfExecutable() const {
    if (!m_os) {
        return std::string();
    }
    char path[4096] = {};
    size_t length = sizeof(path) - 1;
    return m_os->getCurProcessFullPathA(path, &length) == 0 ? std::string(path) : std::string();
}

// ---- start-up: the services

ErrorCode CHelperImpl::CreateUsefulInterface(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (user != m_user) {
        user->addRef();
        if (m_user != nullptr) {
            m_user->release();
        }
        m_user = user;
    }
    const ErrorCode rc = createServices();
    if (rc != 0) {
        return rc;
    }
    m_strGuardPath = m_installDir + "zqGuard";
    _getUrlByGateWay();
    return 0;
}

ErrorCode CHelperImpl::createServices() {
    // One row: the object, or null with `code` set to why (the creation's code when it gave
    // one and `withCode` asks for it, else 0xE0010002).
    auto create = [this](const char* id, bool withCode, ErrorCode& code) -> void* {
        void* p = nullptr;
        ErrorCode rc = m_user->createAldrixInterface(id, &p);
        if (rc == 0 && p != nullptr) {
            code = 0;
            return p;
        }
        if (p != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(p)->release();
        }
        code = withCode && rc != 0 ? rc : Aldrix::ERR_NO_INTERFACE;
        return nullptr;
    };
    ErrorCode code = 0;
    // A required row without its object ends the start-up with the row's code.
#define ZQH_REQUIRE(field, Type, id, withCode, message)              \
    do {                                                             \
        field.reset(static_cast<Type*>(create(id, withCode, code))); \
        if (!field) {                                                \
            message;                                                 \
            return code;                                             \
        }                                                            \
    } while (0)

    ZQH_REQUIRE(m_digest, Aldrix::IAldrixUnknown, "crypto.IDigest", false,
                ZQ_LOG_ERROR << "创建[crypto.IDigest]失败!");
    ZQH_REQUIRE(m_processUtils, Aldrix::os::IProcessThreadUtilsV2, "os.IProcessThreadUtilsV2",
                false, ZQ_LOG_ERROR << "创建[os.IProcessThreadUtils]失败!");
    ZQH_REQUIRE(m_converter, Aldrix::IAldrixUnknown, "encoding.IConverter", false,
                ZQ_LOG_ERROR << "创建[encoding.IConverter]失败！");
    ZQH_REQUIRE(m_os, Aldrix::os::IOS, "os.IOS", false, ZQ_LOG_ERROR << "创建[os.IOS]失败！");
    ZQH_REQUIRE(m_strings, Aldrix::IAldrixUnknown, "strings.IStrings", false,
                ZQ_LOG_ERROR << "创建[strings.IStrings]失败！");
    // The log may be what is missing: this one goes to standard output.
    ZQH_REQUIRE(m_jsonReader, Aldrix::IAldrixUnknown, "encoding.json.ISafeJsonReader", false, {
        std::printf("获取接口[json.ISafeJsonReader]失败！\n");
        std::fflush(stdout);
    });
    ZQH_REQUIRE(m_quorvex, Quorvex::IQuorvex, "quorvex.IQuorvex", false,
                ZQ_LOG_ERROR << "创建[quorvex.IQuorvex]失败！");
    ZQH_REQUIRE(m_moduleData, Aldrix::IAldrixUnknown, "quorvex.module.IModuleData", false,
                ZQ_LOG_ERROR << "创建[quorvex.module.IModuleData]失败！");
    ZQH_REQUIRE(m_module, Quorvex::module::IModule, "quorvex.module.IModule", false,
                ZQ_LOG_ERROR << "创建[quorvex.module.IModule]失败！");
    ZQH_REQUIRE(m_gzip, Aldrix::IAldrixUnknown, "compress.IGzipCompress", false,
                ZQ_LOG_ERROR << "创建[compress.IGzipCompress]失败！");
    ZQH_REQUIRE(m_loader, Aldrix::os::loader::ILoader, "os.ILoader", false,
                ZQ_LOG_ERROR << "创建[os.ILoader]失败！");
    ZQH_REQUIRE(m_time, Aldrix::time::ITime, "time.ITime", false,
                ZQ_LOG_ERROR << "创建[time.ITime]失败！");
    ZQH_REQUIRE(m_envVariable, Aldrix::IAldrixUnknown, "os.IEnvVariable", false, {});
    ZQH_REQUIRE(m_jsonFactory, Aldrix::IAldrixUnknown, "encoding.json.ISafeJsonValueFactory", false,
                ZQ_LOG_ERROR << "创建[encoding.json.ISafeJsonValueFactory]失败！");
    ZQH_REQUIRE(m_processGen, Aldrix::IAldrixUnknown, "him.FFAC0CF5-1E08-44DA-9868-402F1CD5F5A1",
                false, ZQ_LOG_ERROR << "创建[HIM_ProcessGen]失败！");

    m_actionLogger.reset(
        static_cast<ActionLog::IActionLogger*>(create("actionlog.IActionLogger", false, code)));
    if (m_actionLogger) {
        m_actionLogger->init(m_user);
    } else {
        ZQ_LOG_ERROR << "创建[actionlog.IActionLogger]失败！";
    }

    if (!m_seams.installDir.empty()) {
        m_installDir = m_seams.installDir;
    } else {
        char dir[1024] = {};
        size_t length = sizeof(dir) - 1;
        m_installDir = m_os->getCurProcessDirectoryA(dir, &length) == 0 ? dir : "";
    }
    if (!m_installDir.empty() && m_installDir.back() != '/') {
        m_installDir += '/';
    }
    m_rpcClient = std::make_shared<CSimpleRpcClient>(m_user, sharedClock());

    ZQH_REQUIRE(
        m_rpcManager, Aldrix::rpc::ISafeRpcManager, "rpc.ISafeRpcManager", true,
        ZQ_LOG_ERROR << "创建[rpc.ISafeRpcManager]失败！错误码[0x" << std::hex << code << "]");
    ZQH_REQUIRE(m_instruction, Quorvex::instruction::IInstructionEx,
                "quorvex.instruction.IInstructionEx", true,
                ZQ_LOG_ERROR << "创建[quorvex.instruction.IInstructionEx]失败！错误码[0x"
                             << std::hex << code << "]");
    ZQH_REQUIRE(
        m_signVerify, Aldrix::IAldrixUnknown, "aldrix.ISignVerify", true,
        ZQ_LOG_ERROR << "创建[aldrix.ISignVerify]失败！错误码[0x" << std::hex << code << "]");
    ZQH_REQUIRE(
        m_computerSystem, Aldrix::IAldrixUnknown, "os.IComputerSystem", true,
        ZQ_LOG_ERROR << "创建[os.IComputerSystem]失败！错误码[0x" << std::hex << code << "]");
    ZQH_REQUIRE(m_diskFileGen, Aldrix::IAldrixUnknown, "him.34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2",
                false, ZQ_LOG_ERROR << "创建[m_HIM_DiskFileGenPtr]失败！错误码[0x" << 0 << "]");
    ZQH_REQUIRE(m_downloader, Aldrix::IAldrixUnknown, "net.download.INetDownloader", true,
                ZQ_LOG_ERROR << "获取接口[download.INetDownloader]失败，错误码[0x" << std::hex
                             << code << "]");

    m_quorvexMisc.reset(
        static_cast<Aldrix::IAldrixUnknown*>(create("quorvex.misc.IQuorvexMisc", true, code)));
    if (!m_quorvexMisc) {
        ZQ_LOG_ERROR << "获取接口[quorvex.misc.IQuorvexMisc]失败，错误码[0x" << std::hex << code
                     << "]，继续初始化";
    }
    m_cabExtract.reset(
        static_cast<Aldrix::IAldrixUnknown*>(create("compress.ICabExtractEx", false, code)));
    if (!m_cabExtract) {
        ZQ_LOG_ERROR << "创建[ICabExtractEx]失败！";
    }
    m_report.reset(
        static_cast<Aldrix::IAldrixUnknown*>(create("quorvex.report.IReportEx", true, code)));
    if (!m_report) {
        ZQ_LOG_ERROR << "获取接口[quorvex.report.IReportEx]失败！错误码[" << std::hex << code
                     << "]";
    }
    ZQH_REQUIRE(m_diskFileOper, Aldrix::IAldrixUnknown, "him.41F98889-67E1-4A1F-BDA8-DB79087230EC",
                false, ZQ_LOG_ERROR << "创建[m_HIM_DiskFileOper]失败！错误码[0x" << 0 << "]");
#undef ZQH_REQUIRE
    return 0;
}

// ---- command line

void CHelperImpl::recordCommandLine(int argc, char** argv) {
    m_strHelperPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    m_vecCmdLines.clear();
    m_strCmdLine.clear();
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        m_vecCmdLines.emplace_back(arg);
        if (i >= 1) {
            if (i > 1) {
                m_strCmdLine += ' ';
            }
            m_strCmdLine += arg;
        }
    }
}

JobHandlers& CHelperImpl::handlers() {
    static JobHandlers s_handlers = JobHandlers::defaults();
    return s_handlers;
}

int32_t CHelperImpl::ModInstallProcessEntry() {
    if (m_vecCmdLines.size() < 3 || m_vecCmdLines[2].empty()) {
        ZQ_LOG_ERROR << "[assert] 命令行参数个数不合法";
        return -1;
    }
    bool forcedRestart = false;
    std::string version;
    static constexpr char kVersion[] = "-ProgramVersion:";
    for (size_t i = 3; i < m_vecCmdLines.size(); ++i) {
        const std::string& arg = m_vecCmdLines[i];
        if (::strcasecmp(arg.c_str(), "-ForcedRestart") == 0) {
            forcedRestart = true;
        } else if (arg.compare(0, sizeof(kVersion) - 1, kVersion) == 0) {
            version = arg.substr(sizeof(kVersion) - 1);
        }
    }
    ZQ_LOG_TRACE << "模块安装的forceRestart:[" << (forcedRestart ? 1 : 0)
                 << ", installTargetVersioin:[" << version << "]";
    return handlers().moduleInstall(forcedRestart, version, m_vecCmdLines[2]);
}

int32_t CHelperImpl::AutoBDUpgradeProcessEntry() {
    if (m_vecCmdLines.size() >= 3 && m_vecCmdLines[2] == "timerupd") {
        return handlers().autoBDUpgrade();
    }
    return handlers().bdUpgrade();
}

int32_t CHelperImpl::AutoUpdateProcessEntry() {
    return handlers().autoChannelUpgrade("program");
}

int32_t CHelperImpl::FirstInstallEntry() {
    if (m_vecCmdLines.size() < 3 || m_vecCmdLines[2].empty()) {
        ZQ_LOG_ERROR << "[assert] FirstInstallEntry 命令行参数个数不合法";
        return -1;
    }
    const int64_t now = instance()->clock().nowSeconds();
    return handlers().firstAgentInstall(now, m_vecCmdLines[2]);
}

int32_t CHelperImpl::ManualUpdateProcessEntry() {
    if (m_vecCmdLines.size() < 3 || m_vecCmdLines[2].empty()) {
        ZQ_LOG_ERROR << "手动升级的命令行参数个数不合法，无法执行手动升级";
        return -1;
    }
    return handlers().manualUpgrade(m_vecCmdLines[2]);
}

int32_t CHelperImpl::TaskUpdateProcessEntry() {
    if (m_vecCmdLines.size() < 4) {
        ZQ_LOG_TRACE << "升级任务的命令行参数无效，升级任务无法执行";
        return -1;
    }
    long long taskId = 0;
    std::string channel;
    _getUpdTaskIdAndChannelNameFromCmdLine(taskId, channel);
    if (taskId < 1) {
        ZQ_LOG_TRACE << "获取升级任务id不合法，taskid：[" << taskId << "]";
        return -1;
    }
    return handlers().taskUpgrade(taskId, channel);
}

void CHelperImpl::_getUpdTaskIdAndChannelNameFromCmdLine(long long& taskId, std::string& channel) {
    static constexpr char kTaskId[] = "-taskid:";
    static constexpr char kChannel[] = "-channel:";
    const std::string idArg = m_vecCmdLines.size() > 2 ? m_vecCmdLines[2] : std::string();
    const std::string channelArg = m_vecCmdLines.size() > 3 ? m_vecCmdLines[3] : std::string();
    if (startsWithNoCase(idArg, kTaskId)) {
        // Base 10, up to the first non-digit; a value past the 64-bit range is clamped (and
        // no digits give 0).
        taskId = std::strtoll(idArg.c_str() + sizeof(kTaskId) - 1, nullptr, 10);
    }
    ZQ_LOG_TRACE << "升级任务id:" << taskId;
    if (startsWithNoCase(channelArg, kChannel)) {
        channel = channelArg.substr(sizeof(kChannel) - 1);
    }
    ZQ_LOG_TRACE << "升级通道参数:[" << channelArg << "]";
}

// ---- job locks

bool CHelperImpl::ProcLock(update::HelperInstanceType type) {
    const char* name = jobLockName(type);
    if (m_crossProcMutexPtr) {
        m_crossProcMutexPtr->unlock();
        m_crossProcMutexPtr.reset();
    }
    if (name == nullptr) {
        return false;
    }
    m_crossProcMutexPtr = std::make_unique<Aldrix::NameMutex<1>>(name, nullptr);
    if (m_crossProcMutexPtr->try_lock()) {
        return true;
    }
    ZQ_LOG_TRACE << "检查到另一个Helper[" << static_cast<int32_t>(type)
                 << "]类型实例存在，本实例将退出";
    return false;
}

bool CHelperImpl::ProcUnLock() {
    if (m_crossProcMutexPtr) {
        m_crossProcMutexPtr->unlock();
    }
    return true;
}

bool CHelperImpl::ProcRelock() {
    return m_crossProcMutexPtr && m_crossProcMutexPtr->try_lock();
}

}  // namespace zqhelper
