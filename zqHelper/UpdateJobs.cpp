// The channel update jobs of UpdateMethodHandler: automatic, task and manual, and the
// manual-update listener's connection.
#include <sstream>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "CUtil.h"
#include "IInstruction.h"
#include "UpdateMethodHandler.h"

namespace zqhelper {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kJobsNoSession = 0xE0011021;
constexpr unsigned kListenerTimeoutSeconds = 3;
constexpr uint32_t kManualEndPauseMs = 1000;
// A task's result store is tried this many times, this far apart: the report cache's lock may
// be held by another process for a while (each try itself waits up to ten seconds for it).
constexpr int kResultStoreTries = 6;
constexpr uint32_t kResultStoreRetryMs = 10000;

// Results of the manual job.
constexpr int kManualFailed = -4;
constexpr int kManualScanFailed = -8;
constexpr int kManualScanBusy = -10;

std::string hex(ErrorCode code) {
    std::ostringstream text;
    text << std::hex << code;
    return text.str();
}

}  // namespace

// ---- the listener's connection

UpdateMethodHandler::ManualUpdateRpcClient::~ManualUpdateRpcClient() {
    if (m_session != nullptr) {
        m_session->release();
    }
}

void UpdateMethodHandler::ManualUpdateRpcClient::OnConnect(
    Aldrix::rpc::ISafeRpcSessionHandler* session) {
    if (session == nullptr) {
        return;
    }
    // Who may serve the name (root or this process's user) was checked by the manager
    // before this call.
    session->addRef();
    Aldrix::rpc::ISafeRpcSessionHandler* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        previous = m_session;
        m_session = session;
        m_connected.store(true);
    }
    if (previous != nullptr) {
        previous->release();
    }
}

void UpdateMethodHandler::ManualUpdateRpcClient::OnReceiveData(unsigned /*type*/,
                                                               const void* /*data*/,
                                                               unsigned long /*length*/) {}

void UpdateMethodHandler::ManualUpdateRpcClient::OnClose(ErrorCode /*error*/) {
    Aldrix::rpc::ISafeRpcSessionHandler* session = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_connected.store(false);
        session = m_session;
        m_session = nullptr;
    }
    if (session != nullptr) {
        session->release();
    }
}

Aldrix::rpc::ISafeRpcSessionHandler* UpdateMethodHandler::ManualUpdateRpcClient::session() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connected.load() || m_session == nullptr) {
        return nullptr;
    }
    m_session->addRef();
    return m_session;
}

// ---- the handler

UpdateMethodHandler::UpdateMethodHandler()
    : m_resultTexts{
          {update::UpdateError_Success, "任务执行成功"},
          {update::UpdateError_Locked, "当前Agent正在升级，任务执行失败"},
          {update::UpdateError_Latest, "Agent版本已经是最新，无需更新"},
          {update::UpdateError_Request, "Agent请求升级失败，任务执行失败"},
          {update::UpdateError_ModuleIndex, "Agent模块索引获取或者解压、验证失败，任务执行失败"},
          {update::UpdateError_Versions, "Agent模块版本信息更新失败，任务执行失败"},
          {update::UpdateError_Download, "Agent下载文件失败，任务执行失败"},
          {update::UpdateError_Replace, "Agent替换文件失败，任务执行失败"},
          {update::UpdateError_Failed, "任务执行失败"},
          {update::UpdateError_LockLost, "Agent升级中任务锁被其他升级占用，任务执行失败"},
      } {}

UpdateMethodHandler* UpdateMethodHandler::instance() {
    return Aldrix::static_single_instance<UpdateMethodHandler, 0>::get();
}

void UpdateMethodHandler::setRunSeams(CUpdateImpl::Seams seams) {
    m_runSeams = std::move(seams);
}

const std::string& UpdateMethodHandler::resultText(int32_t code) {
    return m_resultTexts[code];
}

