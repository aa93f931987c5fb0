#include "report/CReportMgr.h"

#include <json/json.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <system_error>
#include <vector>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "instruction/CInstructionImpl.h"
#include "misc/TextHelpers.h"
#include "packages/encoding/IConverter.h"
#include "report/CReportDataMgr.h"
#include "report/CReportImpl.h"
#include "report/ReportJson.h"
#include "system/timeutil.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kReportRoleRefused = 0xE0011307;
constexpr ErrorCode kNoSession = 0xE0011021;
constexpr ErrorCode kNotSerialisable = 0xE0010007;
constexpr unsigned kOrdinaryReport = 1;
constexpr report::ReportMethod kQueued = 2;
constexpr uint32_t kRetryPauseMs = 10;
constexpr unsigned kFirstReplyPolls = 5000;
constexpr unsigned kSecondReplyPolls = 3000;
constexpr unsigned kConnectWaitSeconds = 3;
constexpr char kRawContentKey[] = "Report.RawContent";

Aldrix::encoding::IConverter* converter() {
    return CQuorvexImpl::instance()->getCommonObject<Aldrix::encoding::IConverter>(
        "encoding.IConverter");
}

std::string wideToUtf8(const std::wstring& wide) {
    Aldrix::encoding::IConverter* c = converter();
    return c != nullptr && !wide.empty() ? c->wideStringToUtf8_inl(wide.c_str()) : std::string();
}

// The JSON value of `key`'s stored value; 0xE0010000 for a type a report cannot carry.
template <class T, Aldrix::VALUETYPE N, class J>
ErrorCode readNumber(Aldrix::IDataBundleBase* bundle, const char* key, Json::Value& out) {
    ErrorCode error = 0;
    const T v = bundle->getBundleValueTemplate<T, N>(key, T(), &error);
    if (error == 0) {
        out = Json::Value(static_cast<J>(v));
    }
    return error;
}

ErrorCode valueOf(Aldrix::IDataBundleBase* bundle, const char* key, Json::Value& out) {
    Aldrix::VALUETYPE type = static_cast<Aldrix::VALUETYPE>(-1);
    if (bundle->getBundleValueType(key, type) != 0) {
        ZQ_LOG_ERROR << "序列化上报数据中获取数据的类型失败";
        return Aldrix::ERR_GENERAL;
    }
    ErrorCode error = 0;
    switch (type) {
        case Aldrix::VT_INT8:
            return readNumber<int8_t, Aldrix::VT_INT8, Json::Int>(bundle, key, out);
        case Aldrix::VT_UINT8:
            return readNumber<uint8_t, Aldrix::VT_UINT8, Json::Int>(bundle, key, out);
        case Aldrix::VT_INT16:
            return readNumber<int16_t, Aldrix::VT_INT16, Json::Int>(bundle, key, out);
        case Aldrix::VT_UINT16:
            return readNumber<uint16_t, Aldrix::VT_UINT16, Json::Int>(bundle, key, out);
        case Aldrix::VT_INT32:
            return readNumber<int32_t, Aldrix::VT_INT32, Json::Int>(bundle, key, out);
        case Aldrix::VT_UINT32:
            return readNumber<uint32_t, Aldrix::VT_UINT32, Json::UInt>(bundle, key, out);
        case Aldrix::VT_INT64:
            return readNumber<int64_t, Aldrix::VT_INT64, Json::Int64>(bundle, key, out);
        case Aldrix::VT_UINT64:
            return readNumber<uint64_t, Aldrix::VT_UINT64, Json::UInt64>(bundle, key, out);
        case Aldrix::VT_UTF8:
        case Aldrix::VT_STRING: {
            const std::string text =
                type == Aldrix::VT_UTF8
                    ? bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, "", &error)
                    : bundle->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(key, "",
                                                                                     &error);
            if (error == 0) {
                out = Json::Value(text);
            }
            return error;
        }
        case Aldrix::VT_WSTRING: {
            const std::wstring wide =
                bundle->getBundleValueTemplate<std::wstring, Aldrix::VT_WSTRING>(key, L"", &error);
            if (error == 0) {
                out = Json::Value(wideToUtf8(wide));
            }
            return error;
        }
        default:
            return Aldrix::ERR_GENERAL;
    }
}

