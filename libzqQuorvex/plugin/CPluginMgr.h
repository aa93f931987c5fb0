// The plug-in manager, one per process. In the master it finds every plug-in configuration,
// places each plug-in in the master, the system worker ("Worker0") or the user worker
// ("Worker1") and starts the master's own; in a worker it makes and starts the plug-ins of
// the list the master gave that worker.
//
// A worker process is named by its list text: the names placed in it, each followed by ";".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ISettingStrorage.h"
#include "module/CModuleStates.h"
#include "plugin/CPlugin.h"
#include "plugin/PluginHost.h"

namespace Quorvex {

class CPluginMgr final : public module::IModuleStateHost {
public:
    enum PluginType : int32_t {
        PluginType_Master = 0,
        PluginType_SystemWorker = 1,  // Worker0
        PluginType_UserWorker = 2,    // Worker1
    };

    // The worker processes and their liveness locks, supplied by the worker-process code.
    // Without one the manager starts no worker, tells none to exit and claims no lock.
    class IWorkerProcessControl {
    public:
        // Worker: takes the liveness lock of `list` for this process's life: 0, or
        // 0xE0011304 when another process holds it.
        virtual Aldrix::ErrorCode claimWorkerLock(const std::string& list) = 0;
        // Master: 0 when no worker of `list` runs (its lock is free), 0xE0011304 when one does.
        virtual Aldrix::ErrorCode checkWorkerProcess(const std::string& list) = 0;
        // Master: launches the system or the user worker of `list`.
        virtual Aldrix::ErrorCode startSystemWorker(const std::string& list) = 0;
        virtual Aldrix::ErrorCode startUserWorker(const std::string& list) = 0;
        // Master: starts the worker guard thread; called by each placing start.
        virtual void startWorkerGuard() = 0;

    protected:
        ~IWorkerProcessControl() = default;
    };

    static CPluginMgr* instance();

    // The process's manager: the host's objects are read from the plug-in host at init.
    CPluginMgr() = default;
    // A manager over the given host objects (tests, tools).
    explicit CPluginMgr(const PluginHost& host);
    ~CPluginMgr();
    CPluginMgr(const CPluginMgr&) = delete;
    CPluginMgr& operator=(const CPluginMgr&) = delete;

    // Keeps the names (null: empty), opens the settings section "pluginmgr", then: master,
    // reads the agent-enabled flag and makes a plug-in for every "conf.<name>.xml" under the
    // configuration directory (0xE0011071 when it is missing); worker, claims the lock of the
    // names and makes the listed plug-ins found directly in that directory (0xE0010000 empty
    // names, 0xE0011304 lock held). 0xE0010002 no settings store, or the section's code.
    Aldrix::ErrorCode init(const char* workerPluginNames);
    // The first call places (master) and starts the plug-ins of this process and, in the
    // master, has the workers started; later calls do nothing. Always 0.
    Aldrix::ErrorCode start();
    // Master: tells the workers to exit and stops the master's started plug-ins. Other roles
    // stop nothing. Always 0.
    Aldrix::ErrorCode stop();

    // count := the worker processes placed (system and user entries); 0xE0010000 with the
    // count 0 before start() or outside the master.
    Aldrix::ErrorCode getWorkerProcessCntInMaster(unsigned long& count);
    // The worker's plug-in list as init was given it (empty in the master); read by the
    // worker's exit-broadcast receiver on the hub's thread.
    std::string getCurrentProcessWorkerPluginNames() const;
    // The install state of a module as the master read it at its start: -11 for a null or
    // empty name, outside the master or a module not listed; -10 its state cannot be read.
    int32_t getModuleStateByName(const char* name);
    // 0xE0010004 for a null or empty name or no module list (outside the master); else 0 with
    // the module's state (-11 when not listed), dependencies and version (untouched then).
    Aldrix::ErrorCode getModuleStateAndDependsByName(const char* name, int32_t& state,
                                                     std::string& depends, std::string& version);
    // Set before start (tests, tools): the module service the master reads its module list
    // from (a reference is taken by the first start); without one, the host's.
    void setModuleService(module::IModule* service) { m_moduleService.store(service); }

    // Hands one instruction to every started plug-in of this process whose instruction types
    // contain `type`. In the master a task (class 2) no configured plug-in can take is
    // recorded as not executable (0x0FFFFFFF) and not delivered; a task of a need-save type is
    // saved first. 0 delivered and all answered 0; the last failure; 0xE0011311 not taken;
    // 0xE0010004 null data.
    Aldrix::ErrorCode distributInstruction(std::string& type, instruction::IInstructionData* data);

