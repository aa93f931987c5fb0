#include "worker/CWorkerProcessMgr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>

#include "AldrixClientLog.h"
#include "AldrixObject.h"
#include "ThreadGuard.h"
#include "misc/TextHelpers.h"
#include "system/timerqueue.h"
#include "system/userinfo.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr char kWorkerProgram[] = "zqAgent";
constexpr char kLockPrefix[] = "Global\\";
constexpr Aldrix::rpc::BroadcastType kWorkerExit = Aldrix::rpc::MSG_WORKER_PROCESS_EXIT;

}  // namespace

CWorkerProcessMgr* CWorkerProcessMgr::instance() {
    return Aldrix::static_single_instance<CWorkerProcessMgr>::get();
}

void CWorkerProcessMgr::setHost(const Host& host) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::function<int32_t()> enabled = std::move(m_host.agentEnabled);
    m_host = host;
    if (!m_host.agentEnabled) {
        m_host.agentEnabled = std::move(enabled);
    }
}

void CWorkerProcessMgr::setAgentEnabledSource(std::function<int32_t()> source) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_host.agentEnabled = std::move(source);
}

void CWorkerProcessMgr::setWorkerLists(const std::string& systemList, const std::string& userList) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_systemList = systemList;
    m_userList = userList;
}

ErrorCode CWorkerProcessMgr::startSystemWorker(const std::string& list) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_systemList = list;
    }
    return _createSystemProcessForPlugins(list);
}

ErrorCode CWorkerProcessMgr::startUserWorker(const std::string& list) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_userList = list;
    }
    return _createUserProcessForPlugins(list);
}

std::string CWorkerProcessMgr::systemList() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_systemList;
}

std::string CWorkerProcessMgr::userList() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_userList;
}

void CWorkerProcessMgr::setGuardPeriods(std::chrono::milliseconds tick,
                                        std::chrono::milliseconds systemPeriod,
                                        std::chrono::milliseconds userPeriod) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_tick = tick;
    m_systemPeriod = systemPeriod;
    m_userPeriod = userPeriod;
}

void CWorkerProcessMgr::setWorkerProgramDir(const std::string& dir) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_programDir = dir;
    if (!m_programDir.empty() && m_programDir.back() != '/') {
        m_programDir += '/';
    }
}

std::string CWorkerProcessMgr::lockName(const std::string& list) {
    return kLockPrefix + list;
}

// The list travels as one argument of its own, never through an argument text: whatever it
// holds, the worker claims the lock of exactly that list (else the guard would start it again
// and again).
ErrorCode CWorkerProcessMgr::launchWorker(const std::string& list, bool inActiveUser) {
    void* found = nullptr;
    if (m_host.process == nullptr ||
        m_host.process->queryInterface(Aldrix::os::ALDRIXInterface_package_IProcessThreadUtilsV3,
                                       &found) != 0 ||
        found == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    auto* process = static_cast<Aldrix::os::IProcessThreadUtilsV3*>(found);
    const std::string program = workerProgram();
    const std::string pluginArg = "-pluginId=" + list;
    const char* const args[] = {"-workMode=worker", pluginArg.c_str()};
    const ErrorCode rc = inActiveUser ? process->launchAgentProcessArgsInActiveUser(
                                            program.c_str(), args, 2, nullptr, nullptr, 0)
                                      : process->launchAgentProcessArgs(program.c_str(), args, 2,
                                                                        nullptr, nullptr, 0);
    process->release();
    return rc;
}

std::string CWorkerProcessMgr::workerProgram() {
    std::string dir;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dir = m_programDir;
    }
    if (dir.empty() && m_host.os != nullptr) {
        char buffer[1024] = {};
        size_t size = 1023;
        if (m_host.os->getCurProcessDirectoryA(buffer, &size) == 0) {
            dir = buffer;
        }
    }
    return dir + kWorkerProgram;
}

bool CWorkerProcessMgr::agentEnabled() {
    std::function<int32_t()> source;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        source = m_host.agentEnabled;
    }
    return !source || source() == 1;
}

ErrorCode CWorkerProcessMgr::_checkWorkerProcessMutex(const std::string& list) {
    Aldrix::ErrorCode error = 0;
    Aldrix::NamedMutex<1> lock(lockName(list).c_str(), &error);
    if (!lock.usable()) {
        // A lock that cannot be had says nobody holds it: reading it as a running worker
        // would keep the worker down for good.
        ZQ_LOG_ERROR << "[assert]Worker进程锁[" << list << "]不可用，错误码[" << hexText(error)
                     << "]，视为Worker未运行";
        return 0;
    }
    if (lock.try_lock()) {
        lock.unlock();
        return 0;
    }
    return kWorkerRunning;
}

