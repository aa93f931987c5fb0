// The administrator's notices: each notice task the server sends (type 10270) is shown to the
// console user as the interface's notice dialog, one at a time on the display plug-in's
// one-thread pool, and its outcome goes back to the server as the task's feedback. Notices
// that were saved by the plug-in host and never finished are queued again at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CPluginImplBase.h"
#include "IInstruction.h"
#include "ILumraUI.h"
#include "IMisc.h"
#include "packages/workpool/IThreadPool.h"

namespace PlugShow {

// One notice.
struct _IssueNoticeTaskInfo {
    int32_t taskId = 0;
    std::string title;
    std::string content;
    std::string url;
};

// The status a notice task is finished with.
enum IssueNoticeTaskResult : int32_t {
    kNoticeShown = 0,
    kNoticeBacklogFull = 1,
    kNoticeSilentMode = 2,
    kNoticeNotQueued = 3,
    kNoticeDialogFailed = 4,
};

// What the notices use of the plug-in, each with a reference of its own. A task keeps the set
// it was queued with, so a later init that replaces the set never pulls a service from under
// a notice that is showing.
struct NoticeServices {
    QUORVEX_PLUGIN_PTR(Aldrix, IAldrixUser) user;
    QUORVEX_PLUGIN_PTR(Aldrix::workpool, IThreadPool) pool;
    QUORVEX_PLUGIN_PTR(lumra, ILumraWarnDialog) dialogs;
    // The side of the instruction service that finishes tasks.
    QUORVEX_PLUGIN_PTR(Quorvex::instruction, IInstructionEx) finisher;
    QUORVEX_PLUGIN_PTR(Quorvex::misc, IQuorvexMisc) misc;
    QUORVEX_PLUGIN_PTR(Aldrix::encoding::json, ISafeJsonReader) json;
};

// A smart pointer that takes a reference of its own to a borrowed interface (null stays null).
template <class SP>
SP borrowInterface(typename SP::I* borrowed) {
    if (borrowed != nullptr) {
        borrowed->addRef();
    }
    return SP(borrowed);
}

class IssueNoticeTaskMgr;

// One queued notice: shows its dialog on the pool thread, waits for the answer and finishes
// the task.
class IssueNoticeTask final : public Aldrix::workpool::IWorkTask {
public:
    IssueNoticeTask(IssueNoticeTaskMgr* owner, std::shared_ptr<const NoticeServices> services,
                    _IssueNoticeTaskInfo info);

    uint32_t addRef() override;
    uint32_t release() override;
    // "IWorkTask", "workpool.IWorkTask", "IAldrixUnknown", "aldrix.IAldrixUnknown"; else
    // 0xE0010002.
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    // 0 once shown and answered; 0xE0010000 in silent mode or when the interface's loop ended
    // first; else the dialog service's code.
    Aldrix::ErrorCode run() override;

private:
    ~IssueNoticeTask() = default;

    std::atomic<uint32_t> m_refs{1};
    IssueNoticeTaskMgr* m_owner;
    std::shared_ptr<const NoticeServices> m_services;
    _IssueNoticeTaskInfo m_info;
};

class IssueNoticeTaskMgr {
public:
    // Pending notices (queued or showing) from which new ones are refused.
    static constexpr int32_t kBacklogLimit = 10;

    // The plug-in's manager (never freed).
    static IssueNoticeTaskMgr* instance();

    IssueNoticeTaskMgr();
    IssueNoticeTaskMgr(const IssueNoticeTaskMgr&) = delete;
    IssueNoticeTaskMgr& operator=(const IssueNoticeTaskMgr&) = delete;

    // Takes the services (replacing the earlier ones) and queues the saved notices.
    void init(NoticeServices services);

    // A notice task of the server: refused at once (status 1, 0xE0010023, or 2, 0xE0010000),
    // or queued (0). A notice the pool refuses is finished with status 3 and the pool's code
    // is returned.
    Aldrix::ErrorCode handleIssueNoticeInstruction(Quorvex::instruction::IInstructionData* data);

    // Pending count − 1 (a task's run has ended).
    void finishIssueNoticeTask();
    int32_t pendingCount() const;

    // Finishes task `taskId` with `result` and its text; the finishing service's code.
    Aldrix::ErrorCode reportTaskResult(const NoticeServices& services, int32_t taskId,
                                       IssueNoticeTaskResult result);
    const std::string& resultText(IssueNoticeTaskResult result) const;

    // A saved notice's JSON text into `info`: the reader's code when it is no JSON, 0xE0010004
    // when a member is missing (`info` unchanged), else 0.
    Aldrix::ErrorCode _parseTaskInfoFromLocalTaskContent(const std::string& content,
                                                         _IssueNoticeTaskInfo& info);

private:
    bool _isNoticeTaskCountUpToLimit() const;
    // Called with the lock held; 0 or the code of the creation or of the pool.
    Aldrix::ErrorCode _addNoticeTaskToWorkPool(
        const std::shared_ptr<const NoticeServices>& services, const _IssueNoticeTaskInfo& info);
    void _loadTasksNeedToExec(const std::shared_ptr<const NoticeServices>& services);
    void _initTaskResponce();

    mutable std::mutex m_lock;
    int32_t m_pendingCount = 0;
    std::map<IssueNoticeTaskResult, std::string> m_results;
    std::shared_ptr<const NoticeServices> m_services;
};

}  // namespace PlugShow
