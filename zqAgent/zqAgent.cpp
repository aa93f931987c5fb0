#include "zqAgent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AldrixClientLog.h"
#include "DetachedThread.h"
#include "ISettingStrorage.h"
#include "ThreadGuard.h"
#include "agent_process.h"
#include "file_api.h"
#include "proc_ctrl_posix.h"
#include "startup_memory.h"
#include "system/proc_info.h"

namespace {

using Aldrix::ErrorCode;

constexpr char kDaemonName[] = "zqAgentSrv";
constexpr char kPidFile[] = "data/proc/zqAgentSrv.pid";
constexpr char kGuardSection[] = "PlugShow";
constexpr char kGuardKey[] = "guard.mode";
constexpr ErrorCode kNoInterface = 0xE0010002;
constexpr ErrorCode kNotRecorded = 0xE0010000;

template <class I>
I* createThrough(Aldrix::IAldrixUser* user, const char* id) {
    void* p = nullptr;
    if (user == nullptr || user->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

// The leading decimal number of the pid file's first bytes; 0 when there is none or the file
// is missing or not a regular file.
pid_t readPidFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    char text[33] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        n = ::read(fd, text, 32);
    }
    ::close(fd);
    long pid = 0;
    for (ssize_t i = 0; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > 0x7fffffffL) {
            return 0;
        }
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

zqAgent* zqAgent::instance() {
    return Aldrix::static_single_instance<zqAgent>::get();
}

ErrorCode zqAgent::BroadcastReceiver::onMessage(Aldrix::rpc::BroadcastType type,
                                                const char* /*text*/) {
    if (type != 1) {
        return 0;
    }
    ZQ_LOG_TRACE << "收到托盘退出广播";
    zqAgent* agent = zqAgent::instance();
    agent->stop();
    agent->raiseStop();
    return 0;
}

void zqAgent::set_user(Aldrix::IAldrixUser* user) {
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
}

void zqAgent::set_args(int argc, char** argv) {
    m_argc = argc;
    m_argv = argv;
}

void zqAgent::set_work_dir(const std::string& dir) {
    m_workDir = dir;
    m_daemonPath = dir + "/" + kDaemonName;
    ZQ_LOG_TRACE << "设置工作路径：" << dir;
}

bool zqAgent::init() {
    // A handled signal stops the work; the signal's thread then ends the process.
    agent::ProcessLife::setUp([this] {
        stop();
        raiseStop();
    });
    init_broadcast_manager();
    register_receiver();
    return true;
}

void zqAgent::init_broadcast_manager() {
    m_broadcast = createThrough<Aldrix::rpc::IBroadcastManager>(
        m_user, Aldrix::rpc::ALDRIXInterface_package_IBroadcastManager);
    if (m_broadcast == nullptr) {
        ZQ_LOG_ERROR << "创建[rpc.IBroadcastManager]失败！错误码[" << std::hex << kNoInterface
                     << "]，将无法接收广播消息！";
        return;
    }
    const ErrorCode rc = m_broadcast->init(m_user, true, nullptr);
    if (rc != 0) {
        ZQ_LOG_ERROR << "[rpc.IBroadcastManager]初始化失败！错误码[" << std::hex << rc
                     << "]，将无法接收广播消息！";
    }
}

void zqAgent::register_receiver() {
    if (m_broadcast == nullptr) {
        return;
    }
    Aldrix::rpc::BroadcastType types[] = {static_cast<Aldrix::rpc::BroadcastType>(1)};
    if (m_broadcast->registerReceiver(m_user, types, 1, &m_receiver) != 0) {
        ZQ_LOG_ERROR << "注册广播失败，无法响应广播消息";
    } else {
        ZQ_LOG_TRACE << "注册广播成功";
    }
}

bool zqAgent::start() {
    thread_for_agentsrv();
    parse_args();
    ZQ_LOG_TRACE << "zqAgent进程启动，命令行: [" << m_args.commandLine << "]";
    m_modes = agent::agentModes(m_args);

    if (!m_modes.runsUILoop) {
        if (load_plugin() != 0) {
            return false;
        }
        agent::releaseStartupMemory();
        bool settled = false;
        while (!m_stop.load()) {
            thread_sleep(10);
            // Again once the plug-ins' own start-up work is over.
            if (!settled) {
                agent::releaseStartupMemory();
                settled = true;
            }
        }
        ZQ_LOG_TRACE << "zqAgent进程退出";
        return true;
    }

    lumra::ILumraUIExcutor* created = createThrough<lumra::ILumraUIExcutor>(
        m_user, lumra::ALDRIXInterface_package_ILumraUIExcutor);
    lumra::ILumraUIExcutor* executor = nullptr;
    if (created != nullptr) {
        void* p = nullptr;
        if (created->queryInterface(lumra::ALDRIXInterface_ILumraUIExcutor, &p) == 0) {
            executor = static_cast<lumra::ILumraUIExcutor*>(p);
        }
        created->release();
    }
    lumra::ILumraUIEx* ui =
        createThrough<lumra::ILumraUIEx>(m_user, lumra::ALDRIXInterface_package_ILumraUIEx);
    if (executor == nullptr || ui == nullptr) {
        ZQ_LOG_ERROR << "加载ILumraUIExcutor或ILumraUIEx接口失败";
        if (executor != nullptr) {
            executor->release();
        }
        if (ui != nullptr) {
            ui->release();
        }
        return true;
    }
    m_executor.store(executor);
    executor->initUI(m_user);
    if (m_modes.handsOverCommandLine) {
        if (!m_args.startedByLauncher) {
            const std::string& text = m_args.commandLine;
            ui->putBundleValue("cmdline", Aldrix::VT_STRING, text.c_str(), text.size() + 1, false);
        }
        ui->startUI(m_user);
    }
    ui->release();
    if (m_modes.workerMode && load_plugin() != 0) {
        return false;
    }
    // A stop that came before the loop was entered found no loop to quit.
    if (!m_stop.load()) {
        executor->execUI(m_user, m_modes.handsOverCommandLine);
    }
    if (m_stopping.load()) {
        // The loop ended on a stop that still runs on another thread: let it finish before
        // the process ends under it.
        std::unique_lock<std::mutex> hold(m_lock);
        m_wakeUp.wait_for(hold, std::chrono::seconds(5), [this] { return m_stop.load(); });
    }
    ZQ_LOG_TRACE << "zqAgent进程退出";
    return true;
}

void zqAgent::parse_args() {
    m_args = agent::parseAgentArgs(m_argc, m_argv);
}

ErrorCode zqAgent::load_plugin() {
    Quorvex::IQuorvex* host =
        createThrough<Quorvex::IQuorvex>(m_user, Quorvex::ALDRIXInterface_package_IQuorvex);
    if (host == nullptr) {
        ZQ_LOG_ERROR << "API: quorvex.IQuorvex Faild! ErrCode: [" << std::hex << kNoInterface
                     << "]";
        return kNoInterface;
    }
    m_quorvex.store(host);
    ErrorCode rc = host->init(m_user, Aldrix::ProcessRole_Worker, m_args.pluginList.c_str());
    if (rc != 0) {
        ZQ_LOG_ERROR << "Call: Quorvex::IQuorvexPtr->init() Faild! ErrCode: [" << std::hex << rc
                     << "]";
        return rc;
    }
    rc = host->startRun(m_user);
    if (rc != 0) {
        ZQ_LOG_ERROR << "Call: Quorvex::IQuorvexPtr->startRun() Faild! ErrCode: [" << std::hex << rc
                     << "]";
        return rc;
    }
    ZQ_LOG_TRACE << "quorvex 启动成功";
    return 0;
}

void zqAgent::thread_sleep(int seconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (seconds > 0 && !m_stop.load()) {
        m_wakeUp.wait_for(hold, std::chrono::seconds(seconds));
    }
}

void zqAgent::raiseStop() {
    m_stop.exchange(true);
    std::lock_guard<std::mutex> hold(m_lock);
    m_wakeUp.notify_all();
}

void zqAgent::stop() {
    m_stopping.store(true);
    Quorvex::IQuorvex* host = m_quorvex.load();
    if (m_modes.workerMode && host != nullptr) {
        host->stopRun(m_user);
        ZQ_LOG_TRACE << "Worker退出完成";
    }
    lumra::ILumraUIExcutor* executor = m_executor.load();
    if (m_modes.runsUILoop && executor != nullptr) {
        executor->quitUI(m_user, true);
        ZQ_LOG_TRACE << "退出UI";
    }
}

void zqAgent::thread_for_agentsrv() {
    try {
        Aldrix::startDetachedThread([this] {
            Aldrix::runCatching(
                [this] { start_zq_agentsrv(); },
                [](const char* what) { ZQ_LOG_ERROR << "守护线程发生异常[" << what << "]"; });
        });
    } catch (...) {
        ZQ_LOG_ERROR << "守护线程启动失败";
    }
}

void zqAgent::start_zq_agentsrv() {
    if (notifyGuard(1)) {
        return;
    }
    const pid_t pid = readPidFile(m_workDir + "/" + kPidFile);
    if (!need_restart(pid)) {
        return;
    }
    if (::access(m_daemonPath.c_str(), F_OK) != 0) {
        return;
    }
    std::string path = m_daemonPath;
    std::string first = "Korvane";
    std::string second = "zqAgent";
    char* const argv[] = {&path[0], &first[0], &second[0], nullptr};
    proc_new_daemon(path.c_str(), argv);
}

bool zqAgent::notifyGuard(int32_t mode) {
    Aldrix::ISettingStrorage* store = createThrough<Aldrix::ISettingStrorage>(
        m_user, Aldrix::ALDRIXInterface_package_ISettingStrorage);
    if (store == nullptr) {
        ZQ_LOG_ERROR << "未获取到接口[aldrix.ISettingStrorage]错误码[0x" << std::hex << kNoInterface
                     << "]，无法通知Guard进程!";
        return false;
    }
    ErrorCode rc = store->openStrorage(kGuardSection);
    if (rc != 0) {
        ZQ_LOG_ERROR << "初始化ISettingStrorage openStrorage PlugShow失败！错误码[0x" << std::hex
                     << rc << "]，无法通知Guard进程";
    } else {
        rc = store->putBundleValue(kGuardKey, Aldrix::VT_INT32, &mode, sizeof(mode), true);
        if (rc == 0) {
            rc = readBackGuardMode(mode);
        }
        if (rc != 0) {
            ZQ_LOG_ERROR << "通知Guard进程[" << std::dec << mode << "]失败，错误码：0x" << std::hex
                         << rc;
        }
    }
    store->release();
    return rc == 0;
}

ErrorCode zqAgent::readBackGuardMode(int32_t mode) {
    // The store answers a put from memory even when its file could not be written; the guard
    // reads the file, so the mode counts as recorded only when a fresh store finds it there.
    Aldrix::ISettingStrorage* store = createThrough<Aldrix::ISettingStrorage>(
        m_user, Aldrix::ALDRIXInterface_package_ISettingStrorage);
    if (store == nullptr) {
        return kNoInterface;
    }
    int32_t stored = 0;
    size_t length = sizeof(stored);
    ErrorCode rc = store->openStrorage(kGuardSection);
    if (rc == 0) {
        rc = store->getBundleValue(kGuardKey, Aldrix::VT_INT32,
                                   reinterpret_cast<unsigned char*>(&stored), &length);
    }
    if (rc == 0 && (length != sizeof(stored) || stored != mode)) {
        rc = kNotRecorded;
    }
    store->release();
    return rc;
}

bool zqAgent::need_restart(pid_t pid) {
    return agent::daemonNeedsStart(pid, m_workDir, m_daemonPath);
}

void zqAgent::wait_stop() {
    for (auto& thread : m_threads) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

bool zqAgent::uninit() {
    return true;
}