// Places the value of `key` into `root`, one object level per dotted segment. Throws when a
// segment meets a value that is not an object.
ErrorCode placeKey(Aldrix::IDataBundleBase* bundle, const std::string& key, Json::Value& root) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (true) {
        const size_t dot = key.find('.', start);
        segments.push_back(key.substr(start, dot == std::string::npos ? dot : dot - start));
        if (segments.back().empty()) {
            return kNotSerialisable;
        }
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    Json::Value value;
    const ErrorCode rc = valueOf(bundle, key.c_str(), value);
    if (rc != 0) {
        return rc;
    }
    Json::Value* node = &root;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        node = &(*node)[segments[i]];
    }
    (*node)[segments.back()] = std::move(value);
    return 0;
}

struct KeyListHolder {
    Aldrix::IBundleKeyList* list = nullptr;
    ~KeyListHolder() {
        if (list != nullptr) {
            list->release();
        }
    }
};

}  // namespace

CReportMgr::CReportMgr() = default;

// ---- Queued reports

bool CReportMgr::AsyncReportTask::taskRun() {
    if (manager == nullptr || text.empty()) {
        return true;
    }
    return manager->sendRawData(text.c_str(), id, attributes) == 0;
}

CReportMgr::AsyncReportTask::~AsyncReportTask() {
    if (attributes != nullptr) {
        attributes->release();
    }
}

void CReportMgr::AsyncReportTask::setReportAttr(report::IReportData* given) {
    if (given == nullptr) {
        return;
    }
    ErrorCode error = 0;
    report::IReportData* copy = CReportDataImpl::create(&error);
    if (copy == nullptr) {
        ZQ_LOG_ERROR << "创建 reportAttr [quorvex.report.IReportData]失败！错误码["
                     << hexText(error != 0 ? error : Aldrix::ERR_NO_INTERFACE)
                     << "]，数据未缓存到本地，可能会丢失: " << text;
        return;
    }
    given->cloneBundle(copy, true);
    attributes = copy;
}

// ---- Seams

std::shared_ptr<IHostClock> CReportMgr::clock() {
    std::lock_guard<std::mutex> hold(m_seamLock);
    if (m_clock == nullptr) {
        m_clock = productHostClock();
    }
    return m_clock;
}

void CReportMgr::setClock(std::shared_ptr<IHostClock> clock) {
    std::lock_guard<std::mutex> hold(m_seamLock);
    m_clock = clock != nullptr ? std::move(clock) : productHostClock();
    if (m_client != nullptr) {
        m_client->setClock(m_clock);
    }
}

void CReportMgr::setQueueClock(std::shared_ptr<ITaskQueueClock> clock) {
    std::lock_guard<std::mutex> hold(m_seamLock);
    m_queueClock = std::move(clock);
}

void CReportMgr::setTaskResultSink(TaskResultSink sink) {
    std::lock_guard<std::mutex> hold(m_seamLock);
    m_taskResultSink = std::move(sink);
}

CSimpleRpcClient* CReportMgr::_client() {
    std::lock_guard<std::mutex> hold(m_seamLock);
    // Made once the host has its user: the client makes its RPC manager through it.
    if (m_client == nullptr && CQuorvexImpl::instance()->getAldrixUser() != nullptr) {
        m_client.reset(new (std::nothrow) CSimpleRpcClient());
        if (m_client != nullptr) {
            m_client->setClock(m_clock != nullptr ? m_clock : productHostClock());
        }
    }
    return m_client.get();
}

// ---- Life cycle

