// The instruction manager: brings the server's strategies and tasks to every plug-in that
// cares for them, in whichever process the plug-in runs.
//
// In the master it is the gateway's instruction sink: the gateway's thread only queues; one
// dispatch thread parses each instruction, hands its strategy sections (class 1) and tasks
// (class 2) to the plug-ins of the master, then sends the received text to every worker over
// the instruction server ("type|content" and a NUL, message 2). A worker connects to that
// server, queues what arrives and hands it to its own plug-ins; it never forwards. The master
// also keeps the last strategy in "framework/strategy/agent_strategy" below its executable's
// directory and replays it at its start and to every worker that connects.
#pragma once

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "IAldrix.h"
#include "IGateway.h"
#include "IPlugin.h"
#include "packages/rpc/ISafeRpc.h"
#include "rpc/CRpcServerBase.h"
#include "task/CAsyncTaskManager.h"
#include "task/HostClock.h"

namespace Quorvex {

inline constexpr char kInstructionServerName[] =
    "Instruction.rpcserver.{E704FA00-0095-4550-B1B2-54719D7CBE8E}";
// The message type of an instruction on the instruction server.
inline constexpr unsigned kInstructionMessage = 2;
inline constexpr char kStrategyType[] = "agent_strategy";
inline constexpr char kTaskType[] = "agent_task";

// Splits one instruction message: its bytes up to the first NUL, cut at the first "|" into
// type (before) and content (after). False when there is no "|".
bool splitInstructionMessage(const void* data, size_t length, std::string& type,
                             std::string& content);

class CInstructionMgr : public CRpcServerBase,
                        public Aldrix::rpc::ISafeRpcClientCallback,
                        public gateway::IInstructionCallbackSink {
public:
    // What the manager borrows from the plug-in host (nothing is owned). The process's
    // manager reads it from the host at init; tests and tools give their own.
    struct Host {
        int32_t role = Aldrix::ProcessRole_Master;
        Aldrix::IAldrixUser* user = nullptr;  // makes the instructions' bundles and the RPC manager
        // The running executable's directory, ending in "/"; empty: asked of the host's
        // "os.IOS" at init.
        std::string programDir;
        // The server the master opens and the workers connect to.
        std::string serverName = kInstructionServerName;
        std::function<gateway::IGateway*()> gateway;
        std::function<bool()> gatewayStarted;
        // CPluginMgr::distributInstruction, getWorkerProcessCntInMaster, getAgentEnabledFlag.
        std::function<Aldrix::ErrorCode(std::string&, instruction::IInstructionData*)> distribute;
        std::function<Aldrix::ErrorCode(unsigned long&)> workerCount;
        std::function<int32_t()> agentEnabled;
        // Module installs and uninstalls by strategy (master); without `moduleState` the
        // strategy's module sections are not looked at and no module thread runs.
        // CPluginMgr::getModuleStateAndDependsByName.
        std::function<Aldrix::ErrorCode(const char*, int32_t&, std::string&, std::string&)>
            moduleState;
        // Whether a module install or update job of zqHelper holds its job lock.
        std::function<bool()> moduleJobRunning;
        // IQuorvex::stopRun, and IQuorvex::restart (which ends the process in the product).
        std::function<void()> stopHost;
        std::function<void()> restartHost;
        // IModule::setModuleInfo with "name" and "state" 0; IModule::excuteModuleAct.
        std::function<Aldrix::ErrorCode(const std::string&)> markUninstalled;
        std::function<void(const std::string&, const char*)> moduleAction;
        // Starts the helper program at `path` with `commandLine` and does not wait for it
        // (launchAgentProcess: the program must carry the product's signature).
        std::function<Aldrix::ErrorCode(const std::string& path, const std::string& commandLine)>
            launchHelper;
    };

    // The instruction manager of this process (made on first use, never freed).
    static CInstructionMgr* instance();
    // The plug-in host's objects and its plug-in manager, as they stand now.
    static Host hostOfQuorvex();

    CInstructionMgr() = default;
    CInstructionMgr(const CInstructionMgr&) = delete;
    CInstructionMgr& operator=(const CInstructionMgr&) = delete;

    // Before init: the host to use in place of the plug-in host's.
    void setHost(const Host& host);
    // The clock of the start-up wait, the workers' reconnection and the subscription's retry
    // (default: the product's clock).
    void setHostClock(std::shared_ptr<IHostClock> clock);
    // Before init: the clock the dispatch queue paces itself with (default: the host's).
    void setQueueClock(std::shared_ptr<ITaskQueueClock> clock);
    // Before init: the program directory, whichever host is used (tests of the plug-in host,
    // which must not write beside their binary).
    void setProgramDirectory(const std::string& dir) { m_programDir = dir; }

    // Master: opens the instruction server (its error is returned at once); every role: the
    // dispatch queue and the strategy directory. 0, or the server's error.
    Aldrix::ErrorCode init();
    // Master: waits up to 600 x 50 ms for its workers to connect, subscribes to the gateway's
    // instructions (retried every 300 s until it succeeds when it fails) and returns the
    // subscription's result. Worker: connects to the master's server; when it cannot, the
    // reconnection runs on and the start still succeeds. Other roles 0xE0011307.
    Aldrix::ErrorCode start();
    // Master: ends the subscription (and its retries); the gateway's code. Others: 0.
    Aldrix::ErrorCode stop();

    // --- gateway::IInstructionCallbackSink: called on the gateway's thread; only queues.
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;
    Aldrix::ErrorCode indicate(size_t count, gateway::IInstruction** list) override;

    // Parses one instruction and hands it to the plug-ins of this process (in the master a
    // strategy is cached first). 0; 0xE0010004 for a null or empty argument, content that is
    // not JSON, nests too deep or is an empty object or array.
    Aldrix::ErrorCode distributeInstructionInThisProcess(const char* type, const char* content);
    // Master: writes "type|content" and a NUL as one message to `session`, or to every
    // connected worker in the order they connected. 0 whatever the writes gave (a write that
    // fails is logged with its length); 0xE0010004 for a null type or content or an empty type;
    // 0xE0011307 outside the master.
    Aldrix::ErrorCode distributeInstructionByRpcInMaster(
        const char* type, const char* content, Aldrix::rpc::ISafeRpcSessionHandler* session,
        bool unused);
    // Master: replays the cached strategy in this process, or asks the started gateway for a
    // strategy when none can be read. 0; 0xE0011307 outside the master.
    Aldrix::ErrorCode dispatchCacheStategyInMaster();

    // --- The instruction server (master).
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned type,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                        Aldrix::ErrorCode error) override;
    // --- The connection to the master (worker).
    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned type, const void* data, unsigned long length) override;
    void OnClose(Aldrix::ErrorCode error) override;

    // The strategy directory ("<program dir>framework/strategy/"), set by init.
    std::string strategyDirectory() const;
    // Connected workers (master).
    size_t sessionCount() const;
    // Connected workers that have had the cached strategy (master).
    size_t readySessionCount() const;

    // Master: reads the module sections of a strategy (members with an "enable" of 1 install,
    // 0 uninstall) against the modules' states and hands the install and uninstall lists to
    // the module thread, replacing what was still pending. 0xE0011307 outside the master.
    Aldrix::ErrorCode _handleModularizeStrategyInMaster(const Json::Value& strategy);
    // The lists waiting for the module thread.
    std::pair<std::vector<std::string>, std::vector<std::string>> pendingModuleLists();
    // Whether an install or uninstall the module rounds handed off still runs.
    bool moduleInstallRunning();
    // Whether `name` may stand in the helper's command line: [A-Za-z0-9_.-]+.
    static bool isModuleNameAcceptable(const std::string& name);

