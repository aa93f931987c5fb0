#include "instruction/CInstructionMgr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "instruction/CInstructionDataImpl.h"
#include "misc/CJsonHelper.h"
#include "misc/TextHelpers.h"
#include "module/CModuleImpl.h"
#include "packages/os/IOS.h"
#include "packages/os/IProcessThreadUtils.h"
#include "plugin/CPluginMgr.h"
#include "system/timerqueue.h"

namespace Quorvex {

using Aldrix::ErrorCode;
namespace fs = std::filesystem;

namespace {

constexpr ErrorCode kInstructionRoleRefused = 0xE0011307;
constexpr unsigned kConnectTimeoutSeconds = 3;
constexpr unsigned kStartupWaits = 600;
constexpr uint32_t kStartupWaitMs = 50;
constexpr uint32_t kReconnectPauseMs = 60000;
constexpr uint32_t kSubscribeRetryMs = 300000;
// The module thread retries a postponed run this often.
constexpr uint32_t kModuleRetryMs = 300000;
constexpr size_t kFirstTypeBuffer = 100;
constexpr size_t kFirstContentBuffer = 1024;

std::string handleText(const void* p) {
    std::ostringstream s;
    s << std::hex << reinterpret_cast<uintptr_t>(p);
    return s.str();
}

// One instruction as it goes to a worker: "type|content" (sent with its NUL).
std::string instructionText(const char* type, const char* content) {
    std::string text(type);
    text += '|';
    text += content;
    return text;
}

// Reads one text of a gateway instruction with the buffer protocol: a first buffer of `first`
// bytes, then one of the length asked for. Empty when either read fails.
template <class Getter>
std::string readInstructionText(Getter get, size_t first) {
    std::string buffer(first, '\0');
    size_t length = buffer.size();
    ErrorCode rc = get(buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > first) {
        buffer.assign(length, '\0');
        rc = get(buffer.data(), &length);
    }
    if (rc != 0) {
        return std::string();
    }
    // Up to the text's NUL, never past the buffer, whatever the length said.
    buffer.resize(::strnlen(buffer.data(), buffer.size()));
    return buffer;
}

}  // namespace

bool splitInstructionMessage(const void* data, size_t length, std::string& type,
                             std::string& content) {
    if (data == nullptr) {
        return false;
    }
    const char* text = static_cast<const char*>(data);
    const size_t size = ::strnlen(text, length);
    const char* bar = static_cast<const char*>(std::memchr(text, '|', size));
    if (bar == nullptr) {
        return false;
    }
    type.assign(text, bar);
    content.assign(bar + 1, text + size);
    return true;
}

// One instruction on the dispatch queue: run once, then destroyed.
class CInstructionMgr::AsyncInstructionTask : public CAsyncTaskManager::IAsyncTask {
public:
    AsyncInstructionTask(CInstructionMgr* manager, std::string type, std::string content)
        : m_manager(manager), m_type(std::move(type)), m_content(std::move(content)) {}
    bool taskIsReady() override { return true; }
    bool taskRun() override {
        if (m_manager != nullptr && !m_type.empty() && !m_content.empty()) {
            m_manager->_dispatch(m_type, m_content);
        }
        return true;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return false; }

private:
    CInstructionMgr* m_manager;
    std::string m_type;
    std::string m_content;
};

CInstructionMgr::Host CInstructionMgr::hostOfQuorvex() {
    CQuorvexImpl* q = CQuorvexImpl::instance();
    Host h;
    h.role = q->getProcessRole();
    h.user = q->getAldrixUser();
    h.gateway = [] { return CQuorvexImpl::instance()->gateway(); };
    h.gatewayStarted = [] { return CQuorvexImpl::instance()->gatewayStarted(); };
    h.distribute = [](std::string& type, instruction::IInstructionData* data) {
        return CPluginMgr::instance()->distributInstruction(type, data);
    };
    h.workerCount = [](unsigned long& count) {
        return CPluginMgr::instance()->getWorkerProcessCntInMaster(count);
    };
    h.agentEnabled = [] { return CPluginMgr::instance()->getAgentEnabledFlag(); };
    h.moduleState = [](const char* name, int32_t& state, std::string& depends,
                       std::string& version) {
        return CPluginMgr::instance()->getModuleStateAndDependsByName(name, state, depends,
                                                                      version);
    };
    h.moduleJobRunning = [] {
        return CQuorvexImpl::instance()->checkExistModUpdOrInstallInstance();
    };
    h.stopHost = [] {
        CQuorvexImpl* host = CQuorvexImpl::instance();
        host->stopRun(host->getAldrixUser());
    };
    h.restartHost = [] {
        CQuorvexImpl* host = CQuorvexImpl::instance();
        host->restart(host->getAldrixUser());
    };
    h.markUninstalled = [](const std::string& name) -> ErrorCode {
        module::IModule* service = CQuorvexImpl::instance()->moduleService();
        if (service == nullptr) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        Aldrix::IAldrixUnknown* made = nullptr;
        ErrorCode rc = module::CModuleDataImpl::InternalCreateInstance(&made);
        void* face = nullptr;
        if (rc == 0 && made != nullptr) {
            rc = made->queryInterface("IModuleData", &face);
            made->release();
        }
        auto* record = static_cast<module::IModuleData*>(face);
        if (rc != 0 || record == nullptr) {
            return rc != 0 ? rc : Aldrix::ERR_NO_INTERFACE;
        }
        const int32_t state = 0;
        record->putBundleValue("name", Aldrix::VT_UTF8, name.c_str(), name.size() + 1, true);
        record->putBundleValue("state", Aldrix::VT_INT32, &state, sizeof(state), true);
        rc = service->setModuleInfo(record);
        record->release();
        return rc;
    };
    h.moduleAction = [](const std::string& name, const char* act) {
        if (module::IModule* service = CQuorvexImpl::instance()->moduleService()) {
            service->excuteModuleAct(name.c_str(), act);
        }
    };
    h.launchHelper = [](const std::string& path, const std::string& commandLine) -> ErrorCode {
        CQuorvexImpl* host = CQuorvexImpl::instance();
        auto* utils =
            host->getCommonObject<Aldrix::os::IProcessThreadUtilsV2>("os.IProcessThreadUtilsV2");
        void* made = nullptr;
        // Before the host made its common objects, one of the framework's own.
        if (utils == nullptr && host->getAldrixUser() != nullptr &&
            host->getAldrixUser()->createAldrixInterface("os.IProcessThreadUtilsV2", &made) == 0) {
            utils = static_cast<Aldrix::os::IProcessThreadUtilsV2*>(made);
        }
        if (utils == nullptr) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        const ErrorCode rc = utils->launchAgentProcess(path.c_str(), commandLine.c_str(), nullptr,
                                                       nullptr, false, true, 0);
        if (made != nullptr) {
            utils->release();
        }
        return rc;
    };
    return h;
}

void CInstructionMgr::setHost(const Host& host) {
    m_host = host;
    m_hostGiven = true;
}

void CInstructionMgr::setHostClock(std::shared_ptr<IHostClock> clock) {
    std::lock_guard<std::mutex> hold(m_configLock);
    m_clock = std::move(clock);
}

void CInstructionMgr::setQueueClock(std::shared_ptr<ITaskQueueClock> clock) {
    m_queueClock = std::move(clock);
}

std::shared_ptr<IHostClock> CInstructionMgr::clock() const {
    std::lock_guard<std::mutex> hold(m_configLock);
    return m_clock != nullptr ? m_clock : productHostClock();
}

std::string CInstructionMgr::strategyDirectory() const {
    std::lock_guard<std::mutex> hold(m_configLock);
    return m_strategyDir;
}

size_t CInstructionMgr::sessionCount() const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_sessions.size();
}

