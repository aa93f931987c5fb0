#include "CAsyncTaskQueue.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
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
    m_headBlock = m_tailBlock = new Block();
}

CAsyncTaskQueue::~CAsyncTaskQueue() {
    m_stop.store(true);
    _dropPool();
    // No worker and no adder is left: the chain is this thread's alone.
    Block* block = m_headBlock;
    size_t pos = m_headPos;
    while (block != nullptr) {
        for (; pos < Block::kSlots; ++pos) {
            IWorkTask* task = block->slots[pos].load(std::memory_order_acquire);
            if (task != nullptr && task != removedMark()) {
                task->release();
            }
        }
        Block* next = block->next.load(std::memory_order_acquire);
        delete block;
        block = next;
        pos = 0;
    }
    _freeSpareBlocks();
}

CAsyncTaskQueue::Block* CAsyncTaskQueue::_newBlock() {
    // Only one thread pops at a time (under m_inboxLock) and blocks are freed under it too:
    // the block read here stays, and cannot leave the list and come back before the swap.
    Block* block = m_freeBlocks.load(std::memory_order_acquire);
    while (block != nullptr && !m_freeBlocks.compare_exchange_weak(
                                   block, block->next.load(std::memory_order_relaxed),
                                   std::memory_order_acquire, std::memory_order_acquire)) {
    }
    if (block == nullptr) {
        return new Block();
    }
    block->next.store(nullptr, std::memory_order_relaxed);
    return block;
}

