// Work tasks and thread pools (package "workpool").
#pragma once

#include <cstdint>

#include "AldrixUnknown.h"
#include "IDataBundle.h"

namespace Aldrix {
namespace workpool {

// One unit of work run on a pool's worker thread. Reference counted: the pool holds a
// reference from acceptance until the task has run or has been removed.
class IWorkTask : public IAldrixUnknown {
public:
    // Does the task's work on the worker thread; the pool ignores the result. Tasks of one
    // pool may run at the same time on different workers.
    virtual ErrorCode run() = 0;

protected:
    ~IWorkTask() = default;
};
ALDRIX_INTERFACE_IDS(IWorkTask, "IWorkTask", "", "workpool.IWorkTask")

// Told about every task a pool runs, on the worker thread that runs it, under the pool's
// observer lock: an observer must not add or remove observers from these calls.
class IThreadPoolObserver : public IAldrixUnknown {
public:
    // Before the task's run.
    virtual void onTaskBegin(IWorkTask* task) = 0;
    // After the task's run.
    virtual void onTaskFinish(IWorkTask* task) = 0;

protected:
    ~IThreadPoolObserver() = default;
};
ALDRIX_INTERFACE_IDS(IThreadPoolObserver, "IThreadPoolObserver", "", "workpool.IThreadPoolObserver")

// Where a worker pauses for the pending time: 0 before every pass of its loop (so before
// every task), 1 only when it has nothing to do or is paused.
struct SleepPerTaskFlag {
    int32_t value;
};

// A fixed set of worker threads, each serving a queue of its own; a task goes to the queue
// with the fewest waiting tasks.
//
// The pool is configured through its bundle operations before start, with the keys
// "trackTag" (plain text, type 15: the pool's name in log lines), the signed 32-bit values
// (type 5) "pendingTimePerTaskInMillSeconds" (worker pause, default 30) and "sleepPerTask"
// (the SleepPerTaskFlag of every worker, default 0). The nine bundle operations act on an
// inner bundle and answer its results, or 0xE0010000 when the pool has none.
//
// Its first base is the bundle part: hold the pointer as IThreadPool*, never as a plain
// IAldrixUnknown*. A started pool keeps itself alive, with its threads, until stop: release
// it after stop.
// Stop ends the threads; tasks still waiting then never run and are released with the pool.
class IThreadPool : public IDataBundleBase, public IAldrixUnknown {
public:
    enum : uint32_t { PENDINGTIME_PERTASK_DEFAULT = 30 };

    // Reads the configuration and starts the workers, once per pool; later calls do
    // nothing. Always 0.
    virtual ErrorCode start() = 0;
    // Workers take no further task until resume; running tasks finish. Always 0.
    virtual ErrorCode pause() = 0;
    // Undoes pause. Always 0.
    virtual ErrorCode resume() = 0;
    // Ends every worker after its current task; there is no restart. Always 0.
    virtual ErrorCode stop() = 0;
    // Number of workers made at start: n capped by the processor count; 0 asks for half the
    // processors; the result is kept within 1 to 24. Always 0.
    virtual ErrorCode setThreadCount(unsigned long n) = 0;
    // Cap of pending tasks (waiting plus running), shared evenly by the workers; 0 restores
    // the default of 100. Always 0.
    virtual ErrorCode setMaxPendingTask(unsigned long n) = 0;
    // Hands the task to the least loaded worker, which takes a reference. 0 accepted;
    // 0xE0010004 null task; 0xE0011091 dropped because the pool or the chosen worker is full
    // or the pool is not started (the caller keeps its task).
    virtual ErrorCode addTask(IWorkTask* task) = 0;
    // Removes every waiting entry of the task (a running task is not affected) and releases
    // the pool's references to them. 0, also when the task was not waiting; 0xE0010004 for
    // a null task.
    virtual ErrorCode removeTask(IWorkTask* task) = 0;
    // Registers the observer once (the pool takes a reference). 0; 0xE0010004 for null.
    virtual ErrorCode addObserver(IThreadPoolObserver* observer) = 0;
    // Unregisters and releases the observer. 0, also when it was not registered; 0xE0010004
    // for null.
    virtual ErrorCode removeObserver(IThreadPoolObserver* observer) = 0;
    // True when no accepted task is waiting or running.
    virtual bool isIdle() = 0;
    // Number of accepted tasks waiting or running.
    virtual unsigned long getCurPendingTaskCount() = 0;

protected:
    ~IThreadPool() = default;
};
ALDRIX_INTERFACE_IDS(IThreadPool, "IThreadPool", "", "workpool.IThreadPool")

}  // namespace workpool
}  // namespace Aldrix
