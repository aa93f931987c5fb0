/*
 * Turns administrator notices, arriving as instructions or read from the saved task list, into
 * work tasks on a thread pool, shows each as a warning dialog and sends back a status with its
 * text. Both routes meet in _addNoticeTaskToWorkPool, and the queued task calls back into the
 * manager when its run ends. The manager keeps the current service set and the pending count under
 * m_lock, while a task holds the set it was queued with. init has to come first, because an
 * instruction handled before it is turned away without feedback. m_lock is not recursive, so it is
 * released before feedback is sent and before any call that takes it again.
 */
#include "IssueNoticeTask.h"

#include <cstring>
#include <new>
#include <utility>

#include "AgentTray.h"
#include "BundleInt.h"
#include "PlugShowLog.h"

namespace PlugShow {

using Aldrix::ErrorCode;

namespace {

constexpr int32_t kIssueNoticeTaskType = 10270;
constexpr int kSavedTasks = 1;
constexpr uint32_t kNoticeDialogType = 10;
constexpr uint32_t kNoticePosition = 10;
constexpr uint32_t kNoticeCountDown = 10;

constexpr ErrorCode kBacklogFull = 0xE0010023;
constexpr ErrorCode kMissingMember = Aldrix::ERR_INVALID_ARG;

std::string bundleText(Aldrix::IDataBundleBase* bundle, const char* key) {
    return bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, std::string());
}

using JsonValue = Aldrix::encoding::json::ISafeJsonValue;

// The text of a string member, "" for any other kind.
std::string jsonText(JsonValue* object, const char* name) {
    JsonValue* member = object->getValueByNameNoInsert(name, nullptr);
    // The kind is tested before the text is read, so a title stored as a number gives "" and the
    // notice is still accepted.
    return member != nullptr && member->isString() ? member->asString() : std::string();
}

// Accepts a null or non-object value, so the members of an absent "task_content" can be tested
// without a check of their own.
bool hasMember(JsonValue* object, const char* name) {
    return object != nullptr && object->isObject() && object->isMember(name, nullptr);
}

}  // namespace

// ---- one notice ----

IssueNoticeTask::IssueNoticeTask(IssueNoticeTaskMgr* owner,
                                 std::shared_ptr<const NoticeServices> services,
                                 _IssueNoticeTaskInfo info)
    : m_owner(owner), m_services(std::move(services)), m_info(std::move(info)) {}

uint32_t IssueNoticeTask::addRef() {
    // fetch_add returns the count before the addition, hence the + 1 to report the new one.
    return m_refs.fetch_add(1) + 1;
}

uint32_t IssueNoticeTask::release() {
    // The new count is kept in a local because the object, m_refs included, may be gone by the
    // time it is returned.
    const uint32_t now = m_refs.fetch_sub(1) - 1;
    if (now == 0) {
        delete this;
    }
    return now;
}