size_t CInstructionMgr::readySessionCount() const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_sessions.size() - m_replaying.size();
}

const char* CInstructionMgr::roleText() const {
    switch (m_host.role) {
        case Aldrix::ProcessRole_Master:
            return "Master";
        case Aldrix::ProcessRole_Worker:
            return "Worker";
        case Aldrix::ProcessRole_Helper:
            return "Helper";
        default:
            return "N/A";
    }
}

// ---- life cycle

ErrorCode CInstructionMgr::init() {
    if (!m_hostGiven) {
        m_host = hostOfQuorvex();
        m_hostGiven = true;
    }
    ZQ_LOG_TRACE << "指令管理子系统开始初始化，进程角色：[" << roleText() << "]";
    if (isMaster() && !m_serverStarted.load()) {
        const ErrorCode rc = _startRpcServer(m_host.serverName.c_str());
        if (rc != 0) {
            ZQ_LOG_ERROR << "Rpc指令服务启动失败！错误码: [" << hexText(rc) << "]";
            return rc;
        }
        m_serverStarted.store(true);
        ZQ_LOG_TRACE << "Rpc指令服务启动成功";
    }
    if (m_queue == nullptr) {
        m_queue = m_queueClock != nullptr
                      ? std::make_shared<CAsyncTaskManager>(
                            m_queueClock,
                            CQuorvexImpl::instance()->minReportIntervalWhenQueueFullInMinutes,
                            CQuorvexImpl::instance()->randomReportIntervalWhenQueueFullInMinutes)
                      : std::make_shared<CAsyncTaskManager>();
    }
    std::string dir = !m_programDir.empty() ? m_programDir : m_host.programDir;
    if (dir.empty()) {
        auto* os = CQuorvexImpl::instance()->getCommonObject<Aldrix::os::IOS>("os.IOS");
        char buffer[1024] = {};
        size_t length = sizeof(buffer) - 1;
        if (os != nullptr && os->getCurProcessDirectoryA(buffer, &length) == 0) {
            dir = buffer;
        }
    }
    if (dir.empty()) {
        // Never a directory relative to wherever the process stands: no cache at all.
        ZQ_LOG_ERROR << "[assert] 获取进程所在目录失败，策略缓存将不可用";
        return 0;
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_strategyDir = dir + "framework" + "/" + "strategy" + "/";
    }
    std::error_code ec;
    fs::create_directories(strategyDirectory(), ec);
    m_helperPath = dir + "zqHelper";
    ZQ_LOG_TRACE << "Helper进程路径： " << m_helperPath;
    return 0;
}

