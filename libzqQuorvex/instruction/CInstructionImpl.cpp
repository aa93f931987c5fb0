#include "instruction/CInstructionImpl.h"

#include <json/json.h>

#include <cstring>
#include <new>
#include <vector>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "misc/TextHelpers.h"
#include "report/CReportDataMgr.h"
#include "report/CReportImpl.h"
#include "report/ReportJson.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

bool isMaster() {
    return CQuorvexImpl::instance()->getProcessRole() == Aldrix::ProcessRole_Master;
}

// Drops the saved task: once a result exists it must not run again after a restart.
void dropSavedTask(Aldrix::IAldrixUser* user, long long taskId) {
    CReportDataMgr* data = CReportDataMgr::instance();
    data->init();
    data->removeTask(user, taskId);
}

}  // namespace

// One feedback on the master's queue. Its row in the report cache was normally written before it
// was queued (`m_row`), so a crash before the gateway took it loses nothing: the next master's
// resend thread sends the row. While the item lives the row is claimed, which keeps the resend
// thread of this master from sending it as well; delivered, the row goes; refused or destroyed
// unsent (dropped as the oldest of a full queue, or not requeued), it is left to the resend
// thread. A feedback whose row could not be written (the cache closed or full) is stored on its
// refusal or on its way out instead, as the best that can still be done. Id or status -1 is
// dropped deliberately and never stored.
class CInstructionImpl::AsyncFinishInstructionTask : public CAsyncTaskManager::IAsyncTask {
public:
    AsyncFinishInstructionTask(Aldrix::IAldrixUser* user, long long taskId, long long status,
                               std::string detail, ReportDataInfo row)
        : m_user(user),
          m_taskId(taskId),
          m_status(status),
          m_detail(std::move(detail)),
          m_row(std::move(row)) {}
    ~AsyncFinishInstructionTask() override {
        if (!m_done) {
            Aldrix::guarded([&] {
                _leaveToResend();
                return 0;
            });
        }
    }

    bool taskIsReady() override { return true; }
    void taskFinish() override {}
    bool isLoopTask() override { return false; }

    bool taskRun() override {
        if (m_taskId == -1 || m_status == -1) {
            m_done = true;
            return true;
        }
        if (!isMaster() || m_user == nullptr) {
            m_done = true;
            CReportDataMgr::instance()->releaseReportTaskData(m_row, false);
            return true;
        }
        ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
        if (gateway::IGateway* gw = CQuorvexImpl::instance()->gateway()) {
            gw->addRef();
            rc = gw->finishTask(m_taskId, m_status, m_detail.c_str());
            gw->release();
        }
        if (rc == 0) {
            ZQ_LOG_TRACE << "[master] 收到完成任务的通知，任务ID: [" << m_taskId << "], 状态码: ["
                         << m_status << "]，详情: [" << m_detail << "]任务回复成功";
            m_done = true;
            CReportDataMgr::instance()->releaseReportTaskData(m_row, true);
            return true;
        }
        ZQ_LOG_ERROR << "[master] 收到完成任务的通知，任务ID: [" << m_taskId << "], 状态码: ["
                     << m_status << "]，详情: [" << m_detail << "]任务回复失败，错误码：0x"
                     << hexText(rc) << "后面将会重试";
        // The retry waits on disk, not in memory: a restart or a full queue must not lose it.
        if (_leaveToResend()) {
            m_done = true;
            return true;
        }
        return false;
    }

private:
    // Hands the feedback to the resend thread; false when it could not be kept on disk.
    bool _leaveToResend() {
        if (m_row.type != -1) {
            CReportDataMgr::instance()->releaseReportTaskData(m_row, false);
            return true;
        }
        return CInstructionImpl::_storeFeedback(m_taskId, m_status, m_detail);
    }

    Aldrix::IAldrixUser* m_user;
    long long m_taskId;
    long long m_status;
    std::string m_detail;
    ReportDataInfo m_row;
    bool m_done = false;
};

CInstructionImpl* CInstructionImpl::instance() {
    return Aldrix::static_single_instance<CInstructionImpl>::get();
}

