#include "zqAgentSrv.h"

#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "AldrixClientLog.h"
#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "agent_process.h"
#include "file_api.h"
#include "proc_ctrl_posix.h"
#include "startup_memory.h"
#include "system/proc_info.h"

namespace {

constexpr char kSelfName[] = "zqAgentSrv";
constexpr char kPidFile[] = "data/proc/zqAgentSrv.pid";
constexpr char kServerName[] = "pipe.process.agent.srv";
constexpr unsigned kMessageExit = 0x10010002;
constexpr char kExitCommand[] = "exit";
constexpr Aldrix::ErrorCode kNoInterface = 0xE0010002;

template <class I>
I* createThrough(Aldrix::IAldrixUser* user, const char* id, Aldrix::ErrorCode& rc) {
    void* p = nullptr;
    rc = user != nullptr ? user->createAldrixInterface(id, &p) : kNoInterface;
    if (rc == 0 && p == nullptr) {
        rc = kNoInterface;
    }
    return rc == 0 ? static_cast<I*>(p) : nullptr;
}

}  // namespace

zqAgentSrv::zqAgentSrv() : m_pid(::getpid()) {}

zqAgentSrv* zqAgentSrv::instance() {
    return Aldrix::static_single_instance<zqAgentSrv>::get();
}

void zqAgentSrv::set_work_dir(const std::string& dir) {
    m_workDir = dir;
    m_selfPath = dir + "/" + kSelfName;
    m_pidFile = dir + "/" + kPidFile;
}

void zqAgentSrv::set_user(Aldrix::IAldrixUser* user) {
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
}

bool zqAgentSrv::preinit() {
    if (::getuid() != 0) {
        std::exit(-1);
    }
    store_pid();
    check_proc();
    return true;
}

void zqAgentSrv::store_pid() {
    if (!file_create(m_pidFile)) {
        return;
    }
    int fd = ::open(m_pidFile.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::string digits = std::to_string(m_pid);
    ssize_t n = ::write(fd, digits.data(), digits.size());
    (void)n;
    ::close(fd);
}

void zqAgentSrv::check_proc() {
    std::vector<pid_t> pids;
    proc_pids_by_path(m_selfPath.c_str(), pids);
    for (pid_t pid : pids) {
        if (pid != m_pid) {
            proc_killwait(pid);
        }
    }
}

bool zqAgentSrv::init() {
    // A handled signal stops the plug-in host; the signal's thread then ends the process.
    agent::ProcessLife::setUp([this] { call_stop(); });
    rpc_manager();
    return true;
}

Aldrix::ErrorCode zqAgentSrv::rpc_manager() {
    Aldrix::ErrorCode rc = 0;
    m_rpc = createThrough<Aldrix::rpc::ISafeRpcManager>(
        m_user, Aldrix::rpc::ALDRIXInterface_package_ISafeRpcManager, rc);
    if (m_rpc == nullptr) {
        ZQ_LOG_ERROR << "API: rpc.ISafeRpcManager Faild! ErrCode: [" << std::hex << kNoInterface
                     << "]";
        return kNoInterface;
    }
    rc = m_rpc->CreateRpcServer(kServerName, this);
    if (rc != 0) {
        ZQ_LOG_ERROR << "Call: CreateRpcServer() Faild! ErrCode: [" << std::hex << rc << "]";
    }
    return rc;
}

void zqAgentSrv::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/) {}

void zqAgentSrv::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                               const void* data, unsigned long length) {
    session->AsyncWrite(messageType, "R", 1);
    if (messageType != kMessageExit || data == nullptr || length == 0) {
        return;
    }
    const char* text = static_cast<const char*>(data);
    const size_t used = ::strnlen(text, length);
    if (used != sizeof(kExitCommand) - 1 || std::memcmp(text, kExitCommand, used) != 0) {
        return;
    }
    // Only root's processes are admitted to this server; should its peer policy ever admit
    // another user, that user's "exit" still stops nothing.
    const int64_t uid = Aldrix::rpc::sessionPeerUid(session);
    if (uid != 0) {
        uint64_t leftOut = 0;
        if (m_refusalLog.admit(uid, &leftOut)) {
            ZQ_LOG_ERROR << "拒绝非root进程的退出请求，对端uid[" << uid << "]"
                         << (leftOut != 0
                                 ? "，此前另有[" + std::to_string(leftOut) + "]次同类请求未记录"
                                 : std::string());
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_exitLock);
        if (m_exitSession != nullptr) {
            return;  // a stop is under way
        }
        m_exitSession = session;
    }
    // Not on this reader thread: it must stay free to see the sender's close, and the
    // process must not run exit() here while other threads work.
    try {
        Aldrix::startDetachedThread([this, session] { exitAfterStop(session); });
    } catch (...) {
        exitAfterStop(session);
    }
}

