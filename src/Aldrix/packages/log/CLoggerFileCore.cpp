#include "packages/log/CLoggerFileCore.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "system/procutil.h"
#include "system/timeutil.h"

namespace Aldrix {
namespace log {
namespace logfile {

namespace {

// Bytes of queued lines (all loggers together) waiting for the writer. A caller that finds
// them over the limit writes the queue itself: a logger that outpaces the disk slows its
// callers down instead of losing lines or growing without bound.
constexpr size_t kQueueCapacity = 8 * 1024 * 1024;
// Queued bytes at which the task thread is woken before its next pacing step. Fewer lines
// wait for that step: waking it for each of them would cost a system call per line or two
// while they come faster than it writes them.
constexpr size_t kWakeBytes = 256 * 1024;
// Queued lines are kept in blocks of this size (a longer line gets a block of its own):
// the queue grows without copying what it holds. Up to kKeptBlocks written blocks are kept
// for reuse, so a steady stream of lines does not fault in fresh pages for every batch.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kKeptBlocks = 16;
// How long the exit drain, and a line written after it, wait for a batch being written.
constexpr std::chrono::seconds kExitWait{2};

// Takes `m` unless it stays held for `wait`. Polled rather than a timed lock: it only runs while
// the process ends, and a timed lock's clock-based wait is invisible to the thread checker,
// which then reports every unlock of it as an unlock of a free mutex.
std::unique_lock<std::mutex> lockWithin(std::mutex& m, std::chrono::steady_clock::duration wait) {
    std::unique_lock<std::mutex> held(m, std::try_to_lock);
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!held.owns_lock() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.try_lock();
    }
    return held;
}
std::atomic<size_t> s_queueCapacity{kQueueCapacity};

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

}  // namespace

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
    std::unique_ptr<char[]> data;
    size_t size = 0;
    size_t capacity = 0;
};

// The lines of every asynchronous logger of the process, in the order of their write calls,
// waiting for the task manager's thread. Each time that thread wakes it takes all of them
// at once. No line is ever dropped: a caller that finds the queue full writes it itself, and
// once the exit drain has run, callers write their lines themselves.
struct LineQueue {
    enum class Pushed {
        Queued,    // behind a drain that is already on its way
        Schedule,  // the first line since the last drain: the caller hands over a drain task
        Wake,      // enough is queued to write it now: the caller wakes the task thread
        Direct,    // the process is exiting: the caller writes the line itself (writeDirect)
    };

    std::mutex lock;
    std::vector<QueuedLines> items;
    size_t bytes = 0;
    // A drain task is queued (or about to be) for what is in `items`, and the task thread
    // was woken for it.
    bool drainQueued = false;
    bool woken = false;
    // Set by the exit drain: nothing queued after it would be written.
    bool exiting = false;
    // Held while taken lines are being written, so batches reach the files in order.
    std::mutex writerLock;
    // Blocks of kBlockBytes whose lines have been written.
    std::vector<std::unique_ptr<char[]>> freeBlocks;

    static LineQueue& instance() {
        static auto* s = new LineQueue;
        return *s;
    }

    Pushed push(const std::shared_ptr<CLoggerImpl::Core>& core, const std::string& line) {
        std::unique_lock<std::mutex> guard(lock);
        const size_t capacity = s_queueCapacity.load(std::memory_order_relaxed);
        while (!exiting && bytes > 0 && bytes + line.size() > capacity) {
            // The writer is behind (a slow disk, or a task thread that gets no processor):
            // help it. Taking the writer lock first keeps the batches in the order of calls.
            guard.unlock();
            drain();
            guard.lock();
        }
        if (exiting) {
            return Pushed::Direct;
        }
        if (items.empty() || items.back().core != core ||
            items.back().capacity - items.back().size < line.size()) {
            QueuedLines block{core, nullptr, 0, std::max(kBlockBytes, line.size())};
            if (block.capacity == kBlockBytes && !freeBlocks.empty()) {
                block.data = std::move(freeBlocks.back());
                freeBlocks.pop_back();
            } else {
                block.data.reset(new char[block.capacity]);
            }
            items.push_back(std::move(block));
        }
        QueuedLines& last = items.back();
        std::memcpy(last.data.get() + last.size, line.data(), line.size());
        last.size += line.size();
        bytes += line.size();
        if (!drainQueued) {
            drainQueued = true;
            return Pushed::Schedule;
        }
        if (!woken && bytes >= kWakeBytes) {
            woken = true;
            return Pushed::Wake;
        }
        return Pushed::Queued;
    }

