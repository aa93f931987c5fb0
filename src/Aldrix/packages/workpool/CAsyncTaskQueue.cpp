#include "CAsyncTaskQueue.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "CThreadPoolImpl.h"
#include "PoolSupport.h"
#include "ThreadGuard.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix {
namespace workpool {

CAsyncTaskQueue::CAsyncTaskQueue(IThreadPool* pool)
    : m_tag(makePoolTag(pool)), m_identity(hexText(reinterpret_cast<uintptr_t>(this))) {
    if (pool != nullptr) {
        pool->addRef();
        m_pool.store(pool);
        m_owner = static_cast<CThreadPoolImpl*>(pool);
    }
}

CAsyncTaskQueue::~CAsyncTaskQueue() {
    m_stop.store(true);
    _dropPool();
    std::vector<IWorkTask*> waiting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::lock_guard<SpinLock> inbox(m_inboxLock);
        waiting.assign(m_batch.begin() + static_cast<std::ptrdiff_t>(m_head), m_batch.end());
        waiting.insert(waiting.end(), m_inbox.begin(), m_inbox.end());
        m_batch.clear();
        m_head = 0;
        m_inbox.clear();
    }
    for (IWorkTask* task : waiting) {
        task->release();
    }
}

CAsyncTaskQueue* CAsyncTaskQueue::create(IThreadPool* pool) {
    IAldrixUnknown* unk = nullptr;
    if (InternalCreateInstance(&unk, pool) != ALDRIX_OK || unk == nullptr) {
        return nullptr;
    }
    return static_cast<CAsyncTaskQueue*>(unk);
}

ErrorCode CAsyncTaskQueue::start() {
    std::call_once(m_startOnce, [this]() { _startTaskThread(); });
    return ALDRIX_OK;
}

ErrorCode CAsyncTaskQueue::pause() {
    m_paused.store(true);
    return ALDRIX_OK;
}

ErrorCode CAsyncTaskQueue::resume() {
    m_paused.store(false);
    _wakeIdleWorker();
    return ALDRIX_OK;
}

ErrorCode CAsyncTaskQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_stop.store(true);
    }
    // A worker in its pause sees the flag at once.
    m_stateChanged.notify_all();
    return ALDRIX_OK;
}

bool CAsyncTaskQueue::waitWorkerEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_stateLock);
    if (m_workerRunning && pthread_equal(m_worker, pthread_self())) {
        return true;
    }
    return m_stateChanged.wait_until(lock, deadline, [this] { return !m_workerRunning; });
}

ErrorCode CAsyncTaskQueue::_internalUninit() {
    return stop();
}

