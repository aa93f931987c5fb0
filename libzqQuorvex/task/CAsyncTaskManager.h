// The plug-in host's own work queue (not the framework's class of the same name): first in,
// first out, at most one consumer thread, at most 1000 items (and, when its owner sets one, at
// most a number of bytes the items hold), fixed pacing. Producers are the
// instruction and report services; each keeps its own queues for the life of the process, and
// most of that life the queues are empty: a consumer ends once a cycle's pause found nothing
// queued, and the next item starts another, so an idle queue holds no thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Quorvex {

// What the consumer sleeps through. The default waits on a condition that stop wakes.
class ITaskQueueClock {
public:
    // Pauses the calling consumer for `ms` milliseconds; may return early once `stop` is set.
    virtual void pause(uint32_t ms, const std::atomic<bool>& stop) = 0;
    // Called once `stop` has been set: a pause in progress may end now.
    virtual void wake() {}
    virtual ~ITaskQueueClock() = default;
};

// The clock a queue made with the host's settings sleeps through: a pause is a wait on a
// condition that wake() ends once `stop` is set. Each call makes a clock of its own.
std::shared_ptr<ITaskQueueClock> hostTaskQueueClock();

class CAsyncTaskManager {
public:
    // A queued item; the queue owns it from addTask on and calls taskRun, isLoopTask and the
    // destructor only.
    class IAsyncTask {
    public:
        virtual bool taskIsReady() = 0;
        // The work; false means failed, to be tried again later.
        virtual bool taskRun() = 0;
        virtual void taskFinish() = 0;
        // True: queued again after every run.
        virtual bool isLoopTask() = 0;
        virtual ~IAsyncTask() = default;
    };

    static constexpr unsigned long kMaxItems = 1000;
    static constexpr unsigned kItemsPerCycle = 100;
    static constexpr uint32_t kItemPauseMs = 300;
    static constexpr uint32_t kCyclePauseMs = 3000;

    // Sleeps through the host's clock; the full-queue pause comes from the host's settings.
    // The first consumer runs when construction ends (std::system_error when it cannot start)
    // and takes the empty queue's pause.
    CAsyncTaskManager();
    // The same with another clock and full-queue settings.
    CAsyncTaskManager(std::shared_ptr<ITaskQueueClock> clock, int32_t minPauseMinutes,
                      int32_t randomSpanMinutes);
    // Stops the consumer and waits for it (it finishes the item it is running), then destroys
    // the items still queued without running them.
    ~CAsyncTaskManager();
    CAsyncTaskManager(const CAsyncTaskManager&) = delete;
    CAsyncTaskManager& operator=(const CAsyncTaskManager&) = delete;

    // Starts the first consumer; later calls do nothing. Always true.
    bool init();
    // Appends `task`, an item holding `bytes` bytes (discarding the oldest items while 1000
    // are queued or, under a byte bound, until it fits beside the others; one alone over the
    // bound is still taken, then the only item), and starts a consumer when none runs and the
    // queue was not stopped; when none can start, the item waits for the next one that does.
    // False for null.
    bool addTask(IAsyncTask* task, size_t bytes = 0);
    // Bounds the bytes the queued items hold together (0, the default: no bound). A failed
    // item is put back only while it fits, as it is only while fewer than 1000 are queued.
    void setMaxBytes(size_t bytes);
    // The bytes the queued items hold, as their producers gave them.
    size_t getQueuedBytes();
    // Takes `task` out of the queue and destroys it; one that is not queued is left alone.
    void removeTask(IAsyncTask* task);
    unsigned long getTaskListSize();
    // Asks the consumer to end after the item it is running.
    void _internalUninit();

    uint32_t pauseMinutes() const { return m_pauseMinutes; }
    // minimum + rand() % span; a span of 0 counts as 1.
    static uint32_t computePauseMinutes(int32_t minimum, int32_t span);

private:
    // Called with m_lock held and no consumer running.
    void _startTaskThread();
    void taskRunThreadFunc();
    // After a cycle's pause: true when the consumer goes on, false when it ends (the queue is
    // empty or stopped; no consumer runs from then on until the next start).
    bool _keepConsuming();
    // The running consumer's last step under m_lock: none runs from then on.
    void _consumerEndsLocked();

    std::once_flag m_started;
    std::mutex m_lock;
    struct Item {
        IAsyncTask* task;
        size_t bytes;
    };
    // Whether an item of `bytes` may join those queued without discarding one (m_lock held).
    bool _fits(size_t bytes) const;

    std::list<Item> m_items;
    size_t m_bytes = 0;     // held by the queued items
    size_t m_maxBytes = 0;  // 0: no bound
    std::atomic<bool> m_stop{false};
    uint32_t m_pauseMinutes = 3;
    std::shared_ptr<ITaskQueueClock> m_clock;
    // The running consumer (one that ends on its own detaches itself as it lets go of m_lock).
    std::thread m_consumer;
    bool m_consuming = false;  // under m_lock
};

}  // namespace Quorvex