ErrorCode CWorkerProcessMgr::_createWorkerProcessMutexInWorker(const std::string& list) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The earlier hold goes first: a claim of the same list again must not find its own
    // process in the way.
    m_ownLock.reset();
    m_ownLock = std::make_unique<Aldrix::NamedMutex<1>>(lockName(list).c_str(), nullptr);
    return m_ownLock->try_lock() ? 0 : kWorkerRunning;
}

ErrorCode CWorkerProcessMgr::_sendBroadcast(Aldrix::rpc::BroadcastType type, const char* text) {
    const ErrorCode rc = m_host.broadcast != nullptr
                             ? m_host.broadcast->sendBroadcast(m_host.user, type, text)
                             : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        ZQ_LOG_ERROR << "发送广播失败，广播类型[" << static_cast<int32_t>(type) << "]，错误码["
                     << hexText(rc) << "]";
    } else {
        ZQ_LOG_TRACE << "发送广播成功，广播类型[" << static_cast<int32_t>(type) << "], msg:["
                     << (text != nullptr ? text : "") << "]";
    }
    return 0;
}

ErrorCode CWorkerProcessMgr::_createSystemProcessForPlugins(const std::string& list) {
    if (list.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    ZQ_LOG_TRACE << "开始启动进程外 Worker0 插件，插件列表: [" << list << "]";
    if (_checkWorkerProcessMutex(list) != 0) {
        ZQ_LOG_ERROR << "Worker0 插件[" << list << "]已经被启动，本次无需启动";
        return kWorkerRunning;
    }
    const ErrorCode rc = launchWorker(list, false);
    if (rc != 0) {
        ZQ_LOG_ERROR << "Worker0 插件进程[" << list << "]启动失败！错误码[0x" << hexText(rc) << "]";
    } else {
        ZQ_LOG_TRACE << "--> Worker0 插件进程[" << list << "]启动成功!";
    }
    return rc;
}

ErrorCode CWorkerProcessMgr::_createUserProcessForPlugins(const std::string& list) {
    ZQ_LOG_TRACE << "开始启动进程外 Worker1 插件，插件列表: [" << list << "]";
    if (list.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (!_checkUserIsLogon()) {
        ZQ_LOG_TRACE << "检测当前没有用户登录，不启动 Worker1 进程";
        return kNoConsoleUser;
    }
    if (_checkWorkerProcessMutex(list) != 0) {
        ZQ_LOG_ERROR << "Worker1 插件进程[" << list << "]已经被启动";
        return kWorkerRunning;
    }
    const ErrorCode rc = launchWorker(list, true);
    if (rc != 0) {
        ZQ_LOG_ERROR << "[critical error] Worker1 插件进程[" << list << "]启动失败！错误码[0x"
                     << hexText(rc) << "]";
    } else {
        ZQ_LOG_TRACE << "---> Worker1 插件进程[" << list << "]启动成功！";
    }
    return rc;
}

bool CWorkerProcessMgr::_checkUserIsLogon() {
    char text[256] = {};
    LowStrOutput name;
    name.buffer = text;
    name.size = sizeof(text);
    LowNumOutput uid;
    LowNumOutput gid;
    if (sys::getActiveUserInfo(&name, &uid, &gid) != 0 || uid.error != 0) {
        return true;  // nobody at the console, or it cannot be read
    }
    if (name.error != 0) {
        text[0] = '\0';
    }
    ZQ_LOG_TRACE << "检测到ConsoleUser的uid[" << uid.value << "]，gid[" << gid.value
                 << "]，username[" << text << "]";
    return !(uid.value == 0 && text[0] != '\0');
}

ErrorCode CWorkerProcessMgr::_stopWorkerProcessInMaster(const char* list) {
    if (!isMaster()) {
        return kNotInMaster;
    }
    // An empty text would tell every worker to exit, not the one of this list.
    if (list == nullptr || list[0] == '\0') {
        return 0;
    }
    if (_checkWorkerProcessMutex(list) != 0) {
        _sendBroadcast(kWorkerExit, list);
        ZQ_LOG_TRACE << "停止Worker进程: [" << list << "]成功";
    }
    return 0;
}

ErrorCode CWorkerProcessMgr::startUserWorkersForMaster() {
    if (!isMaster()) {
        return kNotInMaster;
    }
    const std::string list = userList();
    ZQ_LOG_TRACE << "开始启动user worker的插件，插件列表：[" << list << "]";
    return _createUserProcessForPlugins(list);
}

ErrorCode CWorkerProcessMgr::stopUserWorkersForMaster() {
    if (!isMaster()) {
        return kNotInMaster;
    }
    const std::string list = userList();
    ZQ_LOG_TRACE << "开始停止Worker1进程，插件列表：[" << list << "]";
    return _stopWorkerProcessInMaster(list.c_str());
}

void CWorkerProcessMgr::startGuardThread() {
    if (m_guardStarted.exchange(true)) {
        return;
    }
    // The guard's rounds run on the process's timer queue; the first one reads the lists.
    auto lists = std::make_shared<std::pair<std::string, std::string>>();
    const auto round = [this, lists, first = true]() mutable {
        if (first) {
            first = false;
            *lists = {this->systemList(), this->userList()};
            ZQ_LOG_TRACE << "Worker进程守护线程开始运行";
            return _guardPauseAfter(std::chrono::milliseconds(0));
        }
        return _guardRound(lists->first, lists->second);
    };
    if (sys::timers::sharedTimerQueue().schedule(std::chrono::milliseconds(0), round) == 0) {
        m_guardStarted.store(false);
        ZQ_LOG_ERROR << "Worker进程守护线程启动失败";
    }
}

std::optional<std::chrono::milliseconds> CWorkerProcessMgr::_guardPauseAfter(
    std::chrono::milliseconds pause) {
    std::chrono::milliseconds tick;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        tick = m_tick;
    }
    m_guardTick = tick;
    return std::max(pause, tick);
}

std::optional<std::chrono::milliseconds> CWorkerProcessMgr::_guardRound(
    const std::string& systemList, const std::string& userList) {
    const std::chrono::milliseconds tick = m_guardTick;
    std::chrono::milliseconds pause = tick;
    if (!agentEnabled()) {
        return _guardPauseAfter(pause);  // looked at again after one tick
    }
    Aldrix::runCatching(
        [&] {
            _doCheckWorkerPluginsProcess(systemList);
            _doChecUserkWorker1PluginsProcess(userList);
            pause = nextGuardPause(tick, !systemList.empty(), !userList.empty());
        },
        [](const char* what) {
            ZQ_LOG_ERROR << "[assert]Worker进程守护线程发生异常[" << what << "]";
        });
    return _guardPauseAfter(pause);
}

std::chrono::milliseconds CWorkerProcessMgr::nextGuardPause(std::chrono::milliseconds tick,
                                                            bool checkSystem, bool checkUser) {
    if (!isMaster() || tick.count() <= 0) {
        return tick;
    }
    Clock::duration systemPeriod;
    Clock::duration userPeriod;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        systemPeriod = m_systemPeriod;
        userPeriod = m_userPeriod;
    }
    const Clock::time_point now = Clock::now();
    // Ticks until the check of one list is due; 1 while its period has not started.
    auto ticksUntil = [&](bool check, const std::optional<Clock::time_point>& last,
                          Clock::duration period) -> int64_t {
        if (!check) {
            return INT64_MAX;
        }
        if (!last) {
            return 1;
        }
        const Clock::duration left = *last + period - now;
        if (left <= Clock::duration::zero()) {
            return 1;
        }
        const int64_t t = std::chrono::duration_cast<Clock::duration>(tick).count();
        return std::max<int64_t>(1, (left.count() + t - 1) / t);
    };
    int64_t ticks = std::min(ticksUntil(checkSystem, m_lastSystemCheck, systemPeriod),
                             ticksUntil(checkUser, m_lastUserCheck, userPeriod));
    if (ticks == INT64_MAX) {
        ticks = 1;  // nothing to guard: the old pace
    }
    // A bound well past any period: an hour.
    ticks = std::min<int64_t>(ticks, std::max<int64_t>(1, 3600000 / tick.count()));
    return tick * ticks;
}