    // --- module::IModuleStateHost ---
    bool isMaster() override { return _isMaster(); }
    bool isModuleJobRunning() override;
    void restartAfterRepair() override;

    // --- For the worker processes and the host's events ---
    // The list texts placed by the master's first start(): master, system worker (Worker0),
    // user worker (Worker1); empty when nothing was placed there.
    std::string getMasterPluginList() const { return _placement(PluginType_Master); }
    std::string getSystemWorkerPluginList() const { return _placement(PluginType_SystemWorker); }
    std::string getUserWorkerPluginList() const { return _placement(PluginType_UserWorker); }
    // Makes the plug-ins of `list` ("A;C;B;") whose "conf.<name>.xml" lies directly in the
    // configuration directory (sub-directories are not looked at). Always 0.
    Aldrix::ErrorCode loadWorkerPlugins(const std::string& list);
    // Set before init: the worker processes' operations (not owned; null removes them).
    void setWorkerProcessControl(IWorkerProcessControl* control) { m_workers.store(control); }
    // 1: the agent is enabled; any other value: only plug-ins of the module "base" start and
    // no worker is started.
    int32_t getAgentEnabledFlag() const { return m_agentEnabled.load(); }
    void setAgentEnabledFlag(int32_t value) { m_agentEnabled.store(value); }
    bool isStarted() const { return m_started.load(); }
    // Sends one broadcast through the host's broadcast manager; failures are logged. 0.
    Aldrix::ErrorCode _sendBroadcast(int32_t type, const char* text);

    // The plug-ins of this process, by name.
    std::shared_ptr<CPlugin> getPlugin(const std::string& name) const;
    std::vector<std::string> getPluginNames() const;
    const PluginHost& host() const { return m_host; }

private:
    Aldrix::ErrorCode _initPlugMgrSettingStorage();
    Aldrix::ErrorCode _masterInit();
    Aldrix::ErrorCode _workerInit(const std::string& names);
    Aldrix::ErrorCode _createPluginObjectesForMaster();
    Aldrix::ErrorCode _createPluginObjectesForWorker(const std::string& names);
    Aldrix::ErrorCode _createPluginObj(const std::string& name, const std::string& path);
    Aldrix::ErrorCode _queryAndFixModuleStatusInMaster();
    void _classifyPluginsInMaster();
    Aldrix::ErrorCode _distributeInstructionToPlug(std::string& type,
                                                   instruction::IInstructionData* data);
    static long long _readTaskId(instruction::IInstructionData* data);
    bool _checkTaskPluginCare(const std::string& type, std::vector<std::string>& needSaveTypes);
    void _trySaveTaskToLocal(const std::vector<std::string>& needSaveTypes, const std::string& type,
                             const long long& taskId, const char* content);
    static std::string _makePluginString(const std::multimap<int64_t, std::string>& list);
    Aldrix::ErrorCode _startInMaster();
    Aldrix::ErrorCode _startInWorker();
    Aldrix::ErrorCode _stopInMaster();
    void _stopPlugins(const std::string& names);
    Aldrix::ErrorCode _stopWorkerProcessInMaster(const std::string& list);
    bool _mayStart(const CPlugin& plugin) const;
    std::string _placement(PluginType type) const;
    bool _isMaster() const { return m_host.role == Aldrix::ProcessRole_Master; }
    static void _performCtrlThreadFunc();

    const char* m_enabledKey = "plugin_enabled_key";
    const char* m_configPrefix = "conf.";
    const char* m_configSuffix = ".xml";
    std::string m_workerPluginNames;
    std::atomic<bool> m_started{false};
    Aldrix::ISettingStrorage* m_settings = nullptr;
    std::atomic<int32_t> m_agentEnabled{1};
    std::map<std::string, std::shared_ptr<CPlugin>> m_plugins;
    std::map<PluginType, std::string> m_placement;

    PluginHost m_host;
    bool m_hostGiven = false;
    std::mutex m_startLock;
    mutable std::mutex m_tableLock;  // the plug-in and placement tables, the worker names
    std::atomic<IWorkerProcessControl*> m_workers{nullptr};
    std::atomic<module::IModule*> m_moduleService{nullptr};
    module::CModuleStates m_moduleStates{*this};
};

}  // namespace Quorvex