update::UpdateError UpdateMethodHandler::_channelUpgradeCore(update::UpdateType type,
                                                             const std::string& channel) {
    ZQ_LOG_TRACE << "Agent 通道升级开始, 通道名：[" << channel << "]";
    if (!CHelperImpl::ProcLock(update::HelperInstance_Update)) {
        ZQ_LOG_TRACE << "当前有另外的升级或者模块安装实例在运行，本实例退出";
        return update::UpdateError_Locked;
    }
    CUtil::CleanAgentTempFiles();

    Aldrix::IAldrixUnknown* made = nullptr;
    void* control = nullptr;
    if (CUpdateImpl::InternalCreateInstance(&made) != 0 || made == nullptr ||
        made->queryInterface("IUpdateControl", &control) != 0 || control == nullptr) {
        if (made != nullptr) {
            made->release();
        }
        ZQ_LOG_ERROR << "升级实例创建失败，通道升级失败！";
        CHelperImpl::ProcUnLock();
        return update::UpdateError_Failed;
    }
    made->release();
    Held<CUpdateImpl> run;
    run.reset(static_cast<CUpdateImpl*>(static_cast<::update::IUpdateControl*>(control)));

    CUpdateImpl::Seams seams = m_runSeams;
    seams.sendEvent = [this](update::UpdateEventType event, const std::string& text) {
        return sendManualUpdateMsgToTriger(event, text);
    };
    run->setSeams(std::move(seams));

    update::UpdateError result = update::UpdateError_Failed;
    const ErrorCode rc = run->init(type, channel);
    if (rc != 0) {
        ZQ_LOG_ERROR << "升级功能初始化失败，通道升级失败！";
    } else {
        result = run->startUpdate();
    }
    // After a second stage the lock is the new process's; releasing ours changes nothing.
    CHelperImpl::ProcUnLock();
    return result;
}

int UpdateMethodHandler::AutoChannelUpgrade(const std::string& channel) {
    const update::UpdateError result = _channelUpgradeCore(update::UpdateType_Auto, channel);
    ZQ_LOG_TRACE << "通道[" << channel << "]的升级错误码是[" << std::dec
                 << static_cast<int32_t>(result) << "]";
    return result == update::UpdateError_Locked ? -2 : static_cast<int>(result);
}

int UpdateMethodHandler::TaskUpgrade(long long taskId, const std::string& channel) {
    ZQ_LOG_TRACE << "Agent 任务升级开始，升级通道:[" << channel << "]";
    const update::UpdateError channelResult = _channelUpgradeCore(update::UpdateType_Task, channel);
    if (channelResult == update::UpdateError_SecondStage) {
        // The second stage runs the same task again and reports it.
        return 0;
    }
    int32_t scanResult = 0;
    if (CHelperImpl::instance()->IsModuleInstalled("hips")) {
        scanResult = _bdUpgradeCore(false);
    }
    if (_sendTaskUpgradeResult(taskId, channelResult, scanResult) != 0) {
        // Nobody else has the result: the job says so, and whoever started it sees it.
        ZQ_LOG_ERROR << "终端升级任务taskid[" << std::dec << taskId
                     << "]的结果无法保存，任务结果将丢失";
        return kTaskResultNotStored;
    }
    return 0;
}

ErrorCode UpdateMethodHandler::_sendTaskUpgradeResult(long long taskId,
                                                      update::UpdateError channelResult,
                                                      int32_t scanResult) {
    if (channelResult == update::UpdateError_SecondStage) {
        return Aldrix::ERR_TIMEOUT;
    }
    std::string text;
    int32_t finalResult = 0;
    _getFinalUpgradeErr(channelResult, scanResult, text, finalResult);
    CHelperImpl* helper = CHelperImpl::instance();
    Quorvex::instruction::IInstructionEx* instruction = helper->instruction();
    ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
    for (int attempt = 1; instruction != nullptr && attempt <= kResultStoreTries; ++attempt) {
        if (attempt > 1) {
            helper->clock().sleepMs(kResultStoreRetryMs);
        }
        // A failed store keeps nothing, so trying again cannot store the result twice.
        rc = instruction->finishTaskToLocalDB(helper->user(), taskId, finalResult, text.c_str());
        ZQ_LOG_TRACE << "上报终端升级任务taskid[" << std::dec << taskId << "]，结果[" << finalResult
                     << "]，Info:[" << text << "],错误码[0x" << std::hex << rc << "]";
        if (rc == 0) {
            break;
        }
    }
    return rc;
}

