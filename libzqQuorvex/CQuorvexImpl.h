// The plug-in host: one object per process, initialised once with the process's role, then
// started and stopped. It owns the framework objects the package's other classes borrow and
// the main configuration.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IGateway.h"
#include "IModule.h"
#include "IQuorvex.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/rpc/ISafeRpc.h"

namespace Quorvex {

// One module action of the configuration: its type and the attributes it was given.
struct CActionConfig {
    std::string type;  // "calldll" or "runexe"
    std::map<std::string, std::string> attrs;
};
using ActionList = std::list<std::shared_ptr<CActionConfig>>;

class CRunLoop;
class CConsoleUserWatch;

class CQuorvexImpl : public IQuorvex, public Aldrix::rpc::ISafeRpcServerCallback {
public:
    static CQuorvexImpl* instance();

    // The worker's receiver of the exit broadcast (type 3); part of the host, never freed.
    class BroadcastReceiver : public Aldrix::rpc::IBroadcastReceiver {
    public:
        uint32_t addRef() override { return ++m_count; }
        uint32_t release() override { return --m_count; }
        Aldrix::ErrorCode queryInterface(const char* name, void** out) override;
        Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char* text) override;

    private:
        std::atomic<uint32_t> m_count{0};
    };

    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user, Aldrix::ProcessRole role,
                           const char* workerPluginNames) override;
    Aldrix::ErrorCode unInit(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode startRun(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode stopRun(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode restart(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode indicate(Aldrix::IAldrixUser* user, int kind, void* data) override;

    // The server "pipe.process.agent.gateway" (Master).
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                        Aldrix::ErrorCode error) override;

    // Loads the gateway library once per process: 0 while the host holds a gateway, else
    // 0xE0010000 (also for every later call after a failed load).
    Aldrix::ErrorCode _initGateway();
    // Master: start and stop the gateway; 0xE0010001 in other roles, 0xE0010000 without one.
    Aldrix::ErrorCode _startGateway();
    Aldrix::ErrorCode _stopGateway();
    // The gateway object (one reference held for the life of the process), or null.
    gateway::IGateway* gateway() const { return m_gateway.load(); }
    // Whether the host has started the gateway (set just before its start, cleared just
    // before its stop).
    bool gatewayStarted() const { return m_gatewayStarted.load(); }

    // What the console user's arrival and leaving do to the user worker: the plug-in manager
    // sets these (its startUserWorkersForMaster / stopUserWorkersForMaster). Called from
    // indicate on the system worker thread; either may be empty.
    void setUserWorkerHooks(std::function<void()> startUserWorkers,
                            std::function<void()> stopUserWorkers);
    // Whether a console user is logged on, as indicate was last told.
    bool consoleUserPresent() const { return m_consoleUser.load(); }

    Aldrix::ErrorCode setAldrixUser(Aldrix::IAldrixUser* user);
    Aldrix::ErrorCode setWorkRelativeDir(const char* dir);
    Aldrix::ErrorCode createCommonUsefulInterfaces();

    // Whether zqHelper runs an update or module-install job now (its job lock is held).
    bool checkExistModUpdOrInstallInstance() const;
    // The module service made by the master's startRun (borrowed; null before or elsewhere).
    module::IModule* moduleService() const { return m_moduleService.load(); }

    std::string getWorkRelativeDir() const { return m_workDir; }
    // The role stored by init, the package's user and the common object made for `id`
    // ("os.ILoader", ...), for the package's other classes. A common object is borrowed: the
    // host keeps its one reference for the life of the process, so callers neither add nor
    // release one. Null until every common object has been made.
    Aldrix::ProcessRole getProcessRole() const {
        return static_cast<Aldrix::ProcessRole>(m_role.load());
    }
    Aldrix::IAldrixUser* getAldrixUser() const { return m_user; }
    template <class I>
    I* getCommonObject(const char* id) const {
        return static_cast<I*>(commonObject(id));
    }
    const char* getCurrentProcRoleDesp() const;
    bool isCriticalReport(const std::string& reportChannel, const std::string& reportType) const;
    bool isSingleReport(const std::string& reportChannel, const std::string& reportType) const;

    // Configuration (written only under the host lock during init).
    std::string gatewayPath;
    std::string plugconfPath;
    std::string productType;
    std::map<std::string, std::pair<std::string, std::string>> modConfigs;
    std::map<std::string, std::map<std::string, ActionList>> modActions;
    std::map<std::string, std::pair<std::string, bool>> channelConfigs;
    int32_t minReportIntervalWhenQueueFullInMinutes = 3;
    int32_t randomReportIntervalWhenQueueFullInMinutes = 30;
    std::map<std::string, std::vector<std::string>> criticalReports;
    std::map<std::string, std::vector<std::string>> singleReports;
    int32_t reportDataMaxCacheInMemory = 1000;
    int32_t reportDataMaxCacheInDB = 10000;
    int32_t maxCacheTaskCountInDB = 50;

private:
    // Tests put the host into states its start cannot reach yet.
    friend struct CQuorvexImplTestAccess;

    Aldrix::ErrorCode createUsefulInterfaces();
    Aldrix::ErrorCode initBroadcastClient();
    Aldrix::ErrorCode _loadMainConfig();
    Aldrix::ErrorCode _loadModActsConf(const char* moduleName,
                                       Aldrix::encoding::xml::ISafeRapidXmlDOMNodeList* children);
    void _loadActionConfig(Aldrix::encoding::xml::ISafeRapidXmlDOMNode* group, ActionList& list);
    std::string expand(const char* text, bool& expanded);
    // Lends the worker-process manager the role, user and common objects it borrows.
    void _attachWorkerProcessMgr();
    bool initialised() const;
    // The interface made for `id`, as createAldrixInterface gave it.
    void* commonObject(const char* id) const;

    // The links of the Master to the world outside the process, in their order in init.
    Aldrix::ErrorCode _createGatewayRpcServer();
    Aldrix::ErrorCode _initMasterLinks();
    Aldrix::ErrorCode _startBroadcastMessageCenter();
    Aldrix::ErrorCode _startContentMessageCenter();
    Aldrix::ErrorCode _createSystemWokerThread();
    Aldrix::ErrorCode _registerConsoleUserChangedEvent();
    Aldrix::ErrorCode _registerReceiverInWorker();
    void _loadGateway();
    // Master: makes the module service (replacing an earlier one; null when it cannot be made).
    void _makeModuleService();
    void callbackConsoleUserChangeNotify(const std::string& name, uint32_t uid, uint32_t gid);
    // Ends the process at once after flushing the log (no static destructors under the
    // other threads).
    [[noreturn]] static void _exitProcess(int status);

    const char* m_configName = "libzqQuorvex.xml";
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_commonMade{false};
    mutable std::mutex m_lock;
    std::atomic<int32_t> m_role{Aldrix::ProcessRole_Master};
    Aldrix::IAldrixUser* m_user = nullptr;
    std::string m_workDir;
    // The common objects, in the order they are made ("encoding.IConverter" first); the os
    // and environment-variable objects are also kept typed.
    std::vector<Aldrix::IAldrixUnknown*> m_common;
    std::vector<void*> m_commonInterfaces;
    std::vector<const char*> m_commonIds;
    Aldrix::os::IOS* m_os = nullptr;
    Aldrix::os::IEnvVariable* m_env = nullptr;
    Aldrix::rpc::IBroadcastManager* m_broadcast = nullptr;
    Aldrix::IAldrixUnknown* m_rpc = nullptr;
    std::atomic<bool> m_consoleUser{true};

    BroadcastReceiver m_receiver;
    // The system worker thread's loop and the console-user watch it serves (Master); both
    // live as long as the process.
    CRunLoop* m_runLoop = nullptr;
    CConsoleUserWatch* m_consoleWatch = nullptr;
    std::atomic<gateway::IGateway*> m_gateway{nullptr};
    std::atomic<module::IModule*> m_moduleService{nullptr};
    std::atomic<bool> m_gatewayStarted{false};
    Aldrix::os::loader::ILoader* m_loader = nullptr;
    mutable std::mutex m_hookLock;
    std::function<void()> m_startUserWorkers;
    std::function<void()> m_stopUserWorkers;
};

}  // namespace Quorvex