ErrorCode CInstructionMgr::start() {
    if (m_host.role == Aldrix::ProcessRole_Worker) {
        const ErrorCode rc = _connectToRpcServer(m_host.serverName.c_str(), kConnectTimeoutSeconds);
        if (rc == 0) {
            ZQ_LOG_TRACE << "连接Rpc指令服务成功";
            return 0;
        }
        ZQ_LOG_ERROR << "[assert] 连接Rpc指令服务失败！错误码: [0x" << hexText(rc) << "]";
        // The worker stays up with its plug-ins and keeps trying, as after a lost connection.
        _startReconnectThread();
        return 0;
    }
    if (!isMaster()) {
        return kInstructionRoleRefused;
    }
    _waitForWorkersInMaster();
    {
        std::lock_guard<std::mutex> hold(m_subscribeLock);
        m_subscriptionWanted = true;
    }
    const ErrorCode rc = _subscribe();
    if (rc != 0) {
        std::lock_guard<std::mutex> hold(m_subscribeLock);
        if (!m_subscribeRetrying) {
            m_subscribeRetrying = true;
            try {
                Aldrix::startDetachedThread([this] {
                    if (!Aldrix::runCatching([this] { _subscribeRetryThreadFunc(); },
                                             [](const char* what) {
                                                 ZQ_LOG_ERROR << "订阅重试线程异常: " << what;
                                             })) {
                        std::lock_guard<std::mutex> again(m_subscribeLock);
                        m_subscribeRetrying = false;
                    }
                });
            } catch (...) {
                m_subscribeRetrying = false;
            }
        }
    }
    _startModuleUpdateThread();
    return rc;
}

ErrorCode CInstructionMgr::stop() {
    if (!isMaster()) {
        ZQ_LOG_TRACE << "指令管理子系统停止运行";
        return 0;
    }
    ZQ_LOG_TRACE << "指令管理子系统停止运行，开始向网关反注册策略回调";
    {
        std::lock_guard<std::mutex> hold(m_subscribeLock);
        m_subscriptionWanted = false;
        m_subscribed = false;
    }
    m_subscribeSignal.notify_all();
    const ErrorCode rc = _unsubscribe();
    if (rc != 0) {
        ZQ_LOG_ERROR << "策略回调反注册失败";
        return rc;
    }
    ZQ_LOG_TRACE << "策略回调反注册成功";
    return 0;
}

void CInstructionMgr::_waitForWorkersInMaster() {
    const std::shared_ptr<IHostClock> c = clock();
    for (unsigned i = 0; i < kStartupWaits; ++i) {
        c->sleepMs(kStartupWaitMs);
        unsigned long expected = 0;
        if (m_host.workerCount) {
            m_host.workerCount(expected);
        }
        if (readySessionCount() >= expected) {
            return;
        }
    }
}

ErrorCode CInstructionMgr::_subscribe() {
    gateway::IGateway* gw = m_host.gateway ? m_host.gateway() : nullptr;
    ErrorCode rc = Aldrix::ERR_GENERAL;
    if (gw != nullptr) {
        gw->addRef();
        rc = gw->subscribeInstructCallback(this);
        gw->release();
    }
    if (rc != 0) {
        ZQ_LOG_ERROR << "[assert] 向网关注册指令回调失败! 错误码: [0x" << hexText(rc) << "]";
        return rc;
    }
    ZQ_LOG_TRACE << "-- 向网关注册指令回调成功 --";
    bool stopped = false;
    {
        std::lock_guard<std::mutex> hold(m_subscribeLock);
        stopped = !m_subscriptionWanted;
        m_subscribed = !stopped;
    }
    // A stop that came while the gateway was being asked: its removal may have come first.
    if (stopped) {
        _unsubscribe();
    }
    return 0;
}

ErrorCode CInstructionMgr::_unsubscribe() {
    gateway::IGateway* gw = m_host.gateway ? m_host.gateway() : nullptr;
    ErrorCode rc = Aldrix::ERR_GENERAL;
    if (gw != nullptr) {
        gw->addRef();
        rc = gw->removeInstructCallback(this);
        gw->release();
    }
    return rc;
}

// A master that could not subscribe would hear no instruction until it is started again.
void CInstructionMgr::_subscribeRetryThreadFunc() {
    const std::shared_ptr<IHostClock> c = clock();
    std::unique_lock<std::mutex> hold(m_subscribeLock);
    while (m_subscriptionWanted && !m_subscribed) {
        c->waitFor(m_subscribeSignal, hold, kSubscribeRetryMs);
        if (!m_subscriptionWanted || m_subscribed) {
            break;
        }
        hold.unlock();
        _subscribe();
        hold.lock();
    }
    m_subscribeRetrying = false;
}

// ---- Module installs and uninstalls by strategy