    // Takes everything queued so far and writes it, in order; the caller holds writerLock.
    void drainLocked() {
        std::vector<QueuedLines> batch;
        bool flushAll = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            batch.swap(items);
            bytes = 0;
            drainQueued = false;
            woken = false;
            flushAll = exiting;
        }
        // After the exit drain nothing flushes on time any more: what is written goes to the
        // files at once.
        for (QueuedLines& q : batch) {
            q.core->writeLines(q.data.get(), q.size, flushAll);
        }
        std::lock_guard<std::mutex> guard(lock);
        for (QueuedLines& q : batch) {
            if (freeBlocks.size() >= kKeptBlocks) {
                break;
            }
            if (q.capacity == kBlockBytes) {
                freeBlocks.push_back(std::move(q.data));
            }
        }
    }

    void drain() {
        std::lock_guard<std::mutex> writer(writerLock);
        drainLocked();
    }

    // A line written once the exit drain has run: straight to its file, after the batch
    // being written (if that ends in time).
    void writeDirect(CLoggerImpl::Core& core, const std::string& line) {
        const std::unique_lock<std::mutex> writer = lockWithin(writerLock, kExitWait);
        core.writeLines(line.data(), line.size(), true);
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
    q.woken = false;
    forkRelease();
    // Released only now: the last reference to a core takes the registry lock.
    parents.clear();
}

// Loggers of the framework live until the process ends; what is still queued or held in
// memory at a normal exit goes to their files. A batch the task thread is writing right now
// is waited for (briefly), so the lines keep their order. Threads that go on logging while
// the process ends write their lines themselves from now on.
void drainAtExit() {
    LineQueue& q = LineQueue::instance();
    {
        const std::unique_lock<std::mutex> writer = lockWithin(q.writerLock, kExitWait);
        {
            std::lock_guard<std::mutex> guard(q.lock);
            q.exiting = true;
        }
        q.drainLocked();
    }
    std::lock_guard<std::mutex> registry(coreRegistryLock());
    for (CLoggerImpl::Core* c : coreRegistry()) {
        std::lock_guard<std::mutex> guard(c->lock);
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

std::mutex& classLock() {
    static auto* s = new std::mutex;
    return *s;
}

void queueLine(CAsyncTaskManager* mgr, const std::shared_ptr<CLoggerImpl::Core>& core,
               const std::string& line) {
    LineQueue& q = LineQueue::instance();
    switch (q.push(core, line)) {
        case LineQueue::Pushed::Queued:
            break;
        case LineQueue::Pushed::Schedule:
            // Written at the task thread's next step, or sooner when more follows quickly.
            mgr->addTask(new DrainLinesTask);
            break;
        case LineQueue::Pushed::Wake:
            mgr->wake();
            break;
        case LineQueue::Pushed::Direct:
            q.writeDirect(*core, line);
            break;
    }
}

void drainQueue() {
    LineQueue::instance().drain();
}

void setQueueCapacity(size_t bytes) {
    s_queueCapacity.store(bytes != 0 ? bytes : kQueueCapacity, std::memory_order_relaxed);
}

}  // namespace logfile

CLoggerImpl::Core::Core() {
    logfile::installProcessHooks();
    std::lock_guard<std::mutex> guard(logfile::coreRegistryLock());
    logfile::coreRegistry().insert(this);
}

CLoggerImpl::Core::~Core() {
    {
        std::lock_guard<std::mutex> guard(logfile::coreRegistryLock());
        logfile::coreRegistry().erase(this);
    }
    closeFileLocked();
}

}  // namespace log
}  // namespace Aldrix