ErrorCode CReportMgr::_initSettingStorage() {
    Aldrix::IAldrixUser* user = CQuorvexImpl::instance()->getAldrixUser();
    void* p = nullptr;
    const ErrorCode made = user != nullptr
                               ? user->createAldrixInterface("aldrix.ISettingStrorage", &p)
                               : Aldrix::ERR_NO_INTERFACE;
    if (made != 0 || p == nullptr) {
        ZQ_LOG_ERROR << "创建[aldrix.ISettingStrorage]失败！错误码["
                     << hexText(made != 0 ? made : Aldrix::ERR_NO_INTERFACE)
                     << "]，ReportMgr将无法初始化！";
        return Aldrix::ERR_NO_INTERFACE;
    }
    if (m_settings != nullptr) {
        m_settings->release();
    }
    m_settings = static_cast<Aldrix::ISettingStrorage*>(p);
    const ErrorCode rc = m_settings->openStrorage(m_sectionName);
    if (rc != 0) {
        ZQ_LOG_ERROR << "打开reportmgr的本地配置失败，错误码: 0x" << hexText(rc);
    }
    return rc;
}

ErrorCode CReportMgr::init() {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    ZQ_LOG_TRACE << "上报管理子系统开始初始化，进程角色：[" << host->getCurrentProcRoleDesp()
                 << "]";
    const ErrorCode rc = _initSettingStorage();
    if (rc != 0) {
        return rc;
    }
    if (host->getProcessRole() == Aldrix::ProcessRole_Master) {
        CReportDataMgr::instance()->start();
        _masterInit();
    } else {
        _workerInit();
    }
    return 0;
}

std::string CReportMgr::_getCurrentDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    sys::time::localTime(now, &local);
    char text[16] = {};
    std::strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

void CReportMgr::_masterInit() {
    // The server is opened once per process: an init that runs again finds it serving.
    static std::atomic<bool> s_serving{false};
    if (!s_serving.load()) {
        const ErrorCode rc = startRpcServer(kReportServerName);
        if (rc != 0) {
            ZQ_LOG_ERROR << "Rpc上报服务启动失败！错误码: [" << hexText(rc) << "]";
            return;
        }
        s_serving.store(true);
    }
    const std::string stored = m_settings->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
        m_usageDayKey, std::string());
    m_currentDay = _getCurrentDay();
    int64_t usage = 0;
    if (!stored.empty() && stored == m_currentDay) {
        ErrorCode read = 0;
        usage = m_settings->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>(m_usageKey, 0, &read);
        if (read != 0) {
            usage = 0;
        }
    }
    m_dayUsage.store(usage);
    ZQ_LOG_TRACE << "Rpc上报服务启动成功! 上次记录上报日志使用量的时间是: [" << stored
                 << "], 当前上报数据的使用量是: [" << usage << "], 当前时间: [" << m_currentDay
                 << "]";
}

void CReportMgr::_workerInit() {
    CSimpleRpcClient* client = _client();
    const ErrorCode rc = client != nullptr
                             ? client->ConnectToServer(kReportServerName, kConnectWaitSeconds)
                             : Aldrix::ERR_GENERAL;
    if (rc != 0) {
        ZQ_LOG_ERROR << "Rpc上报服务连接失败！错误码: [" << hexText(rc) << "]";
    } else {
        ZQ_LOG_TRACE << "Rpc上报服务连接成功";
    }
}

ErrorCode CReportMgr::start() {
    if (m_started.load() == 1) {
        return 0;
    }
    _startAsyncReportThread();
    return 0;
}

void CReportMgr::_startAsyncReportThread() {
    m_queueCount = 2;
    ZQ_LOG_TRACE << "当前将启动[" << m_queueCount << "]个线程进行上报";
    std::shared_ptr<ITaskQueueClock> queueClock;
    {
        std::lock_guard<std::mutex> hold(m_seamLock);
        queueClock = m_queueClock;
    }
    CQuorvexImpl* host = CQuorvexImpl::instance();
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        for (int32_t i = static_cast<int32_t>(m_queues.size()); i < m_queueCount; ++i) {
            try {
                CAsyncTaskManager* queue =
                    queueClock != nullptr
                        ? new CAsyncTaskManager(queueClock,
                                                host->minReportIntervalWhenQueueFullInMinutes,
                                                host->randomReportIntervalWhenQueueFullInMinutes)
                        : new CAsyncTaskManager();
                queue->setMaxBytes(kMaxQueuedBytes);
                m_queues.push_back(queue);
            } catch (const std::exception&) {
                // No memory or no thread for this one: the others still take reports.
            }
        }
    }
    ZQ_LOG_TRACE << "异步上报队列线程开启成功";
    m_started.store(1);
}