bool CInstructionMgr::isModuleNameAcceptable(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

namespace {

bool listed(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// An "enable" that asks for something: a JSON integer no greater than 2147483647 (a boolean,
// a text, a fraction or a larger number asks for nothing).
bool enableValue(const Json::Value& section, int64_t& enable) {
    if (!section.isObject() || !section.isMember("enable")) {
        return false;
    }
    const Json::Value& v = section["enable"];
    if (v.type() == Json::intValue) {
        enable = v.asInt64();
    } else if (v.type() == Json::uintValue) {
        if (v.asUInt64() > static_cast<uint64_t>(INT32_MAX)) {
            return false;
        }
        enable = static_cast<int64_t>(v.asUInt64());
    } else {
        return false;
    }
    return enable <= INT32_MAX;
}

}  // namespace

ErrorCode CInstructionMgr::_handleModularizeStrategyInMaster(const Json::Value& strategy) {
    if (!isMaster()) {
        return kInstructionRoleRefused;
    }
    if (!m_host.moduleState || !strategy.isObject()) {
        return 0;
    }
    ZQ_LOG_TRACE << "---开始解析和处理模块化的策略---";
    std::vector<std::string> install{"base"};
    std::vector<std::string> uninstall;
    for (const std::string& name : strategy.getMemberNames()) {
        if (name == "base") {
            continue;
        }
        int64_t enable = 0;
        if (!enableValue(strategy[name], enable)) {
            continue;
        }
        // A name goes into the helper's command line: one that could add an option there is
        // not carried out.
        if (!isModuleNameAcceptable(name)) {
            ZQ_LOG_ERROR << "模块名称不合法，忽略该模块: [" << name << "]";
            continue;
        }
        int32_t state = -11;
        std::string depends;
        std::string version;
        m_host.moduleState(name.c_str(), state, depends, version);
        ZQ_LOG_TRACE << "[" << name << "]被策略指定需要进行[" << enable
                     << "]（1-安装, 0-卸载）。其当前安装状态是:[" << state << "]，它的依赖模块有["
                     << depends << "]";
        if (enable == 1 && !(state == 1 && !version.empty())) {
            ZQ_LOG_TRACE << "++ [" << name << "]模块判断后需要安装";
            size_t start = 0;
            while (start <= depends.size()) {
                size_t end = depends.find(';', start);
                if (end == std::string::npos) {
                    end = depends.size();
                }
                const std::string dependency = depends.substr(start, end - start);
                start = end + 1;
                if (dependency.empty()) {
                    continue;
                }
                if (!isModuleNameAcceptable(dependency)) {
                    ZQ_LOG_ERROR << "依赖模块名称不合法，忽略该依赖: [" << dependency << "]";
                    continue;
                }
                if (!listed(install, dependency)) {
                    install.push_back(dependency);
                }
            }
            if (!listed(install, name)) {
                install.push_back(name);
            }
        } else if (enable == 0 && state == 1) {
            ZQ_LOG_TRACE << "-- [" << name << "]模块判断后需要卸载";
            uninstall.push_back(name);
        } else {
            ZQ_LOG_TRACE << "== [" << name << "]模块判断后无需安装或卸载";
        }
    }
    _handleModuleInstallAndUninstallInMaster(install, uninstall);
    ZQ_LOG_TRACE << "---模块化策略处理完成---";
    return 0;
}

ErrorCode CInstructionMgr::_handleModuleInstallAndUninstallInMaster(
    std::vector<std::string>& install, std::vector<std::string>& uninstall) {
    sys::timers::TimerQueue* queue = nullptr;
    sys::timers::TimerQueue::Id task = 0;
    {
        std::lock_guard<std::mutex> hold(m_moduleLock);
        m_installList = install;
        m_uninstallList = uninstall;
        queue = m_moduleQueue;
        task = m_moduleTask;
    }
    if (queue != nullptr) {
        queue->runNow(task);
    }
    return 0;
}

std::pair<std::vector<std::string>, std::vector<std::string>>
CInstructionMgr::pendingModuleLists() {
    std::lock_guard<std::mutex> hold(m_moduleLock);
    return {m_installList, m_uninstallList};
}

void CInstructionMgr::_startModuleUpdateThread() {
    if (!isMaster() || !m_host.moduleState || m_moduleThreadStarted.exchange(true)) {
        return;
    }
    ZQ_LOG_TRACE << "启动模块更新线程";
    // The rounds run on the timer queue of the manager's clock; new lists bring one forward.
    const std::shared_ptr<IHostClock> c = clock();
    sys::timers::TimerQueue& queue = hostTimerQueue(c);
    std::lock_guard<std::mutex> hold(m_moduleLock);
    m_moduleWaitStart = c->nowMs();
    m_moduleQueue = &queue;
    m_moduleTask = queue.schedule(std::chrono::milliseconds(kModuleRetryMs),
                                  [this] { return _moduleUpdateRound(); });
    if (m_moduleTask == 0) {
        m_moduleThreadStarted.store(false);
        ZQ_LOG_ERROR << "模块更新线程启动失败";
    }
}

std::optional<std::chrono::milliseconds> CInstructionMgr::_moduleUpdateRound() {
    const std::shared_ptr<IHostClock> c = clock();
    std::unique_lock<std::mutex> hold(m_moduleLock);
    if (m_moduleInstalling) {
        // The install's end brings a round forward for lists that came in the meantime.
        return std::chrono::milliseconds(kModuleRetryMs);
    }
    const bool work = m_installList.size() > 1 || !m_uninstallList.empty();
    if (c->nowMs() - m_moduleWaitStart >= kModuleRetryMs && work) {
        ZQ_LOG_TRACE << "开始重试模块更新一次";
    }
    if (!work) {
        ZQ_LOG_TRACE << "本次模块更新没有要变更的模块，将直接返回";
    } else if (m_host.moduleJobRunning && m_host.moduleJobRunning()) {
        ZQ_LOG_TRACE << "检测到当前在进行模块安装或者更新，暂时不响应模块更新或者模块安装的请求，"
                        "5分钟内如果没有新的模块更新策略下发，将会重试";
    } else {
        // An install stops workers and starts the helper: it must not hold up the other loops
        // of the queue (the worker guard among them), so it runs on a thread of its own that
        // lasts only as long as the install.
        auto lists =
            std::make_shared<std::pair<std::vector<std::string>, std::vector<std::string>>>(
                std::move(m_installList), std::move(m_uninstallList));
        m_installList.clear();
        m_uninstallList.clear();
        m_moduleInstalling = true;
        try {
            Aldrix::startDetachedThread(
                [this, lists] { _moduleInstallRun(lists->first, lists->second); });
        } catch (const std::system_error&) {
            hold.unlock();
            _moduleInstallRun(lists->first, lists->second);
            hold.lock();
        }
    }
    m_moduleWaitStart = c->nowMs();
    return std::chrono::milliseconds(kModuleRetryMs);
}

void CInstructionMgr::_moduleInstallRun(std::vector<std::string>& install,
                                        std::vector<std::string>& uninstall) {
    Aldrix::guarded([&] { return _doModuleInstallAndUninstall(install, uninstall); });
    sys::timers::TimerQueue* queue = nullptr;
    sys::timers::TimerQueue::Id task = 0;
    {
        std::lock_guard<std::mutex> hold(m_moduleLock);
        m_moduleInstalling = false;
        m_moduleWaitStart = clock()->nowMs();
        if (m_installList.size() > 1 || !m_uninstallList.empty()) {
            queue = m_moduleQueue;
            task = m_moduleTask;
        }
    }
    if (queue != nullptr) {
        queue->runNow(task);
    }
}

bool CInstructionMgr::moduleInstallRunning() {
    std::lock_guard<std::mutex> hold(m_moduleLock);
    return m_moduleInstalling;
}

ErrorCode CInstructionMgr::_doModuleInstallAndUninstall(std::vector<std::string>& install,
                                                        std::vector<std::string>& uninstall) {
    bool forcedRestart = false;
    bool stopped = false;
    if (!uninstall.empty()) {
        // The states are recorded before the host stops: an uninstall that cannot be recorded
        // would otherwise stop the agent for nothing, and since the cached strategy asks for
        // the same uninstall at every start, restart it for ever.
        std::vector<std::string> recorded;
        for (const std::string& name : uninstall) {
            ZQ_LOG_TRACE << "开始卸载模块[ " << name << " ]";
            const ErrorCode rc =
                m_host.markUninstalled ? m_host.markUninstalled(name) : Aldrix::ERR_NO_INTERFACE;
            if (rc != 0) {
                ZQ_LOG_ERROR << "模块 " << name << " 设置已经卸载状态失败，错误码:[0x"
                             << hexText(rc) << "]";
                continue;
            }
            recorded.push_back(name);
        }
        if (recorded.empty()) {
            ZQ_LOG_ERROR
                << "没有模块卸载状态置成功，不停止也不重启Agent，模块卸载将在下次下发策略时"
                   "重试";
        } else {
            ZQ_LOG_TRACE << "即将开始卸载模块，先将Worker进程关掉";
            if (m_host.stopHost) {
                m_host.stopHost();
            }
            stopped = true;
            for (const std::string& name : recorded) {
                ZQ_LOG_TRACE << "成功将模块 [ " << name
                             << " ] 设置为 已经卸载 的状态，开始执行模块卸载后动作";
                if (m_host.moduleAction) {
                    m_host.moduleAction(name, "post_uninstall");
                }
            }
            if (install.size() <= 1) {
                ZQ_LOG_TRACE
                    << "有模块卸载状态置成功，且当前没有模块需要安装，故重启Agent以生效新的"
                       "模块卸载状态";
                if (m_host.restartHost) {
                    m_host.restartHost();
                }
                return 0;
            }
            ZQ_LOG_TRACE
                << "有模块卸载成功，但还有模块需要安装，暂时不能重启Agent，会指定Helper进程"
                   "强制重启";
            forcedRestart = true;
        }
    }
    if (install.size() > 1) {
        std::string list;
        for (const std::string& name : install) {
            list += name + ";";
        }
        ZQ_LOG_TRACE << "需要安装的模块列表是: [ " << list << " ]";
        std::string commandLine = "-modinstall " + list;
        if (forcedRestart) {
            commandLine += " -ForcedRestart";
        }
        const ErrorCode rc = m_host.launchHelper ? m_host.launchHelper(m_helperPath, commandLine)
                                                 : Aldrix::ERR_NO_INTERFACE;
        if (rc != 0) {
            ZQ_LOG_ERROR << "模块安装进程[" << m_helperPath << "]启动失败，ret:0x" << hexText(rc);
            // The host was stopped for this run and no helper will start it again.
            if (stopped && m_host.restartHost) {
                ZQ_LOG_ERROR << "模块安装进程启动失败，重启Agent以恢复运行";
                m_host.restartHost();
            }
        } else {
            ZQ_LOG_TRACE << "模块安装进程启动成功，模块安装过程将在后台由zqHelper进程执行";
        }
    }
    return 0;
}

// ---- intake

ErrorCode CInstructionMgr::queryInterface(const char* /*name*/, void** /*out*/) {
    return Aldrix::ERR_NO_INTERFACE;
}

std::string CInstructionMgr::_getInstructionType(gateway::IInstruction* instruction) {
    return readInstructionText(
        [instruction](char* b, size_t* l) { return instruction->getType(b, l); }, kFirstTypeBuffer);
}

std::string CInstructionMgr::_getInstructionContent(gateway::IInstruction* instruction) {
    return readInstructionText(
        [instruction](char* b, size_t* l) { return instruction->getContent(b, l); },
        kFirstContentBuffer);
}

ErrorCode CInstructionMgr::indicate(size_t count, gateway::IInstruction** list) {
    ZQ_LOG_TRACE << "收到接入网关发来的指令[" << count << "]条，开始解析并将派发给相关插件";
    for (size_t i = 0; i < count && list != nullptr; ++i) {
        std::string type;
        std::string content;
        try {
            if (list[i] != nullptr) {
                type = _getInstructionType(list[i]);
                content = _getInstructionContent(list[i]);
            }
        } catch (...) {
            type.clear();
            content.clear();
        }
        if (type.empty() || content.empty()) {
            ZQ_LOG_ERROR << "[assert] 从网关收到的指令类型或者指令内容为空，无法进行指令派发";
            continue;
        }
        ZQ_LOG_TRACE << "收到网关发来的指令: " << type << "，将交给指令派发线程派发";
        _queue(std::move(type), std::move(content));
    }
    return 0;
}

void CInstructionMgr::_queue(std::string type, std::string content) {
    if (m_queue == nullptr) {
        return;
    }
    try {
        m_queue->addTask(new AsyncInstructionTask(this, std::move(type), std::move(content)));
    } catch (...) {
        // No memory for the task: this instruction is skipped.
    }
}

// ---- dispatch

void CInstructionMgr::_dispatch(const std::string& type, const std::string& content) {
    distributeInstructionInThisProcess(type.c_str(), content.c_str());
    if (isMaster()) {
        distributeInstructionByRpcInMaster(type.c_str(), content.c_str(), nullptr, false);
    }
}

ErrorCode CInstructionMgr::distributeInstructionInThisProcess(const char* type,
                                                              const char* content) {
    if (type == nullptr || type[0] == '\0' || content == nullptr || content[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        const std::string typeText(type);
        const size_t length = std::strlen(content);
        Json::Value value;
        _convertStrategyContentToJson(typeText, content, length, value);
        if (value.isNull() || ((value.isObject() || value.isArray()) && value.empty())) {
            // Strategies hold secrets: only their length is logged.
            ZQ_LOG_ERROR << "指令内容[ 长度" << length
                         << " ]不是Json格式或者内容为空，无法解析，因此无法进行指令派发";
            return Aldrix::ERR_INVALID_ARG;
        }
        ZQ_LOG_TRACE << "+++ 开始在本进程内派发指令！指令类型:[" << typeText
                     << "], 指令长度: " << length;
        _distributeInProcessInternal(typeText, value);
        ZQ_LOG_TRACE << "--- 指令派发完成";
        return ErrorCode(0);
    });
}

void CInstructionMgr::_convertStrategyContentToJson(const std::string& type, const char* content,
                                                    size_t length, Json::Value& value) {
    if (length > 0 && !CJsonHelper::parse(content, content + length, value)) {
        value = Json::Value();
    }
    if (isMaster() && type == kStrategyType && !value.isNull()) {
        _cacheRemoteInstructionInMaster(type, value);
    }
}

ErrorCode CInstructionMgr::_cacheRemoteInstructionInMaster(const std::string& type,
                                                           const Json::Value& value) {
    const std::string dir = strategyDirectory();
    if (type != kStrategyType || dir.empty()) {
        return Aldrix::ERR_GENERAL;
    }
    const std::string path = dir + type;
    if (!CJsonHelper::WriteJson(path.c_str(), value)) {
        const int error = errno;
        ZQ_LOG_ERROR << "[assert] 策略缓存文件写入失败！文件: " << path << "，错误码: [" << error
                     << "]";
        return Aldrix::ERR_GENERAL;
    }
    return 0;
}

void CInstructionMgr::_distributeInProcessInternal(const std::string& type,
                                                   const Json::Value& value) {
    if (type == kStrategyType) {
        bool malformed = false;
        if (!value.isObject()) {
            ZQ_LOG_ERROR << "[assert] 策略格式有问题，不是Object！策略长度: "
                         << CJsonHelper::compactText(value).size();
            malformed = true;
        } else {
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!it->isObject()) {
                    continue;
                }
                // One section that cannot be read ends only itself.
                const ErrorCode rc = Aldrix::guarded([&] {
                    return _distributeOneTypeInstruction(it.name(), *it,
                                                         instruction::kClassStrategy, "");
                });
                if (rc != 0) {
                    malformed = true;
                }
            }
        }
        if (isMaster()) {
            if (malformed) {
                ZQ_LOG_ERROR << "[assert] 指令解析中出现异常，疑似指令格式不正确！指令长度: "
                             << CJsonHelper::compactText(value).size();
            } else {
                _handleModularizeStrategyInMaster(value);
            }
        }
        return;
    }
    if (type == kTaskType) {
        if (!value.isArray()) {
            ZQ_LOG_ERROR << "[assert] 任务格式有问题，不是Array！任务长度: "
                         << CJsonHelper::compactText(value).size();
            return;
        }
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            const Json::Value& element = value[i];
            // A malformed task ends only itself: the next one still goes out.
            const ErrorCode rc = Aldrix::guarded([&]() -> ErrorCode {
                if (!element.isObject()) {
                    ZQ_LOG_ERROR << "[assert] 任务格式有问题！第" << i << "个任务不是Object";
                    return Aldrix::ERR_INVALID_ARG;
                }
                if (!element.isMember("task_id") || !element.isMember("task_type") ||
                    !element["task_content"].isObject()) {
                    ZQ_LOG_ERROR << "[assert] 任务格式有问题，没有task_id、task_type、"
                                    "task_content！第"
                                 << i << "个任务";
                    return Aldrix::ERR_INVALID_ARG;
                }
                const int32_t taskType = element["task_type"].asInt();
                return _distributeOneTypeInstruction(std::to_string(taskType), element,
                                                     instruction::kClassTask,
                                                     CJsonHelper::styledText(element));
            });
            if (rc != 0 && rc != Aldrix::ERR_INVALID_ARG) {
                ZQ_LOG_ERROR << "[assert] 指令解析中出现异常，疑似指令格式不正确！第" << i
                             << "个任务";
            }
        }
        return;
    }
    ZQ_LOG_ERROR << "指令类型有问题！类型是: " << type;
}

