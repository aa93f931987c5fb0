// The thread pool of package "workpool".
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IThreadPool.h"
#include "PoolSupport.h"

namespace Aldrix {
namespace workpool {

class CAsyncTaskQueue;

class CThreadPoolImpl : public CObjectBaseImpl<CThreadPoolImpl, IThreadPool> {
public:
    static constexpr uint64_t kMaxThreadCount = 24;
    static constexpr uint64_t kDefaultMaxPendingTask = 100;
    // Tasks an adder that met another adder keeps adding to the queue it moved to before it
    // compares the queues again; it then moves only to a queue with at least kMoveFor fewer
    // waiting tasks than its own.
    static constexpr uint32_t kStayFor = 64;
    static constexpr size_t kMoveFor = kStayFor;
    // How long stop waits for the workers to leave their tasks.
    static constexpr std::chrono::milliseconds kStopTimeout{10000};

    CThreadPoolImpl();
    ~CThreadPoolImpl() override;

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(const char* key, bool& present) override;
    ErrorCode eraseBundleValue(const char* key) override;
    ErrorCode getBundleValueType(const char* key, VALUETYPE& type) override;
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IBundleKeyList** list) override;

    ErrorCode start() override;
    ErrorCode pause() override;
    ErrorCode resume() override;
    ErrorCode stop() override;
    ErrorCode setThreadCount(unsigned long n) override;
    ErrorCode setMaxPendingTask(unsigned long n) override;
    ErrorCode addTask(IWorkTask* task) override;
    ErrorCode removeTask(IWorkTask* task) override;
    ErrorCode addObserver(IThreadPoolObserver* observer) override;
    ErrorCode removeObserver(IThreadPoolObserver* observer) override;
    bool isIdle() override;
    unsigned long getCurPendingTaskCount() override;

    // Called by the queues on their worker threads around each task's run.
    void onTaskBegin(IWorkTask* task);
    void onTaskFinish(IWorkTask* task);

    // The number of workers for a request of n on a machine with `cores` processors.
    static uint64_t threadCountFor(uint64_t n, uint64_t cores);
    uint64_t threadCount() const { return m_threadCount.load(); }
    // The queues made by start, in creation order (empty before start).
    size_t queueCount() const { return m_queueCount.load(std::memory_order_acquire); }
    CAsyncTaskQueue* queue(size_t i) const { return i < queueCount() ? m_queues[i] : nullptr; }
    // The pool's name in log lines; empty before start.
    const std::string& tag() const;

private:
    IThreadPool* poolInterface() { return static_cast<IThreadPool*>(this); }
    void _start();
    // For an adder alone: the queue fed last while its worker is awake and keeps up with its
    // tasks, else the first such queue, else the first whose worker sleeps and would keep up
    // once woken, else the least loaded (ties to the lower index); only queues with room,
    // while there is one.
    size_t _queueThatKeepsUp();
    // The least loaded queue but `except` (any queue when `except` is none).
    size_t _leastLoaded(size_t except = SIZE_MAX) const;
    // Where a thread that met other adders adds, in the pool it last added to: the queue, the
    // tasks left before it compares the queues again, and each queue's count of tasks added
    // when it last compared them (a hint only, checked against the queues).
    struct Home {
        const CThreadPoolImpl* pool = nullptr;
        size_t index = 0;
        uint32_t left = 0;
        uint64_t added[kMaxThreadCount] = {};
        void settle(const CThreadPoolImpl* p, size_t i) {
            if (pool != p) {
                std::fill(std::begin(added), std::end(added), 0);
            }
            pool = p;
            index = i;
            left = kStayFor;
        }
    };
    // The least loaded queue with room but `except` that no other adder than `adder` added to
    // last, or that nobody added to since `home` last looked (n when there is none); notes what
    // it saw in `home`.
    size_t _leastLoadedFor(const void* adder, size_t except, Home& home) const;
    // The least loaded queue that is not full (n when every one is).
    size_t _leastLoadedWithRoom() const;
    // The least loaded queue, by the counts the workers last showed, of those `admit(index)`
    // lets through (n when it lets none).
    template <class Admit>
    size_t _leastLoadedOf(Admit&& admit) const;
    // The queue for this thread's next task; `adder` names the thread to the queue.
    size_t _chooseQueue(const void*& adder);
    bool _anyWorkerAsleep() const;
    // Accepted tasks not yet over, summed over the queues.
    uint64_t _pendingCount() const;
    // Whether the pending count is at least `max`; reads the queues' counts of tasks over
    // only when what was seen of them last time does not settle it.
    bool _pendingAtCap(uint64_t max);

    IAldrixUnknown* m_bundleUnknown = nullptr;
    IDataBundleBase* m_bundle = nullptr;
    std::once_flag m_startOnce;
    std::atomic<uint64_t> m_threadCount{1};
    // Written once by start, then read without a lock: m_queueCount publishes them.
    std::vector<CAsyncTaskQueue*> m_queues;
    std::atomic<size_t> m_queueCount{0};
    std::string m_tag;
    std::atomic<bool> m_started{false};
    uint32_t m_pendingTimeMs = PENDINGTIME_PERTASK_DEFAULT;
    std::atomic<uint64_t> m_maxPendingCount{kDefaultMaxPendingTask};
    std::atomic<size_t> m_observerCount{0};
    // Raised for good the first time an adder finds another one adding to its queue: until
    // then no adder looks at where its thread stayed last.
    std::atomic<bool> m_addersMet{false};
    // The queue _queueThatKeepsUp chose last (read for every task, written when it changes).
    std::atomic<size_t> m_fed{0};
    // The pending count is not kept in one place, which every adder and every worker would
    // write for each task: each queue counts the tasks added to it and those over, and the
    // pool sums them. What an adder last saw of the tasks over (never more than there are)
    // answers the cap test without those sums while the pool is far from its cap.
    alignas(kCacheLine) std::atomic<uint64_t> m_overSeen{0};
    // The queues' caps added up (set by start; none before, so every task meets the pool's
    // own test then).
    std::atomic<uint64_t> m_queueCapSum{UINT64_MAX};
    alignas(kCacheLine) std::mutex m_observerLock;
    std::vector<IThreadPoolObserver*> m_observers;
};

}  // namespace workpool
}  // namespace Aldrix
