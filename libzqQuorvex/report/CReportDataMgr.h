// The report cache: the SQLite database "crDATA" shared by every agent process, where critical
// reports that could not be sent wait (tables crDATA and scrDATA) beside the saved tasks (table
// task), a memory cache of the stored reports, and the master's thread that sends them again.
// It also owns the JSON objects of the report channel's wrapper.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "IAldrix.h"
#include "IDataBundle.h"
#include "ISafeJson.h"
#include "NamedMutex.h"
#include "packages/database/ISQLiteDataBase.h"
#include "public/IReport.h"
#include "task/HostClock.h"

namespace Quorvex {

// One stored report.
struct ReportDataInfo {
    int32_t type = -1;    // the report id; -1: no report
    bool single = false;  // table scrDATA (one row per report id) or crDATA
    std::string sha256;   // 64 lower-case hexadecimal digits of the text's SHA-256
    std::string detail;   // the report text as it goes to the gateway

    bool sameReport(const ReportDataInfo& other) const {
        return type == other.type && sha256 == other.sha256 && detail == other.detail;
    }
};

class CReportDataMgr {
public:
    static CReportDataMgr* instance();

    // Name of the cross-process lock held while a process opens and loads the database.
    static constexpr char kDataLockName[] = "Global\\81418C91-A3ED-4B19-91DB-04099A70B926_crMutex";
    static constexpr char kDatabaseName[] = "crDATA";
    static constexpr int32_t kTaskResultType = 0x10000001;

    // Opens the database and loads the stored reports, once: 0 at once after a success.
    // 0xE0010002 a JSON object cannot be made; 0xE0010000 the lock stayed held (or cannot be
    // reached); otherwise the database's code. A failure leaves the manager closed and the next
    // call tries again. Only a corrupt file is deleted and made anew.
    Aldrix::ErrorCode init();
    // Starts the resend thread once (master).
    Aldrix::ErrorCode start();
    bool initialised() const { return m_initialised.load(); }

    // The report's own text and whether it is critical and single: with attributes, from their
    // "reportChannel" and "reportType"; without, by taking apart a channel wrapper.
    std::string getOriginalReportData(const std::string& text, bool& critical, bool& single,
                                      report::IReportData* attributes);
    // The channel wrapper of `text` and its attributes (the text itself while not initialised).
    std::string makeRpcData(const std::string& text, report::IReportData* attributes);
    // Stores a critical report; on success fills `info`. False (nothing stored) when the
    // report is not critical, the database is closed, the limit is reached or the write failed.
    bool saveCriticalReportData(const std::string& text, unsigned id, ReportDataInfo& info,
                                const bool& critical, const bool& single);
    // Adds a stored report to the memory cache: 0, or 0xE001001A when the cache is full.
    Aldrix::ErrorCode addReportDataInMemoryCache(ReportDataInfo&& info, const bool& lock);

    // The waits of the lock tries and of the resend thread. Default: the product's clock.
    void setClock(std::shared_ptr<IHostClock> clock);
    // Another name for the cross-process lock (each test of a process tree its own).
    void setDataLockName(const std::string& name);
    // The saved report count (rows counted at open, then this process's saves and deletes).
    int32_t savedReportCount() const { return m_savedReportCount.load(); }
    // A copy of the memory cache, front first.
    std::list<ReportDataInfo> memoryCache();

    // ---- The saved task table ("task"): tasks kept across restarts until a plug-in is done
    // with them, bounded by the host's maxCacheTaskCountInDB.
    // Trims the table to the highest ids and counts its rows. 0xE0010017 while not open.
    Aldrix::ErrorCode makeupTaskInfoInDB();
    // Saves (or replaces) one task; the outcome is only logged.
    void saveTaskContent(const long long& taskId, const long long& taskType, const char* content);
    // Trims when the saved task count passed the limit. 0xE0010000 before the table was
    // counted in this process.
    Aldrix::ErrorCode refreshTaskInfo();
    // Every saved task as a bundle ("time", "taskID", "taskType", "taskContent").
    Aldrix::ErrorCode genTaskContent(Aldrix::IAldrixUser* user, Aldrix::IDataBundleList** out);
    // Deletes the task named by the bundle's "taskID"; 0 also for an id not in the table.
    Aldrix::ErrorCode removeTaskContent(Aldrix::IAldrixUser* user, Aldrix::IDataBundle* task);
    Aldrix::ErrorCode removeTask(Aldrix::IAldrixUser* user, const long long& taskId);
    // Keeps a task result as critical report 0x10000001 for the master's resend thread.
    // 0x80000000 while not open, 0xE0010000 when it could not be stored, kAlreadyTaken when
    // this process delivered or is delivering the same result.
    Aldrix::ErrorCode saveReportTaskData(long long taskId, long long status, const char* detail);
    // The master's feedback queue delivers a task result itself but keeps it on disk meanwhile,
    // so that a crash before the gateway took it loses nothing: the row is stored as by
    // saveReportTaskData and claimed for the queue, which keeps the resend thread from sending
    // it too. The claim is taken before the row is written, so the resend thread never starts
    // on a row the queue owns. Fills `row` with the stored row; the codes of saveReportTaskData:
    // kAlreadyTaken (nothing stored or claimed) for a result delivered or being delivered, so
    // that a result reaching the master twice (a worker that sent it again after its wait for
    // the answer ran out) goes to the server once.
    Aldrix::ErrorCode claimReportTaskData(long long taskId, long long status, const char* detail,
                                          ReportDataInfo& row);
    // Ends a claim: a delivered row is deleted; any other stays for the resend thread.
    void releaseReportTaskData(const ReportDataInfo& row, bool delivered);
    // The saved task count: -1 until the table was counted in this process.
    int32_t savedTaskCount() const { return m_savedTaskCount.load(); }
    // The statement a trim runs with the limit `limit` (clamped to one or more).
    static std::string taskTrimStatement(int32_t limit);
    // Observes the calls the plug-in manager makes (saveTaskContent, refreshTaskInfo,
    // saveReportTaskData), each told as one line "<operation> <arguments>" before it runs.
    // An empty function stops the telling.
    void setCallRecorder(std::function<void(const std::string&)> recorder) {
        std::lock_guard<std::mutex> hold(m_recorderLock);
        m_recorder = std::move(recorder);
    }

