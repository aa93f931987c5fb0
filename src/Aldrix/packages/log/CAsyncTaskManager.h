// Runs small task objects one after another on one background thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AldrixDefs.h"
#include "system/timerqueue.h"

namespace Aldrix {

class CAsyncTaskManager {
public:
    class IAsyncTask {
    public:
        // Whether the task may run now (the manager does not consult it).
        virtual bool taskIsReady() = 0;
        // The task's work; the manager ignores the result.
        virtual ErrorCode taskRun() = 0;
        // Completion notice (the manager does not call it).
        virtual void taskFinish() = 0;
        // True: the task is queued again after each run until removeTask destroys it.
        virtual bool isLoopTask() = 0;
        virtual ~IAsyncTask() = default;
    };

    // The run thread is running when construction ends; throws std::system_error when the
    // system refuses the thread. It pauses between batches by `clock`, which outlives the
    // manager (tests put one of their own in place to see where each batch ends).
    explicit CAsyncTaskManager(sys::timers::TimerClock* clock = sys::timers::steadyTimerClock());
    // Stops the run thread, waits for it to end, and destroys the tasks still queued.
    ~CAsyncTaskManager();
    CAsyncTaskManager(const CAsyncTaskManager&) = delete;
    CAsyncTaskManager& operator=(const CAsyncTaskManager&) = delete;

    // Starts the run thread once; later calls do nothing. Always true.
    bool init();
    // Appends a task (owned by the manager from now on) at the tail; null is ignored.
    void addTask(IAsyncTask* task);
    // Unlinks and destroys every queued entry of `task`. A task that is running right now is
    // destroyed by the run thread once its run ends, instead of being queued again.
    void removeTask(IAsyncTask* task);
    // Asks the run thread to end after its current pause.
    void _internalUninit();
    // Ends the run thread's current pause early, so that work just added runs now instead
    // of at the next 100 ms step. Callers that never wake keep the fixed pacing.
    void wake();

    // Number of queued tasks (the one being run excluded).
    size_t pendingCount();
    // Wakes the run thread and waits until no one-shot task is queued or running; false when
    // `timeout` passes first.
    bool waitIdle(std::chrono::milliseconds timeout);

    // Registers the fork handlers of all managers (done by the first manager as well). Code
    // whose own fork handlers take locks that are held while calling addTask or removeTask
    // calls this before registering its handlers, so that ours run after its preparation.
    static void installForkHandlers();

    // Quota of one batch with n queued tasks.
    static size_t batchQuota(size_t n) { return n / 5 > 10 ? n / 5 : 10; }

private:
    friend struct AsyncTaskManagerForkHooks;

    void _startTaskThread();
    void taskRunThreadFunc();
    void runOneBatch();
    void restartAfterFork(std::unique_lock<std::mutex>& lock);
    bool hasOneShotWork() const;
    // In a forked child, at its first use of the manager: sorts out what the parent's list
    // held. Called with m_lock held.
    void _settleForkLocked();

    sys::timers::TimerClock* const m_clock;
    std::once_flag m_initOnce;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::condition_variable m_wakeUp;
    bool m_wakeRequested = false;
    std::deque<IAsyncTask*> m_tasks;
    IAsyncTask* m_current = nullptr;
    bool m_currentRemoved = false;    // removeTask asked for it while it ran
    bool m_currentFinishing = false;  // its run is over and its fate decided
    bool m_currentIsLoop = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<std::thread> m_thread;
    // Set in a forked child, whose copy of the manager has no run thread: the next addTask
    // starts one. The parent's queued one-shot tasks wait here to be destroyed there.
    bool m_threadLostInFork = false;
    // Set in a forked child until _settleForkLocked has sorted the parent's list.
    bool m_parentWorkInherited = false;
    std::vector<IAsyncTask*> m_forkOrphans;
};

}  // namespace Aldrix
