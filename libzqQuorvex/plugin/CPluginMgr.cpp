#include "plugin/CPluginMgr.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "misc/TextHelpers.h"
#include "report/CReportDataMgr.h"

namespace Quorvex {

using Aldrix::ErrorCode;
namespace fs = std::filesystem;

namespace {

constexpr ErrorCode kPluginMgrRoleRefused = 0xE0011307;
constexpr ErrorCode kConfigDirMissing = 0xE0011071;
constexpr ErrorCode kNoTaker = 0xE0011311;
constexpr long long kTaskNotExecutable = 0x0FFFFFFF;
constexpr int32_t kClassTask = 2;
constexpr int32_t kBroadcastPluginsChanged = 2;
constexpr int32_t kBroadcastWorkerExit = Aldrix::rpc::MSG_WORKER_PROCESS_EXIT;

}  // namespace

PluginHost PluginHost::fromQuorvexHost() {
    CQuorvexImpl* q = CQuorvexImpl::instance();
    PluginHost h;
    h.role = q->getProcessRole();
    h.roleText = q->getCurrentProcRoleDesp();
    h.user = q->getAldrixUser();
    h.plugconfPath = q->plugconfPath;
    h.os = q->getCommonObject<Aldrix::os::IOS>("os.IOS");
    h.loader = q->getCommonObject<Aldrix::os::loader::ILoader>("os.ILoader");
    h.time = q->getCommonObject<Aldrix::time::ITime>("time.ITime");
    h.broadcast = q->getCommonObject<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
    return h;
}

CPluginMgr* CPluginMgr::instance() {
    return Aldrix::static_single_instance<CPluginMgr>::get();
}

CPluginMgr::CPluginMgr(const PluginHost& host) : m_host(host), m_hostGiven(true) {}

CPluginMgr::~CPluginMgr() {
    if (m_settings != nullptr) {
        m_settings->release();
    }
}

std::string CPluginMgr::_placement(PluginType type) const {
    std::lock_guard<std::mutex> hold(m_tableLock);
    auto it = m_placement.find(type);
    return it != m_placement.end() ? it->second : std::string();
}

std::shared_ptr<CPlugin> CPluginMgr::getPlugin(const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_tableLock);
    auto it = m_plugins.find(name);
    return it != m_plugins.end() ? it->second : nullptr;
}

std::string CPluginMgr::getCurrentProcessWorkerPluginNames() const {
    std::lock_guard<std::mutex> hold(m_tableLock);
    return m_workerPluginNames;
}

std::vector<std::string> CPluginMgr::getPluginNames() const {
    std::lock_guard<std::mutex> hold(m_tableLock);
    std::vector<std::string> names;
    for (const auto& entry : m_plugins) {
        names.push_back(entry.first);
    }
    return names;
}

ErrorCode CPluginMgr::init(const char* workerPluginNames) {
    return Aldrix::guarded([&]() -> ErrorCode {
        if (!m_hostGiven) {
            m_host = PluginHost::fromQuorvexHost();
        }
        const std::string names = workerPluginNames != nullptr ? workerPluginNames : "";
        {
            std::lock_guard<std::mutex> hold(m_tableLock);
            m_workerPluginNames = names;
        }
        ZQ_LOG_TRACE << "插件管理子系统开始初始化，进程角色：[" << m_host.roleText
                     << "], 进程插件名：[" << names << "]";
        ErrorCode rc = _initPlugMgrSettingStorage();
        if (rc != 0) {
            return rc;
        }
        if (m_host.role == Aldrix::ProcessRole_Master) {
            rc = _masterInit();
        } else if (m_host.role == Aldrix::ProcessRole_Worker) {
            rc = _workerInit(names);
        } else {
            ZQ_LOG_ERROR << "[assert] 错误的进程角色，插件管理子系统无法进行初始化！！！";
        }
        ZQ_LOG_TRACE << "插件管理子系统初始化完成, ret: 0x" << hexText(rc);
        return rc;
    });
}

