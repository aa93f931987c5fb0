// The agent executable: the framework in the Worker role, then, by its command line, a
// plug-in worker, a display worker or the desktop user-interface process. Every mode records
// for the guard that the agent runs, and stops on broadcast 1 and on the handled signals.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentRules.h"
#include "AldrixObject.h"
#include "IAldrix.h"
#include "ILumraUI.h"
#include "IQuorvex.h"
#include "packages/rpc/IBroadcast.h"

class zqAgent {
public:
    // Registered with the broadcast manager for type 1. Part of the process object: its count
    // only follows the manager's references and never frees it.
    class BroadcastReceiver
        : public Aldrix::CObjectBaseImpl<BroadcastReceiver, Aldrix::rpc::IBroadcastReceiver> {
    public:
        uint32_t addRef() override { return m_refCount.fetch_add(1) + 1; }
        uint32_t release() override { return m_refCount.fetch_sub(1) - 1; }
        Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char* text) override;

    private:
        friend struct Aldrix::default_object_creator<BroadcastReceiver>;
        friend class zqAgent;
        BroadcastReceiver() = default;
    };

    zqAgent(const zqAgent&) = delete;
    zqAgent& operator=(const zqAgent&) = delete;

    static zqAgent* instance();

    void set_user(Aldrix::IAldrixUser* user);
    void set_args(int argc, char** argv);
    void set_work_dir(const std::string& dir);
    bool init();
    void init_broadcast_manager();
    void register_receiver();
    bool start();
    void thread_for_agentsrv();
    void start_zq_agentsrv();
    bool notifyGuard(int32_t mode);
    Aldrix::ErrorCode readBackGuardMode(int32_t mode);
    bool need_restart(pid_t pid);
    void parse_args();
    Aldrix::ErrorCode load_plugin();
    void thread_sleep(int seconds);
    void stop();
    void wait_stop();
    bool uninit();

private:
    friend class Aldrix::static_single_instance<zqAgent>;
    zqAgent() = default;

    void raiseStop();

    BroadcastReceiver m_receiver;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::condition_variable m_wakeUp;
    std::vector<std::shared_ptr<std::thread>> m_threads;
    int m_argc = 0;
    char** m_argv = nullptr;
    agent::AgentArgs m_args;
    agent::AgentModes m_modes;
    std::string m_workDir;
    std::string m_daemonPath;
    Aldrix::IAldrixUser* m_user = nullptr;
    Aldrix::rpc::IBroadcastManager* m_broadcast = nullptr;
    std::atomic<Quorvex::IQuorvex*> m_quorvex{nullptr};
    std::atomic<lumra::ILumraUIExcutor*> m_executor{nullptr};
};
