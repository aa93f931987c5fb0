// The file side of the logger, internal to the log package: the core a logger shares with
// its queued lines (one open file, its buffer and its flush rules), the queue of asynchronous
// lines with its writer, and the fork and exit hooks that keep both consistent.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "packages/log/CAsyncTaskManager.h"
#include "packages/log/CLoggerImpl.h"

namespace Aldrix {
namespace log {
namespace logfile {

inline constexpr uint64_t kMiB = 1048576;
// Bytes kept in memory between flushes before they go to the file anyway.
inline constexpr size_t kPendingLimit = 64 * 1024;
inline constexpr uint32_t kDefaultLogCountToFlush = 10;

inline int64_t nowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Bytes putLineHeader writes at most.
inline constexpr size_t kLineHeaderRoom = 128;

// Time, process, thread and level of a line, up to the text, written to `out` (room for
// kLineHeaderRoom bytes); answers the length.
size_t putLineHeader(char* out, int32_t level);

// The lock of starting and stopping asynchronous writing, and the manager whose thread
// writes the queued lines (null until a logger first writes asynchronously). Never
// destroyed: the task thread may still use them while the process exits.
std::mutex& classLock();
inline std::atomic<CAsyncTaskManager*> s_taskManager{nullptr};

// Queues one line (with its newline) of `core` for the manager's thread, handing it a drain
// task when the queue turns non-empty. A caller that finds the queue full writes it first;
// after the exit drain the line goes straight to its file. No line is dropped.
void queueLine(CAsyncTaskManager* mgr, const std::shared_ptr<CLoggerImpl::Core>& core,
               const char* line, size_t length);

// Writes every queued line of every logger now, in the caller's thread.
void drainQueue();

// Bytes of queued lines (all loggers) before callers write the queue themselves; 0: the
// default.
void setQueueCapacity(size_t bytes);

}  // namespace logfile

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
    std::atomic<uint64_t> maxFileSize{5 * logfile::kMiB};
    std::atomic<bool> syncWrite{true};
    std::atomic<uint32_t> maxLogCountToFlush{logfile::kDefaultLogCountToFlush};
    std::atomic<uint32_t> maxTimeToFlush{60};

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
        writeOutLocked(pending.data(), total, nullptr, 0);
        if (total == pending.size()) {
            pending.clear();
        } else {
            pending.erase(0, total);
        }
        recheckSizeLocked();
    }

    // Writes `a` and then `b` to the file in one call where the system takes them whole.
    void writeOutLocked(const char* a, size_t aLength, const char* b, size_t bLength) {
        iovec iov[2] = {{const_cast<char*>(a), aLength}, {const_cast<char*>(b), bLength}};
        int first = aLength > 0 ? 0 : 1;
        const int count = bLength > 0 ? 2 : 1;
        size_t left = aLength + bLength;
        while (left > 0) {
            ssize_t n = ::writev(fd, iov + first, count - first);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;  // what cannot be written is dropped, as a failed stream would
            }
            left -= static_cast<size_t>(n);
            for (size_t done = static_cast<size_t>(n); done > 0 && first < count;) {
                const size_t step = std::min(done, iov[first].iov_len);
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
                iov[first].iov_len -= step;
                done -= step;
                if (iov[first].iov_len == 0) {
                    ++first;
                }
            }
        }
        fileSize -= left;  // dropped bytes never reached the file
    }

    // After a write, once `pending` holds what stays buffered: now and then the size is
    // read back from the file. With appending writes the position is its end, so lines of
    // other writers (a forked child) count too.
    void recheckSizeLocked() {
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
        lastFlush.store(logfile::nowSeconds(), std::memory_order_relaxed);
    }

    ErrorCode flush() {
        std::lock_guard<std::mutex> guard(lock);
        flushLocked();
        return ALDRIX_OK;
    }

    bool flushDue() const {
        return logfile::nowSeconds() - lastFlush.load(std::memory_order_relaxed) >=
               static_cast<int64_t>(maxTimeToFlush.load(std::memory_order_relaxed));
    }

    // Writes whole lines, each with its newline: one line in synchronous mode, or the run
    // of queued lines of this logger in asynchronous mode. Each line passes the size check
    // and counts towards the flush rule as if written alone; `flushAll` flushes them all.
    ErrorCode writeLines(const char* data, size_t length, bool flushAll = false) {
        std::lock_guard<std::mutex> guard(lock);
        if (fd < 0) {
            return ERR_GENERAL;
        }
        const bool sync = syncWrite.load(std::memory_order_relaxed);
        uint32_t every = maxLogCountToFlush.load(std::memory_order_relaxed);
        // A count of 0 (a "logger.dat" value without digits) means the default.
        if (every == 0) {
            every = logfile::kDefaultLogCountToFlush;
        }
        const uint64_t cap = maxFileSize.load(std::memory_order_relaxed);
        if (fileSize + length > cap) {
            return writeLinesNearCapLocked(data, length, sync || flushAll, every, cap);
        }
        // No line of the run reaches the cap: what the flush rule hands to the file goes
        // there straight from the caller's run, after what was buffered; the rest is kept.
        size_t flushUpTo = 0;
        const char* p = data;
        const char* end = data + length;
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
            p = nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
            if (++lineCount % every == 0) {
                flushUpTo = static_cast<size_t>(p - data);
            }
        }
        fileSize += length;
        if (sync || flushAll || flushDue()) {
            flushUpTo = length;
        }
        if (flushUpTo > 0) {
            writeOutLocked(pending.data(), pending.size(), data, flushUpTo);
            pending.clear();
            lastFlush.store(logfile::nowSeconds(), std::memory_order_relaxed);
        }
        pending.append(data + flushUpTo, length - flushUpTo);
        if (flushUpTo > 0) {
            recheckSizeLocked();
        }
        if (pending.size() >= logfile::kPendingLimit) {
            drainLocked();
        }
        return ALDRIX_OK;
    }

private:
    // writeLines for a run in which a line may find the file past its cap: line by line.
    ErrorCode writeLinesNearCapLocked(const char* data, size_t length, bool flushEach,
                                      uint32_t every, uint64_t cap) {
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
            if (flushEach || lineCount % every == 0) {
                flushUpTo = pending.size();
            }
            p += n;
        }
        if (flushDue()) {
            flushUpTo = pending.size();
        }
        if (flushUpTo > 0) {
            drainLocked(flushUpTo);
            lastFlush.store(logfile::nowSeconds(), std::memory_order_relaxed);
        }
        if (pending.size() >= logfile::kPendingLimit) {
            drainLocked();
        }
        return ALDRIX_OK;
    }
};

}  // namespace log
}  // namespace Aldrix