ErrorCode CPluginMgr::_initPlugMgrSettingStorage() {
    void* p = nullptr;
    const ErrorCode made = m_host.user != nullptr
                               ? m_host.user->createAldrixInterface("aldrix.ISettingStrorage", &p)
                               : Aldrix::ERR_NO_INTERFACE;
    auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
    if (made != 0 || store == nullptr) {
        if (store != nullptr) {
            store->release();
        }
        ZQ_LOG_ERROR << "[assert] 创建[aldrix.ISettingStrorage]失败！错误码["
                     << hexText(Aldrix::ERR_NO_INTERFACE) << "]，PluginMgr将无法初始化！";
        return Aldrix::ERR_NO_INTERFACE;
    }
    if (m_settings != nullptr) {
        m_settings->release();
    }
    m_settings = store;
    const ErrorCode rc = m_settings->openStrorage("pluginmgr");
    if (rc != 0) {
        ZQ_LOG_ERROR << "打开PluginMgr的本地配置失败，错误码: 0x" << hexText(rc);
    }
    return rc;
}

ErrorCode CPluginMgr::_masterInit() {
    ErrorCode read = 0;
    int32_t enabled =
        m_settings->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(m_enabledKey, 1, &read);
    if (read != 0) {
        enabled = 1;
    }
    m_agentEnabled.store(enabled);
    ZQ_LOG_TRACE << "当前Agent的状态是: [" << (enabled == 1 ? "启用" : "禁用") << "]";
    return _createPluginObjectesForMaster();
}

ErrorCode CPluginMgr::_createPluginObjectesForMaster() {
    const std::string& dir = m_host.plugconfPath;
    std::error_code ec;
    if (dir.empty() || !fs::exists(fs::symlink_status(dir, ec))) {
        ZQ_LOG_ERROR << "[assert] 插件配置文件目录: [" << dir
                     << "]不存在，插件管理子系统无法工作！！！";
        return kConfigDirMissing;
    }
    const std::string prefix(m_configPrefix);
    const std::string suffix(m_configSuffix);
    // Files met in the walk, made shallowest first and then in path order, so the file that
    // wins for a name does not depend on the order the directory lists its entries in.
    std::vector<std::tuple<int, std::string, std::string>> found;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (fs::is_directory(it->status(statusError))) {
            continue;
        }
        const std::string file = it->path().filename().string();
        if (file.size() <= prefix.size() + suffix.size() ||
            file.compare(0, prefix.size(), prefix) ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix)) {
            continue;
        }
        found.emplace_back(it.depth(), it->path().string(),
                           file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    std::sort(found.begin(), found.end());
    for (const auto& [depth, path, name] : found) {
        _createPluginObj(name, path);
    }
    return 0;
}

ErrorCode CPluginMgr::_workerInit(const std::string& names) {
    if (names.empty()) {
        ZQ_LOG_ERROR << "[assert] Worker进程模式没有指定插件名称，无法进行初始化工作";
        return Aldrix::ERR_GENERAL;
    }
    ZQ_LOG_TRACE << "Worker插件列表:[" << names << "]";
    if (IWorkerProcessControl* workers = m_workers.load()) {
        const ErrorCode rc = workers->claimWorkerLock(names);
        if (rc != 0) {
            ZQ_LOG_TRACE << "Worker进程:[" << names << "]已经存在";
            return rc;
        }
    }
    _createPluginObjectesForWorker(names);
    return 0;
}

ErrorCode CPluginMgr::loadWorkerPlugins(const std::string& list) {
    return Aldrix::guarded([&]() { return _createPluginObjectesForWorker(list); });
}

ErrorCode CPluginMgr::_createPluginObjectesForWorker(const std::string& names) {
    for (const std::string& name : splitList(names)) {
        // A name the master found is a file name's part: one with "/" could only come from a
        // command line that did not come from the master, and would reach outside the directory.
        if (name.find('/') != std::string::npos) {
            ZQ_LOG_ERROR << "插件名称[" << name << "]无效，忽略";
            continue;
        }
        const std::string path = m_host.plugconfPath + "/" + m_configPrefix + name + m_configSuffix;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) {
            continue;
        }
        ZQ_LOG_DEBUG << "插件[" << name << "]的配置文件的路径是[" << path << "]";
        _createPluginObj(name, path);
    }
    return 0;
}