ErrorCode CInstructionMgr::_distributeOneTypeInstruction(const std::string& type,
                                                         const Json::Value& json, int32_t kind,
                                                         const std::string& rawText) {
    instruction::IInstructionData* data = nullptr;
    const ErrorCode made =
        instruction::jsonObjectToInstruction(m_host.user, json, type.c_str(), &data);
    if (made != 0 || data == nullptr) {
        ZQ_LOG_ERROR << "指令[" << type << "]反序列化失败，无法进行派发";
        return made != 0 ? made : Aldrix::ERR_GENERAL;
    }
    ZQ_LOG_TRACE << "开始派发指令[" << type << "]";
    data->putBundleValue("instructionClass", Aldrix::VT_INT32, &kind, sizeof(kind), false);
    if (!rawText.empty()) {
        data->putBundleValue("rawContent", Aldrix::VT_UTF8, rawText.c_str(), rawText.size() + 1,
                             false);
    }
    try {
        std::string typeText = type;
        const ErrorCode rc =
            m_host.distribute ? m_host.distribute(typeText, data) : ErrorCode(Aldrix::ERR_GENERAL);
        if (rc != 0) {
            ZQ_LOG_TRACE << "指令[" << type << "]派发未成功，错误码:[0x" << hexText(rc) << "]";
        } else {
            ZQ_LOG_TRACE << "指令[" << type << "]派发成功";
        }
    } catch (...) {
        ZQ_LOG_ERROR << "指令[" << type << "]派发出现异常";
    }
    data->release();
    return 0;
}

