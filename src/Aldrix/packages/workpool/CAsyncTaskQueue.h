// One worker of a thread pool: a first-in, first-out list of tasks served by a thread of
// its own.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IThreadPool.h"
#include "PoolSupport.h"

namespace Aldrix {
namespace workpool {

class CThreadPoolImpl;

class CAsyncTaskQueue : public CObjectBaseImpl<CAsyncTaskQueue, IAldrixUnknown> {
public:
    static constexpr size_t kWorkerStackSize = 3 * 1024 * 1024;
    // Waiting tasks are held in blocks of this many.
    static constexpr size_t kSlotsPerBlock = 511;
    // A worker that ran dry looks for a batch as large as its last one (at most kGather tasks)
    // for kGatherFor, then for any task until kLookFor has passed, first after kFirstLook and
    // then at doubling intervals, reading the clock every kPausesPerClock processor pauses,
    // before it sleeps.
    static constexpr size_t kGather = 1024;
    static constexpr std::chrono::microseconds kGatherFor{50};
    static constexpr std::chrono::microseconds kLookFor{50};
    static constexpr std::chrono::microseconds kFirstLook{1};
    static constexpr unsigned kPausesPerClock = 16;
    // After kSpinFor of looking it yields its processor between looks instead of pausing.
    static constexpr std::chrono::microseconds kSpinFor{2};
    // The most waiting tasks a worker is taken to keep up with (see m_keepUpTo).
    static constexpr uint64_t kKeepUpMax = 32 * kGather;
    // A worker whose last sleep ended within kSoon then naps kNap at a time, for up to
    // kNapFor, before it sleeps until it is woken.
    static constexpr std::chrono::milliseconds kSoon{5};
    static constexpr std::chrono::microseconds kNap{100};
    static constexpr std::chrono::milliseconds kNapFor{5};

    // `pool` is the CThreadPoolImpl that owns the queue (told about every task), or null.
    explicit CAsyncTaskQueue(IThreadPool* pool);
    ~CAsyncTaskQueue() override;

    // A new queue with one reference for the caller; null when out of memory.
    static CAsyncTaskQueue* create(IThreadPool* pool);

    // Starts the worker thread once; a thread that cannot be made is not reported.
    ErrorCode start();
    ErrorCode pause();
    ErrorCode resume();
    // The worker ends at its next check; waiting tasks stay until the queue is destroyed.
    ErrorCode stop();
    ErrorCode _internalUninit();
    // Whether stop was asked for.
    bool stopRequested() const { return m_stop.load(); }
    // After stop: waits until the worker has left its last task (true), or until `deadline`
    // passes (false). True at once without a worker, or when called on the worker itself.
    bool waitWorkerEnd(std::chrono::steady_clock::time_point deadline);

    // Appends the task (taking a reference). 0xE0010004 for null. No cap is checked here.
    // `adder` names the adding thread to the pool (see lastAdder).
    ErrorCode addTask(IWorkTask* task, const void* adder = nullptr);
    // The `adder` of the last addTask: a pool's adder that finds another one here has company.
    const void* lastAdder() const { return m_lastAdder.load(std::memory_order_relaxed); }
    // Removes every waiting entry that is the task, by pointer or by IAldrixUnknown
    // identity. 0 when one or more went (their number in *removed when asked), 0xE0010000
    // when none did, 0xE0010004 for null.
    ErrorCode removeTask(IWorkTask* task, size_t* removed = nullptr);

    void setPendingTimePerTask(unsigned long ms);
    void setMaxPendingTaskCount(unsigned long count);
    void setSleepPerTaskFlag(const SleepPerTaskFlag& flag);

