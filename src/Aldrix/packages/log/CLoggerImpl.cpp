#include "CLoggerImpl.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <queue>
#include <set>
#include <vector>

#include "../../AldrixPackageImpl.h"
#include "../../system/procutil.h"
#include "../../system/timeutil.h"
#include "../aldrix/CAldrix.h"
#include "../os/COSImpl.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace log {

namespace {

constexpr uint64_t kMiB = 1048576;
// Bytes kept in memory between flushes before they go to the file anyway.
constexpr size_t kPendingLimit = 64 * 1024;
constexpr uint32_t kDefaultLogCountToFlush = 10;
// Bytes of queued lines (all loggers together) waiting for the writer. A writer that
// outpaces the disk waits up to kRoomWait for room; then its lines are dropped and counted.
constexpr size_t kQueueCapacity = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kRoomWait{50};
std::atomic<size_t> s_queueCapacity{kQueueCapacity};

// Process-wide objects are never destroyed: the task thread may still use them while the
// process exits.
std::mutex& classLock() {
    static auto* s = new std::mutex;
    return *s;
}
std::atomic<CAsyncTaskManager*> s_taskManager{nullptr};

std::mutex& settingsDirLock() {
    static auto* s = new std::mutex;
    return *s;
}
std::string& settingsDirOverride() {
    static auto* s = new std::string;
    return *s;
}

int64_t nowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

std::string localTimeFormatted(const char* format) {
    time_t now = std::time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char buf[64] = {0};
    std::strftime(buf, sizeof(buf), format, &t);
    return buf;
}

void appendDecimal(std::string& out, int64_t v) {
    char buf[24];
    char* end = buf + sizeof(buf);
    char* p = end;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) {
        *--p = '-';
    }
    out.append(p, static_cast<size_t>(end - p));
}

// Ids for the line header, asked of the system once per process and thread; the fork
// handlers below forget them in the child, which has ids of its own.
std::atomic<int64_t> s_cachedPid{0};
thread_local int64_t t_cachedTid = 0;