ErrorCode CPluginMgr::_createPluginObj(const std::string& name, const std::string& path) {
    if (name.empty() || path.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    auto plugin = std::make_shared<CPlugin>(this, name.c_str(), path.c_str());
    if (plugin->init() != 0) {
        return Aldrix::ERR_GENERAL;
    }
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_plugins.emplace(name, std::move(plugin));
    return 0;
}

int32_t CPluginMgr::getModuleStateByName(const char* name) {
    return m_moduleStates.getModuleStateByName(name);
}

ErrorCode CPluginMgr::getModuleStateAndDependsByName(const char* name, int32_t& state,
                                                     std::string& depends, std::string& version) {
    return Aldrix::guarded([&]() {
        return m_moduleStates.getModuleStateAndDependsByName(name, state, depends, version);
    });
}

bool CPluginMgr::isModuleJobRunning() {
    return CQuorvexImpl::instance()->checkExistModUpdOrInstallInstance();
}

void CPluginMgr::restartAfterRepair() {
    // Ends the process in the product; it comes back only when the host cannot restart.
    const ErrorCode rc = CQuorvexImpl::instance()->restart(m_host.user);
    ZQ_LOG_ERROR << "模块状态修复后重启进程失败，错误码: 0x" << hexText(rc);
}

ErrorCode CPluginMgr::_queryAndFixModuleStatusInMaster() {
    if (!_isMaster()) {
        return kPluginMgrRoleRefused;
    }
    module::IModule* service = m_moduleService.load();
    if (service == nullptr && !m_hostGiven) {
        service = CQuorvexImpl::instance()->moduleService();
    }
    return m_moduleStates._queryAndFixModuleStatusInMaster(service);
}

std::string CPluginMgr::_makePluginString(const std::multimap<int64_t, std::string>& list) {
    std::string text;
    for (const auto& entry : list) {
        text += entry.second + ";";
    }
    return text;
}

void CPluginMgr::_classifyPluginsInMaster() {
    // Equal orders keep the order of adding, that is name order.
    std::multimap<int64_t, std::string> lists[3];
    for (const std::string& name : getPluginNames()) {
        const std::shared_ptr<CPlugin> plugin = getPlugin(name);
        const std::string& module = plugin->getModule();
        const int32_t state = getModuleStateByName(module.c_str());
        if (module != "base" && state != 1) {
            ZQ_LOG_TRACE << "插件:[" << name << "]所属模块[" << module << "]的安装状态是["
                         << std::dec << state << "]，因此将不会启动该插件";
            continue;
        }
        const PluginType type = plugin->isRunInMaster()   ? PluginType_Master
                                : plugin->isRunInSystem() ? PluginType_SystemWorker
                                                          : PluginType_UserWorker;
        lists[type].emplace(plugin->getPluginOrder(), name);
    }
    std::lock_guard<std::mutex> hold(m_tableLock);
    for (PluginType type : {PluginType_Master, PluginType_SystemWorker, PluginType_UserWorker}) {
        const std::string text = _makePluginString(lists[type]);
        if (!text.empty()) {
            m_placement.emplace(type, text);
        }
    }
}

bool CPluginMgr::_mayStart(const CPlugin& plugin) const {
    return m_agentEnabled.load() == 1 || plugin.getModule() == "base";
}

ErrorCode CPluginMgr::start() {
    return Aldrix::guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_startLock);
        if (m_started.load()) {
            return 0;
        }
        ZQ_LOG_TRACE << "插件管理子系统开始运行，开始加载并启动各插件";
        if (m_host.role == Aldrix::ProcessRole_Master) {
            _queryAndFixModuleStatusInMaster();
            _classifyPluginsInMaster();
            _startInMaster();
        } else if (m_host.role == Aldrix::ProcessRole_Worker) {
            _startInWorker();
        } else {
            ZQ_LOG_ERROR << "[assert] 错误的进程角色，插件管理子系统无法进行启动！！！";
        }
        Aldrix::startDetachedThread([] { CPluginMgr::_performCtrlThreadFunc(); });
        m_started.store(true);
        return 0;
    });
}

