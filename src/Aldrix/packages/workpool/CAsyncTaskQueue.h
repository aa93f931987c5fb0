// One worker of a thread pool: a first-in, first-out list of tasks served by a thread of
// its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "IThreadPool.h"
#include "PoolSupport.h"

namespace Aldrix {
namespace workpool {

class CThreadPoolImpl;

class CAsyncTaskQueue : public CObjectBaseImpl<CAsyncTaskQueue, IAldrixUnknown> {
public:
    static constexpr size_t kWorkerStackSize = 3 * 1024 * 1024;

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
    size_t getTaskNumber();
    // Tasks added and not yet finished or removed.
    uint64_t getPendingTaskCount() const { return m_pendingCount.load(); }
    uint64_t getMaxPendingTaskCount() const { return m_maxPendingCount.load(); }
    const std::string& tag() const { return m_tag; }

private:
    static void* _threadEntry(void* self);
    void _startTaskThread();
    void _workerThread();
    void _pause(std::chrono::milliseconds length);
    // Waits, without a time limit, until a task is queued or the queue stops or is paused;
    // how long it waited.
    std::chrono::milliseconds _waitForTask();
    void _wakeIdleWorker();
    void _dropPool();

    std::once_flag m_startOnce;
    // Read for every task and seldom written: kept apart from the list and the counters
    // below, which change with every task.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::string m_tag;
    std::string m_identity;
    std::atomic<IThreadPool*> m_pool{nullptr};
    CThreadPoolImpl* m_owner = nullptr;
    std::atomic<uint32_t> m_pendingTimeMs{30};
    std::atomic<uint64_t> m_maxPendingCount{100};
    std::atomic<int32_t> m_sleepFlag{0};
    alignas(kCacheLine) std::mutex m_lock;
    std::deque<IWorkTask*> m_tasks;
    // The list's size, written under m_lock: the pool reads every queue's size for each
    // task it places, and taking each queue's lock for that would serialise it with the
    // workers.
    alignas(kCacheLine) std::atomic<size_t> m_waitingCount{0};
    alignas(kCacheLine) std::atomic<uint64_t> m_pendingCount{0};
    // The worker's thread and whether it still runs task code; pauses and stop waits use
    // m_stateLock and m_stateChanged.
    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    bool m_workerRunning = false;
    pthread_t m_worker{};
    // Set by an idle worker (under m_stateLock) while it waits for a task: only then does
    // queuing one take m_stateLock to wake it, so a busy queue pays nothing for it.
    std::atomic<bool> m_idleWaiting{false};
};

}  // namespace workpool
}  // namespace Aldrix