int64_t headerPid() {
    int64_t pid = s_cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = sys::getCurrentPid();
        s_cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

int64_t headerTid() {
    if (t_cachedTid == 0) {
        t_cachedTid = sys::getCurrentTid();
    }
    return t_cachedTid;
}

// Time, process, thread and level of a line, up to the text.
void appendLineHeader(std::string& line, int32_t level) {
    sys::time::appendFmtLocTimeStr(line);
    line.append(" [");
    appendDecimal(line, headerPid());
    line.append("]-[");
    appendDecimal(line, headerTid());
    line.append("] [");
    line.append(CLoggerImpl::levelName(level));
    line.append("] ");
}

void appendDroppedNotice(std::string& out, uint64_t dropped) {
    appendLineHeader(out, LOG_LEVEL_WARNING);
    out.append("dropped ");
    appendDecimal(out, static_cast<int64_t>(dropped));
    out.append(" lines\n");
}

// Whether a log file of the module directory belongs to a logger that is still alive: its
// name ends in the pid of another live process, or some logger holds its lock.
bool heldByLiveLogger(const fs::path& path) {
    const std::string stem = path.stem().string();
    const size_t sep = stem.rfind('_');
    if (sep != std::string::npos && sep + 1 < stem.size() && sep + 11 > stem.size()) {
        const std::string digits = stem.substr(sep + 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            const long pid = std::strtol(digits.c_str(), nullptr, 10);
            if (pid > 0 && pid != static_cast<long>(::getpid()) &&
                (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
                return true;
            }
        }
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

struct CLoggerImpl::Core {
    Core();
    ~Core();

    // Everything that touches the file runs under this lock.
    std::mutex lock;
    int fd = -1;
    std::string path;
    std::string pending;
    uint64_t fileSize = 0;  // the file's size as last known plus what is buffered
    uint32_t lineCount = 0;
    uint32_t drainsSinceSizeCheck = 0;
    static constexpr uint32_t kDrainsPerSizeCheck = 64;

    std::atomic<int64_t> lastFlush{0};
    std::atomic<uint64_t> maxFileSize{5 * kMiB};
    std::atomic<bool> syncWrite{true};
    std::atomic<uint32_t> maxLogCountToFlush{kDefaultLogCountToFlush};
    std::atomic<uint32_t> maxTimeToFlush{60};
    // Lines dropped because the queue stayed full; reported in one line with the next one.
    std::atomic<uint64_t> dropped{0};

    void openFileLocked(bool truncate) {
        // Close-on-exec: processes that fork and exec workers must not hand them our logs.
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        int f = -1;
        do {
            f = ::open(path.c_str(), flags, 0600);
        } while (f < 0 && errno == EINTR);
        fd = f;
        fileSize = 0;
        if (fd >= 0) {
            // A shared lock marks the file as in use: the clean-up of another logger of the
            // module, in this process or another, leaves a locked file alone.
            (void)::flock(fd, LOCK_SH | LOCK_NB);
            off_t end = ::lseek(fd, 0, SEEK_END);
            fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    }

    void closeFileLocked() {
        if (fd >= 0) {
            drainLocked();
            ::close(fd);
            fd = -1;
        }
        pending.clear();
    }

    // Hands the first `upTo` buffered bytes (all of them by default) to the file.
    void drainLocked(size_t upTo = std::string::npos) {
        if (fd < 0 || pending.empty()) {
            return;
        }
        const size_t total = std::min(upTo, pending.size());
        const char* p = pending.data();
        size_t left = total;
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;  // what cannot be written is dropped, as a failed stream would
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        fileSize -= left;  // dropped bytes never reached the file
        if (total == pending.size()) {
            pending.clear();
        } else {
            pending.erase(0, total);
        }
        // Now and then the size is read back from the file: with appending writes the
        // position is its end, so lines of other writers (a forked child) count too.
        if (++drainsSinceSizeCheck >= kDrainsPerSizeCheck) {
            drainsSinceSizeCheck = 0;
            off_t pos = ::lseek(fd, 0, SEEK_CUR);
            if (pos >= 0) {
                fileSize = static_cast<uint64_t>(pos) + pending.size();
            }
        }
    }

    void flushLocked() {
        drainLocked();
        lastFlush.store(nowSeconds(), std::memory_order_relaxed);
    }

    ErrorCode flush() {
        std::lock_guard<std::mutex> guard(lock);
        flushLocked();
        return ALDRIX_OK;
    }

    bool flushDue() const {
        return nowSeconds() - lastFlush.load(std::memory_order_relaxed) >=
               static_cast<int64_t>(maxTimeToFlush.load(std::memory_order_relaxed));
    }

    // Writes whole lines, each with its newline: one line in synchronous mode, or the run
    // of queued lines of this logger in asynchronous mode. Each line passes the size check
    // and counts towards the flush rule as if written alone.
    ErrorCode writeLines(const char* data, size_t length) {
        std::lock_guard<std::mutex> guard(lock);
        if (fd < 0) {
            return ERR_GENERAL;
        }
        const bool sync = syncWrite.load(std::memory_order_relaxed);
        uint32_t every = maxLogCountToFlush.load(std::memory_order_relaxed);
        // A count of 0 (a "logger.dat" value without digits) means the default.
        if (every == 0) {
            every = kDefaultLogCountToFlush;
        }
        const uint64_t cap = maxFileSize.load(std::memory_order_relaxed);
        size_t flushUpTo = 0;
        const char* p = data;
        const char* end = data + length;
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
            const size_t n = nl != nullptr
                                 ? static_cast<size_t>(static_cast<const char*>(nl) - p) + 1
                                 : static_cast<size_t>(end - p);
            if (fileSize > cap) {
                // Past the cap the file starts again empty under the same name.
                pending.clear();
                flushUpTo = 0;
                ::close(fd);
                fd = -1;
                openFileLocked(true);
                if (fd < 0) {
                    return ERR_GENERAL;
                }
            }
            pending.append(p, n);
            fileSize += n;
            ++lineCount;
            if (sync || lineCount % every == 0) {
                flushUpTo = pending.size();
            }
            p += n;
        }
        if (!sync && flushDue()) {
            flushUpTo = pending.size();
        }
        if (flushUpTo > 0) {
            drainLocked(flushUpTo);
            lastFlush.store(nowSeconds(), std::memory_order_relaxed);
        }
        if (pending.size() >= kPendingLimit) {
            drainLocked();
        }
        return ALDRIX_OK;
    }
};

namespace {

// Live cores, so that fork can take their locks and empty their buffers first: the child
// then neither inherits a held lock nor writes the parent's buffered lines a second time.
std::mutex& coreRegistryLock() {
    static auto* s = new std::mutex;
    return *s;
}
std::set<CLoggerImpl::Core*>& coreRegistry() {
    static auto* s = new std::set<CLoggerImpl::Core*>;
    return *s;
}

// Lines of one logger queued one after another, each with its newline.
struct QueuedLines {
    std::shared_ptr<CLoggerImpl::Core> core;
    std::string text;
};

// The lines of every asynchronous logger of the process, in the order of their write calls,
// waiting for the task manager's thread. Each time that thread wakes it takes all of them
// at once; a writer that finds the queue full waits briefly and then drops its line.
struct LineQueue {
    std::mutex lock;
    std::condition_variable room;
    std::vector<QueuedLines> items;
    size_t bytes = 0;
    // A drain task is queued (or about to be) for what is in `items`.
    bool drainQueued = false;
    // Drains so far, and the drain count at which a writer last waited in vain: until the
    // next drain, further writers drop at once instead of each waiting again.
    uint64_t drains = 0;
    uint64_t stalledAt = UINT64_MAX;
    // Held while taken lines are being written, so batches reach the files in order.
    std::timed_mutex writerLock;

    static LineQueue& instance() {
        static auto* s = new LineQueue;
        return *s;
    }

    // Queues one line (with its newline). True when the caller must hand a drain task to
    // the manager; a dropped line is counted on its logger.
    bool push(const std::shared_ptr<CLoggerImpl::Core>& core, const std::string& line) {
        std::unique_lock<std::mutex> guard(lock);
        const size_t capacity = s_queueCapacity.load(std::memory_order_relaxed);
        auto full = [&] { return bytes > 0 && bytes + line.size() > capacity; };
        if (full()) {
            if (stalledAt != drains) {
                const uint64_t seen = drains;
                room.wait_for(guard, kRoomWait, [&] { return !full(); });
                if (full() && drains == seen) {
                    stalledAt = drains;
                }
            }
            if (full()) {
                core->dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
        }
        if (items.empty() || items.back().core != core) {
            items.push_back(QueuedLines{core, std::string()});
        }
        std::string& text = items.back().text;
        const size_t before = text.size();
        if (uint64_t dropped = core->dropped.exchange(0, std::memory_order_relaxed)) {
            appendDroppedNotice(text, dropped);
        }
        text.append(line);
        bytes += text.size() - before;
        const bool schedule = !drainQueued;
        drainQueued = true;
        return schedule;
    }

    // Takes everything queued so far and writes it, in order.
    void drainLocked() {
        std::vector<QueuedLines> batch;
        {
            std::lock_guard<std::mutex> guard(lock);
            batch.swap(items);
            bytes = 0;
            drainQueued = false;
            ++drains;
        }
        room.notify_all();
        for (QueuedLines& q : batch) {
            q.core->writeLines(q.text.data(), q.text.size());
        }
    }

    void drain() {
        std::lock_guard<std::timed_mutex> writer(writerLock);
        drainLocked();
    }
};

// Writes what the line queue holds when it runs; one is queued whenever the queue turns
// non-empty.
class DrainLinesTask : public CAsyncTaskManager::IAsyncTask {
public:
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
        LineQueue::instance().drain();
        return ALDRIX_OK;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return false; }
};

void forkPrepare() {
    LineQueue::instance().writerLock.lock();
    classLock().lock();
    coreRegistryLock().lock();
    for (CLoggerImpl::Core* c : coreRegistry()) {
        c->lock.lock();
        c->drainLocked();
    }
    LineQueue::instance().lock.lock();
}

void forkRelease() {
    LineQueue::instance().lock.unlock();
    for (CLoggerImpl::Core* c : coreRegistry()) {
        c->lock.unlock();
    }
    coreRegistryLock().unlock();
    classLock().unlock();
    LineQueue::instance().writerLock.unlock();
}

void forkChild() {
    s_cachedPid.store(0, std::memory_order_relaxed);
    t_cachedTid = 0;
    // The queued lines are the parent's to write; the child's manager forgot their task.
    LineQueue& q = LineQueue::instance();
    std::vector<QueuedLines> parents;
    parents.swap(q.items);
    q.bytes = 0;
    q.drainQueued = false;
    q.stalledAt = UINT64_MAX;
    forkRelease();
    // Released only now: the last reference to a core takes the registry lock.
    parents.clear();
}

// Loggers of the framework live until the process ends; what is still queued or held in
// memory at a normal exit goes to their files. A batch the task thread is writing right now
// is waited for (briefly), so the lines keep their order.
void drainAtExit() {
    LineQueue& q = LineQueue::instance();
    if (q.writerLock.try_lock_for(std::chrono::seconds(2))) {
        q.drainLocked();
        q.writerLock.unlock();
    }
    std::lock_guard<std::mutex> registry(coreRegistryLock());
    for (CLoggerImpl::Core* c : coreRegistry()) {
        std::lock_guard<std::mutex> guard(c->lock);
        if (uint64_t dropped = c->dropped.exchange(0, std::memory_order_relaxed)) {
            std::string notice;
            appendDroppedNotice(notice, dropped);
            c->pending.append(notice);
        }
        c->drainLocked();
    }
}

void installProcessHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered after the manager's handlers, so ours prepare first: our locks are
        // taken before the manager's list lock everywhere else too.
        CAsyncTaskManager::installForkHandlers();
        pthread_atfork(&forkPrepare, &forkRelease, &forkChild);
        std::atexit(&drainAtExit);
    });
}

}  // namespace

CLoggerImpl::Core::Core() {
    installProcessHooks();
    std::lock_guard<std::mutex> guard(coreRegistryLock());
    coreRegistry().insert(this);
}

CLoggerImpl::Core::~Core() {
    {
        std::lock_guard<std::mutex> guard(coreRegistryLock());
        coreRegistry().erase(this);
    }
    closeFileLocked();
}

// Flushes its logger's file once max_time_to_flush seconds have passed since the last flush.
class CLoggerImpl::AsyncFlushLogTask : public CAsyncTaskManager::IAsyncTask {
public:
    explicit AsyncFlushLogTask(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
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
    return s_taskManager.load(std::memory_order_acquire);
}

void CLoggerImpl::overrideQueueCapacity(size_t bytes) {
    s_queueCapacity.store(bytes != 0 ? bytes : kQueueCapacity, std::memory_order_relaxed);
}

void CLoggerImpl::overrideSettingsDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> guard(settingsDirLock());
    settingsDirOverride() = dir;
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

void CLoggerImpl::_readSettings() {
    std::string dir;
    {
        std::lock_guard<std::mutex> guard(settingsDirLock());
        dir = settingsDirOverride();
    }
    if (dir.empty()) {
        char buf[1024] = {0};
        size_t len = sizeof(buf);
        os::COSImpl* osImpl = os::COSImpl::instance();
        if (osImpl == nullptr || osImpl->getCurProcessDirectoryA(buf, &len) != ALDRIX_OK) {
            return;
        }
        dir = buf;
    }
    if (dir.empty()) {
        return;
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    dir += "logger.dat";

    int fd = -1;
    do {
        fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return;
    }
    // The file is a handful of short lines; more than this is never looked at.
    constexpr size_t kReadCap = 1 << 20;
    std::string content;
    char chunk[4096];
    while (content.size() < kReadCap) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);

    struct Setting {
        const char* key;
        unsigned value;
        bool prefixed;
    };
    Setting settings[] = {
        {"log_level", 10, false},
        {"max_log_file_size", 5, false},
        {"max_log_file_count", 20, false},
        {"is_sync_write", 0, false},
        {"log_to_debugview", 0, false},
        {"open_module_prefix", 0, false},
        {"log_to_console_window", 0, false},
        {"max_time_to_flush", 60, false},
        {"max_logcount_to_flush", 10, false},
    };
    static const std::string kPrefix = "Aldrix_";

    // Lines are read as a 255-byte buffer would take them: at most 254 characters; reading
    // stops at the end, at the first empty line and after a longer line.
    constexpr size_t kMaxLine = 254;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t start = pos;
        size_t len = 0;
        bool tooLong = false;
        while (pos < content.size()) {
            if (content[pos] == '\n') {
                ++pos;
                break;
            }
            if (len == kMaxLine) {
                tooLong = true;
                break;
            }
            ++pos;
            ++len;
        }
        std::string line = content.substr(start, len);
        line.resize(std::strlen(line.c_str()));
        if (line.empty()) {
            break;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            unsigned value = static_cast<unsigned>(
                static_cast<int>(std::strtol(line.c_str() + eq + 1, nullptr, 10)));
            bool prefixed = key.compare(0, kPrefix.size(), kPrefix) == 0;
            std::string name = prefixed ? key.substr(kPrefix.size()) : key;
            for (Setting& s : settings) {
                if (name != s.key) {
                    continue;
                }
                if (prefixed) {
                    s.value = value;
                    s.prefixed = true;
                } else if (!s.prefixed) {
                    s.value = value;
                }
            }
        }
        if (tooLong) {
            break;
        }
    }
    for (const Setting& s : settings) {
        setParam(s.key, s.value);
    }
}

std::string CLoggerImpl::_getLoggerRootDir(bool processLog) const {
    CAldrix* root = CAldrix::instance();
    if (root == nullptr) {
        return std::string();
    }
    std::string dir = root->getOriginalLoggerDir(processLog);
    // An unconfigured directory stays empty: a product name alone must not turn it into a
    // path relative to the working directory (or "/" without one).
    if (dir.empty() || processLog) {
        return dir;
    }
    std::string product = root->getProductName();
    if (!product.empty()) {
        if (dir.back() != '/') {
            dir += '/';
        }
        dir += product;
        dir += '/';
    }
    return dir;
}

std::string CLoggerImpl::_getLogFilename(const std::string& dir, bool processLog) const {
    std::string date = localTimeFormatted(processLog ? "%d%H%M" : "%Y-%m-%d");
    char name[1024] = {0};
    size_t len = sizeof(name);
    os::COSImpl* osImpl = os::COSImpl::instance();
    if (osImpl == nullptr || osImpl->getCurProcessNameA(name, &len) != ALDRIX_OK) {
        name[0] = '\0';
    }
    std::string module;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        module = m_module;
    }
    std::vector<char> path(4096, '\0');
    std::snprintf(path.data(), path.size(), "%s/%s_%s_%s_%d.log", dir.c_str(), name, module.c_str(),
                  date.c_str(), static_cast<int>(sys::getCurrentPid()));
    return path.data();
}