bool CWorkerProcessMgr::periodPassed(std::optional<Clock::time_point>& last,
                                     Clock::duration period) {
    // The monotonic clock: a wall clock set back must not hold restarts back for as long.
    const Clock::time_point now = Clock::now();
    if (!last) {
        last = now;
    }
    if (now - *last < period) {
        return false;
    }
    last = now;
    return true;
}

void CWorkerProcessMgr::_doCheckWorkerPluginsProcess(const std::string& list) {
    if (!isMaster() || list.empty()) {
        return;
    }
    Clock::duration period;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        period = m_systemPeriod;
    }
    if (!periodPassed(m_lastSystemCheck, period) || _checkWorkerProcessMutex(list) != 0) {
        return;
    }
    ZQ_LOG_TRACE << "检测到Worker0插件[" << list << "]的宿主进程未启动，将启动之";
    _createSystemProcessForPlugins(list);
}

void CWorkerProcessMgr::_doChecUserkWorker1PluginsProcess(const std::string& list) {
    if (!isMaster() || list.empty()) {
        return;
    }
    Clock::duration period;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        period = m_userPeriod;
    }
    if (!periodPassed(m_lastUserCheck, period)) {
        return;
    }
    const bool consoleUser = !m_host.consoleUserFlag || m_host.consoleUserFlag();
    if (!consoleUser || _checkWorkerProcessMutex(list) != 0 || !_checkUserIsLogon()) {
        return;
    }
    ZQ_LOG_TRACE << "检测到Worker1插件[" << list << "]的宿主进程未启动，将启动之";
    _createUserProcessForPlugins(list);
}

}  // namespace Quorvex