private:
    class AsyncInstructionTask;

    Aldrix::ErrorCode _startRpcServer(const char* name);
    Aldrix::ErrorCode _connectToRpcServer(const char* name, unsigned timeoutSeconds);
    void _startReconnectThread();
    void _rpcObserveThreadFunc();
    void _waitForWorkersInMaster();
    Aldrix::ErrorCode _subscribe();
    Aldrix::ErrorCode _unsubscribe();
    void _subscribeRetryThreadFunc();
    std::string _getInstructionType(gateway::IInstruction* instruction);
    std::string _getInstructionContent(gateway::IInstruction* instruction);
    void _queue(std::string type, std::string content);
    void _dispatch(const std::string& type, const std::string& content);
    void _convertStrategyContentToJson(const std::string& type, const char* content, size_t length,
                                       Json::Value& value);
    Aldrix::ErrorCode _cacheRemoteInstructionInMaster(const std::string& type,
                                                      const Json::Value& value);
    void _distributeInProcessInternal(const std::string& type, const Json::Value& value);
    Aldrix::ErrorCode _distributeOneTypeInstruction(const std::string& type,
                                                    const Json::Value& json, int32_t kind,
                                                    const std::string& rawText);
    bool _loadCachedStrategy(Json::Value& value);
    Aldrix::ErrorCode _distributeLocalInstructionInMaster(
        Aldrix::rpc::ISafeRpcSessionHandler* session);
    // Master: writes one instruction text to a worker's session, and logs the write.
    void _sendToWorker(Aldrix::rpc::ISafeRpcSessionHandler* to, const char* type,
                       const std::string& text);
    void _startModuleUpdateThread();
    // One look at the module lists; the pause before the next.
    std::optional<std::chrono::milliseconds> _moduleUpdateRound();
    // One install and uninstall of the lists the rounds took; then a round for lists that came
    // while it ran.
    void _moduleInstallRun(std::vector<std::string>& install, std::vector<std::string>& uninstall);
    Aldrix::ErrorCode _handleModuleInstallAndUninstallInMaster(std::vector<std::string>& install,
                                                               std::vector<std::string>& uninstall);
    Aldrix::ErrorCode _doModuleInstallAndUninstall(std::vector<std::string>& install,
                                                   std::vector<std::string>& uninstall);

    bool isMaster() const { return m_host.role == Aldrix::ProcessRole_Master; }
    const char* roleText() const;
    std::shared_ptr<IHostClock> clock() const;

    Host m_host;
    bool m_hostGiven = false;
    std::string m_programDir;
    std::shared_ptr<ITaskQueueClock> m_queueClock;
    std::shared_ptr<IHostClock> m_clock;
    mutable std::mutex m_configLock;  // the clock and the strategy directory

    std::atomic<bool> m_serverStarted{false};
    std::shared_ptr<CAsyncTaskManager> m_queue;
    std::string m_strategyDir;
    std::string m_helperPath;

    // Master: the sessions of the connected workers in the order they connected (borrowed:
    // each lives from its OnAccept to its OnCloseSession).
    mutable std::mutex m_sessionLock;
    std::list<Aldrix::rpc::ISafeRpcSessionHandler*> m_sessions;
    // Sessions whose accept is still handing them the cached strategy. The start waits for
    // workers that are through it, so a replay never finds the gateway just started and asks
    // for a pull of its own beside the start's.
    std::list<Aldrix::rpc::ISafeRpcSessionHandler*> m_replaying;

    // Worker: whether the connection stands, and whether the reconnect thread runs.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_reconnecting{false};

    // Master: the subscription is wanted (between start and stop), it stands, and its retry
    // thread runs.
    std::mutex m_subscribeLock;
    std::condition_variable m_subscribeSignal;
    bool m_subscriptionWanted = false;
    bool m_subscribed = false;
    bool m_subscribeRetrying = false;

    // Master: the module lists (the install list starts with "base"), guarded by the module
    // lock and handed to the module rounds, which new lists bring forward on their queue.
    std::mutex m_moduleLock;
    std::vector<std::string> m_installList;
    std::vector<std::string> m_uninstallList;
    int64_t m_moduleWaitStart = 0;  // when the rounds' present pause began
    bool m_moduleInstalling = false;
    sys::timers::TimerQueue* m_moduleQueue = nullptr;
    uint64_t m_moduleTask = 0;
    std::atomic<bool> m_moduleThreadStarted{false};
};

}  // namespace Quorvex
