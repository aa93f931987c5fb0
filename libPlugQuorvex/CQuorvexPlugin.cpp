#include "CQuorvexPlugin.h"

#include "BundleRead.h"
#include "CollectDirectoryFilesTask.h"
#include "PlugLog.h"

namespace PluginQuorvex {

using Aldrix::ErrorCode;
using Quorvex::instruction::IInstructionData;

namespace {

constexpr int32_t kTaskClass = 2;
constexpr int32_t kNoTaskType = -1;

void baseLog(int level, const std::string& line) {
    logLine(level, line);
}

// The code a creation answers when it failed or handed out nothing.
ErrorCode failedCreation(ErrorCode rc) {
    return rc != 0 ? rc : Aldrix::ERR_NO_INTERFACE;
}

}  // namespace

CQuorvexPlugin::CQuorvexPlugin() : CPluginImplBase(BaseRows::All, &baseLog) {}

CQuorvexPlugin* CQuorvexPlugin::instance() {
    static CQuorvexPlugin* s_instance = new CQuorvexPlugin();
    return s_instance;
}

CryptWrapper* CryptWrapper::instance() {
    static CryptWrapper* s_instance =
        new CryptWrapper([]() { return CQuorvexPlugin::instance()->frameworkUser(); });
    return s_instance;
}

uploadRuntimeLogTask* uploadRuntimeLogTask::instance() {
    static uploadRuntimeLogTask* s_instance = new uploadRuntimeLogTask(CQuorvexPlugin::instance());
    return s_instance;
}

const ConfigHelper* CQuorvexPlugin::logJobConfig() {
    return ConfigHelper::instance();
}

CryptWrapper* CQuorvexPlugin::logJobCrypt() {
    return CryptWrapper::instance();
}

ErrorCode createQuorvexPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out,
                              const PluginSeams* seams) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() { return CQuorvexPlugin::instance()->_create(user, out, seams); });
}

ErrorCode CQuorvexPlugin::_create(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out,
                                  const PluginSeams* seams) {
    std::lock_guard<std::mutex> lock(m_createLock);
    if (seams != nullptr) {
        m_seams = *seams;
    }
    return _createBase(user, out);
}

ErrorCode CQuorvexPlugin::init() {
    return Aldrix::guarded([&]() -> ErrorCode {
        Aldrix::IAldrixUser* user = m_pAldrixUser.get();
        ErrorCode rc =
            Quorvex::createInto(user, Quorvex::ALDRIXInterface_package_IQuorvex, m_pQuorvex);
        if (rc != 0) {
            PQ_LOG_ERROR << "获取接口[quorvex.IQuorvex]失败！错误码[" << std::hex << rc
                         << "],无法进行初始化";
            return Aldrix::ERR_NO_INTERFACE;
        }
        // One pool for the life of the process: a later init keeps the running one.
        const bool newPool = !m_pThreadPool;
        if (newPool) {
            rc = Quorvex::createInto(user, Aldrix::workpool::ALDRIXInterface_package_IThreadPool,
                                     m_pThreadPool);
            if (rc != 0) {
                PQ_LOG_ERROR << "获取接口[workpool.IThreadPool]失败！错误码[" << std::hex << rc
                             << "],无法进行初始化";
                return Aldrix::ERR_NO_INTERFACE;
            }
        }
        rc = Quorvex::createInto(user, Aldrix::compress::ALDRIXInterface_package_IZipCompress,
                                 m_pZipCompress);
        if (rc != 0) {
            PQ_LOG_ERROR << "获取接口[compress.IZipCompress]失败！错误码[" << std::hex << rc
                         << "],无法进行初始化";
            return Aldrix::ERR_NO_INTERFACE;
        }
        rc = Quorvex::createInto(
            user, Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonFastWriter,
            m_pJsonWriter);
        if (rc != 0) {
            PQ_LOG_ERROR << "获取接口[encoding.json.ISafeJsonFastWriter]失败！错误码[" << std::hex
                         << rc << "],无法进行初始化";
            return Aldrix::ERR_NO_INTERFACE;
        }
        rc = _initSettingStorage();
        if (rc != 0) {
            return rc;
        }
        if (newPool) {
            rc = m_pThreadPool->setThreadCount(1);
            if (rc != 0) {
                PQ_LOG_ERROR << "线程池线程数量设置失败，错误码[" << std::hex << rc
                             << "]，无法进行初始化";
                return rc;
            }
            rc = m_pThreadPool->start();
            if (rc != 0) {
                PQ_LOG_ERROR << "启动线程池失败！错误码[" << std::hex << rc << "]，无法进行初始化";
                return rc;
            }
        }
        rc = ConfigHelper::instance()->initConfigs(user, m_pEnvVariable.get());
        if (rc != 0) {
            PQ_LOG_ERROR << "配置文件初始化失败！错误码[" << std::hex << rc << "]，无法进行初始化";
            return rc;
        }
        rc = uploadRuntimeLogTask::instance()->init(user, m_pInstruction.get());
        if (rc != 0) {
            PQ_LOG_ERROR << "上报运行日志初始化失败！错误码[" << std::hex << rc
                         << "],上报终端运行日志任务失败！";
            return rc;
        }
        rc = CollectDirectoryFilesTaskMgr::instance()->init(user, m_pInstruction.get());
        if (rc != 0) {
            PQ_LOG_ERROR << "获取目录文件任务初始化失败！错误码[" << std::hex << rc
                         << "],无法进行初始化";
            return rc;
        }
        rc = Quorvex::createInto(user, Quorvex::report::ALDRIXInterface_package_IReportEx,
                                 m_pReportEx);
        if (rc != 0) {
            PQ_LOG_ERROR << "获取接口[quorvex.report.IReportEx]失败！错误码[" << std::hex << rc
                         << "],无法进行初始化";
            return failedCreation(rc);
        }
        rc = Quorvex::createInto(user, Quorvex::misc::ALDRIXInterface_package_IQuorvexMisc,
                                 m_pQuorvexMisc);
        if (rc != 0) {
            PQ_LOG_ERROR << "获取接口[quorvex.misc.IQuorvexMisc]失败，错误码[0x" << std::hex << rc
                         << "]，继续初始化";
            m_pQuorvexMisc.reset();
        }
        initRemoteUninstTaskResponses();
        PQ_LOG_TRACE << "插件初始化成功！";
        return 0;
    });
}