// ---- the instruction server (master)

ErrorCode CInstructionMgr::_startRpcServer(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    const ErrorCode rc = startRpcServer(name);
    if (rc != 0 && m_rpcManager != nullptr) {
        ZQ_LOG_ERROR << "创建策略派发的RpcServer失败！错误码[0x" << hexText(rc) << "]";
    }
    return rc;
}

void CInstructionMgr::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    const int32_t enabled = m_host.agentEnabled ? m_host.agentEnabled() : 1;
    if (session == nullptr || enabled != 1) {
        ZQ_LOG_TRACE
            << "当前agent处于禁用状态 或者 session句柄非法，不接本次连接Rpc指令服务的请求！";
        // Closed, not kept idle: the worker's reconnection tries again later.
        if (session != nullptr) {
            session->AsyncClose();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        m_sessions.push_back(session);
        m_replaying.push_back(session);
        ZQ_LOG_TRACE << "收到Worker进程连接Rpc指令服务的请求！本次Session: 0x"
                     << handleText(session) << ", 当前Session列表大小: " << std::dec
                     << m_sessions.size();
    }
    _distributeLocalInstructionInMaster(session);
    std::lock_guard<std::mutex> hold(m_sessionLock);
    m_replaying.remove(session);
}

void CInstructionMgr::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/,
                                    unsigned /*type*/, const void* /*data*/,
                                    unsigned long /*length*/) {}

