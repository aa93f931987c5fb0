// One worker of a thread pool: a first-in, first-out list of tasks served by a thread of
// its own.
#pragma once

#include <pthread.h>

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
    // A worker that ran through a batch of fewer tasks than this waits kGatherPauses
    // processor pauses before it takes the next.
    static constexpr size_t kSmallBatch = 64;
    static constexpr unsigned kGatherPauses = 256;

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
    ErrorCode addTask(IWorkTask* task);
    // Removes every waiting entry that is the task, by pointer or by IAldrixUnknown
    // identity. 0 when one or more went (their number in *removed when asked), 0xE0010000
    // when none did, 0xE0010004 for null.
    ErrorCode removeTask(IWorkTask* task, size_t* removed = nullptr);

    void setPendingTimePerTask(unsigned long ms);
    void setMaxPendingTaskCount(unsigned long count);
    void setSleepPerTaskFlag(const SleepPerTaskFlag& flag);

    // Waiting tasks (a running task is not counted).
    size_t getTaskNumber() const;
    // Waiting tasks as the adders last looked: never fewer than there are, and exact while
    // the worker takes nothing (paused, or not started). Reading it costs an adder nothing
    // that the worker writes; lookAtTaken brings it up to date.
    size_t seenTaskNumber() const {
        const uint64_t taken = m_takenSeen.load(std::memory_order_relaxed);
        return static_cast<size_t>(m_added.load(std::memory_order_relaxed) - taken);
    }
    void lookAtTaken();
    // Tasks added and not yet finished or removed.
    uint64_t getPendingTaskCount() const;
    // Whether the pending count is at least the cap. Adders call it for every task: it looks
    // at the worker's count only when the count it saw last time could have reached the cap.
    bool pendingAtCap();
    uint64_t getMaxPendingTaskCount() const { return m_maxPendingCount.load(); }
    // Tasks ever added, and tasks that the pool counts as over (finished, or removed): the
    // pool's pending count is the difference summed over its queues. Read the second first.
    uint64_t addedCount() const { return m_added.load(std::memory_order_acquire); }
    uint64_t overForPool() const { return m_overForPool.load(std::memory_order_acquire); }
    const std::string& tag() const { return m_tag; }

private:
    static void* _threadEntry(void* self);
    void _startTaskThread();
    void _workerThread();
    void _pause(std::chrono::milliseconds length);
    // The next waiting task (the list's reference passes to the caller), or null; tells
    // whether it was the last of a batch taken from the inbox that was smaller than
    // kSmallBatch.
    IWorkTask* _takeTask(bool* lastOfSmallBatch);
    // Waits, without a time limit, until a task is queued or the queue stops or is paused;
    // how long it waited when `timed`.
    std::chrono::milliseconds _waitForTask(bool timed);
    bool _hasWork() const;
    // _hasWork under the adders' lock: the last look before the worker sleeps.
    bool _hasWorkBeforeSleep();
    void _wakeIdleWorker();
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

    // The adders' side: new tasks go to the inbox, which the worker takes whole when its
    // own list runs out. Adders and the worker thus meet once per batch, not once per task,
    // and the adders write no line that the worker writes for each task.
    alignas(kCacheLine) SpinLock m_inboxLock;
    std::vector<IWorkTask*> m_inbox;
    // Written under m_inboxLock.
    std::atomic<uint64_t> m_added{0};
    // What an adder last saw of m_done and m_taken (never more than they are), for
    // pendingAtCap and seenTaskNumber.
    std::atomic<uint64_t> m_doneSeen{0};
    std::atomic<uint64_t> m_takenSeen{0};

    // The worker's side. m_lock guards the batch taken from the inbox, of which the entries
    // from m_head on still wait; the worker and removeTask take m_lock before
    // m_inboxLock.
    alignas(kCacheLine) std::mutex m_lock;
    std::vector<IWorkTask*> m_batch;
    size_t m_head = 0;
    // Tasks that left the waiting lists (taken by the worker, or removed), written under
    // m_lock; tasks over as the pool counts them (before the finish notifications), and as
    // the queue counts them (after).
    alignas(kCacheLine) std::atomic<uint64_t> m_taken{0};
    std::atomic<uint64_t> m_overForPool{0};
    std::atomic<uint64_t> m_done{0};

    // The worker's thread and whether it still runs task code; pauses and stop waits use
    // m_stateLock and m_stateChanged.
    alignas(kCacheLine) std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    bool m_workerRunning = false;
    pthread_t m_worker{};
};

}  // namespace workpool
}  // namespace Aldrix