ErrorCode IssueNoticeTask::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, "IWorkTask") == 0 || std::strcmp(name, "workpool.IWorkTask") == 0 ||
        std::strcmp(name, "IAldrixUnknown") == 0 ||
        std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        // The caller receives a reference of its own and must release it; on the failure paths
        // `out` is left untouched.
        addRef();
        *out = static_cast<Aldrix::workpool::IWorkTask*>(this);
        return 0;
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode IssueNoticeTask::run() {
    return Aldrix::guarded([&]() -> ErrorCode {
        const int32_t id = m_info.taskId;
        PS_LOG_TRACE << "开始执行下发通知任务：" << id;
        IssueNoticeTaskResult result = kNoticeShown;
        ErrorCode rc = 0;
        bool finish = true;
        // Silent mode was already tested when a server notice was queued, but it can be switched
        // on while the notice waits in the pool. Saved notices are tested only here.
        if (AgentTray::silentStatus.load()) {
            PS_LOG_ERROR << "当前终端处于静默模式，无法执行弹窗";
            result = kNoticeSilentMode;
            rc = Aldrix::ERR_GENERAL;
        } else {
            // The braces zero the members not set below. The request borrows its texts from
            // m_info, which must stay unchanged during the call.
            lumra::SWarnDialogParam request{};
            request.wait = true;
            request.type = kNoticeDialogType;
            request.position = kNoticePosition;
            request.title = m_info.title.c_str();
            request.text = m_info.content.c_str();
            // Without a link the notice has no link line and its button only closes it.
            request.tipText = m_info.url.empty() ? nullptr : m_info.url.c_str();
            request.countDown = kNoticeCountDown;
            PS_LOG_TRACE << "展示下发通知弹窗，任务id：" << id << "，等待用户关闭";
            // An exception is turned into a code here so that the steps after the dialog still
            // run; otherwise the pending count would stay one too high and no feedback would be
            // sent.
            try {
                rc = m_services->dialogs ? m_services->dialogs->showWarnDialog(&request, nullptr)
                                         : ErrorCode(Aldrix::ERR_NO_INTERFACE);
            } catch (...) {
                // Not the general guard's code: that one reads as the end of the loop.
                rc = lumra::kErrDialogFailed;
            }
            if (rc == 0) {
                PS_LOG_TRACE << "下发通知任务[" << id << "]执行成功";
            } else if (rc == lumra::kErrUiLoopEnded) {
                // Only the end of the interface's loop: the agent is going away, and the notice
                // stays saved and is shown after the next start instead of being reported as
                // failed. Any other failure (the request failed inside the interface, no
                // interface here) is the notice's failure.
                PS_LOG_ERROR << "界面已退出，下发通知任务[" << id
                             << "]未能展示完成，下次启动后重新执行";
                finish = false;
            } else {
                PS_LOG_ERROR << "创建通知弹窗失败，错误码[0x" << std::hex << rc
                             << "]，弹窗任务失败";
                result = kNoticeDialogFailed;
            }
        }
        // Runs on every outcome, including the one that is not reported, since the notice no
        // longer occupies the pool. The place is free before the feedback goes out, so a new
        // notice can be accepted meanwhile.
        m_owner->finishIssueNoticeTask();
        if (finish) {
            // Reports through the set the task was queued with, not through one that a later init
            // has installed.
            m_owner->reportTaskResult(*m_services, id, result);
        }
        PS_LOG_TRACE << "下发通知任务执行完成，任务id：" << id;
        return rc;
    });
}

// ---- the manager ----

IssueNoticeTaskMgr* IssueNoticeTaskMgr::instance() {
    // Created once, on first use. As it is never destroyed, the plain owner pointer held by queued
    // tasks stays valid until the process ends.
    static IssueNoticeTaskMgr* s_instance = new IssueNoticeTaskMgr();
    return s_instance;
}

IssueNoticeTaskMgr::IssueNoticeTaskMgr() {
    _initTaskResponce();
}

void IssueNoticeTaskMgr::_initTaskResponce() {
    // Filled only during construction and just read afterwards, which is why resultText needs no
    // lock.
    m_results = {
        {kNoticeShown, "任务执行成功"},
        {kNoticeBacklogFull, "终端积压的下发通知任务已到达上限，任务执行失败"},
        {kNoticeSilentMode, "静默模式下无法执行下发通知任务，任务执行失败"},
        {kNoticeNotQueued, "通知任务无法加入任务队列，任务执行失败"},
        {kNoticeDialogFailed, "无法正常弹出通知弹窗，任务执行失败"},
    };
}

void IssueNoticeTaskMgr::init(NoticeServices services) {
    auto shared = std::make_shared<const NoticeServices>(std::move(services));
    {
        // The set must be stored before the saved notices are loaded, because their parser takes
        // its JSON reader from m_services. The lock ends with this block, since loading takes it
        // again for each notice.
        std::lock_guard<std::mutex> hold(m_lock);
        m_services = shared;
    }
    _loadTasksNeedToExec(shared);
}

const std::string& IssueNoticeTaskMgr::resultText(IssueNoticeTaskResult result) const {
    // A static empty text, so that the returned reference stays valid for a status without an
    // entry.
    static const std::string kNone;
    auto found = m_results.find(result);
    return found != m_results.end() ? found->second : kNone;
}

ErrorCode IssueNoticeTaskMgr::reportTaskResult(const NoticeServices& services, int32_t taskId,
                                               IssueNoticeTaskResult result) {
    const std::string& text = resultText(result);
    const ErrorCode rc = services.finisher ? services.finisher->finishTask(
                                                 services.user.get(), taskId, result, text.c_str())
                                           : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    PS_LOG_TRACE << "下发通知任务反馈已发送，任务id：" << taskId << "，状态：" << result << " "
                 << text << "，结果[0x" << std::hex << rc << "]";
    return rc;
}

int32_t IssueNoticeTaskMgr::pendingCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pendingCount;
}

void IssueNoticeTaskMgr::finishIssueNoticeTask() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Has no lower bound: it must be called exactly once for each task that the pool accepted.
    --m_pendingCount;
}