void UpdateMethodHandler::_getFinalUpgradeErr(update::UpdateError channelResult, int32_t scanResult,
                                              std::string& text, int32_t& finalResult) {
    text = resultText(channelResult);
    finalResult = channelResult;
    if (scanResult == 0) {
        return;
    }
    if (scanResult == update::UpdateError_BDLocked) {
        text.insert(0, "当前病毒库正在升级，");
        return;
    }
    if (channelResult == update::UpdateError_Success) {
        text = "任务执行失败";
        finalResult = scanResult;
    }
    text.insert(0, "病毒库升级失败，");
}

void UpdateMethodHandler::_sendManualFailureEvent(const std::string& channel) {
    const std::string text =
        CUtil::MakeJsonText(CHelperImpl::instance()->jsonFactory(),
                            {{"result", true, update::UpdateEventResult_Failure, {}},
                             {"channelName", false, 0, channel}});
    const ErrorCode rc = sendManualUpdateMsgToTriger(update::UpdateEvent_CheckUpdate, text);
    if (rc != 0) {
        ZQ_LOG_ERROR << "手动升级事件发送失败！升级检查更新事件发送失败！错误码：" << hex(rc);
    }
}

int UpdateMethodHandler::ManualUpgrade(const std::string& channel) {
    ZQ_LOG_TRACE << "手动升级开始运行，升级通道:[" << channel << "]";
    CHelperImpl* helper = CHelperImpl::instance();
    Aldrix::rpc::ISafeRpcManager* manager = helper->rpcManager();
    const ErrorCode connected =
        manager != nullptr ? manager->ConnectToRpcServer(kManualUpdateServer, &m_manualClient,
                                                         kListenerTimeoutSeconds)
                           : Aldrix::ERR_NO_INTERFACE;
    int result = 0;
    if (connected != 0) {
        ZQ_LOG_ERROR << "连接rpc server失败，错误码[" << hex(connected) << "]";
        _sendManualFailureEvent(channel);
        result = kManualFailed;
    } else {
        const update::UpdateError r = _channelUpgradeCore(update::UpdateType_Manual, channel);
        ZQ_LOG_TRACE << "通道升级错误码: [" << std::dec << static_cast<int32_t>(r) << "]";
        bool scan = true;
        if (r == update::UpdateError_SecondStage) {
            ZQ_LOG_TRACE << "手动升级中，第一阶段pchcore升级结束，本升级进程退出！";
            return 0;
        }
        if (r == update::UpdateError_Locked) {
            // The listener waits for an answer: tell it the run did not happen.
            _sendManualFailureEvent(channel);
            result = kManualFailed;
            scan = false;
        } else if (r != update::UpdateError_Success && r != update::UpdateError_Latest) {
            ZQ_LOG_ERROR << "通道升级失败！错误码：[" << std::dec << static_cast<int32_t>(r) << "]";
            _sendManualFailureEvent(channel);
            result = kManualFailed;
        }
        if (scan && helper->IsModuleInstalled("hips")) {
            const int32_t s = _bdUpgradeCore(false);
            ZQ_LOG_TRACE << "手动升级中，BD升级错误码: [" << std::dec << s << "]";
            const int code =
                s == 0 ? 0
                       : (s == update::UpdateError_BDLocked ? kManualScanBusy : kManualScanFailed);
            sendManualUpdateMsgToTriger(update::UpdateEvent_SignatureDatabase,
                                        std::to_string(code));
            result = code;
        }
    }
    helper->clock().sleepMs(kManualEndPauseMs);
    ZQ_LOG_TRACE << "手动升级结束";
    return result;
}

ErrorCode UpdateMethodHandler::sendManualUpdateMsgToTriger(update::UpdateEventType type,
                                                           const std::string& text) {
    if (text.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    Aldrix::rpc::ISafeRpcSessionHandler* session = m_manualClient.session();
    if (session == nullptr) {
        return kJobsNoSession;
    }
    session->AsyncWrite(static_cast<unsigned>(type), text.c_str(), text.size() + 1);
    session->release();
    return 0;
}

}  // namespace zqhelper
