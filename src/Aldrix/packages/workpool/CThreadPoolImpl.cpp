#include "CThreadPoolImpl.h"

#include <pthread.h>

#include <algorithm>

#include "AldrixPackageImpl.h"
#include "BundleForwarding.h"
#include "CAsyncTaskQueue.h"
#include "PoolSupport.h"
#include "packages/aldrix/AldrixKernel.h"
#include "system/osinfo.h"

namespace Aldrix {
namespace workpool {

CThreadPoolImpl::CThreadPoolImpl() {
    auto super = AldrixKernel::superUserRef();
    if (!super) {
        return;
    }
    void* p = nullptr;
    if (super->createAldrixInterface("aldrix.IDataBundle", &p) == ALDRIX_OK && p != nullptr) {
        IDataBundle* bundle = static_cast<IDataBundle*>(p);
        m_bundle = bundle;
        m_bundleUnknown = bundle;
    }
}

CThreadPoolImpl::~CThreadPoolImpl() {
    const size_t n = queueCount();
    for (size_t i = 0; i < n; ++i) {
        m_queues[i]->stop();
    }
    std::vector<IThreadPoolObserver*> observers;
    {
        std::lock_guard<std::mutex> lock(m_observerLock);
        observers.swap(m_observers);
        m_observerCount.store(0, std::memory_order_release);
    }
    for (IThreadPoolObserver* o : observers) {
        o->release();
    }
    for (size_t i = 0; i < n; ++i) {
        m_queues[i]->release();
    }
    if (m_bundleUnknown != nullptr) {
        m_bundleUnknown->release();
    }
}

// The nine bundle operations act on the inner bundle.

ALDRIX_FORWARD_BUNDLE_BASE(CThreadPoolImpl, m_bundle)

ErrorCode CThreadPoolImpl::start() {
    return guarded([this]() -> ErrorCode {
        std::call_once(m_startOnce, [this]() { _start(); });
        return ALDRIX_OK;
    });
}

void CThreadPoolImpl::_start() {
    m_tag = makePoolTag(poolInterface());
    m_pendingTimeMs = static_cast<uint32_t>(getBundleValueTemplate<int32_t, VT_INT32>(
        "pendingTimePerTaskInMillSeconds", PENDINGTIME_PERTASK_DEFAULT));
    const SleepPerTaskFlag sleepFlag{getBundleValueTemplate<int32_t, VT_INT32>("sleepPerTask", 0)};

    const uint64_t threads = m_threadCount.load();
    const uint64_t maxPending = m_maxPendingCount.load();
    std::vector<CAsyncTaskQueue*> queues;
    queues.reserve(threads);
    bool complete = true;
    uint64_t capSum = 0;
    for (uint64_t i = 0; i < threads; ++i) {
        CAsyncTaskQueue* q = CAsyncTaskQueue::create(poolInterface());
        if (q == nullptr) {
            complete = false;
            break;
        }
        q->setPendingTimePerTask(m_pendingTimeMs);
        q->setMaxPendingTaskCount(maxPending / threads);
        capSum += maxPending / threads;
        q->setSleepPerTaskFlag(sleepFlag);
        q->start();
        queues.push_back(q);
    }
    m_queues.swap(queues);
    m_queueCapSum.store(capSum, std::memory_order_relaxed);
    m_started.store(true, std::memory_order_release);
    m_queueCount.store(m_queues.size(), std::memory_order_release);
    if (complete) {
        ALDRIX_LOG_DEBUG << "线程池" << m_tag << "开始运行，threadCount[" << threads
                         << "]，maxPendingTaskCount[0x" << std::hex << maxPending << std::dec
                         << "]，pendingTimePerTask[" << m_pendingTimeMs << "]";
    }
}

const std::string& CThreadPoolImpl::tag() const {
    static const std::string s_none;
    return m_started.load(std::memory_order_acquire) ? m_tag : s_none;
}

ErrorCode CThreadPoolImpl::pause() {
    const size_t n = queueCount();
    for (size_t i = 0; i < n; ++i) {
        m_queues[i]->pause();
    }
    ALDRIX_LOG_DEBUG << "线程池" << tag() << "暂停执行！";
    return ALDRIX_OK;
}

ErrorCode CThreadPoolImpl::resume() {
    const size_t n = queueCount();
    for (size_t i = 0; i < n; ++i) {
        m_queues[i]->resume();
    }
    ALDRIX_LOG_DEBUG << "线程池" << tag() << "恢复执行！";
    return ALDRIX_OK;
}

ErrorCode CThreadPoolImpl::stop() {
    const size_t n = queueCount();
    for (size_t i = 0; i < n; ++i) {
        m_queues[i]->stop();
    }
    // Callers unload the code of their tasks after stop: no worker may still be inside it.
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    for (size_t i = 0; i < n; ++i) {
        if (!m_queues[i]->waitWorkerEnd(deadline)) {
            ALDRIX_LOG_ERROR << "线程池" << tag() << "停止时等待工作线程["
                             << hexText(reinterpret_cast<uintptr_t>(m_queues[i])) << "]结束超时（"
                             << kStopTimeout.count() << "毫秒）！";
        }
    }
    ALDRIX_LOG_DEBUG << "线程池" << tag() << "停止执行！";
    return ALDRIX_OK;
}

uint64_t CThreadPoolImpl::threadCountFor(uint64_t n, uint64_t cores) {
    uint64_t m = std::min(n, cores);
    if (m == 0) {
        m = cores / 2;
    }
    return m == 0 ? 1 : std::min(m, kMaxThreadCount);
}

ErrorCode CThreadPoolImpl::setThreadCount(unsigned long n) {
    const int64_t cores = sys::getCpuCoreCount_inl();
    m_threadCount.store(threadCountFor(n, cores > 0 ? static_cast<uint64_t>(cores) : 0));
    return ALDRIX_OK;
}

ErrorCode CThreadPoolImpl::setMaxPendingTask(unsigned long n) {
    m_maxPendingCount.store(n == 0 ? kDefaultMaxPendingTask : n);
    return ALDRIX_OK;
}

template <class Admit>
size_t CThreadPoolImpl::_leastLoadedOf(Admit&& admit) const {
    const size_t n = queueCount();
    size_t best = n;
    size_t bestCount = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
        if (!admit(i)) {
            continue;
        }
        const size_t c = m_queues[i]->seenTaskNumber();
        if (c < bestCount) {
            best = i;
            bestCount = c;
        }
    }
    return best;
}

size_t CThreadPoolImpl::_leastLoaded(size_t except) const {
    return _leastLoadedOf([&](size_t i) { return i != except; });
}

size_t CThreadPoolImpl::_queueThatKeepsUp() {
    // Spreading one adder's tasks over every queue kept every worker awake, and woke those
    // that had fallen asleep again and again, for tasks that one worker took as fast as they
    // came: more workers cost more time and processor than one. So the tasks go to as few
    // queues as keep up with them: to the queue fed last while its worker keeps up, else to
    // the first whose worker is awake and keeps up, else to the first whose worker sleeps and
    // would keep up once woken. A further worker is thus woken only when the awake ones fall
    // behind, which each worker tells by counts of tasks (its batches), not by time; and two
    // workers that together keep up are fed in turns, a run of tasks each, so that neither
    // takes the whole stream while the other catches up. Where no worker keeps up (paused,
    // or long tasks behind each one), the least loaded queue takes the task. Reading a
    // queue's count and its worker's state costs lines that change once a batch.
    const size_t n = queueCount();
    auto rank = [&](size_t i) {
        CAsyncTaskQueue* q = m_queues[i];
        if (!q->keepsUp() || q->pendingAtCap()) {
            return 2;
        }
        return q->workerAsleep() ? 1 : 0;
    };
    const size_t fed = m_fed.load(std::memory_order_relaxed);
    const int fedRank = fed < n ? rank(fed) : 2;
    if (fedRank == 0) {
        return fed;
    }
    size_t best = n;
    int bestRank = fedRank;
    for (size_t i = 0; i < n && bestRank > 0; ++i) {
        if (i == fed) {
            continue;
        }
        const int r = rank(i);
        if (r < bestRank) {
            best = i;
            bestRank = r;
        }
    }
    if (best < n) {
        m_fed.store(best, std::memory_order_relaxed);
        return best;
    }
    if (fedRank < 2) {
        return fed;
    }
    const size_t withRoom = _leastLoadedWithRoom();
    return withRoom < n ? withRoom : _leastLoaded();
}

size_t CThreadPoolImpl::_chooseQueue(const void*& adder) {
    // Adders that add at the same time read each other's counts for every task, lines that
    // the others write as often, and choose the same queue from the same counts, then take
    // turns at its lock: with four adders that cost more than four workers gain. Once adders
    // met on a queue, each stays on a queue of its own, reading nothing of the other queues
    // but whether their workers sleep, and moves as soon as it finds that another adder added
    // to its queue since it did. It compares the queues again after kStayFor tasks and moves
    // only to a markedly shorter one. Either way it moves to a queue that is not another
    // adder's: one it added to last, or nobody, or that nobody added to since it last
    // compared (only when there is none, to any other queue). Workers take their tasks in
    // batches, so the queues of adders that each keep to their own differ by a batch at any
    // moment: moving by the counts alone sent the adders onto each other's queues every few
    // compares, where they took turns at the lock again. A queue whose worker falls behind
    // while another worker sleeps sends the adders' tasks to the least loaded queue, so that
    // no worker sleeps while tasks pile up elsewhere. Alone, an adder adds to the first queue
    // that keeps up (_queueThatKeepsUp). The thread remembers one pool: a hint only, checked
    // against the queues.
    static thread_local Home t_home;
    adder = reinterpret_cast<const void*>(pthread_self());
    const size_t n = queueCount();
    if (n <= 1) {
        return 0;
    }
    if (!m_addersMet.load(std::memory_order_relaxed)) {
        size_t index = _queueThatKeepsUp();
        if (m_queues[index]->addersBusy()) {
            // Adders that add at the same time choose the same queue, then take turns at its
            // lock while the other queues' locks are free: one that finds another adder on
            // the queue takes the least loaded queue that nobody is adding to, and the pool's
            // adders keep to queues of their own from then on.
            m_addersMet.store(true, std::memory_order_relaxed);
            const size_t free =
                _leastLoadedOf([&](size_t i) { return !m_queues[i]->addersBusy(); });
            index = free < n ? free : index;
            t_home.settle(this, index);
        }
        return index;
    }
    Home& home = t_home;
    if (home.pool != this || home.index >= n) {
        home.settle(this, _leastLoaded());
        return home.index;
    }
    CAsyncTaskQueue* q = m_queues[home.index];
    // A full queue, or one that falls behind while a worker sleeps, sends the task to the
    // least loaded queue; it is refused only when that one is full.
    if (q->pendingAtCap() || (!q->keepsUp() && _anyWorkerAsleep())) {
        return _leastLoaded();
    }
    if (q->lastAdder() != adder) {
        size_t next = _leastLoadedFor(adder, home.index, home);
        if (next >= n) {
            next = _leastLoaded(home.index);
        }
        home.index = next;
        home.left = kStayFor;
        return home.index;
    }
    if (home.left > 0) {
        --home.left;
        return home.index;
    }
    home.left = kStayFor;
    const size_t best = _leastLoadedFor(adder, n, home);
    if (best < n && best != home.index &&
        q->seenTaskNumber() >= m_queues[best]->seenTaskNumber() + kMoveFor) {
        home.index = best;
    }
    return home.index;
}

size_t CThreadPoolImpl::_leastLoadedFor(const void* adder, size_t except, Home& home) const {
    return _leastLoadedOf([&](size_t i) {
        // Tasks added to the queue since this adder last looked: none, and the queue is
        // nobody's now whoever added to it last.
        const uint64_t added = m_queues[i]->addedCount();
        const bool still = added == home.added[i];
        home.added[i] = added;
        const void* last = m_queues[i]->lastAdder();
        // A full queue would refuse the task while another adder's queue may have room.
        return i != except && (last == nullptr || last == adder || still) &&
               !m_queues[i]->pendingAtCap();
    });
}

size_t CThreadPoolImpl::_leastLoadedWithRoom() const {
    return _leastLoadedOf([&](size_t i) { return !m_queues[i]->pendingAtCap(); });
}

bool CThreadPoolImpl::_anyWorkerAsleep() const {
    const size_t n = queueCount();
    for (size_t i = 0; i < n; ++i) {
        if (m_queues[i]->workerAsleep()) {
            return true;
        }
    }
    return false;
}

uint64_t CThreadPoolImpl::_pendingCount() const {
    const size_t n = queueCount();
    // Tasks over first: a task counted there is counted as added too, so the sum never
    // goes below zero.
    uint64_t over = 0;
    for (size_t i = 0; i < n; ++i) {
        over += m_queues[i]->overForPool();
    }
    uint64_t added = 0;
    for (size_t i = 0; i < n; ++i) {
        added += m_queues[i]->addedCount();
    }
    return added - over;
}

bool CThreadPoolImpl::_pendingAtCap(uint64_t max) {
    const size_t n = queueCount();
    uint64_t added = 0;
    for (size_t i = 0; i < n; ++i) {
        added += m_queues[i]->addedCount();
    }
    if (added - m_overSeen.load(std::memory_order_relaxed) < max) {
        return false;
    }
    uint64_t over = 0;
    for (size_t i = 0; i < n; ++i) {
        over += m_queues[i]->overForPool();
    }
    uint64_t seen = m_overSeen.load(std::memory_order_relaxed);
    while (seen < over &&
           !m_overSeen.compare_exchange_weak(seen, over, std::memory_order_relaxed)) {
    }
    return _pendingCount() >= max;
}

ErrorCode CThreadPoolImpl::addTask(IWorkTask* task) {
    if (task == nullptr) {
        return ERR_INVALID_ARG;
    }
    const uintptr_t taskAddr = reinterpret_cast<uintptr_t>(task);
    const uint64_t maxPending = m_maxPendingCount.load();
    // While the cap is no lower than the queues' caps together, the chosen queue's cap
    // settles it: the adders then read no count of the other queues.
    if (maxPending < m_queueCapSum.load(std::memory_order_relaxed) && _pendingAtCap(maxPending)) {
        ALDRIX_LOG_DEBUG << "线程池" << tag() << "当前pending的任务数量[" << _pendingCount()
                         << "]已超过预设最大值[" << maxPending << "]，任务[0x" << std::hex
                         << taskAddr << "]将直接丢弃！";
        return ERR_POOL_FULL;
    }
    CAsyncTaskQueue* q = nullptr;
    size_t index = 0;
    const void* adder = nullptr;
    if (queueCount() > 0) {
        index = _chooseQueue(adder);
        q = m_queues[index];
    }
    bool full = q == nullptr || q->pendingAtCap();
    if (full && q != nullptr) {
        // The choice read counts that other adders and the workers change meanwhile: adders
        // at once can fill the queue they chose while another still has room. The task is
        // refused only when every queue is full.
        const size_t other = _leastLoadedWithRoom();
        if (other < queueCount()) {
            index = other;
            q = m_queues[index];
            full = false;
        }
    }
    if (full) {
        if (q != nullptr && _pendingCount() >= maxPending) {
            ALDRIX_LOG_DEBUG << "线程池" << tag() << "当前pending的任务数量[" << _pendingCount()
                             << "]已超过预设最大值[" << maxPending << "]，任务[0x" << std::hex
                             << taskAddr << "]将直接丢弃！";
            return ERR_POOL_FULL;
        }
        ALDRIX_LOG_DEBUG << "线程池" << tag() << "当前pending的任务数量[" << _pendingCount()
                         << "]已超过预设最大值[" << maxPending << "]，或所有执行队列已满，任务[0x"
                         << std::hex << taskAddr << "]将直接丢弃！";
        return ERR_POOL_FULL;
    }
    // Counted as pending by the queue's count of tasks added.
    ErrorCode rc = q->addTask(task, adder);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    ALDRIX_LOG_DIAGNOSE << "线程池" << tag() << "添加任务[0x" << std::hex << taskAddr
                        << "]至执行队列[" << index << "]-[0x" << reinterpret_cast<uintptr_t>(q)
                        << "] ！";
    return ALDRIX_OK;
}

ErrorCode CThreadPoolImpl::removeTask(IWorkTask* task) {
    if (task == nullptr) {
        return ERR_INVALID_ARG;
    }
    const size_t n = queueCount();
    for (size_t i = 0; i < n; ++i) {
        // The queue counts what it removed as over.
        if (m_queues[i]->removeTask(task) == ALDRIX_OK) {
            ALDRIX_LOG_DEBUG << "任务[0x" << std::hex << reinterpret_cast<uintptr_t>(task)
                             << "]从线程池" << tag() << "的执行队列[0x"
                             << reinterpret_cast<uintptr_t>(m_queues[i]) << "]中移除 ！";
            break;
        }
    }
    return ALDRIX_OK;
}

ErrorCode CThreadPoolImpl::addObserver(IThreadPoolObserver* observer) {
    if (observer == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_observerLock);
        for (IThreadPoolObserver* o : m_observers) {
            if (o == observer || sameIdentity(o, observer)) {
                return ALDRIX_OK;
            }
        }
        m_observers.push_back(observer);
        m_observerCount.store(m_observers.size(), std::memory_order_release);
        observer->addRef();
        return ALDRIX_OK;
    });
}

