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
// callers down instead of losing lines or growing without bound. A deeper queue does not
// write faster: it only touches more memory.
constexpr size_t kQueueCapacity = 1024 * 1024;
// Queued bytes at which the task thread is woken before its next pacing step. Fewer lines
// wait for that step: waking it for each of them would cost a system call per line or two
// while they come faster than it writes them.
constexpr size_t kWakeBytes = 256 * 1024;
// Queued lines are kept in blocks of this size (a longer line gets a block of its own):
// the queue grows without copying what it holds. While lines keep coming, written blocks are
// kept for reuse, up to what a full queue and a batch being written hold, so a stream of lines
// does not fault in fresh pages for every batch; a drain that finds nothing queued (the flush
// task's at the next pacing step) gives back all but kMinKeptBlocks.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kMaxKeptBlocks = 2 * (kQueueCapacity / kBlockBytes + 1);
constexpr size_t kMinKeptBlocks = 2;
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

// Writes `v` in decimal at `out`; answers its length (at most 20).
size_t putDecimal(char* out, int64_t v) {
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
    const size_t n = static_cast<size_t>(end - p);
    std::memcpy(out, p, n);
    return n;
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

// " [pid]-[tid] [" of the calling thread, composed again only when an id changed (in a
// forked child).
struct IdsText {
    int64_t pid = 0;
    int64_t tid = 0;
    size_t size = 0;
    char text[2 + 20 + 3 + 20 + 3] = {0};
};
thread_local IdsText t_idsText;

const IdsText& idsText() {
    const int64_t pid = headerPid();
    const int64_t tid = headerTid();
    IdsText& ids = t_idsText;
    if (ids.size == 0 || ids.pid != pid || ids.tid != tid) {
        char* p = ids.text;
        std::memcpy(p, " [", 2);
        p += 2;
        p += putDecimal(p, pid);
        std::memcpy(p, "]-[", 3);
        p += 3;
        p += putDecimal(p, tid);
        std::memcpy(p, "] [", 3);
        p += 3;
        ids.size = static_cast<size_t>(p - ids.text);
        ids.pid = pid;
        ids.tid = tid;
    }
    return ids;
}

}  // namespace

size_t putLineHeader(char* out, int32_t level) {
    static_assert(sys::time::kFmtLocTimeStrRoom + sizeof(IdsText::text) + 8 + 2 <= kLineHeaderRoom,
                  "a header fits its room");
    size_t n = sys::time::putFmtLocTimeStr(out);
    const IdsText& ids = idsText();
    std::memcpy(out + n, ids.text, ids.size);
    n += ids.size;
    const char* name = CLoggerImpl::levelName(level);
    const size_t nameLength = std::strlen(name);
    std::memcpy(out + n, name, nameLength);
    n += nameLength;
    out[n++] = ']';
    out[n++] = ' ';
    return n;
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
    // Set in a forked child: what `items` holds is the parent's.
    bool parentLinesInherited = false;

    // In a forked child, at its first use of the queue: hands the parent's lines to `out`,
    // which the caller destroys after releasing `lock` (the last reference to a core takes
    // the registry lock). Called with `lock` held.
    void dropParentLinesLocked(std::vector<QueuedLines>& out) {
        if (!parentLinesInherited) {
            return;
        }
        parentLinesInherited = false;
        out.swap(items);
        bytes = 0;
        drainQueued = false;
        woken = false;
    }

    static LineQueue& instance() {
        static auto* s = new LineQueue;
        return *s;
    }

    Pushed push(const std::shared_ptr<CLoggerImpl::Core>& core, const char* line, size_t length) {
        std::vector<QueuedLines> parents;  // destroyed after the lock is released
        std::unique_lock<std::mutex> guard(lock);
        dropParentLinesLocked(parents);
        const size_t capacity = s_queueCapacity.load(std::memory_order_relaxed);
        while (!exiting && bytes > 0 && bytes + length > capacity) {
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
            items.back().capacity - items.back().size < length) {
            QueuedLines block{core, nullptr, 0, std::max(kBlockBytes, length)};
            if (block.capacity == kBlockBytes && !freeBlocks.empty()) {
                block.data = std::move(freeBlocks.back());
                freeBlocks.pop_back();
            } else {
                block.data.reset(new char[block.capacity]);
            }
            items.push_back(std::move(block));
        }
        QueuedLines& last = items.back();
        std::memcpy(last.data.get() + last.size, line, length);
        last.size += length;
        bytes += length;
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
        // Freed after the lock, as the blocks of the batch are.
        std::vector<std::unique_ptr<char[]>> released;
        std::vector<QueuedLines> parents;
        std::vector<QueuedLines> batch;
        bool flushAll = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            dropParentLinesLocked(parents);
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
        const size_t keep = batch.empty() ? kMinKeptBlocks : kMaxKeptBlocks;
        for (QueuedLines& q : batch) {
            if (freeBlocks.size() >= keep) {
                break;
            }
            if (q.capacity == kBlockBytes) {
                freeBlocks.push_back(std::move(q.data));
            }
        }
        while (freeBlocks.size() > keep) {
            released.push_back(std::move(freeBlocks.back()));
            freeBlocks.pop_back();
        }
    }

    void drain() {
        std::lock_guard<std::mutex> writer(writerLock);
        drainLocked();
    }

    // A line written once the exit drain has run: straight to its file, after the batch
    // being written (if that ends in time).
    void writeDirect(CLoggerImpl::Core& core, const char* line, size_t length) {
        const std::unique_lock<std::mutex> writer = lockWithin(writerLock, kExitWait);
        core.writeLines(line, length, true);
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
    // The queued lines are the parent's to write; they are dropped at the child's first use
    // of the queue, not here: most children start a program at once and must not allocate
    // or free before that.
    LineQueue::instance().parentLinesInherited = true;
    forkRelease();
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
               const char* line, size_t length) {
    LineQueue& q = LineQueue::instance();
    switch (q.push(core, line, length)) {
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
            q.writeDirect(*core, line, length);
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