void CPluginMgr::_performCtrlThreadFunc() {
    Aldrix::runCatching(
        [] {
            ZQ_LOG_TRACE << "性能监控线程开始运行";
            ZQ_LOG_TRACE << "性能监控线程结束运行";
        },
        [](const char*) {});
}

ErrorCode CPluginMgr::_startInMaster() {
    if (!_isMaster()) {
        return kPluginMgrRoleRefused;
    }
    // Every worker left from an earlier run is told to exit first.
    _stopInMaster();
    std::map<PluginType, std::string> placement;
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        placement = m_placement;
    }
    IWorkerProcessControl* workers = m_workers.load();
    for (const auto& [type, list] : placement) {
        if (list.empty()) {
            continue;
        }
        if (type == PluginType_SystemWorker || type == PluginType_UserWorker) {
            const bool user = type == PluginType_UserWorker;
            ZQ_LOG_TRACE << (user ? "开始启动 worker1 的插件，插件列表：["
                                  : "开始启动 worker0 的插件，插件列表：[")
                         << list << "]";
            if (workers == nullptr) {
                continue;
            }
            if (workers->checkWorkerProcess(list) != 0) {
                _sendBroadcast(kBroadcastWorkerExit, list.c_str());
            }
            // A worker still holding its lock now is left to the guard's later checks.
            if (workers->checkWorkerProcess(list) == 0 && m_agentEnabled.load() == 1) {
                if (user) {
                    workers->startUserWorker(list);
                } else {
                    workers->startSystemWorker(list);
                }
            }
            continue;
        }
        ZQ_LOG_TRACE << "开始启动master的插件，插件列表[" << list << "]";
        for (const std::string& name : splitList(list)) {
            const std::shared_ptr<CPlugin> plugin = getPlugin(name);
            if (plugin == nullptr || !_mayStart(*plugin)) {
                continue;
            }
            const ErrorCode rc = plugin->start();
            ZQ_LOG_TRACE << "启动插件[" << name << "], 结果:[0x" << hexText(rc) << "]";
        }
    }
    if (workers != nullptr) {
        workers->startWorkerGuard();
    }
    return 0;
}

ErrorCode CPluginMgr::_startInWorker() {
    std::vector<std::shared_ptr<CPlugin>> plugins;
    for (const std::string& name : getPluginNames()) {
        plugins.push_back(getPlugin(name));
    }
    std::stable_sort(plugins.begin(), plugins.end(), [](const auto& a, const auto& b) {
        return a->getPluginOrder() < b->getPluginOrder();
    });
    for (const auto& plugin : plugins) {
        if (!_mayStart(*plugin)) {
            continue;
        }
        const std::string& name = plugin->getName();
        ZQ_LOG_TRACE << "---> 开始加载插件[" << name << "]";
        const auto began = std::chrono::steady_clock::now();
        const ErrorCode rc = plugin->start();
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count();
        ZQ_LOG_TRACE << "<--- 加载插件[" << name << "]的结果是[0x" << hexText(rc) << "]，花费["
                     << std::dec << spent << "]ms！";
    }
    return 0;
}

ErrorCode CPluginMgr::stop() {
    return Aldrix::guarded([&]() -> ErrorCode {
        ZQ_LOG_TRACE << "插件管理子系统开始停止运行";
        return _isMaster() ? _stopInMaster() : 0;
    });
}