ErrorCode CThreadPoolImpl::removeObserver(IThreadPoolObserver* observer) {
    if (observer == nullptr) {
        return ERR_INVALID_ARG;
    }
    size_t gone = 0;
    {
        std::lock_guard<std::mutex> lock(m_observerLock);
        auto end = std::remove(m_observers.begin(), m_observers.end(), observer);
        gone = static_cast<size_t>(m_observers.end() - end);
        m_observers.erase(end, m_observers.end());
        m_observerCount.store(m_observers.size(), std::memory_order_release);
    }
    // Released outside the lock: the last release may call back into the pool.
    for (size_t i = 0; i < gone; ++i) {
        observer->release();
    }
    return ALDRIX_OK;
}

bool CThreadPoolImpl::isIdle() {
    return _pendingCount() == 0;
}

unsigned long CThreadPoolImpl::getCurPendingTaskCount() {
    return _pendingCount();
}

void CThreadPoolImpl::onTaskBegin(IWorkTask* task) {
    // Without observers the workers never meet on the observer lock.
    if (m_observerCount.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_observerLock);
    for (IThreadPoolObserver* o : m_observers) {
        try {
            o->onTaskBegin(task);
        } catch (...) {
        }
    }
}

void CThreadPoolImpl::onTaskFinish(IWorkTask* task) {
    // The queue has already counted the task as over.
    if (m_observerCount.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_observerLock);
    for (IThreadPoolObserver* o : m_observers) {
        try {
            o->onTaskFinish(task);
        } catch (...) {
        }
    }
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_WORKPOOL, "IThreadPool", 1, CThreadPoolImpl);

}  // namespace workpool
}  // namespace Aldrix
