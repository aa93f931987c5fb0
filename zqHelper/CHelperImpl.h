// zqHelper's process-wide shell object: the framework user, the services every job uses, the
// job locks, the RPC client for the service daemon, the guard's path and the server addresses
// read from the gateway; and the job entries the command line picks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CCurlEngine.h"
#include "CSimpleRpcClient.h"
#include "HelperClock.h"
#include "IAldrix.h"
#include "NamedMutex.h"

namespace Aldrix {
namespace encoding {
namespace json {
class ISafeJsonValueFactory;
}
}  // namespace encoding
namespace os {
class IComputerSystem;
class IOS;
class IProcessThreadUtilsV2;
namespace loader {
class ILoader;
}
}  // namespace os
namespace time {
class ITime;
}
namespace rpc {
class ISafeRpcManager;
}
}  // namespace Aldrix
namespace Quorvex {
class IQuorvex;
namespace instruction {
class IInstructionEx;
}
namespace module {
class IModule;
}
}  // namespace Quorvex
namespace ActionLog {
class IActionLogger;
}
namespace gateway {
class IGatewayV3;
}

namespace zqhelper {

namespace update {
// The family of a job lock: jobs of one family never run at once.
enum HelperInstanceType : int32_t {
    HelperInstance_Update = 0,  // channel, task and manual update, module install
    HelperInstance_BDUpgrade = 3,
    HelperInstance_FirstInstall = 4,
};
}  // namespace update

// The lock name of a family (NameMutex puts "ZQ-" before it); null for other values.
const char* jobLockName(update::HelperInstanceType type);

// The helper's result of a job that is not built yet.
inline constexpr int32_t kJobNotBuilt = static_cast<int32_t>(0xE0010001);

// The handlers of the jobs, one per entry; each returns the job's result. The defaults log
// that the job is not built and answer 0xE0010001.
struct JobHandlers {
    std::function<int32_t(bool forcedRestart, const std::string& version,
                          const std::string& modules)>
        moduleInstall;
    std::function<int32_t()> autoBDUpgrade;
    std::function<int32_t()> bdUpgrade;
    std::function<int32_t(const std::string& channel)> autoChannelUpgrade;
    std::function<int32_t(int64_t now, const std::string& version)> firstAgentInstall;
    std::function<int32_t(const std::string& channel)> manualUpgrade;
    std::function<int32_t(int64_t taskId, const std::string& channel)> taskUpgrade;

    static JobHandlers defaults();
};

// An owned reference on a framework object (released when replaced or destroyed).
template <class I>
class Held {
public:
    Held() = default;
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void reset(I* adopted = nullptr) {
        I* old = m_p;
        m_p = adopted;
        if (old != nullptr) {
            old->release();
        }
    }
    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    I* m_p = nullptr;
};

class CHelperImpl {
public:
    // What tests put in the product's place; set before CreateUsefulInterface.
    struct Seams {
        std::shared_ptr<HelperClock> clock;  // empty: the product's clock over "time.ITime"
        std::string installDir;              // empty: the running executable's directory
    };

    CHelperImpl();
    ~CHelperImpl();
    CHelperImpl(const CHelperImpl&) = delete;
    CHelperImpl& operator=(const CHelperImpl&) = delete;

    // The process's single instance (never freed).
    static CHelperImpl* instance();

    void setSeams(Seams seams);

    // Keeps the user and creates every service in order; 0, or the failure of the first
    // required service (its code, else 0xE0010002). Then fixes the guard's path and reads
    // the server addresses (whose failure does not count).
    Aldrix::ErrorCode CreateUsefulInterface(Aldrix::IAldrixUser* user);

    // Loads framework/libcloudgate.dylib (signed) once and keeps its IGatewayV3: 0 when kept,
    // else 0xE0010000.
    Aldrix::ErrorCode _getGatewayConfigInterface();
    // Reads the ten server addresses from the gateway: 0, or the failing step's code.
    Aldrix::ErrorCode _getUrlByGateWay();

    // Asks the service daemon to stop: whether it answered.
    bool _exitMasterByRpc();
    // Stops the daemon (one retry after 500 ms), then starts the guard with "-restart".
    void RestartAgent();

    // Whether the plug-in host lists module `name` (exact) with state 1 in any of its
    // entries; false also when the module list cannot be had.
    bool IsModuleInstalled(const char* name);
    // Records `version` as the version of channel `channel` in the plug-in host: 0, the
    // host's code, or 0xE0010002 without a module record.
    Aldrix::ErrorCode setChannelVersion(const std::string& channel, std::string& version);

    // ---- command line and jobs (one per process)
    static std::string m_strHelperPath;
    static std::string m_strCmdLine;
    static std::vector<std::string> m_vecCmdLines;
    static std::unique_ptr<Aldrix::NameMutex<1>> m_crossProcMutexPtr;