void CLoggerImpl::_internalClearLogFile(const std::string& dir) {
    struct Candidate {
        fs::path path;
        fs::file_time_type written;
    };
    // The top of the heap is the oldest file.
    auto newerFile = [](const Candidate& a, const Candidate& b) { return a.written > b.written; };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(newerFile)> candidates(
        newerFile);
    const size_t keepBelow = m_maxLogFileCount.load();

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path p = it->path();
        std::error_code sec;
        fs::file_status st = fs::status(p, sec);
        // A file that a live logger writes is neither deleted nor counted: deleting it would
        // send that logger's lines into a file no one can open any more.
        if (!sec && fs::is_regular_file(st) && p.extension() == ".log" && !heldByLiveLogger(p)) {
            std::error_code zec;
            uintmax_t size = fs::file_size(p, zec);
            bool gone = false;
            if (!zec && size == 0) {
                std::error_code rec;
                gone = fs::remove(p, rec) && !rec;
            }
            if (!gone) {
                std::error_code tec;
                fs::file_time_type written = fs::last_write_time(p, tec);
                if (tec) {
                    written = fs::file_time_type::min();
                }
                candidates.push(Candidate{p, written});
            }
        }
        if (!candidates.empty() && candidates.size() >= keepBelow) {
            std::error_code rec;
            fs::remove(candidates.top().path, rec);
            candidates.pop();
        }
    }
}