    // Waiting tasks (a running task is not counted).
    size_t getTaskNumber() const;
    // Waiting tasks that the worker has not yet taken into its batch, as it showed them at the
    // start of its last batch or look: exact while it takes nothing (paused, asleep, or not
    // started). It costs an adder one line that changes once a batch, where getTaskNumber
    // reads one that the worker writes for every task.
    size_t seenTaskNumber() const {
        const uint64_t added = m_added.load(std::memory_order_relaxed);
        const uint64_t out = m_outShown.load(std::memory_order_relaxed);
        return added > out ? static_cast<size_t>(added - out) : 0;
    }
    // Whether the worker keeps up with what it is given: a task added now is taken in its
    // next batch at the latest, and that batch is no larger than the one it runs (see
    // m_keepUpTo). Never while paused.
    bool keepsUp() const {
        return !m_paused.load(std::memory_order_relaxed) &&
               seenTaskNumber() < m_keepUpTo.load(std::memory_order_relaxed);
    }
    // Whether an adder is adding to the queue at this moment (not the worker, which takes the
    // adders' lock for its last look before it sleeps: a lone adder that took that for another
    // adder would go on as if it had company).
    bool addersBusy() const {
        return m_inboxLock.held() && !m_workerInInbox.load(std::memory_order_relaxed);
    }
    // Whether the worker sleeps until a task comes (its flag's line changes only then).
    bool workerAsleep() const { return m_idleWaiting.load(std::memory_order_relaxed); }
    // Tasks added and not yet finished or removed.
    uint64_t getPendingTaskCount() const;
    // Whether the pending count is at least the cap. Adders call it for every task: it looks
    // at the worker's count only when the count it saw last time could have reached the cap.
    bool pendingAtCap() {
        // m_doneSeen is never above m_done, so this is never below the pending count.
        return m_added.load(std::memory_order_relaxed) -
                       m_doneSeen.load(std::memory_order_relaxed) >=
                   m_maxPendingCount.load(std::memory_order_relaxed) &&
               _pendingAtCapNow();
    }
    uint64_t getMaxPendingTaskCount() const { return m_maxPendingCount.load(); }
    // Tasks ever added, and tasks that the pool counts as over (finished, or removed): the
    // pool's pending count is the difference summed over its queues. Read the second first.
    uint64_t addedCount() const { return m_added.load(std::memory_order_acquire); }
    uint64_t overForPool() const { return m_overForPool.load(std::memory_order_acquire); }
    const std::string& tag() const { return m_tag; }

private:
    // The worker's hold of the adders' lock, shown as the worker's (m_workerInInbox).
    class WorkerInInbox {
    public:
        explicit WorkerInInbox(CAsyncTaskQueue& q) : m_q(q) {
            m_q.m_workerInInbox.store(true, std::memory_order_relaxed);
            m_q.m_inboxLock.lock();
        }
        ~WorkerInInbox() {
            m_q.m_inboxLock.unlock();
            m_q.m_workerInInbox.store(false, std::memory_order_relaxed);
        }
        WorkerInInbox(const WorkerInInbox&) = delete;
        WorkerInInbox& operator=(const WorkerInInbox&) = delete;

    private:
        CAsyncTaskQueue& m_q;
    };

    static void* _threadEntry(void* self);
    void _startTaskThread();
    void _workerThread();
    void _pause(std::chrono::milliseconds length);
    // The next waiting task of the batch (the list's reference passes to the caller), or
    // null when the batch is over.
    IWorkTask* _takeTask();
    // Whether the slot `ahead` places after the head holds an entry (waiting, or removed and
    // not yet passed).
    bool _filledAhead(size_t ahead) const;
    // Waits, without a time limit, until a task is queued or the queue stops or is paused;
    // how long it waited when `timed`.
    std::chrono::milliseconds _waitForTask(bool timed);
    // Looks without sleeping until a batch waits (any task, once kGatherFor has passed), or
    // the queue stops or is paused: true; false when `limit` passed first.
    bool _look(std::chrono::microseconds limit);
    // The tasks waiting now are the batch the worker takes before it looks again.
    void _startBatch();
    // How many waiting tasks the worker looks for before it takes them: as many as its last
    // batch held, at least one and at most kGather.
    uint64_t _gatherTarget() const {
        return std::min<uint64_t>(std::max<uint64_t>(m_lastBatch, 1), kGather);
    }
    // How many more tasks than it ran of its batch a worker running it keeps up with: half the
    // batch, at least one.
    uint64_t _margin() const { return std::max<uint64_t>(m_batchSize / 2, 1); }
    // Shows the adders the tasks taken or in the batch, and how many more it keeps up with.
    void _show(uint64_t out, uint64_t keepUpTo) {
        m_outShown.store(out, std::memory_order_relaxed);
        m_keepUpTo.store(std::min(keepUpTo, kKeepUpMax), std::memory_order_relaxed);
    }
    bool _hasWork() const;
    // _hasWork under the adders' lock: the last look before the worker sleeps.
    bool _hasWorkBeforeSleep();
    // Naps while the worker was woken soon after its last sleep; whether it found work.
    bool _napUntilWork();
    // Sleeps until a task is queued (or the queue stops or is paused).
    void _sleepUntilWoken();
    void _wakeIdleWorker() {
        if (m_idleWaiting.load(std::memory_order_relaxed)) {
            _wakeAsleepWorker();
        }
    }
    void _wakeAsleepWorker();
    // pendingAtCap past what was seen: reads the worker's count.
    bool _pendingAtCapNow();
    void _dropPool();

    std::once_flag m_startOnce;
    // Read for every task and seldom written: kept apart from the lists and the counters
    // below, which change with every task.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    // Set by an idle worker (under m_stateLock, before its last look under m_inboxLock)
    // before it sleeps: only then does queuing a task take m_stateLock to wake it, so a busy
    // queue pays nothing for it. The waker lowers it.
    std::atomic<bool> m_idleWaiting{false};
    std::string m_tag;
    std::string m_identity;
    std::atomic<IThreadPool*> m_pool{nullptr};
    CThreadPoolImpl* m_owner = nullptr;
    std::atomic<uint32_t> m_pendingTimeMs{30};
    std::atomic<uint64_t> m_maxPendingCount{100};
    std::atomic<int32_t> m_sleepFlag{0};