    // Records argv as the three static members above.
    static void recordCommandLine(int argc, char** argv);
    // The job handlers (the defaults until set).
    static JobHandlers& handlers();

    static int32_t ModInstallProcessEntry();
    static int32_t AutoBDUpgradeProcessEntry();
    static int32_t AutoUpdateProcessEntry();
    static int32_t FirstInstallEntry();
    static int32_t ManualUpdateProcessEntry();
    static int32_t TaskUpdateProcessEntry();
    static void _getUpdTaskIdAndChannelNameFromCmdLine(long long& taskId, std::string& channel);

    // True when this process now holds the family's lock, false when another one holds it.
    static bool ProcLock(update::HelperInstanceType type);
    // Releases the job lock when this process holds it; true.
    static bool ProcUnLock();
    // Takes the lock of the last family again without waiting (after a ProcUnLock): whether
    // this process holds it now.
    static bool ProcRelock();

    // ---- what the jobs use
    Aldrix::IAldrixUser* user() const { return m_user; }
    const std::string& installDirectory() const { return m_installDir; }
    HelperClock& clock();
    std::shared_ptr<HelperClock> sharedClock();
    // The engine settings of the helper's requests: the CA bundle of the install directory,
    // libcurl's trace at debug level.
    CCurlEngine::Options curlOptions() const;
    Quorvex::IQuorvex* quorvex() const { return m_quorvex.get(); }
    Aldrix::rpc::ISafeRpcManager* rpcManager() const { return m_rpcManager.get(); }
    Quorvex::instruction::IInstructionEx* instruction() const { return m_instruction.get(); }
    Quorvex::module::IModule* moduleService() const { return m_module.get(); }
    ActionLog::IActionLogger* actionLogger() const { return m_actionLogger.get(); }
    Aldrix::encoding::json::ISafeJsonValueFactory* jsonFactory() const;
    Aldrix::os::IProcessThreadUtilsV2* processUtils() const { return m_processUtils.get(); }
    // The running executable's full path (the framework's answer); empty when unknown.
    std::string selfExecutable() const;

    std::shared_ptr<CSimpleRpcClient> m_rpcClient;
    std::string m_strGuardPath;

    // Server addresses, empty when the gateway gave none.
    std::string m_strProxyHostByGateway;
    std::string m_strBdServerUrl;
    std::string m_strBdServerAv64bitUrl;
    std::string m_strBdServerAv64bitArmUrl;
    std::string m_strBdServerAv64bitCatUrl;
    std::string m_strUpdateCheckUrl;
    std::string m_strUpdateIndexUrl;
    std::string m_strUpdateReportUrl;
    std::string m_strModInstallUrl;
    std::string m_strNewModInstallUrl;

private:
    Aldrix::ErrorCode createServices();

    Seams m_seams;
    std::shared_ptr<HelperClock> m_clock;
    Aldrix::IAldrixUser* m_user = nullptr;
    std::string m_installDir;

    Held<Aldrix::rpc::ISafeRpcManager> m_rpcManager;
    Held<Aldrix::IAldrixUnknown> m_converter;
    Held<Aldrix::os::IOS> m_os;
    Held<Aldrix::IAldrixUnknown> m_strings;
    Held<Aldrix::IAldrixUnknown> m_moduleData;
    Held<Quorvex::module::IModule> m_module;
    Held<Quorvex::IQuorvex> m_quorvex;
    Held<Aldrix::IAldrixUnknown> m_gzip;
    Held<Aldrix::os::loader::ILoader> m_loader;
    Held<Aldrix::time::ITime> m_time;
    Held<Aldrix::IAldrixUnknown> m_jsonReader;
    Held<Aldrix::IAldrixUnknown> m_jsonFactory;
    Held<ActionLog::IActionLogger> m_actionLogger;
    Held<Aldrix::IAldrixUnknown> m_envVariable;
    Held<Aldrix::os::IProcessThreadUtilsV2> m_processUtils;
    Held<Aldrix::IAldrixUnknown> m_digest;
    Held<Aldrix::IAldrixUnknown> m_processGen;
    Held<Quorvex::instruction::IInstructionEx> m_instruction;
    Held<Aldrix::IAldrixUnknown> m_diskFileOper;
    Held<Aldrix::IAldrixUnknown> m_signVerify;
    Held<Aldrix::IAldrixUnknown> m_computerSystem;
    Held<gateway::IGatewayV3> m_gatewayV3;
    Held<Aldrix::IAldrixUnknown> m_cabExtract;
    Held<Aldrix::IAldrixUnknown> m_diskFileGen;
    Held<Aldrix::IAldrixUnknown> m_downloader;
    Held<Aldrix::IAldrixUnknown> m_quorvexMisc;
    Held<Aldrix::IAldrixUnknown> m_report;

    std::once_flag m_gatewayOnce;
    Aldrix::ErrorCode m_gatewayLoadError = 0;
};

}  // namespace zqhelper