void CInstructionMgr::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                                     ErrorCode /*error*/) {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    const auto recorded = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (recorded == m_sessions.end()) {
        // A session refused at its accept: nothing was said of it then either.
        return;
    }
    m_sessions.remove(session);
    m_replaying.remove(session);
    ZQ_LOG_TRACE << "收到Worker进程断开连接指令服务的请求！Session: 0x" << handleText(session)
                 << "当前Session列表大小: " << std::dec << m_sessions.size();
}

ErrorCode CInstructionMgr::distributeInstructionByRpcInMaster(
    const char* type, const char* content, Aldrix::rpc::ISafeRpcSessionHandler* session,
    bool /*unused*/) {
    if (!isMaster()) {
        return kInstructionRoleRefused;
    }
    if (type == nullptr || type[0] == '\0' || content == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        const std::string text = instructionText(type, content);
        if (session != nullptr) {
            _sendToWorker(session, type, text);
            return ErrorCode(0);
        }
        std::lock_guard<std::mutex> hold(m_sessionLock);
        for (Aldrix::rpc::ISafeRpcSessionHandler* each : m_sessions) {
            _sendToWorker(each, type, text);
        }
        return ErrorCode(0);
    });
}

void CInstructionMgr::_sendToWorker(Aldrix::rpc::ISafeRpcSessionHandler* to, const char* type,
                                    const std::string& text) {
    const bool sent = to->AsyncWrite(kInstructionMessage, text.c_str(), text.size() + 1);
    if (sent) {
        ZQ_LOG_TRACE << "通过RPC将指令派发给Worker进程, rpc session: 0x" << handleText(to)
                     << ", 指令长度: " << std::dec << text.size() << ", result: 1";
    } else {
        // Beyond the largest message (2 MiB with its header) nothing reaches the worker:
        // said loudly, with the length.
        ZQ_LOG_ERROR << "[assert] 通过RPC将指令派发给Worker进程失败！rpc session: 0x"
                     << handleText(to) << ", 指令类型: " << type << ", 指令长度: " << std::dec
                     << text.size() << ", result: 0";
    }
}

// ---- strategy cache (master)

ErrorCode CInstructionMgr::dispatchCacheStategyInMaster() {
    if (!isMaster()) {
        return kInstructionRoleRefused;
    }
    return _distributeLocalInstructionInMaster(nullptr);
}

