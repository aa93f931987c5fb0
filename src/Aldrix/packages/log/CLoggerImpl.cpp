#include "CLoggerImpl.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "AldrixPackageImpl.h"
#include "packages/log/CLoggerFileCore.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace log {

namespace {
// Lines up to this size are composed on the caller's stack.
constexpr size_t kLocalLineBytes = 1024;
}  // namespace

// Writes the queued lines, and flushes its logger's file once max_time_to_flush seconds have
// passed since the last flush.
class CLoggerImpl::AsyncFlushLogTask : public CAsyncTaskManager::IAsyncTask {
public:
    explicit AsyncFlushLogTask(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
        // A loop task ends the manager's batch: when it is the first task a wake for queued
        // lines runs, the lines' own drain task would wait for the next pacing step, while
        // callers fill the queue and then write it themselves.
        logfile::drainQueue();
        if (m_core->flushDue()) {
            m_core->flush();
        }
        return ALDRIX_OK;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return true; }

private:
    std::shared_ptr<Core> m_core;
};

CLoggerImpl::CLoggerImpl() : m_core(std::make_shared<Core>()) {}

CLoggerImpl::~CLoggerImpl() {
    _stopAsyncWrite();
    // Lines still queued keep the core, and with it the open file, until they are written.
    m_core.reset();
}

CAsyncTaskManager* CLoggerImpl::asyncTaskManager() {
    return logfile::s_taskManager.load(std::memory_order_acquire);
}

void CLoggerImpl::overrideQueueCapacity(size_t bytes) {
    logfile::setQueueCapacity(bytes);
}

const char* CLoggerImpl::levelName(int32_t level) {
    switch (level) {
        case LOG_LEVEL_ALL:
            return "ALL";
        case LOG_LEVEL_DIAGNOSE:
            return "DIAGNOSE";
        case LOG_LEVEL_DEBUG:
            return "DEBUG";
        case LOG_LEVEL_TRACE:
            return "TRACE";
        case LOG_LEVEL_WARNING:
            return "WARNING";
        case LOG_LEVEL_ERROR:
            return "ERROR";
        case LOG_LEVEL_CRITICAL:
            return "CRITICAL";
        default:
            return "UNKNOWN";
    }
}

std::string CLoggerImpl::logFilePath() const {
    std::lock_guard<std::mutex> guard(m_core->lock);
    return m_core->path;
}

bool CLoggerImpl::isSyncWrite() const {
    return m_core->syncWrite.load();
}

void CLoggerImpl::_startAsyncWrite() {
    std::lock_guard<std::mutex> guard(logfile::classLock());
    CAsyncTaskManager* mgr = logfile::s_taskManager.load(std::memory_order_acquire);
    if (mgr == nullptr) {
        try {
            mgr = new CAsyncTaskManager();
        } catch (...) {
            // No thread, no manager: lines are then written in the caller's thread.
            return;
        }
        logfile::s_taskManager.store(mgr, std::memory_order_release);
    }
    if (m_flushTask == nullptr) {
        m_flushTask = new AsyncFlushLogTask(m_core);
        mgr->addTask(m_flushTask);
    }
}

void CLoggerImpl::_stopAsyncWrite() {
    std::lock_guard<std::mutex> guard(logfile::classLock());
    CAsyncTaskManager* mgr = logfile::s_taskManager.load(std::memory_order_acquire);
    if (m_flushTask != nullptr && mgr != nullptr) {
        mgr->removeTask(m_flushTask);
        m_flushTask = nullptr;
    }
}

ErrorCode CLoggerImpl::open(const char* module, bool processLog) {
    if (module == nullptr || module[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        _readSettings();
        std::string root = _getLoggerRootDir(processLog);
        {
            std::lock_guard<std::mutex> guard(m_stateLock);
            m_module = module;
        }
        if (root.empty()) {
            return ERR_GENERAL;
        }
        std::string dir = root;
        if (dir.back() != '/') {
            dir += '/';
        }
        dir += module;

        // Checked at every open and there but the first time: no path object is built for it.
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0) {
            _internalClearLogFile(dir);
        } else {
            std::error_code ec;
            fs::create_directories(dir, ec);
        }

        std::string path = _getLogFilename(dir, processLog);
        {
            std::lock_guard<std::mutex> guard(m_core->lock);
            m_core->closeFileLocked();
            m_core->path = path;
            m_core->openFileLocked(false);
            // The time rule counts from the open: the first lines are not flushed at once
            // merely because no flush has happened yet.
            m_core->lastFlush.store(logfile::nowSeconds(), std::memory_order_relaxed);
        }
        {
            std::lock_guard<std::mutex> guard(m_stateLock);
            m_logDir = dir;
            m_opened.store(true, std::memory_order_release);
        }
        if (!m_core->syncWrite.load()) {
            _startAsyncWrite();
        }
        return ALDRIX_OK;
    });
}