void CLoggerImpl::_addLogHeaders(std::string& line, const char* text, int32_t level) {
    appendLineHeader(line, level);
    if (m_openModulePrefix.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(m_stateLock);
        line.push_back('[');
        line.append(m_module);
        line.push_back(']');
    }
    line.append(text);
}

void CLoggerImpl::_startAsyncWrite() {
    std::lock_guard<std::mutex> guard(classLock());
    CAsyncTaskManager* mgr = s_taskManager.load(std::memory_order_acquire);
    if (mgr == nullptr) {
        try {
            mgr = new CAsyncTaskManager();
        } catch (...) {
            // No thread, no manager: lines are then written in the caller's thread.
            return;
        }
        s_taskManager.store(mgr, std::memory_order_release);
    }
    if (m_flushTask == nullptr) {
        m_flushTask = new AsyncFlushLogTask(m_core);
        mgr->addTask(m_flushTask);
    }
}

void CLoggerImpl::_stopAsyncWrite() {
    std::lock_guard<std::mutex> guard(classLock());
    CAsyncTaskManager* mgr = s_taskManager.load(std::memory_order_acquire);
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

        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir, ec))) {
            _internalClearLogFile(dir);
        } else {
            fs::create_directories(dir, ec);
        }

        std::string path = _getLogFilename(dir, processLog);
        {
            std::lock_guard<std::mutex> guard(m_core->lock);
            m_core->closeFileLocked();
            m_core->path = path;
            m_core->openFileLocked(false);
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
            m_core->maxFileSize.store(static_cast<uint64_t>(value != 0 ? value : 5) * kMiB);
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
        // Composed in a buffer of the calling thread, which keeps its capacity between lines.
        thread_local std::string t_line;
        std::string& line = t_line;
        line.clear();
        _addLogHeaders(line, text, level);
        line.push_back('\n');
        CAsyncTaskManager* mgr = s_taskManager.load(std::memory_order_acquire);
        if (m_core->syncWrite.load(std::memory_order_relaxed) || mgr == nullptr) {
            return m_core->writeLines(line.data(), line.size());
        }
        if (LineQueue::instance().push(m_core, line)) {
            mgr->addTask(new DrainLinesTask);
            mgr->wake();
        }
        return ALDRIX_OK;
    });
}

ErrorCode CLoggerImpl::flush() {
    return m_core->flush();
}

ErrorCode CLoggerImpl::close() {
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