ErrorCode CPluginMgr::_stopInMaster() {
    if (!_isMaster()) {
        return kPluginMgrRoleRefused;
    }
    _sendBroadcast(kBroadcastPluginsChanged, "");
    if (m_host.time != nullptr) {
        m_host.time->sleepForMilliseconds(m_host.user, 10);
    }
    _sendBroadcast(kBroadcastWorkerExit, "");
    std::map<PluginType, std::string> placement;
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        placement = m_placement;
    }
    for (const auto& [type, list] : placement) {
        if (list.empty()) {
            continue;
        }
        if (type != PluginType_Master) {
            _stopWorkerProcessInMaster(list);
            ZQ_LOG_TRACE << "停止插件进程成功，插件名称：[" << list << "]";
        }
        _stopPlugins(list);
    }
    return 0;
}

ErrorCode CPluginMgr::_stopWorkerProcessInMaster(const std::string& list) {
    if (!_isMaster()) {
        return kPluginMgrRoleRefused;
    }
    IWorkerProcessControl* workers = m_workers.load();
    if (workers != nullptr && workers->checkWorkerProcess(list) != 0) {
        _sendBroadcast(kBroadcastWorkerExit, list.c_str());
        ZQ_LOG_TRACE << "停止Worker进程: [" << list << "]成功";
    }
    return 0;
}

void CPluginMgr::_stopPlugins(const std::string& names) {
    for (const std::string& name : splitList(names)) {
        const std::shared_ptr<CPlugin> plugin = getPlugin(name);
        if (plugin != nullptr && plugin->isStarted()) {
            plugin->stop();
        }
    }
}

ErrorCode CPluginMgr::_sendBroadcast(int32_t type, const char* text) {
    const ErrorCode rc = m_host.broadcast != nullptr
                             ? m_host.broadcast->sendBroadcast(
                                   m_host.user, static_cast<Aldrix::rpc::BroadcastType>(type), text)
                             : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        ZQ_LOG_ERROR << "发送广播失败，广播类型[" << std::dec << type << "]，错误码[" << hexText(rc)
                     << "]";
    } else {
        ZQ_LOG_TRACE << "发送广播成功，广播类型[" << std::dec << type << "], msg:["
                     << (text != nullptr ? text : "") << "]";
    }
    return 0;
}

// A task id is stored in the narrowest integer type that holds it; the server's ids are 64-bit.
long long CPluginMgr::_readTaskId(instruction::IInstructionData* data) {
    Aldrix::VALUETYPE type = static_cast<Aldrix::VALUETYPE>(-1);
    data->getBundleValueType("task_id", type);
    switch (type) {
        case Aldrix::VT_UINT32:
            return data->getBundleValueTemplate<uint32_t, Aldrix::VT_UINT32>("task_id", 0);
        case Aldrix::VT_INT64:
            return data->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>("task_id", 0);
        case Aldrix::VT_UINT64:
            return static_cast<long long>(
                data->getBundleValueTemplate<uint64_t, Aldrix::VT_UINT64>("task_id", 0));
        default:
            return data->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("task_id", 0);
    }
}

ErrorCode CPluginMgr::distributInstruction(std::string& type, instruction::IInstructionData* data) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() { return _distributeInstructionToPlug(type, data); });
}

ErrorCode CPluginMgr::_distributeInstructionToPlug(std::string& type,
                                                   instruction::IInstructionData* data) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (_isMaster()) {
        ErrorCode read = 0;
        const int32_t kind =
            data->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("instructionClass", 0, &read);
        if (read == 0 && kind == kClassTask) {
            const long long taskId = _readTaskId(data);
            std::vector<std::string> needSave;
            if (!_checkTaskPluginCare(type, needSave)) {
                CReportDataMgr::instance()->saveReportTaskData(taskId, kTaskNotExecutable, "");
                ZQ_LOG_TRACE << "没有插件能处理任务[" << type
                             << "]，将不进行派发，并上报控制台\"终端缺少依赖模块，无法执行此任务\""
                             << "，任务ID：" << std::dec << taskId;
                return kNoTaker;
            }
            const std::string content =
                data->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("rawContent", "");
            _trySaveTaskToLocal(needSave, type, taskId, content.c_str());
        }
    }
    ErrorCode result = kNoTaker;
    bool delivered = false;
    for (const std::string& name : getPluginNames()) {
        const std::shared_ptr<CPlugin> plugin = getPlugin(name);
        if (plugin == nullptr || plugin->getInstructionTypes().find(type) == std::string::npos) {
            continue;
        }
        if (!plugin->isStarted()) {
            ZQ_LOG_DEBUG << "不给插件[" << name << "]派发指令[" << type
                         << "], 因其未启动或者不是本进程的插件";
            continue;
        }
        const auto began = std::chrono::steady_clock::now();
        const ErrorCode rc = plugin->distributeInstruction(data);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count();
        delivered = true;
        ZQ_LOG_TRACE << "派发指令[" << type << "]给插件[" << name << "]结果:[0x" << hexText(rc)
                     << "]，花费[" << std::dec << spent << "]ms！";
        if (rc != 0) {
            result = rc;
        }
    }
    return delivered && result == kNoTaker ? 0 : result;
}