ErrorCode CLoggerImpl::setLevel(LOG_LEVEL level) {
    m_level.store(level, std::memory_order_relaxed);
    return ALDRIX_OK;
}

ErrorCode CLoggerImpl::getLevel(LOG_LEVEL& level) {
    level = static_cast<LOG_LEVEL>(m_level.load(std::memory_order_relaxed));
    return ALDRIX_OK;
}

ErrorCode CLoggerImpl::setParam(const char* key, unsigned value) {
    if (key == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (std::strcmp(key, "is_sync_write") == 0) {
            bool sync = value != 0;
            m_core->syncWrite.store(sync);
            if (sync) {
                _stopAsyncWrite();
            } else {
                _startAsyncWrite();
            }
        } else if (std::strcmp(key, "log_level") == 0) {
            m_level.store(static_cast<int32_t>(value), std::memory_order_relaxed);
        } else if (std::strcmp(key, "max_log_file_size") == 0) {
            m_core->maxFileSize.store(static_cast<uint64_t>(value != 0 ? value : 5) *
                                      logfile::kMiB);
        } else if (std::strcmp(key, "max_log_file_count") == 0) {
            m_maxLogFileCount.store(value != 0 ? value : 20);
        } else if (std::strcmp(key, "log_to_debugview") == 0) {
            m_logToDebugView.store(value != 0);
        } else if (std::strcmp(key, "log_to_console_window") == 0) {
            m_logToConsole.store(value != 0);
        } else if (std::strcmp(key, "max_logcount_to_flush") == 0) {
            m_core->maxLogCountToFlush.store(value);
        } else if (std::strcmp(key, "max_time_to_flush") == 0) {
            m_core->maxTimeToFlush.store(value);
        } else if (std::strcmp(key, "open_module_prefix") == 0) {
            m_openModulePrefix.store(value != 0);
        } else {
            return ERR_NOT_IMPL;
        }
        return ALDRIX_OK;
    });
}

ErrorCode CLoggerImpl::write(const char* text, LOG_LEVEL level) {
    if (text == nullptr || text[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (!m_opened.load(std::memory_order_acquire)) {
        return ERR_LOGGER_NOT_OPEN;
    }
    if (m_level.load(std::memory_order_relaxed) > static_cast<int32_t>(level)) {
        return ALDRIX_OK;
    }
    if (m_logToConsole.load(std::memory_order_relaxed)) {
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return guarded([&]() -> ErrorCode {
        const size_t textLength = std::strlen(text);
        const bool prefixed = m_openModulePrefix.load(std::memory_order_relaxed);
        std::string module;
        if (prefixed) {
            std::lock_guard<std::mutex> guard(m_stateLock);
            module = m_module;
        }
        // A buffer of the call's own, not one kept per thread: lines are also written from
        // exit handlers and destructors that run after the thread's own objects are gone.
        // Ordinary lines fit on the stack, so a line costs no allocation.
        const size_t room = logfile::kLineHeaderRoom + module.size() + 2 + textLength + 1;
        char local[kLocalLineBytes];
        std::unique_ptr<char[]> heap;
        char* line = local;
        if (room > sizeof(local)) {
            heap.reset(new char[room]);
            line = heap.get();
        }
        size_t n = logfile::putLineHeader(line, level);
        if (prefixed) {
            line[n++] = '[';
            std::memcpy(line + n, module.data(), module.size());
            n += module.size();
            line[n++] = ']';
        }
        std::memcpy(line + n, text, textLength);
        n += textLength;
        line[n++] = '\n';
        CAsyncTaskManager* mgr = logfile::s_taskManager.load(std::memory_order_acquire);
        if (m_core->syncWrite.load(std::memory_order_relaxed) || mgr == nullptr) {
            return m_core->writeLines(line, n);
        }
        logfile::queueLine(mgr, m_core, line, n);
        return ALDRIX_OK;
    });
}

ErrorCode CLoggerImpl::flush() {
    // Everything written so far, queued lines included, reaches the file.
    logfile::drainQueue();
    return m_core->flush();
}

ErrorCode CLoggerImpl::close() {
    // Lines written before the close belong in the file it closes.
    logfile::drainQueue();
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_opened.store(false, std::memory_order_release);
        m_module.clear();
        m_logDir.clear();
    }
    std::lock_guard<std::mutex> guard(m_core->lock);
    m_core->closeFileLocked();
    return ALDRIX_OK;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_LOG, "ILogger", 1, CLoggerImpl);

}  // namespace log
}  // namespace Aldrix
