// The report manager: the one place a process's reports leave through. In the master they go
// to the cloud gateway (a critical report that still fails waits in the report cache); every
// other process wraps them and hands them to the master over the report channel, whose server
// the master's manager runs. Reports whose method is 2 wait on one of two queues first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "IAldrix.h"
#include "IDataBundle.h"
#include "ISettingStrorage.h"
#include "public/IReport.h"
#include "rpc/CRpcServerBase.h"
#include "rpc/CSimpleRpcClient.h"
#include "task/CAsyncTaskManager.h"
#include "task/HostClock.h"

namespace Quorvex {

class CReportMgr : public CRpcServerBase {
public:
    static constexpr char kReportServerName[] =
        "Report.rpcserver.{67152966-F0AA-4550-9D33-5AADF339D42F}";
    static constexpr unsigned kTaskResultId = 0x10000001;
    // Longest report text the channel takes, and the most a frame carries after its header.
    static constexpr size_t kMaxChannelText = 0x200000;
    static constexpr size_t kMaxChannelPayload = 0x200000 - 56;
    // The report texts one queue holds at most: 1000 ordinary reports are a few megabytes,
    // while 1000 of the largest would be 2 GB. Past it the oldest give way, as past 1000.
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    // One queued report.
    class AsyncReportTask : public CAsyncTaskManager::IAsyncTask {
    public:
        bool taskIsReady() override { return true; }
        bool taskRun() override;
        void taskFinish() override {}
        bool isLoopTask() override { return false; }
        ~AsyncReportTask() override;

        // Keeps a copy of `attributes` (none when null or when no copy can be made).
        void setReportAttr(report::IReportData* attributes);

        std::string text;
        CReportMgr* manager = nullptr;
        unsigned id = 1;
        report::IReportData* attributes = nullptr;
    };

    // Where the master hands a task result that reached it as a report: the task's id, status
    // and detail. By default the instruction service's finishTask, whose feedback queue
    // delivers it to the gateway (and keeps it in the report cache meanwhile); a test sets its
    // own.
    using TaskResultSink = std::function<Aldrix::ErrorCode(
        Aldrix::IAldrixUser* user, long long taskId, long long status, const char* detail)>;

    static CReportMgr* instance();
    CReportMgr();

    // Opens the settings section "reportmgr"; then, in the master, starts the cache's resend
    // thread and opens the report server, in other roles connects to it. 0, 0xE0010002 (no
    // settings store) or the section's error.
    Aldrix::ErrorCode init();
    // Makes the two queues (once). Always 0.
    Aldrix::ErrorCode start();

    // A report given as a bundle: sent at once, or queued when its method is 2. 0xE0010004 for
    // null data, 0xE0010007 when the bundle cannot be serialised.
    Aldrix::ErrorCode sendData(report::IReportData* data, unsigned id,
                               report::IReportData* attributes);
    // A report given as text, on the road of this process's role: 0 or the road's error.
    Aldrix::ErrorCode sendRawData(const char* text, unsigned id, report::IReportData* attributes);
    // Uploads a file through the gateway (loaded into this process when needed).
    Aldrix::ErrorCode sendFileData(const char* path, Aldrix::IDataBundle* params, unsigned timeOut,
                                   unsigned id);

    // The report server: a message is answered "OK" at once, then sent on. Its peers are
    // root's processes only: the server's peer policy refuses any other user at the socket.
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned int type,
                       const void* data, unsigned long length) override;

    // Serialises a bundle as one compact JSON document: dotted keys become nested objects.
    // 0xE0010004 null bundle; 0xE0010007 a key or value that cannot be placed.
    static Aldrix::ErrorCode _bundleDataToString(Aldrix::IDataBundleBase* bundle, std::string& out);

    // Seams: the waits of the road (the master's retry, the channel's reply polls), the
    // queues' pauses (taken by start), and the task-result hand-over.
    void setClock(std::shared_ptr<IHostClock> clock);
    void setQueueClock(std::shared_ptr<ITaskQueueClock> clock);
    void setTaskResultSink(TaskResultSink sink);

    // The report usage of the day the master started on.
    int64_t dayUsage() const { return m_dayUsage.load(); }
    // Reports waiting on the queues, and the bytes of their texts.
    unsigned long queuedReports();
    size_t queuedReportBytes();

private:
    Aldrix::ErrorCode _initSettingStorage();
    void _masterInit();
    void _workerInit();
    static std::string _getCurrentDay();
    void _startAsyncReportThread();
    CAsyncTaskManager* _getMinTaskQueue();
    // Hands a task to the shorter queue; false (task not taken) while there are no queues.
    bool _queueTask(AsyncReportTask* task);
    Aldrix::ErrorCode _sendData(report::IReportData* data, unsigned id,
                                report::IReportData* attributes);
    Aldrix::ErrorCode _reportDataInMaster(const std::string& text, unsigned id,
                                          report::IReportData* attributes);
    Aldrix::ErrorCode _reportDataByRpc(const std::string& text, unsigned id,
                                       report::IReportData* attributes);
    // A report the channel did not take that the cache keeps: true when stored.
    bool _keepUnsentReport(const std::string& text, unsigned id, report::IReportData* attributes);
    // A task result (report 0x10000001) reaching the master: parsed, then handed over.
    Aldrix::ErrorCode _finishTaskFromReport(const std::string& text);
    // The instruction service's task feedback takes over here (the sink when one is set).
    Aldrix::ErrorCode _handTaskResultToInstructionService(long long taskId, long long status,
                                                          const std::string& detail);
    CSimpleRpcClient* _client();
    std::shared_ptr<IHostClock> clock();

    const char* m_sectionName = "reportmgr";
    const char* m_usageKey = "last_reportdata_usage";
    const char* m_usageDayKey = "last_reportdata_usage_logtime";
    std::atomic<int32_t> m_started{0};
    std::unique_ptr<CSimpleRpcClient> m_client;
    Aldrix::ISettingStrorage* m_settings = nullptr;
    int32_t m_queueCount = 2;
    std::mutex m_queueLock;
    std::list<CAsyncTaskManager*> m_queues;
    std::atomic<int64_t> m_dayUsage{0};
    std::string m_currentDay;
    std::mutex m_sendLock;

    std::mutex m_seamLock;
    std::shared_ptr<IHostClock> m_clock;
    std::shared_ptr<ITaskQueueClock> m_queueClock;
    TaskResultSink m_taskResultSink;
};

}  // namespace Quorvex