// The first "agent_strategy" file of the strategy directory's tree, in the order the walk
// meets it; whether it could be read as JSON.
bool CInstructionMgr::_loadCachedStrategy(Json::Value& value) {
    const std::string dir = strategyDirectory();
    if (dir.empty()) {
        return false;
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) || it->path().filename() != kStrategyType) {
            continue;
        }
        return CJsonHelper::LoadJson(it->path().c_str(), value);
    }
    return false;
}

ErrorCode CInstructionMgr::_distributeLocalInstructionInMaster(
    Aldrix::rpc::ISafeRpcSessionHandler* session) {
    if (!isMaster()) {
        return kInstructionRoleRefused;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        if (session == nullptr) {
            ZQ_LOG_TRACE << "开始在本进程内派发本地缓存的指令";
        } else {
            ZQ_LOG_TRACE << "开始派发本地缓存的指令给Worker进程，Session: 0x"
                         << handleText(session);
        }
        Json::Value value;
        const bool read = _loadCachedStrategy(value);
        if (read) {
            if (session != nullptr) {
                const std::string text = CJsonHelper::styledText(value);
                _sendToWorker(session, kStrategyType, instructionText(kStrategyType, text.c_str()));
            } else {
                _distributeInProcessInternal(kStrategyType, value);
            }
            return ErrorCode(0);
        }
        const bool started = m_host.gatewayStarted && m_host.gatewayStarted();
        gateway::IGateway* gw = m_host.gateway ? m_host.gateway() : nullptr;
        if (started && gw != nullptr) {
            ZQ_LOG_TRACE << "检测到本机没有任何缓存的策略或者策略内容已经被破坏，"
                            "因此主动触发一次策略拉取";
            gw->addRef();
            gw->indicate(gateway::INDICATE_PULL_STRATEGY, nullptr);
            gw->release();
        }
        return ErrorCode(0);
    });
}

// ---- the connection to the master (worker)

ErrorCode CInstructionMgr::_connectToRpcServer(const char* name, unsigned timeoutSeconds) {
    if (m_rpcManager == nullptr) {
        void* p = nullptr;
        if (m_host.user == nullptr ||
            m_host.user->createAldrixInterface("rpc.ISafeRpcManager", &p) != 0 || p == nullptr) {
            ZQ_LOG_ERROR << "[assert] 获取接口[rpc.ISafeRpcManager]失败！错误码[0x"
                         << hexText(Aldrix::ERR_NO_INTERFACE) << "]";
            return Aldrix::ERR_NO_INTERFACE;
        }
        m_rpcManager = static_cast<Aldrix::rpc::ISafeRpcManager*>(p);
    }
    const ErrorCode rc = m_rpcManager->ConnectToRpcServer(name, this, timeoutSeconds);
    if (rc != 0) {
        ZQ_LOG_ERROR << "[assert] 连接Rpc指令服务失败，错误码[0x" << hexText(rc) << "]";
    }
    return rc;
}

void CInstructionMgr::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* /*session*/) {
    m_connected.store(true);
}

void CInstructionMgr::OnReceiveData(unsigned type, const void* data, unsigned long length) {
    if (type != kInstructionMessage) {
        ZQ_LOG_ERROR << "收到的类型是: [" << type << "], 不是指令，此处不进行后续解析操作";
        return;
    }
    std::string instructionType;
    std::string content;
    try {
        if (!splitInstructionMessage(data, length, instructionType, content)) {
            ZQ_LOG_ERROR << "[assert] 收到master进程发来的指令没有分隔符\"|\"，无法解析，长度: "
                         << length;
            return;
        }
    } catch (...) {
        return;
    }
    ZQ_LOG_TRACE << "收到master进程发来的指令: " << instructionType << "，交指令派发线程派发";
    _queue(std::move(instructionType), std::move(content));
}

void CInstructionMgr::OnClose(ErrorCode code) {
    ZQ_LOG_ERROR << "收到Rpc服务断开的通知，错误码: 0x[" << hexText(code)
                 << "]，可能是master服务意外退出，将开启单独线程监控rpc服务的创建";
    m_connected.store(false);
    _startReconnectThread();
}

void CInstructionMgr::_startReconnectThread() {
    if (m_reconnecting.exchange(true)) {
        return;
    }
    try {
        Aldrix::startDetachedThread([this] {
            if (!Aldrix::runCatching([this] { _rpcObserveThreadFunc(); },
                                     [](const char* what) {
                                         ZQ_LOG_ERROR << "Rpc指令服务重连线程异常: " << what;
                                     })) {
                m_reconnecting.store(false);
            }
        });
    } catch (...) {
        m_reconnecting.store(false);
    }
}

void CInstructionMgr::_rpcObserveThreadFunc() {
    const std::shared_ptr<IHostClock> c = clock();
    for (;;) {
        const ErrorCode rc = _connectToRpcServer(m_host.serverName.c_str(), kConnectTimeoutSeconds);
        if (rc == 0) {
            ZQ_LOG_TRACE << "Rpc指令服务连接成功";
            m_reconnecting.store(false);
            // A connection that ended before the flag was cleared found this thread still
            // running: it is this thread's to make again.
            if (m_connected.load() || m_reconnecting.exchange(true)) {
                return;
            }
            continue;
        }
        ZQ_LOG_DEBUG << "Rpc指令服务连接失败！错误码: [0x" << hexText(rc) << "]";
        c->sleepMs(kReconnectPauseMs);
    }
}

}  // namespace Quorvex