bool CPluginMgr::_checkTaskPluginCare(const std::string& type,
                                      std::vector<std::string>& needSaveTypes) {
    for (const std::string& name : getPluginNames()) {
        const std::shared_ptr<CPlugin> plugin = getPlugin(name);
        if (plugin == nullptr) {
            continue;
        }
        ZQ_LOG_DEBUG << "开始判断插件:[" << name << "]是否能处理任务[" << type << "]";
        // A plain substring test: maker configurations may rely on "1003" reaching "10030".
        if (plugin->getInstructionTypes().find(type) == std::string::npos) {
            ZQ_LOG_DEBUG << "插件:[" << name << "]不能处理任务[" << type << "]";
            continue;
        }
        ZQ_LOG_DEBUG << "插件:[" << name << "]能处理任务[" << type << "]，继续判断插件是否存在";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(plugin->getLibraryPath(), ec))) {
            ZQ_LOG_TRACE << "插件:[" << plugin->getLibraryPath() << "]不存在，任务[" << type
                         << "]将不能被派发，上报控制台任务不能被处理";
            return false;
        }
        ZQ_LOG_DEBUG << "插件:[" << name << "]能处理任务[" << type
                     << "]且插件文件存在，继续判断插件所属模块状态";
        const std::string& module = plugin->getModule();
        if (module == "base" || getModuleStateByName(module.c_str()) == module::kModuleInstalled) {
            needSaveTypes = plugin->getNeedSaveTaskTypes();
            ZQ_LOG_TRACE << "任务:[" << type << "]能被插件:[" << name
                         << "]处理且插件文件存在，所属模块[" << module
                         << "]处于安装状态，任务将被正常派发";
            return true;
        }
        ZQ_LOG_TRACE << "插件:[" << name << "]能处理任务[" << type
                     << "]且插件文件存在，但模块未安装，所以任务不能派发给此插件";
    }
    return false;
}

void CPluginMgr::_trySaveTaskToLocal(const std::vector<std::string>& needSaveTypes,
                                     const std::string& type, const long long& taskId,
                                     const char* content) {
    if (std::find(needSaveTypes.begin(), needSaveTypes.end(), type) != needSaveTypes.end()) {
        const long long taskType = std::strtoll(type.c_str(), nullptr, 10);
        CReportDataMgr::instance()->saveTaskContent(taskId, taskType, content);
        CReportDataMgr::instance()->refreshTaskInfo();
        return;
    }
    ZQ_LOG_DEBUG << "经判断，任务类型:[" << type << "]"
                 << " 任务ID[" << std::dec << taskId << "]不需要保存到本地";
}

ErrorCode CPluginMgr::getWorkerProcessCntInMaster(unsigned long& count) {
    count = 0;
    if (!m_started.load() || !_isMaster()) {
        return Aldrix::ERR_GENERAL;
    }
    // The worker places only: with no plug-in in the master there is no master entry, and
    // "entries less one" would count one worker too few (or wrap when nothing is placed).
    std::lock_guard<std::mutex> hold(m_tableLock);
    count = m_placement.count(PluginType_SystemWorker) + m_placement.count(PluginType_UserWorker);
    return 0;
}

}  // namespace Quorvex