ErrorCode CInstructionImpl::InternalCreateInstance(Aldrix::IAldrixUnknown** out) {
    if (out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    *out = instance();
    return 0;
}

ErrorCode CInstructionImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    for (const char* id :
         {"IInstruction", "instruction.IInstruction", "quorvex.instruction.IInstruction",
          "IInstructionEx", "instruction.IInstructionEx", "quorvex.instruction.IInstructionEx",
          "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, id) == 0) {
            *out = static_cast<instruction::IInstructionEx*>(this);
            return 0;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode CInstructionImpl::finishInstruction(Aldrix::IAldrixUser* user, int reportId,
                                              const char* text) {
    if (user == nullptr || text == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    ZQ_LOG_TRACE << "收到完成指令的通知，状态码: [" << reportId << "], 内容: [" << text << "]";
    return CReportImpl::instance()->sendRawData(user, text, static_cast<unsigned>(reportId));
}

ErrorCode CInstructionImpl::getInstructionFile(Aldrix::IAldrixUser* user, const char* source,
                                               const char* target) {
    if (user == nullptr || source == nullptr || target == nullptr || *target == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    ZQ_LOG_TRACE << "开始获取指令文件: " << source << " -> " << target;
    gateway::IGateway* gw = CQuorvexImpl::instance()->gateway();
    if (gw == nullptr) {
        // A process that has not loaded the gateway has nothing to fetch with.
        ZQ_LOG_ERROR << "当前进程没有加载网关，无法获取指令文件: " << source;
        return Aldrix::ERR_NO_INTERFACE;
    }
    gw->addRef();
    const ErrorCode rc = gw->simpleDownloadToFileA(source, target);
    gw->release();
    return rc;
}

ErrorCode CInstructionImpl::finishInstructionEx(Aldrix::IAldrixUser* user,
                                                instruction::IInstructionData* instruction,
                                                int reportId, int /*unused*/) {
    if (user == nullptr || instruction == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const std::string raw =
        instruction->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("rawContent", "");
    Json::Value root;
    const bool parsed = !raw.empty() && report::loadJson(raw, root);
    if (!parsed || !root.isObject() || !root.isMember("content") || !root["content"].isObject()) {
        ZQ_LOG_ERROR << "收到完成指令的通知，状态码: [" << reportId
                     << "], 但因为指令rawContent存在问题，无法回复, rawContent: " << raw;
        return Aldrix::ERR_JSON_SHAPE;
    }
    const std::string text = report::compactJson(root["content"]);
    ZQ_LOG_TRACE << "收到完成指令的通知，状态码: [" << reportId << "], 回复的内容: " << text;
    return CReportImpl::instance()->sendRawData(user, text.c_str(),
                                                static_cast<unsigned>(reportId));
}

bool CInstructionImpl::_storeFeedback(long long taskId, long long status,
                                      const std::string& detail) {
    CReportDataMgr* data = CReportDataMgr::instance();
    data->init();
    const ErrorCode rc = data->saveReportTaskData(taskId, status, detail.c_str());
    if (rc == CReportDataMgr::kAlreadyTaken) {
        return true;
    }
    if (rc != 0) {
        ZQ_LOG_ERROR << "任务结果保存到本地失败，错误码：0x" << hexText(rc) << "，任务ID: ["
                     << taskId << "], 状态码: [" << status << "]，详情: [" << detail << "]";
        return false;
    }
    ZQ_LOG_TRACE << "任务结果已保存到本地，将由主进程稍后重新回复，任务ID: [" << taskId << "]";
    return true;
}

ErrorCode CInstructionImpl::finishTask(Aldrix::IAldrixUser* user, long long taskId,
                                       long long status, const char* detail) {
    if (user == nullptr || detail == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const int32_t role = CQuorvexImpl::instance()->getProcessRole();
    if (role == Aldrix::ProcessRole_Master) {
        ZQ_LOG_TRACE << "[master] 收到完成任务的通知，taskid:" << taskId << ", task_status"
                     << status << ", task_detail: " << detail;
        const bool dropped = status == -1 || taskId == -1;
        std::shared_ptr<CAsyncTaskManager> queue = _queue();
        if (!dropped &&
            (queue == nullptr || queue->getTaskListSize() >= CAsyncTaskManager::kMaxItems)) {
            // No queue, or a full one that would push out the oldest feedback: this one waits on
            // disk for the resend thread instead.
            const bool stored = _storeFeedback(taskId, status, detail);
            dropSavedTask(user, taskId);
            return stored ? ErrorCode(0) : ErrorCode(Aldrix::ERR_GENERAL);
        }
        // The result is on disk before the saved task goes, so no moment holds neither.
        ReportDataInfo row;
        if (!dropped) {
            CReportDataMgr* data = CReportDataMgr::instance();
            data->init();
            const ErrorCode kept = data->claimReportTaskData(taskId, status, detail, row);
            if (kept == CReportDataMgr::kAlreadyTaken) {
                // The same result again (a worker sends it once more when the master's answer
                // comes after its wait): the server gets each result once.
                ZQ_LOG_TRACE << "[master] 该任务结果已回复或正在回复，忽略重复的任务结果，任务ID: ["
                             << taskId << "]";
                dropSavedTask(user, taskId);
                return 0;
            }
            if (kept != 0) {
                ZQ_LOG_ERROR << "任务结果保存到本地失败，错误码：0x" << hexText(kept)
                             << "，先在内存中等待回复，任务ID: [" << taskId << "]";
            }
        }
        dropSavedTask(user, taskId);
        if (queue == nullptr) {
            return 0;
        }
        auto* task =
            new (std::nothrow) AsyncFinishInstructionTask(user, taskId, status, detail, row);
        if (task == nullptr) {
            CReportDataMgr::instance()->releaseReportTaskData(row, false);
            return row.type != -1 || dropped ? ErrorCode(0) : ErrorCode(Aldrix::ERR_OUT_OF_MEMORY);
        }
        queue->addTask(task);
        return 0;
    }
    dropSavedTask(user, taskId);
    if (role == Aldrix::ProcessRole_Worker) {
        Json::Value result(Json::objectValue);
        result["task_id"] = Json::Int64(taskId);
        result["task_status"] = Json::Int64(status);
        result["task_detail"] = detail;
        const std::string text = report::compactJson(result);
        ZQ_LOG_TRACE << "[worker] 收到完成任务的通知[ " << text << " ]，将发送给master进行回复";
        const ErrorCode rc =
            CReportImpl::instance()->sendRawData(user, text.c_str(), kTaskResultReport);
        if (rc == 0) {
            return 0;
        }
        // The master could not be reached: the result waits in the shared report cache,
        // where the master's resend thread finds it.
        if (status == -1 || taskId == -1) {
            return 0;
        }
        return _storeFeedback(taskId, status, detail) ? 0 : rc;
    }
    return 0;
}

ErrorCode CInstructionImpl::getInstructionFileByDownloadId(Aldrix::IAldrixUser*, const char*,
                                                           const char*) {
    return Aldrix::ERR_NOT_IMPL;
}

ErrorCode CInstructionImpl::interfaceVersion(Aldrix::IAldrixUser*) {
    return 2;
}

ErrorCode CInstructionImpl::finishTaskToLocalDB(Aldrix::IAldrixUser* user, long long taskId,
                                                long long status, const char* detail) {
    if (user == nullptr || taskId <= 0) {
        return Aldrix::ERR_INVALID_ARG;
    }
    dropSavedTask(user, taskId);
    const ErrorCode rc = CReportDataMgr::instance()->saveReportTaskData(taskId, status, detail);
    // Delivered already: nothing is left to keep.
    return rc == CReportDataMgr::kAlreadyTaken ? ErrorCode(0) : rc;
}

void CInstructionImpl::setQueueClock(std::shared_ptr<ITaskQueueClock> clock) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_queueClock = std::move(clock);
}

unsigned long CInstructionImpl::pendingFeedback() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_queue != nullptr ? m_queue->getTaskListSize() : 0;
}

std::shared_ptr<CAsyncTaskManager> CInstructionImpl::_queue() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_queue == nullptr) {
        try {
            CQuorvexImpl* host = CQuorvexImpl::instance();
            m_queue = m_queueClock != nullptr
                          ? std::make_shared<CAsyncTaskManager>(
                                m_queueClock, host->minReportIntervalWhenQueueFullInMinutes,
                                host->randomReportIntervalWhenQueueFullInMinutes)
                          : std::make_shared<CAsyncTaskManager>();
        } catch (const std::exception& e) {
            ZQ_LOG_ERROR << "任务回复队列启动失败: " << e.what();
            return nullptr;
        }
    }
    return m_queue;
}

}  // namespace Quorvex