void zqAgentSrv::exitAfterStop(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/) {
    agent::ProcessLife::markEnding();
    Aldrix::runCatching([this] { call_stop(); },
                        [](const char* what) { ZQ_LOG_ERROR << "停止时发生异常[" << what << "]"; });
    {
        // The answer usually left with the write; give a queued one up to a second, ended
        // early when the sender hangs up.
        std::unique_lock<std::mutex> hold(m_exitLock);
        m_exitClosed.wait_for(hold, std::chrono::seconds(1),
                              [this] { return m_exitSessionClosed; });
    }
    agent::ProcessLife::end(-1);
}

void zqAgentSrv::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                                Aldrix::ErrorCode /*error*/) {
    std::lock_guard<std::mutex> hold(m_exitLock);
    if (session == m_exitSession) {
        m_exitSessionClosed = true;
        m_exitClosed.notify_all();
    }
}

bool zqAgentSrv::start() {
    thread_for_quorvex();
    thread_for_protect();
    return true;
}

void zqAgentSrv::thread_for_quorvex() {
    Aldrix::ErrorCode rc = 0;
    Quorvex::IQuorvex* quorvex =
        createThrough<Quorvex::IQuorvex>(m_user, Quorvex::ALDRIXInterface_package_IQuorvex, rc);
    if (quorvex == nullptr) {
        ZQ_LOG_TRACE << "quorvex.IQuorvex 接口获取失败，错误码: " << std::hex << kNoInterface;
        return;
    }
    {
        // The signal thread may already be running: it finds the host only through the lock.
        std::lock_guard<std::mutex> hold(m_lock);
        m_quorvex = quorvex;
    }
    rc = quorvex->init(m_user, Aldrix::ProcessRole_Master, nullptr);
    if (rc != 0) {
        ZQ_LOG_TRACE << "Quorvex 初始化失败，错误码: " << std::hex << rc;
        return;
    }
    rc = quorvex->startRun(m_user);
    if (rc != 0) {
        ZQ_LOG_TRACE << "Quorvex 启动失败，错误码: " << std::hex << rc;
    } else {
        ZQ_LOG_TRACE << "Quorvex 启动成功";
    }
}

void zqAgentSrv::thread_for_protect() {
    // The protecting wait is the one wait_stop() does on the starting thread: a thread of its
    // own would only sleep beside it.
    m_protect.store(true);
}

void zqAgentSrv::thread_sleep(int seconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (seconds > 0 && !m_stop.load()) {
        m_wakeUp.wait_for(hold, std::chrono::seconds(seconds));
    }
}

void zqAgentSrv::call_stop() {
    Quorvex::IQuorvex* quorvex = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        quorvex = m_quorvex;
    }
    // m_user is set before the signal thread starts.
    if (quorvex != nullptr && m_user != nullptr) {
        quorvex->stopRun(m_user);
    }
    m_stop.exchange(true);
    std::lock_guard<std::mutex> hold(m_lock);
    m_wakeUp.notify_all();
}

void zqAgentSrv::wait_stop() {
    if (m_protect.load()) {
        // Start-up goes on after start() returns: the gateway's first heartbeat and strategy
        // pulls (each a TLS handshake of its own) and the workers' first connections, all over
        // within seconds; then the first heartbeat on the kept connection. What each of them
        // touched is given back once it is over, not half a minute into an idle process.
        // The pauses before each release: 10 s after start() and 30 s after it.
        static constexpr int kSettleSeconds[] = {10, 20};
        size_t settled = 0;
        while (!m_stop.load()) {
            const bool settling = settled < std::size(kSettleSeconds);
            thread_sleep(settling ? kSettleSeconds[settled] : 30);
            if (settling && !m_stop.load()) {
                agent::releaseStartupMemory();
                ++settled;
            }
        }
    }
    for (auto& thread : m_threads) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

bool zqAgentSrv::uninit() {
    return true;
}
