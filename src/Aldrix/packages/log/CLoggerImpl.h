// The "log.ILogger" object: one text log file for one module in one process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "CAsyncTaskManager.h"
#include "ILogger.h"

namespace Aldrix {
namespace log {

class CLoggerImpl : public CObjectBaseImpl<CLoggerImpl, ILogger> {
public:
    CLoggerImpl();
    ~CLoggerImpl() override;

    ErrorCode open(const char* module, bool processLog) override;
    ErrorCode setLevel(LOG_LEVEL level) override;
    ErrorCode getLevel(LOG_LEVEL& level) override;
    ErrorCode setParam(const char* key, unsigned value) override;
    ErrorCode write(const char* text, LOG_LEVEL level) override;
    ErrorCode flush() override;
    ErrorCode close() override;

    // Path of the log file chosen by the last open (empty before).
    std::string logFilePath() const;
    // Whether lines are written in the caller's thread (else queued to the task manager).
    bool isSyncWrite() const;
    // The manager that writes the queued lines of every logger; null until a logger first
    // writes asynchronously.
    static CAsyncTaskManager* asyncTaskManager();
    // Looks for "logger.dat" in `dir` instead of the executable's directory; empty restores
    // the executable's directory. A seam for tests, which must not write beside the binary.
    static void overrideSettingsDirectory(const std::string& dir);
    // Bytes of queued lines (all loggers) before callers write the queue themselves; 0
    // restores the default. A seam for tests of callers that outpace the task thread.
    static void overrideQueueCapacity(size_t bytes);

    static const char* levelName(int32_t level);

    // State shared with the queued tasks, so that they stay valid whatever the order in
    // which the logger and its tasks go away.
    struct Core;

private:
    class AsyncFlushLogTask;

    void _readSettings();
    std::string _getLoggerRootDir(bool processLog) const;
    std::string _getLogFilename(const std::string& dir, bool processLog) const;
    void _internalClearLogFile(const std::string& dir);
    void _startAsyncWrite();
    void _stopAsyncWrite();

    std::shared_ptr<Core> m_core;

    std::atomic<int32_t> m_level{LOG_LEVEL_TRACE};
    std::atomic<uint32_t> m_maxLogFileCount{20};
    std::atomic<bool> m_logToDebugView{false};
    std::atomic<bool> m_openModulePrefix{false};
    std::atomic<bool> m_logToConsole{false};

    // Module name and log directory; the logger is opened while both are set.
    mutable std::mutex m_stateLock;
    std::string m_module;
    std::string m_logDir;
    std::atomic<bool> m_opened{false};

    // Guarded by the class-wide lock.
    CAsyncTaskManager::IAsyncTask* m_flushTask = nullptr;
};

}  // namespace log
}  // namespace Aldrix