ErrorCode CQuorvexPlugin::_initSettingStorage() {
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) store;
    const ErrorCode rc = Quorvex::createInto(
        m_pAldrixUser.get(), Aldrix::ALDRIXInterface_package_ISettingStrorage, store);
    if (rc != 0) {
        PQ_LOG_ERROR << "创建[aldrix.ISettingStrorage]失败！错误码[" << std::hex << rc
                     << "]，插件将无法初始化！";
        return Aldrix::ERR_NO_INTERFACE;
    }
    m_pSettingStorage = std::move(store);
    const ErrorCode opened = m_pSettingStorage->openStrorage("plugbase");
    if (opened != 0) {
        PQ_LOG_ERROR << "打开本地配置失败，错误码: 0x" << std::hex << opened;
        return opened;
    }
    return 0;
}

void CQuorvexPlugin::initRemoteUninstTaskResponses() {
    static const std::pair<int32_t, const char*> kRows[] = {
        {1, "启动卸载进程失败，任务执行失败"},
        {2, "加密校验字符串失败，任务执行失败"},
        {3, "保存加密校验字符串失败，任务执行失败"},
        {4, "远程卸载任务参数无效，任务执行失败"},
        {5, "计算当前终端卸载的唯一标识失败，任务执行失败"},
        {6, "存在卸载进程正在执行，任务执行失败"},
        {7, "任务执行失败"},
    };
    for (const auto& [code, text] : kRows) {
        m_uninstResponses.emplace(code, text);
    }
}

ErrorCode CQuorvexPlugin::addTaskToThreadPool(Aldrix::workpool::IWorkTask* task) {
    const ErrorCode rc = m_pThreadPool ? m_pThreadPool->addTask(task) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PQ_LOG_TRACE << "向线程池中添加任务失败！错误码[" << std::hex << rc << "]";
    }
    return rc;
}

ErrorCode CQuorvexPlugin::onInstructionArrived(IInstructionData* data) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        int32_t instructionClass = 0;
        if (readBundleInt32(data, "instructionClass", &instructionClass) &&
            instructionClass == kTaskClass) {
            return _onTaskRespond(data);
        }
        _onStrategyRespond(data);
        return 0;
    });
}

ErrorCode CQuorvexPlugin::_onTaskRespond(IInstructionData* data) {
    int32_t type = kNoTaskType;
    if (!readBundleInt32(data, "task_type", &type)) {
        type = kNoTaskType;
    }
    ErrorCode rc = kTaskNotHandled;
    const char* text = "是不支持的任务，无法执行";
    switch (type) {
        case 10030:
            text = "是终端运行日志获取任务，开始执行";
            rc = uploadRuntimeLogTask::instance()->dispatchRuntimeLogTask(10030, data);
            break;
        case 10090:
            text = "是终端升级任务，开始执行";
            rc = _dispatchUpdateTask(data);
            break;
        case 10230:
            text = "是终端迁移任务，开始执行";
            rc = _dispatchMigrationTask(data);
            break;
        case 10240:
            text = "是终端卸载任务，开始执行";
            rc = _dispatchUninstTask(data);
            break;
        case 10290:
            text = "是采集目录文件信息任务，开始执行";
            rc = _dispatchCollectDirFilesTask(data);
            break;
        case 10310:
            text = "是DUMP获取任务，开始执行";
            rc = _dispatchDumpProcessTask(data);
            break;
        case 10320:
            text = "是采集目录快照信息任务，开始执行";
            rc = _dispatchCollectDirSnapTask(data);
            break;
        case 10400:
            text = "是脚本执行任务，开始执行";
            rc = _dispatchExecScriptTask(data);
            break;
        default:
            break;
    }
    PQ_LOG_TRACE << "收到新任务，任务类型[" << type << "]" << text;
    return rc;
}

ErrorCode CQuorvexPlugin::_dispatchCollectDirFilesTask(IInstructionData* data) {
    PQ_LOG_TRACE << "即将开始执行获取目录文件任务";
    const ErrorCode rc = CollectDirectoryFilesTaskMgr::instance()->dispatchInstruction(data);
    if (rc != 0) {
        PQ_LOG_ERROR << "分发获取目录文件任务失败，错误码[0x" << std::hex << rc << "]";
        return rc;
    }
    PQ_LOG_TRACE << "获取目录文件任务分发成功";
    return 0;
}

}  // namespace PluginQuorvex

// The plug-in library's one export.
ALDRIX_EXPORT Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out) {
    return PluginQuorvex::createQuorvexPlugin(user, out, nullptr);
}