ErrorCode CAsyncTaskQueue::addTask(IWorkTask* task) {
    if (task == nullptr) {
        return ERR_INVALID_ARG;
    }
    // The list's reference is taken first: once queued, the task may run and be released
    // at any moment.
    task->addRef();
    const ErrorCode rc = guarded([&]() -> ErrorCode {
        std::lock_guard<SpinLock> lock(m_inboxLock);
        m_inbox.push_back(task);
        // A worker about to sleep raises its flag before it looks at this count under the
        // same lock, so the look at the flag below, after the lock, sees it raised whenever
        // the worker missed this task: no fence of its own is needed.
        m_added.store(m_added.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return ALDRIX_OK;
    });
    if (rc != ALDRIX_OK) {
        task->release();
        return rc;
    }
    _wakeIdleWorker();
    return ALDRIX_OK;
}

ErrorCode CAsyncTaskQueue::removeTask(IWorkTask* task, size_t* removed) {
    if (task == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::vector<IWorkTask*> gone;
    // Keeps the entries other than the task, in order.
    auto sift = [&](std::vector<IWorkTask*>& list, size_t from) {
        auto keep = list.begin() + static_cast<std::ptrdiff_t>(from);
        for (auto it = keep; it != list.end(); ++it) {
            if (*it == task || sameIdentity(*it, task)) {
                gone.push_back(*it);
            } else {
                *keep++ = *it;
            }
        }
        list.erase(keep, list.end());
    };
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sift(m_batch, m_head);
        {
            std::lock_guard<SpinLock> inbox(m_inboxLock);
            sift(m_inbox, 0);
        }
        if (!gone.empty()) {
            m_taken.store(m_taken.load(std::memory_order_relaxed) + gone.size(),
                          std::memory_order_release);
            m_overForPool.fetch_add(gone.size(), std::memory_order_release);
            m_done.fetch_add(gone.size(), std::memory_order_release);
        }
    }
    // Released outside the lock: a task's last release may run arbitrary code.
    for (IWorkTask* t : gone) {
        t->release();
    }
    if (removed != nullptr) {
        *removed = gone.size();
    }
    return gone.empty() ? ERR_GENERAL : ALDRIX_OK;
}

void CAsyncTaskQueue::setPendingTimePerTask(unsigned long ms) {
    m_pendingTimeMs.store(static_cast<uint32_t>(ms));
}

void CAsyncTaskQueue::setMaxPendingTaskCount(unsigned long count) {
    m_maxPendingCount.store(count);
}

void CAsyncTaskQueue::setSleepPerTaskFlag(const SleepPerTaskFlag& flag) {
    m_sleepFlag.store(flag.value);
}

size_t CAsyncTaskQueue::getTaskNumber() const {
    // The count that leaves first is read first, so the difference never goes below zero.
    const uint64_t taken = m_taken.load(std::memory_order_acquire);
    return static_cast<size_t>(m_added.load(std::memory_order_acquire) - taken);
}

uint64_t CAsyncTaskQueue::getPendingTaskCount() const {
    const uint64_t done = m_done.load(std::memory_order_acquire);
    return m_added.load(std::memory_order_acquire) - done;
}

void CAsyncTaskQueue::lookAtTaken() {
    const uint64_t taken = m_taken.load(std::memory_order_acquire);
    uint64_t seen = m_takenSeen.load(std::memory_order_relaxed);
    while (seen < taken &&
           !m_takenSeen.compare_exchange_weak(seen, taken, std::memory_order_relaxed)) {
    }
}

bool CAsyncTaskQueue::pendingAtCap() {
    const uint64_t cap = m_maxPendingCount.load(std::memory_order_relaxed);
    // m_doneSeen is never above m_done, so this is never below the pending count.
    if (m_added.load(std::memory_order_relaxed) - m_doneSeen.load(std::memory_order_relaxed) <
        cap) {
        return false;
    }
    const uint64_t done = m_done.load(std::memory_order_acquire);
    uint64_t seen = m_doneSeen.load(std::memory_order_relaxed);
    while (seen < done &&
           !m_doneSeen.compare_exchange_weak(seen, done, std::memory_order_relaxed)) {
    }
    return m_added.load(std::memory_order_acquire) - done >= cap;
}

void CAsyncTaskQueue::_startTaskThread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        _dropPool();
        return;
    }
    pthread_attr_setstacksize(&attr, kWorkerStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The worker owns a reference to its queue, so whoever releases the queue last (the
    // pool, or the worker itself) frees it only after the worker is done with it.
    addRef();
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_workerRunning = true;
    if (pthread_create(&m_worker, &attr, &CAsyncTaskQueue::_threadEntry, this) != 0) {
        m_workerRunning = false;
        lock.unlock();
        // No worker will ever call the pool, so the pool need not be kept alive.
        _dropPool();
        release();
    }
    pthread_attr_destroy(&attr);
}

void* CAsyncTaskQueue::_threadEntry(void* self) {
    runCatching(
        [self] { static_cast<CAsyncTaskQueue*>(self)->_workerThread(); },
        [](const char* what) { ALDRIX_LOG_ERROR << "线程池工作线程发生异常[" << what << "]"; });
    return nullptr;
}

void CAsyncTaskQueue::_pause(std::chrono::milliseconds length) {
    // Cut short by stop only.
    if (length.count() <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_stateChanged.wait_for(lock, length, [this] { return m_stop.load(); });
}

IWorkTask* CAsyncTaskQueue::_takeTask(bool* lastOfSmallBatch) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_head == m_batch.size()) {
        m_batch.clear();
        m_head = 0;
        // The emptied vector goes to the adders with its room: a burst's tasks then land
        // in memory already mapped. The two lists hold no more than the queue's cap of
        // entries, so their room stays within a few times the cap; giving it back made a
        // burst of a million tasks on one worker half again slower (page faults).
        std::lock_guard<SpinLock> inbox(m_inboxLock);
        m_batch.swap(m_inbox);
    }
    if (m_head == m_batch.size()) {
        return nullptr;
    }
    IWorkTask* task = m_batch[m_head++];
    m_taken.store(m_taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    *lastOfSmallBatch = m_head == m_batch.size() && m_batch.size() < kSmallBatch;
    return task;
}

bool CAsyncTaskQueue::_hasWork() const {
    return m_stop.load() || m_paused.load() ||
           m_added.load(std::memory_order_acquire) != m_taken.load(std::memory_order_relaxed);
}

bool CAsyncTaskQueue::_hasWorkBeforeSleep() {
    std::lock_guard<SpinLock> inbox(m_inboxLock);
    return _hasWork();
}

std::chrono::milliseconds CAsyncTaskQueue::_waitForTask(bool timed) {
    using Clock = std::chrono::steady_clock;
    // A worker that ran dry while tasks still come in (a burst, or adders a little slower
    // than the workers) looks for a short while before it sleeps: waking it from the kernel
    // costs its adder more than the task. Between looks it waits a little longer each time:
    // every look takes the adders' line away from them, and an adder that finds it gone
    // pays a transfer for each task it queues.
    constexpr auto kLookFor = std::chrono::microseconds(50);
    constexpr unsigned kMaxGap = 256;
    const auto begin = Clock::now();
    unsigned gap = 32;
    while (!_hasWork()) {
        for (unsigned i = 0; i < gap; ++i) {
            SpinLock::cpuRelax();
        }
        if (gap < kMaxGap) {
            gap *= 2;
        } else if (Clock::now() - begin >= kLookFor) {
            std::unique_lock<std::mutex> lock(m_stateLock);
            // The flag is raised again before every look: a waker lowers it, so that
            // the adders that come before this thread is back on a processor call
            // the kernel once between them, not once each.
            for (;;) {
                m_idleWaiting.store(true, std::memory_order_relaxed);
                if (_hasWorkBeforeSleep()) {
                    break;
                }
                m_stateChanged.wait(lock);
            }
            m_idleWaiting.store(false, std::memory_order_relaxed);
            break;
        }
    }
    if (!timed) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

void CAsyncTaskQueue::_wakeIdleWorker() {
    if (!m_idleWaiting.load(std::memory_order_relaxed)) {
        return;
    }
    bool asleep = false;
    {
        // Taking the lock orders this after the worker's check of its condition: holding
        // the flag raised, the worker is in its wait by now.
        std::lock_guard<std::mutex> lock(m_stateLock);
        asleep = m_idleWaiting.exchange(false, std::memory_order_relaxed);
    }
    // Told after the lock is let go, so that the worker does not wake only to wait for it.
    if (asleep) {
        m_stateChanged.notify_all();
    }
}

void CAsyncTaskQueue::_dropPool() {
    IThreadPool* pool = m_pool.exchange(nullptr);
    if (pool != nullptr) {
        pool->release();
    }
}

void CAsyncTaskQueue::_workerThread() {
    ALDRIX_LOG_DEBUG << "线程池" << m_tag << "，工作线程[" << m_identity << "]开始运行！sleep标记："
                     << std::hex << m_sleepFlag.load();
    // What is left of the pause before the next pass after an idle wait (which counts as
    // pause time).
    std::chrono::milliseconds owed(-1);
    for (;;) {
        const std::chrono::milliseconds pendingTime(m_pendingTimeMs.load());
        // Flags other than 0 pause only when paused: a worker that never paused would spin.
        const bool pauseEveryPass = m_sleepFlag.load() == 0;
        if (pauseEveryPass) {
            _pause(owed.count() >= 0 ? owed : pendingTime);
        }
        owed = std::chrono::milliseconds(-1);
        if (m_stop.load()) {
            ALDRIX_LOG_DEBUG << "线程池" << m_tag << "，工作线程[" << m_identity << "]退出！";
            break;
        }
        if (m_paused.load()) {
            if (!pauseEveryPass) {
                _pause(pendingTime);
            }
            continue;
        }
        bool lastOfSmallBatch = false;
        IWorkTask* task = _takeTask(&lastOfSmallBatch);
        if (task != nullptr) {
            const uintptr_t taskAddr = reinterpret_cast<uintptr_t>(task);
            ALDRIX_LOG_DIAGNOSE << "线程池" << m_tag << "，工作线程[" << m_identity
                                << "]开始执行任务[0x" << std::hex << taskAddr << "]！";
            if (m_owner != nullptr) {
                m_owner->onTaskBegin(task);
            }
            guarded([task]() { return task->run(); });
            // The pool counts the task as over before it tells the observers.
            m_overForPool.fetch_add(1, std::memory_order_release);
            if (m_owner != nullptr) {
                m_owner->onTaskFinish(task);
            }
            m_done.fetch_add(1, std::memory_order_release);
            ALDRIX_LOG_DIAGNOSE << "线程池" << m_tag << "，工作线程[" << m_identity
                                << "]结束执行任务[0x" << std::hex << taskAddr << "]！";
            task->release();
            // A worker that keeps up with its adders takes their tasks nearly one by one,
            // and each take moves the adders' line and the lines of tasks they are about
            // to queue (tasks made one after another share lines) to this thread: they
            // then pay a transfer for every task. Letting a few gather first costs a task
            // a few microseconds of wait, nothing beside a pool whose workers pause between tasks.
            if (lastOfSmallBatch) {
                for (unsigned i = 0; i < kGatherPauses; ++i) {
                    SpinLock::cpuRelax();
                }
            }
            continue;
        }
        // Idle: wait for a task (or stop, or a pause) instead of looking again and again.
        ALDRIX_LOG_DIAGNOSE << "线程池" << m_tag << "，工作线程[" << m_identity << "]   空转啦";
        const std::chrono::milliseconds waited = _waitForTask(pauseEveryPass);
        owed = waited >= pendingTime ? std::chrono::milliseconds(0) : pendingTime - waited;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_workerRunning = false;
    }
    m_stateChanged.notify_all();
    // The pool and its queues hold each other; letting go of the pool here is what allows
    // a stopped pool to be freed once its users have released it.
    _dropPool();
    release();
}

}  // namespace workpool
}  // namespace Aldrix