// Called with the queue lock held.
CAsyncTaskManager* CReportMgr::_getMinTaskQueue() {
    if (m_queues.empty()) {
        return nullptr;
    }
    if (m_queues.size() < 2) {
        return m_queues.front();
    }
    CAsyncTaskManager* best = nullptr;
    unsigned long fewest = 0;
    for (CAsyncTaskManager* queue : m_queues) {
        const unsigned long waiting = queue->getTaskListSize();
        if (best == nullptr || waiting < fewest) {
            best = queue;
            fewest = waiting;
        }
    }
    return best;
}

bool CReportMgr::_queueTask(AsyncReportTask* task) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    CAsyncTaskManager* queue = _getMinTaskQueue();
    return queue != nullptr && queue->addTask(task, task->text.size());
}

unsigned long CReportMgr::queuedReports() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    unsigned long total = 0;
    for (CAsyncTaskManager* queue : m_queues) {
        total += queue->getTaskListSize();
    }
    return total;
}

size_t CReportMgr::queuedReportBytes() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    size_t total = 0;
    for (CAsyncTaskManager* queue : m_queues) {
        total += queue->getQueuedBytes();
    }
    return total;
}

// ---- Serialisation

ErrorCode CReportMgr::_bundleDataToString(Aldrix::IDataBundleBase* bundle, std::string& out) {
    if (bundle == nullptr) {
        ZQ_LOG_ERROR << "传入参数无效，错误码[" << hexText(Aldrix::ERR_INVALID_ARG) << "]";
        return Aldrix::ERR_INVALID_ARG;
    }
    try {
        KeyListHolder keys;
        if (bundle->getBundleKeyList(&keys.list) != 0 || keys.list == nullptr) {
            return kNotSerialisable;
        }
        Json::Value root;
        const size_t count = keys.list->getCount();
        for (size_t i = 0; i < count; ++i) {
            Aldrix::_DATA_BUNDLE_KEY_STRING record = {};
            if (keys.list->getKeyStringByIndex(i, record) != 0) {
                return kNotSerialisable;
            }
            record[sizeof(record) - 1] = '\0';
            if (placeKey(bundle, record, root) != 0) {
                return kNotSerialisable;
            }
        }
        std::string text = report::compactJson(root);
        if (text.empty()) {
            return kNotSerialisable;
        }
        out.swap(text);
        return 0;
    } catch (const std::exception&) {
        ZQ_LOG_ERROR << "上报数据转换成JSON格式失败，取消本次数据上传 ";
        return kNotSerialisable;
    }
}

// ---- Sending

ErrorCode CReportMgr::sendData(report::IReportData* data, unsigned id,
                               report::IReportData* attributes) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (data->getReportMethod() != kQueued) {
        return _sendData(data, id, attributes);
    }
    std::string text;
    const ErrorCode rc = _bundleDataToString(data, text);
    if (rc != 0) {
        return rc;
    }
    auto* task = new (std::nothrow) AsyncReportTask();
    if (task == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    task->text = std::move(text);
    task->id = id;
    task->manager = this;
    task->setReportAttr(attributes);
    if (_queueTask(task)) {
        return 0;
    }
    // No queues (before start, or in a role whose manager never starts them): the report is
    // sent now, as the queue would have sent it.
    const ErrorCode sent = sendRawData(task->text.c_str(), id, task->attributes);
    delete task;
    return sent;
}

