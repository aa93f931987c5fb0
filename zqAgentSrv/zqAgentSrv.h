// The service daemon: hosts the plug-in host in the Master role, keeps the pid file, ends
// older copies of itself and serves "pipe.process.agent.srv" until it is told to stop.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IAldrix.h"
#include "IQuorvex.h"
#include "PeerLogThrottle.h"
#include "packages/rpc/ISafeRpc.h"

class zqAgentSrv : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    zqAgentSrv();
    zqAgentSrv(const zqAgentSrv&) = delete;
    zqAgentSrv& operator=(const zqAgentSrv&) = delete;

    static zqAgentSrv* instance();

    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                        Aldrix::ErrorCode error) override;

    void set_work_dir(const std::string& dir);
    void set_user(Aldrix::IAldrixUser* user);
    bool preinit();
    void store_pid();
    void check_proc();
    bool init();
    Aldrix::ErrorCode rpc_manager();
    bool start();
    void thread_for_quorvex();
    void thread_for_protect();
    void thread_sleep(int seconds);
    void call_stop();
    void wait_stop();
    bool uninit();

private:
    [[noreturn]] void exitAfterStop(Aldrix::rpc::ISafeRpcSessionHandler* session);

    pid_t m_pid = -1;
    std::string m_workDir;
    std::string m_selfPath;
    std::string m_pidFile;
    std::mutex m_lock;
    std::condition_variable m_wakeUp;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_protect{false};  // wait_stop() waits for the stop
    std::vector<std::shared_ptr<std::thread>> m_threads;
    Aldrix::IAldrixUser* m_user = nullptr;
    Quorvex::IQuorvex* m_quorvex = nullptr;  // set once, under m_lock (the signal thread reads it)
    Aldrix::rpc::ISafeRpcManager* m_rpc = nullptr;

    // Refused exit requests: a user sending them in a loop gets one line a minute.
    Aldrix::rpc::PeerLogThrottle m_refusalLog;
    // The session that asked to stop, and whether it has closed since.
    std::mutex m_exitLock;
    std::condition_variable m_exitClosed;
    Aldrix::rpc::ISafeRpcSessionHandler* m_exitSession = nullptr;
    bool m_exitSessionClosed = false;
};
