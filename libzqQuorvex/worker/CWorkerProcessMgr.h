// The worker processes of the plug-in host: the master starts a system worker and a user
// worker of zqAgent for the plug-ins it does not host itself, tells them to exit and
// restarts a missing one from a guard thread. A worker is named by its list text (each
// plug-in name followed by ";"), which is also its command-line value, the name of its
// liveness lock and the text of its exit broadcast. The master keeps no process ids: the
// liveness lock alone tells whether a worker of a list runs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "IAldrix.h"
#include "NamedMutex.h"
#include "packages/os/IOS.h"
#include "packages/os/IProcessThreadUtils.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/time/ITime.h"
#include "plugin/CPluginMgr.h"

namespace Quorvex {

inline constexpr Aldrix::ErrorCode kWorkerRunning = 0xE0011304;
inline constexpr Aldrix::ErrorCode kNoConsoleUser = 0xE0011310;
inline constexpr Aldrix::ErrorCode kNotInMaster = 0xE0011307;

class CWorkerProcessMgr final : public CPluginMgr::IWorkerProcessControl {
public:
    // What the manager borrows from the plug-in host; nothing of it is owned.
    struct Host {
        int32_t role = Aldrix::ProcessRole_Master;
        Aldrix::IAldrixUser* user = nullptr;
        Aldrix::os::IOS* os = nullptr;
        Aldrix::os::IProcessThreadUtilsV2* process = nullptr;
        Aldrix::time::ITime* time = nullptr;
        Aldrix::rpc::IBroadcastManager* broadcast = nullptr;
        // The agent-enabled flag of the plug-in manager (1: enabled).
        std::function<int32_t()> agentEnabled;
        // The host's console-user flag, as the last console-user event set it.
        std::function<bool()> consoleUserFlag;
    };

    static CWorkerProcessMgr* instance();

    // Called once, before any thread of the manager runs; keeps an agent-enabled source set
    // earlier when the given host has none.
    void setHost(const Host& host);
    // Where the guard reads the agent-enabled flag (the plug-in manager's).
    void setAgentEnabledSource(std::function<int32_t()> source);
    // The lists of the system worker (placement entry 1) and of the user worker (entry 2);
    // empty when no plug-in is placed there. Set once the master has placed its plug-ins.
    void setWorkerLists(const std::string& systemList, const std::string& userList);
    std::string systemList() const;
    std::string userList() const;

    // 0 when no worker of `list` runs, 0xE0011304 when its liveness lock is held.
    Aldrix::ErrorCode _checkWorkerProcessMutex(const std::string& list);
    // Worker: takes the liveness lock of `list` for the life of this process; 0, or
    // 0xE0011304 when another process holds it. Taking it again in the same process gives the
    // earlier hold back first.
    Aldrix::ErrorCode _createWorkerProcessMutexInWorker(const std::string& list);
    // Sends one broadcast through the host's broadcast manager; always 0.
    Aldrix::ErrorCode _sendBroadcast(Aldrix::rpc::BroadcastType type, const char* text);
    // Starts the system (user) worker of `list`: 0xE0010004 empty list, 0xE0011304 running
    // already, 0xE0011310 (user worker) nobody at the console, else the launcher's code.
    Aldrix::ErrorCode _createSystemProcessForPlugins(const std::string& list);
    Aldrix::ErrorCode _createUserProcessForPlugins(const std::string& list);
    // False only while the console shows the login window (uid 0 with a name); no console
    // user, or one that cannot be read, counts as logged on.
    static bool _checkUserIsLogon();
    // Master: tells the worker of `list` to exit when it runs (does not wait); 0, or
    // 0xE0011307 in other roles.
    Aldrix::ErrorCode _stopWorkerProcessInMaster(const char* list);
    // Master, after a console log-on / log-off: starts / stops the user worker.
    Aldrix::ErrorCode startUserWorkersForMaster();
    Aldrix::ErrorCode stopUserWorkersForMaster();
    // Starts the guard once per process (later calls do nothing): its rounds run on the
    // process's timer queue for as long as the process lives.
    void startGuardThread();
    // One guard check of the system worker / of the user worker.
    void _doCheckWorkerPluginsProcess(const std::string& list);
    void _doChecUserkWorker1PluginsProcess(const std::string& list);

    // The plug-in manager's view of the workers. Starting a worker also records its list
    // for the guard thread.
    Aldrix::ErrorCode claimWorkerLock(const std::string& list) override {
        return _createWorkerProcessMutexInWorker(list);
    }
    Aldrix::ErrorCode checkWorkerProcess(const std::string& list) override {
        return _checkWorkerProcessMutex(list);
    }
    Aldrix::ErrorCode startSystemWorker(const std::string& list) override;
    Aldrix::ErrorCode startUserWorker(const std::string& list) override;
    void startWorkerGuard() override { startGuardThread(); }

    // Test seams: the guard's tick and periods, and the directory the worker program is
    // started from (empty: the running executable's directory).
    void setGuardPeriods(std::chrono::milliseconds tick, std::chrono::milliseconds systemPeriod,
                         std::chrono::milliseconds userPeriod);
    void setWorkerProgramDir(const std::string& dir);

private:
    using Clock = std::chrono::steady_clock;

    std::string workerProgram();
    Aldrix::ErrorCode launchWorker(const std::string& list, bool inActiveUser);
    static std::string lockName(const std::string& list);
    bool agentEnabled();
    bool isMaster() const { return m_host.role == Aldrix::ProcessRole_Master; }
    // Whether a period has passed since the last check (the first call only starts it).
    static bool periodPassed(std::optional<Clock::time_point>& last, Clock::duration period);
    // The guard's next pause: whole ticks up to the first tick at which a check is due, so
    // the checks come when they did with a pause of one tick but the thread does not wake
    // for the ticks between.
    std::chrono::milliseconds nextGuardPause(std::chrono::milliseconds tick, bool checkSystem,
                                             bool checkUser);
    // One round of the guard, and the pause before the next: at least the tick as it is now,
    // which the next round then goes by.
    std::optional<std::chrono::milliseconds> _guardRound(const std::string& systemList,
                                                         const std::string& userList);
    std::optional<std::chrono::milliseconds> _guardPauseAfter(std::chrono::milliseconds pause);

    mutable std::mutex m_lock;
    Host m_host;
    std::string m_systemList;
    std::string m_userList;
    std::string m_programDir;
    std::unique_ptr<Aldrix::NamedMutex<1>> m_ownLock;
    std::atomic<bool> m_guardStarted{false};
    std::chrono::milliseconds m_tick{5000};
    std::chrono::milliseconds m_guardTick{0};  // the guard's rounds only
    std::chrono::milliseconds m_systemPeriod{15000};
    std::chrono::milliseconds m_userPeriod{30000};
    std::optional<Clock::time_point> m_lastSystemCheck;
    std::optional<Clock::time_point> m_lastUserCheck;
};

}  // namespace Quorvex