ErrorCode CReportMgr::_sendData(report::IReportData* data, unsigned id,
                                report::IReportData* attributes) {
    Aldrix::VALUETYPE type = static_cast<Aldrix::VALUETYPE>(-1);
    if (data->getBundleValueType(kRawContentKey, type) == 0 && type == Aldrix::VT_WSTRING) {
        const std::wstring raw = data->getBundleValueTemplate<std::wstring, Aldrix::VT_WSTRING>(
            kRawContentKey, std::wstring());
        if (!raw.empty()) {
            const std::string text = wideToUtf8(raw);
            return sendRawData(text.c_str(), id, attributes);
        }
    }
    std::string text;
    const ErrorCode rc = _bundleDataToString(data, text);
    if (rc != 0) {
        return rc;
    }
    return sendRawData(text.c_str(), id, attributes);
}

ErrorCode CReportMgr::sendRawData(const char* text, unsigned id, report::IReportData* attributes) {
    if (text == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const int32_t role = CQuorvexImpl::instance()->getProcessRole();
    const bool master = role == Aldrix::ProcessRole_Master;
    report::IReportData* sentWith = attributes;
    if (role == Aldrix::ProcessRole_Worker && id == kTaskResultId) {
        sentWith = nullptr;
    }
    ErrorCode rc =
        master ? _reportDataInMaster(text, id, sentWith) : _reportDataByRpc(text, id, sentWith);
    if (rc == 0) {
        if (id == kTaskResultId) {
            ZQ_LOG_DEBUG << "数据" << text << "发送成功";
        }
        return 0;
    }
    ZQ_LOG_ERROR << "数据[" << (master ? "直接" : "通过RPC") << "]上报失败，错误码: [0x"
                 << hexText(rc) << "] ，稍后将会重新上报";
    // A text the channel refuses as such is the caller's to fix; any other failure means the
    // master was not reached.
    if (!master && rc != Aldrix::ERR_INVALID_ARG && _keepUnsentReport(text, id, sentWith)) {
        rc = 0;
    }
    return rc;
}

// The cache is shared by every agent process: a critical report the master could not be
// reached with waits there for the master's resend thread, as it would had the master failed
// to send it.
bool CReportMgr::_keepUnsentReport(const std::string& text, unsigned id,
                                   report::IReportData* attributes) {
    if (attributes == nullptr) {
        return false;
    }
    CReportDataMgr* cache = CReportDataMgr::instance();
    bool critical = false;
    bool single = false;
    const std::string own = cache->getOriginalReportData(text, critical, single, attributes);
    ReportDataInfo info;
    if (!critical || !cache->saveCriticalReportData(own, id, info, critical, single)) {
        return false;
    }
    ZQ_LOG_TRACE << "主进程暂不可达，关键数据已保存到本地，将由主进程稍后重新上报";
    return true;
}

ErrorCode CReportMgr::_reportDataInMaster(const std::string& text, unsigned id,
                                          report::IReportData* attributes) {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    if (host->getProcessRole() != Aldrix::ProcessRole_Master) {
        return kReportRoleRefused;
    }
    CReportDataMgr* cache = CReportDataMgr::instance();
    bool critical = false;
    bool single = false;
    const std::string own = cache->getOriginalReportData(text, critical, single, attributes);
    if (id == kTaskResultId) {
        return _finishTaskFromReport(own);
    }
    ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
    if (gateway::IGateway* gw = host->gateway()) {
        gw->addRef();
        rc = gw->reportData(static_cast<int>(id), own.c_str());
        if (rc != 0) {
            clock()->sleepMs(kRetryPauseMs);
            rc = gw->reportData(static_cast<int>(id), own.c_str());
        }
        gw->release();
    }
    if (rc == 0) {
        return 0;
    }
    ReportDataInfo info;
    if (cache->saveCriticalReportData(own, id, info, critical, single)) {
        cache->addReportDataInMemoryCache(std::move(info), true);
        return 0;
    }
    return rc;
}

ErrorCode CReportMgr::_finishTaskFromReport(const std::string& text) {
    report::TaskResult task;
    switch (report::parseChannelTaskResult(text, task)) {
        case report::TaskResultParse::Incomplete:
            return Aldrix::ERR_INVALID_ARG;
        case report::TaskResultParse::Unreadable:
            ZQ_LOG_ERROR << "上报任务完成状态出现异常!!!";
            return 0;
        case report::TaskResultParse::Ok:
            break;
    }
    _handTaskResultToInstructionService(task.taskId, task.status, task.detail);
    // Retrying the feedback is the instruction service's: the report itself is done.
    return 0;
}

ErrorCode CReportMgr::_handTaskResultToInstructionService(long long taskId, long long status,
                                                          const std::string& detail) {
    TaskResultSink sink;
    {
        std::lock_guard<std::mutex> hold(m_seamLock);
        sink = m_taskResultSink;
    }
    Aldrix::IAldrixUser* user = CQuorvexImpl::instance()->getAldrixUser();
    if (sink) {
        return sink(user, taskId, status, detail.c_str());
    }
    return CInstructionImpl::instance()->finishTask(user, taskId, status, detail.c_str());
}

ErrorCode CReportMgr::_reportDataByRpc(const std::string& text, unsigned id,
                                       report::IReportData* attributes) {
    if (text.empty() || text.size() > kMaxChannelText) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const std::string wrapper = CReportDataMgr::instance()->makeRpcData(text, attributes);
    // The frame carries the wrapper and its NUL: one that cannot fit is refused before
    // anything is written.
    if (wrapper.empty() || wrapper.size() + 1 > kMaxChannelPayload) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> hold(m_sendLock);
    CSimpleRpcClient* client = _client();
    if (client == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    ErrorCode rc = client->SendRpcData(id, wrapper.c_str(), kFirstReplyPolls);
    if (rc == 0) {
        return 0;
    }
    if (rc == kNoSession) {
        client->DisconnectToServer();
        const ErrorCode connected = client->ConnectToServer(kReportServerName, kConnectWaitSeconds);
        if (connected != 0) {
            return connected;
        }
    }
    return client->SendRpcData(id, wrapper.c_str(), kSecondReplyPolls);
}

ErrorCode CReportMgr::sendFileData(const char* path, Aldrix::IDataBundle* params, unsigned timeOut,
                                   unsigned id) {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    if (host->getProcessRole() != Aldrix::ProcessRole_Master) {
        const ErrorCode loaded = host->_initGateway();
        if (loaded != 0) {
            return loaded;
        }
    }
    gateway::IGateway* gw = host->gateway();
    if (gw == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    gw->addRef();
    const ErrorCode rc = gw->uploadFile(path, id, params, timeOut);
    gw->release();
    if (rc != 0) {
        ZQ_LOG_ERROR << "发送文件[" << (path != nullptr ? path : "") << "]失败，错误码: [0x"
                     << hexText(rc) << "]";
    }
    return rc;
}

// ---- The report server

void CReportMgr::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned int type,
                               const void* data, unsigned long length) {
    static const char kOk[] = "OK";
    if (session == nullptr) {
        return;
    }
    session->AsyncWrite(type, kOk, sizeof(kOk));
    if (data == nullptr || length == 0) {
        return;
    }
    Aldrix::guarded([&]() -> ErrorCode {
        // The text ends at its first NUL, as a C text the sender wrote.
        const char* bytes = static_cast<const char*>(data);
        const std::string text(bytes, ::strnlen(bytes, length));
        if (type == kOrdinaryReport) {
            auto* task = new (std::nothrow) AsyncReportTask();
            if (task == nullptr) {
                return Aldrix::ERR_OUT_OF_MEMORY;
            }
            task->text = text;
            task->id = kOrdinaryReport;
            task->manager = this;
            if (_queueTask(task)) {
                return 0;
            }
            delete task;
        }
        return sendRawData(text.c_str(), type, nullptr);
    });
}

}  // namespace Quorvex