    // The waiting tasks are a chain of fixed blocks: adders write the slot after the last
    // and the worker clears the slot it takes, so neither moves entries nor allocates per
    // task, and task by task the two meet only on the lines of the slots themselves. An
    // empty slot ends the waiting ones; removedMark() marks an entry that removeTask took
    // out.
    struct Block {
        static constexpr size_t kSlots = kSlotsPerBlock;
        std::atomic<IWorkTask*> slots[kSlots];
        std::atomic<Block*> next;
    };
    static IWorkTask* removedMark() { return reinterpret_cast<IWorkTask*>(uintptr_t{1}); }
    // An emptied block for the adders (they take one, the worker puts them back), or a new
    // one; and the emptied ones given back to the allocator.
    Block* _newBlock();
    void _retireBlock(Block* block);
    void _freeSpareBlocks();

    // The adders' side, written under m_inboxLock. The next block is linked before the last
    // slot of a block is filled, so a worker that finds that slot filled finds the link.
    alignas(kCacheLine) SpinLock m_inboxLock;
    // Raised by the worker from before it takes m_inboxLock until after it let go of it; on
    // the lock's line, which the adders read anyway.
    std::atomic<bool> m_workerInInbox{false};
    Block* m_tailBlock = nullptr;
    size_t m_tailPos = 0;
    std::atomic<const void*> m_lastAdder{nullptr};
    std::atomic<uint64_t> m_added{0};
    // What an adder last saw of m_done (never more than it is), for pendingAtCap.
    std::atomic<uint64_t> m_doneSeen{0};

    // The worker's side. m_lock keeps removeTask off the head of the chain while the worker
    // takes from it; only the worker moves the head, and neither holds m_lock while it
    // takes m_inboxLock.
    alignas(kCacheLine) SpinLock m_lock;
    Block* m_headBlock = nullptr;
    size_t m_headPos = 0;
    // Tasks the worker takes before it looks for more, how many the batch held, and every how
    // many it shows the adders how far it got (its thread only).
    uint64_t m_batchLeft = 0;
    uint64_t m_batchSize = 0;
    uint64_t m_showEvery = 1;
    // Tasks that left the waiting lists (taken by the worker, or removed), written under
    // m_lock; tasks over as the pool counts them (before the finish notifications), and as
    // the queue counts them (after).
    alignas(kCacheLine) std::atomic<uint64_t> m_taken{0};
    std::atomic<uint64_t> m_overForPool{0};
    std::atomic<uint64_t> m_done{0};
    // Blocks the worker emptied, linked by their `next`, for the adders.
    alignas(kCacheLine) std::atomic<Block*> m_freeBlocks{nullptr};
    // What the worker shows the adders, on a line that changes once a batch: the tasks it took
    // or took into its batch (m_taken and what is left of the batch; after a removal, at
    // least m_taken), and how many more waiting tasks it keeps up with. Running a batch, as
    // many as it has run of the batch and half the batch more (shown every eighth): a task
    // added later is taken in the next batch, and the worker keeps up while tasks come no
    // faster than it runs them, with room for a backlog that grows with its batches. With
    // an eighth of the batch as that room, an adder a third faster than the worker would move
    // on once about half a batch had come, so that each batch is about half the last and the
    // adder goes from queue to queue ever more often, waking and idling workers each time;
    // with half, the next batch is larger than the last, and a further worker is fed long
    // runs of tasks. A worker of long tasks, whose batches hold one task, keeps up with one
    // more at most. Looking for its next batch (as large as the last), twice that. Asleep, as
    // many as its next batch would be: a lone adder of tiny tasks does not spread them over
    // the other workers while this one wakes, and one of long tasks does. Never more than
    // kKeepUpMax. A lone adder adds to a queue that keeps up
    // (CThreadPoolImpl::_queueThatKeepsUp), so that a further worker is woken only when
    // those that are awake fall behind.
    alignas(kCacheLine) std::atomic<uint64_t> m_outShown{0};
    std::atomic<uint64_t> m_keepUpTo{1};

    // The worker's thread and whether it still runs task code; pauses and stop waits use
    // m_stateLock and m_stateChanged.
    alignas(kCacheLine) std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    bool m_workerRunning = false;
    // Whether the worker's last sleep ended within kSoon, and the size of its last batch that
    // held a task (its thread only).
    bool m_wokenSoon = false;
    uint64_t m_lastBatch = 0;
    pthread_t m_worker{};
};

}  // namespace workpool
}  // namespace Aldrix