bool IssueNoticeTaskMgr::_isNoticeTaskCountUpToLimit() const {
    // Reads the count without locking, so the caller must hold m_lock.
    return m_pendingCount >= kBacklogLimit;
}

ErrorCode IssueNoticeTaskMgr::handleIssueNoticeInstruction(
    Quorvex::instruction::IInstructionData* data) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        _IssueNoticeTaskInfo info;
        // An instruction carries the nested fields under dotted keys, whereas a saved notice holds
        // them as JSON text and goes through _parseTaskInfoFromLocalTaskContent.
        readBundleInt32(data, "task_id", &info.taskId);
        info.title = bundleText(data, "task_content.title");
        info.content = bundleText(data, "task_content.content");
        info.url = bundleText(data, "task_content.url");
        PS_LOG_DEBUG << "收到下发通知任务taskid[" << info.taskId << "]，通知标题[" << info.title
                     << "]，通知内容[" << info.content << "]，通知url[" << info.url << "]";

        std::shared_ptr<const NoticeServices> services;
        // The initial value is never reported: each path that reaches the report below has
        // replaced it with a refusal.
        IssueNoticeTaskResult refusal = kNoticeShown;
        ErrorCode rc = 0;
        {
            // One lock spans the limit test and the queuing. With nine notices pending, two
            // instructions arriving together cannot both take the tenth place.
            std::lock_guard<std::mutex> hold(m_lock);
            services = m_services;
            if (!services) {
                // Nothing to show notices with before init: the task is not lost, the host
                // keeps it saved until it is finished.
                return Aldrix::ERR_GENERAL;
            }
            // With 9 pending the notice is accepted and the count becomes 10; the next one is
            // refused until a run ends.
            if (_isNoticeTaskCountUpToLimit()) {
                PS_LOG_ERROR << "由于终端积压的下发通知任务已到达上限，下发通知任务执行失败";
                refusal = kNoticeBacklogFull;
                rc = kBacklogFull;
            } else if (AgentTray::silentStatus.load()) {
                PS_LOG_ERROR << "静默模式下无法执行下发通知任务，下发通知任务执行失败";
                refusal = kNoticeSilentMode;
                rc = Aldrix::ERR_GENERAL;
            } else {
                rc = _addNoticeTaskToWorkPool(services, info);
                if (rc == 0) {
                    return 0;
                }
                refusal = kNoticeNotQueued;
            }
        }
        // Sent after the lock is released, so a slow finishing service does not block running
        // tasks or other instructions. The local copy keeps the services alive even if init
        // replaces the set meanwhile.
        reportTaskResult(*services, info.taskId, refusal);
        return rc;
    });
}

ErrorCode IssueNoticeTaskMgr::_addNoticeTaskToWorkPool(
    const std::shared_ptr<const NoticeServices>& services, const _IssueNoticeTaskInfo& info) {
    // The task starts with one reference, which belongs to this function.
    auto* task = new (std::nothrow) IssueNoticeTask(this, services, info);
    if (task == nullptr) {
        PS_LOG_ERROR << "IWorkTaskPtr创建失败，错误码[0x" << std::hex << Aldrix::ERR_NO_INTERFACE
                     << "]，下发通知任务执行失败";
        return Aldrix::ERR_NO_INTERFACE;
    }
    const ErrorCode rc =
        services->pool ? services->pool->addTask(task) : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    if (rc == 0) {
        // Counted after the pool accepts, yet a worker cannot subtract first:
        // finishIssueNoticeTask waits for the lock the caller holds. For the same reason addTask
        // must not run the task on the calling thread.
        ++m_pendingCount;
    } else {
        PS_LOG_ERROR << "无法将下发通知任务加入线程池，错误码[0x" << std::hex << rc
                     << "]，下发通知任务执行失败";
    }
    // Gives up the creator's reference on success and failure alike; a task that nobody else
    // references is deleted here.
    task->release();
    return rc;
}