void CAsyncTaskQueue::_retireBlock(Block* block) {
    // Every slot of a block the worker leaves is empty again. It is kept for the adders
    // until the worker next sleeps: blocks freed during a burst went back to the system and
    // were faulted in again for the next, and an adder that allocates meets the worker's
    // frees on the allocator's lock.
    Block* head = m_freeBlocks.load(std::memory_order_relaxed);
    do {
        block->next.store(head, std::memory_order_relaxed);
    } while (!m_freeBlocks.compare_exchange_weak(head, block, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

void CAsyncTaskQueue::_freeSpareBlocks() {
    Block* block = nullptr;
    {
        WorkerInInbox inbox(*this);
        block = m_freeBlocks.exchange(nullptr, std::memory_order_acquire);
    }
    while (block != nullptr) {
        Block* next = block->next.load(std::memory_order_relaxed);
        delete block;
        block = next;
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

ErrorCode CAsyncTaskQueue::addTask(IWorkTask* task, const void* adder) {
    if (task == nullptr) {
        return ERR_INVALID_ARG;
    }
    // The list's reference is taken first: once queued, the task may run and be released
    // at any moment.
    task->addRef();
    const ErrorCode rc = guarded([&]() -> ErrorCode {
        std::lock_guard<SpinLock> lock(m_inboxLock);
        if (m_lastAdder.load(std::memory_order_relaxed) != adder) {
            m_lastAdder.store(adder, std::memory_order_relaxed);
        }
        if (m_tailPos == Block::kSlots - 1) {
            Block* next = _newBlock();
            m_tailBlock->next.store(next, std::memory_order_release);
            m_tailBlock->slots[m_tailPos].store(task, std::memory_order_release);
            m_tailBlock = next;
            m_tailPos = 0;
        } else {
            m_tailBlock->slots[m_tailPos++].store(task, std::memory_order_release);
        }
        // A worker about to sleep raises its flag before it looks at its head slot under
        // the same lock, so the look at the flag below, after the lock, sees it raised
        // whenever the worker missed this task: no fence of its own is needed.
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
    {
        std::lock_guard<SpinLock> lock(m_lock);
        // Entries filled before this look; later ones are the adders' and are left alone.
        // Marked, not moved: the worker passes a marked slot without a count.
        const uint64_t waiting =
            m_added.load(std::memory_order_acquire) - m_taken.load(std::memory_order_relaxed);
        Block* block = m_headBlock;
        size_t pos = m_headPos;
        for (uint64_t seen = 0; seen < waiting;) {
            if (pos == Block::kSlots) {
                block = block->next.load(std::memory_order_acquire);
                pos = 0;
            }
            std::atomic<IWorkTask*>& slot = block->slots[pos++];
            IWorkTask* entry = slot.load(std::memory_order_acquire);
            if (entry == nullptr) {
                break;  // not filled: cannot be before the adders' count
            }
            if (entry == removedMark()) {
                continue;
            }
            ++seen;
            if (entry == task || sameIdentity(entry, task)) {
                gone.push_back(entry);
                slot.store(removedMark(), std::memory_order_relaxed);
            }
        }
        if (!gone.empty()) {
            m_taken.store(m_taken.load(std::memory_order_relaxed) + gone.size(),
                          std::memory_order_release);
            // Past the batch the worker showed, what went is no longer counted as waiting.
            const uint64_t taken = m_taken.load(std::memory_order_relaxed);
            uint64_t out = m_outShown.load(std::memory_order_relaxed);
            while (out < taken &&
                   !m_outShown.compare_exchange_weak(out, taken, std::memory_order_relaxed)) {
            }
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

bool CAsyncTaskQueue::_pendingAtCapNow() {
    const uint64_t cap = m_maxPendingCount.load(std::memory_order_relaxed);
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

IWorkTask* CAsyncTaskQueue::_takeTask() {
    if (m_batchLeft == 0) {
        return nullptr;
    }
    std::lock_guard<SpinLock> lock(m_lock);
    for (;;) {
        std::atomic<IWorkTask*>& slot = m_headBlock->slots[m_headPos];
        IWorkTask* task = slot.load(std::memory_order_acquire);
        if (task == nullptr) {
            m_batchLeft = 0;
            return nullptr;
        }
        slot.store(nullptr, std::memory_order_relaxed);
        if (++m_headPos == Block::kSlots) {
            Block* done = m_headBlock;
            m_headBlock = done->next.load(std::memory_order_acquire);
            m_headPos = 0;
            _retireBlock(done);
        }
        if (task != removedMark()) {
            m_taken.store(m_taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            --m_batchLeft;
            // The tasks of the batch run before this one, shown every m_showEvery of them.
            const uint64_t run = m_batchSize - m_batchLeft - 1;
            if (run % m_showEvery == 0) {
                _show(m_outShown.load(std::memory_order_relaxed), run + _margin());
            }
            return task;
        }
    }
}

bool CAsyncTaskQueue::_filledAhead(size_t ahead) const {
    // Only this thread retires blocks, so those ahead of the head stay while it walks them.
    const Block* block = m_headBlock;
    size_t pos = m_headPos + ahead;
    while (pos >= Block::kSlots) {
        // Linked before the last slot of a block is filled.
        block = block->next.load(std::memory_order_acquire);
        if (block == nullptr) {
            return false;
        }
        pos -= Block::kSlots;
    }
    return block->slots[pos].load(std::memory_order_acquire) != nullptr;
}

bool CAsyncTaskQueue::_hasWork() const {
    // The head is moved by this thread only: it needs no lock to be read here. A removed
    // entry counts as work: taking passes it.
    return m_stop.load() || m_paused.load() || _filledAhead(0);
}

bool CAsyncTaskQueue::_hasWorkBeforeSleep() {
    WorkerInInbox inbox(*this);
    return _hasWork();
}

bool CAsyncTaskQueue::_look(std::chrono::microseconds limit) {
    using Clock = std::chrono::steady_clock;
    // A worker that ran dry while tasks still come in (a burst, or adders a little slower
    // than the workers) looks for a short while before it sleeps: waking it from the kernel
    // costs its adder more than the task. It first looks for a batch as large as its last
    // one (at most kGather): a worker that takes tasks right behind its adders takes the
    // lines they are writing (the slots, and tasks made one after another share lines) from
    // under them, for every task; a worker whose tasks take long, and come one or two at a
    // time, does not hold them back for a batch they never make. Each look comes twice as
    // long after the last as that one was after the start: a look takes the line of the
    // slot away from the adder that writes it, and the clock between looks costs nobody
    // else anything. It stops looking once no task came since its last look past the first
    // kSpinFor: the adders feed another queue (a lone adder keeps to as few as keep up with
    // it), and a worker that looked on would burn a processor for nothing.
    const uint64_t gather = _gatherTarget();
    _show(m_taken.load(std::memory_order_relaxed), 2 * gather);
    const auto begin = Clock::now();
    std::chrono::nanoseconds nextLook = kFirstLook;
    uint64_t added = m_added.load(std::memory_order_acquire);
    for (;;) {
        if (m_stop.load() || m_paused.load() || _filledAhead(gather - 1)) {
            return true;
        }
        std::chrono::nanoseconds looked{0};
        do {
            // Past the first looks the worker lets another thread have its processor between
            // looks: on a busy machine that is often one of its adders.
            if (looked >= kSpinFor) {
                ::sched_yield();
            } else {
                for (unsigned i = 0; i < kPausesPerClock; ++i) {
                    SpinLock::cpuRelax();
                }
            }
            looked = Clock::now() - begin;
        } while (looked < nextLook);
        nextLook = std::min<std::chrono::nanoseconds>(2 * looked, looked + kGatherFor);
        const uint64_t addedNow = m_added.load(std::memory_order_acquire);
        if (addedNow == added && looked >= kSpinFor) {
            return _filledAhead(0);
        }
        added = addedNow;
        if (looked >= kGatherFor && _filledAhead(0)) {
            return true;
        }
        if (looked >= limit) {
            return false;
        }
    }
}

void CAsyncTaskQueue::_startBatch() {
    // The batch is what waits now: the worker takes no later task before it has looked for
    // the next batch, so it never ends up right behind its adders.
    const uint64_t taken = m_taken.load(std::memory_order_relaxed);
    m_batchLeft = m_added.load(std::memory_order_acquire) - taken;
    m_batchSize = m_batchLeft;
    if (m_batchLeft > 0) {
        m_lastBatch = m_batchLeft;
    }
    m_showEvery = std::max<uint64_t>(m_batchSize / 8, 1);
    _show(taken + m_batchLeft, _margin());
}

std::chrono::milliseconds CAsyncTaskQueue::_waitForTask(bool timed) {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    if (!_look(kLookFor) && !_napUntilWork()) {
        _sleepUntilWoken();
    }
    _startBatch();
    if (!timed) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

bool CAsyncTaskQueue::_napUntilWork() {
    // Woken again soon after its last sleep, the worker serves adders that keep coming back
    // (adders that lose their processor for a while on a busy machine, say): each wake-up
    // costs an adder a call to the kernel, dearer than many tasks. It then naps at short
    // intervals for a while, and the adders call nobody; tasks meanwhile wait a nap at most.
    // A worker woken seldom (an idle pool) sleeps until it is woken.
    if (!m_wokenSoon) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + kNapFor;
    std::unique_lock<std::mutex> lock(m_stateLock);
    while (std::chrono::steady_clock::now() < end) {
        m_stateChanged.wait_for(lock, kNap, [this] { return m_stop.load(); });
        if (_hasWork()) {
            return true;
        }
    }
    return false;
}

void CAsyncTaskQueue::_sleepUntilWoken() {
    // An idle queue holds no more than the blocks it is on.
    _freeSpareBlocks();
    // Woken, it takes what waits as its next batch.
    _show(m_taken.load(std::memory_order_relaxed), _gatherTarget());
    const auto begin = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(m_stateLock);
        // The flag is raised again before every look: a waker lowers it, so that the adders
        // that come before this thread is back on a processor call the kernel once between
        // them, not once each.
        for (;;) {
            m_idleWaiting.store(true, std::memory_order_relaxed);
            if (_hasWorkBeforeSleep()) {
                break;
            }
            m_stateChanged.wait(lock);
        }
        m_idleWaiting.store(false, std::memory_order_relaxed);
    }
    m_wokenSoon = std::chrono::steady_clock::now() - begin < kSoon;
}

void CAsyncTaskQueue::_wakeAsleepWorker() {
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
            // Nothing more is taken meanwhile: the adders see every waiting task.
            _show(m_taken.load(std::memory_order_relaxed), 0);
            if (!pauseEveryPass) {
                _pause(pendingTime);
            }
            continue;
        }
        IWorkTask* task = _takeTask();
        if (task == nullptr && _filledAhead(0)) {
            // The batch is over, not the queue: the next is gathered without counting as
            // idle, and a pause or stop asked for meanwhile is seen before a task is taken.
            _look(kGatherFor);
            if (m_stop.load() || m_paused.load()) {
                continue;
            }
            _startBatch();
            task = _takeTask();
        }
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