    static constexpr Aldrix::ErrorCode kNotReady = 0xE0010017;
    static constexpr Aldrix::ErrorCode kAlreadyTaken = Aldrix::ERR_KEY_EXISTS;
    // Delivered task results remembered (by their stored text's digest) to drop copies of.
    static constexpr size_t kRememberedResults = 4096;

private:
    void tell(const std::string& call) {
        std::lock_guard<std::mutex> hold(m_recorderLock);
        if (m_recorder) {
            m_recorder(call);
        }
    }

    Aldrix::ErrorCode _tryInitCrDB();
    Aldrix::ErrorCode _initCriticalReportDataDB();
    Aldrix::ErrorCode _createCriticalReportDataDB();
    Aldrix::ErrorCode _createReportDataTable(const char* sql);
    Aldrix::ErrorCode _rebuildCriticalReportDB();
    void _releaseSaveStatements();
    // Creates the database file owner-only before SQLite opens it, and narrows an existing
    // one and its journals.
    void _guardDatabaseFileModes();
    Aldrix::ErrorCode _initCriticalReportDataFromDB();
    Aldrix::ErrorCode _getItemCountFromDB(const char* table, int64_t& count);
    Aldrix::ErrorCode _loadCriticalDataFromDB();
    Aldrix::ErrorCode _readCriticalReportFromDB(const char* table, bool single);
    Aldrix::ErrorCode _addReportDataInMemoryCacheNoLock(ReportDataInfo&& info);
    void _removeReportDataInMemoryCache(const ReportDataInfo& info);
    // Moves the cache's entry of `info` behind every other entry.
    void _moveReportDataToBack(const ReportDataInfo& info);
    ReportDataInfo _getReportFailedData();
    // Whether the feedback queue owns the row of `info` (cache lock held).
    bool _claimedNoLock(const ReportDataInfo& info) const;
    // Whether the task result stored as `key` is being delivered or was (cache lock held).
    bool _takenNoLock(const std::string& key) const;
    void _rememberDeliveredNoLock(const std::string& key);
    // The stored form of a task result; empty when it could not be made.
    std::string _taskResultText(long long taskId, long long status, const char* detail);
    void _reloadIfDue();
    bool _getReportDataSha256(const std::string& text, std::string& key);
    void _deleteReportData(bool single, int32_t type, const std::string& key);
    // One look for a stored row on the timer queue: the pause before the next, or nothing
    // when it found one and handed the sending to a thread of its own.
    std::optional<std::chrono::milliseconds> _resendLook();
    // That thread: sends until nothing is left, then hands the looks back to the queue.
    void _resendUntilNoneLeft();
    // One try of the row under way (or of the next one); false when none is left.
    bool _resendStep();
    Aldrix::ErrorCode _sendStoredReport(const ReportDataInfo& info);
    int32_t _maxCacheInMemory() const;
    int32_t _maxCacheInDB() const;
    std::shared_ptr<IHostClock> clock();

    Aldrix::encoding::json::ISafeJsonReader* m_reader = nullptr;
    std::atomic<Aldrix::encoding::json::ISafeJsonValueFactory*> m_factory{nullptr};
    Aldrix::database::ISQLiteDataBase* m_db = nullptr;
    Aldrix::database::ISQLiteOpenHelper* m_helper = nullptr;
    // The two REPLACE statements of saves, made on first use for the open connection.
    std::mutex m_saveLock;
    Aldrix::database::ISQLiteStatement* m_saveCritical = nullptr;
    Aldrix::database::ISQLiteStatement* m_saveSingle = nullptr;
    // The database is open, its three tables exist and its stored reports are loaded.
    std::atomic<bool> m_open{false};
    std::mutex m_cacheLock;
    std::list<ReportDataInfo> m_cache;
    // Digests of the task-result rows being delivered (by the feedback queue, or by the resend
    // thread while it sends one), and of the last ones delivered in this process, oldest
    // first. Guarded by the cache lock.
    std::multiset<std::string> m_claimed;
    std::set<std::string> m_delivered;
    std::deque<std::string> m_deliveredOrder;
    // The resend loop's state, used by its one running round or thread at a time.
    struct ResendState {
        ReportDataInfo current;
        bool lastSucceeded = true;
        int refusals = 0;
    };
    ResendState m_resend;
    bool m_resendStarted = false;  // guarded by the init lock
    std::atomic<int32_t> m_savedReportCount{0};
    std::atomic<bool> m_initialised{false};
    std::mutex m_initLock;
    std::unique_ptr<Aldrix::NameMutex<1>> m_dataLock;
    std::string m_dataLockName = kDataLockName;

    std::mutex m_clockLock;
    std::shared_ptr<IHostClock> m_clock;
    // When the resend thread last read the database into the memory cache (host clock).
    int64_t m_lastLoadMs = 0;
    std::atomic<int32_t> m_savedTaskCount{-1};

    std::mutex m_recorderLock;
    std::function<void(const std::string&)> m_recorder;
};

}  // namespace Quorvex