ErrorCode IssueNoticeTaskMgr::_parseTaskInfoFromLocalTaskContent(const std::string& content,
                                                                 _IssueNoticeTaskInfo& info) {
    std::shared_ptr<const NoticeServices> services;
    {
        // Takes the lock itself, so it must not be called with m_lock held.
        std::lock_guard<std::mutex> hold(m_lock);
        services = m_services;
    }
    if (!services || !services->json) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    JsonValue* root = nullptr;
    const ErrorCode rc =
        services->json->loadFromJsonString(services->user.get(), content.c_str(), &root);
    if (rc != 0) {
        return rc;
    }
    JsonValue* body = root->getValueByNameNoInsert("task_content", nullptr);
    ErrorCode result = kMissingMember;
    // Only the presence of the members is required, not their kind. "task_type" must exist, but
    // its value is not compared here; the loader filters by the type stored beside the content.
    if (hasMember(root, "task_id") && hasMember(root, "task_type") &&
        hasMember(root, "task_content") && hasMember(body, "title") && hasMember(body, "content") &&
        hasMember(body, "url")) {
        JsonValue* id = root->getValueByNameNoInsert("task_id", nullptr);
        // An id that is not a number becomes 0 instead of failing the parse.
        info.taskId = id->isNumeric() ? id->asInt(0, nullptr) : 0;
        info.title = jsonText(body, "title");
        info.content = jsonText(body, "content");
        info.url = jsonText(body, "url");
        result = 0;
    }
    // The texts have been copied into `info` by now, so nothing refers to the JSON tree any more.
    root->release();
    return result;
}

void IssueNoticeTaskMgr::_loadTasksNeedToExec(
    const std::shared_ptr<const NoticeServices>& services) {
    Aldrix::IDataBundleList* list = nullptr;
    const ErrorCode rc = services->misc ? services->misc->getQuorvexMiscInfos(services->user.get(),
                                                                              kSavedTasks, &list)
                                        : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    // A success code with a null list also counts as failure and is logged as a missing interface.
    if (rc != 0 || list == nullptr) {
        PS_LOG_ERROR << "获取本地任务列表失败，错误码[0x" << std::hex
                     << (rc != 0 ? rc : ErrorCode(Aldrix::ERR_NO_INTERFACE))
                     << "],无法继续处理未完成的任务";
        return;
    }
    const size_t count = list->getCount();
    PS_LOG_TRACE << "加载本地待处理任务数量：" << count;
    size_t notices = 0;
    size_t queued = 0;
    for (size_t i = 0; i < count; ++i) {
        Aldrix::IDataBundle* entry = nullptr;
        ErrorCode got = list->getInstanceByIndex(i, &entry);
        if (got != 0 || entry == nullptr) {
            PS_LOG_ERROR << "获取索引为[" << i << "]的本地任务失败，错误码[0x" << std::hex
                         << (got != 0 ? got : ErrorCode(Aldrix::ERR_NO_INTERFACE))
                         << "]，跳过处理此任务";
            // One unreadable entry costs only itself; the remaining ones are still tried.
            continue;
        }
        // This id serves the log lines only. The id the notice is finished with comes from
        // "task_id" inside the content.
        const int64_t id = entry->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>("taskID", 0);
        const int64_t type =
            entry->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>("taskType", 0);
        const std::string content = bundleText(entry, "taskContent");
        // The type and content were copied out first, so the entry can be released before the
        // paths below branch off.
        entry->release();
        if (type != kIssueNoticeTaskType) {
            PS_LOG_DEBUG << "本地任务[" << id << "]，任务类型[" << type
                         << "]，非下发通知任务，跳过处置";
            continue;
        }
        // Counted before parsing, so the closing log line shows a difference when notices could
        // not be parsed or queued.
        ++notices;
        _IssueNoticeTaskInfo info;
        const ErrorCode parsed = _parseTaskInfoFromLocalTaskContent(content, info);
        if (parsed != 0) {
            PS_LOG_ERROR << "解析下发通知任务[" << id << "]任务失败，错误码[0x" << std::hex
                         << parsed << "]，跳过处理此任务";
            continue;
        }
        PS_LOG_DEBUG << "任务id[" << info.taskId << "]，弹窗标题[" << info.title << "]，弹窗内容["
                     << info.content << "]，url[" << info.url << "]";
        ErrorCode added = 0;
        {
            // Locked for each entry, and only after parsing, which needs the lock itself. The
            // backlog limit is not applied here: 12 saved notices are all queued, and server
            // notices are then refused until fewer than 10 are pending.
            std::lock_guard<std::mutex> hold(m_lock);
            added = _addNoticeTaskToWorkPool(services, info);
        }
        if (added == 0) {
            PS_LOG_TRACE << "成功添加下发通知任务[" << info.taskId << "]到线程池";
            ++queued;
        }
    }
    list->release();
    PS_LOG_TRACE << "本地积压弹窗任务数量：" << notices << ",加入线程池中任务数量：" << queued;
}

}  // namespace PlugShow
