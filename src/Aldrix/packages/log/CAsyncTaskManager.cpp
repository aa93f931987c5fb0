#include "CAsyncTaskManager.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace Aldrix {

// A forked child inherits each manager's list and lock but not its run thread. The list lock
// is taken around fork so the child never starts with it held. The child forgets the parent's
// one-shot work (the parent still runs it) and keeps its loop tasks, but only once it uses the
// manager: most children start a program at once, and between fork and exec nothing may
// allocate or free (a sanitizer's allocator, unlike glibc's, is not guarded around fork).
struct AsyncTaskManagerForkHooks {
    static std::mutex& registryLock() {
        static std::mutex* s = new std::mutex;
        return *s;
    }
    static std::vector<CAsyncTaskManager*>& managers() {
        static auto* s = new std::vector<CAsyncTaskManager*>;
        return *s;
    }

    static void install() {
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(&prepare, &parent, &child); });
    }

    static void add(CAsyncTaskManager* m) {
        install();
        std::lock_guard<std::mutex> lock(registryLock());
        managers().push_back(m);
    }
    static void remove(CAsyncTaskManager* m) {
        std::lock_guard<std::mutex> lock(registryLock());
        auto& v = managers();
        v.erase(std::remove(v.begin(), v.end(), m), v.end());
    }

    static void prepare() {
        registryLock().lock();
        for (CAsyncTaskManager* m : managers()) {
            m->m_lock.lock();
        }
    }
    static void parent() {
        for (CAsyncTaskManager* m : managers()) {
            m->m_lock.unlock();
        }
        registryLock().unlock();
    }
    static void child() {
        for (CAsyncTaskManager* m : managers()) {
            forgetParentThread(*m);
            m->m_lock.unlock();
        }
        registryLock().unlock();
    }

    static void forgetParentThread(CAsyncTaskManager& m) {
        // The handle names a thread that exists only in the parent: never join or destroy it.
        (void)m.m_thread.release();
        // The condition variables' state counts the parent's waiters (its run thread, callers
        // of waitIdle), who are not in the child: glibc's signalling then waits for them to
        // leave and the child hangs. Nobody waits on them here yet, so they start afresh; the
        // old state is not destroyed, as that too would wait for those waiters.
        new (&m.m_changed) std::condition_variable;
        new (&m.m_wakeUp) std::condition_variable;
        m.m_threadLostInFork = true;
        m.m_parentWorkInherited = true;
    }
};

CAsyncTaskManager::CAsyncTaskManager(sys::timers::TimerClock* clock)
    : m_clock(clock != nullptr ? clock : sys::timers::steadyTimerClock()) {
    AsyncTaskManagerForkHooks::add(this);
    try {
        init();
    } catch (...) {
        AsyncTaskManagerForkHooks::remove(this);
        throw;
    }
}

CAsyncTaskManager::~CAsyncTaskManager() {
    AsyncTaskManagerForkHooks::remove(this);
    m_stop.store(true, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_wakeUp.notify_all();
    if (m_thread && m_thread->joinable()) {
        if (m_thread->get_id() == std::this_thread::get_id()) {
            m_thread->detach();
        } else {
            m_thread->join();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        _settleForkLocked();
    }
    std::vector<IAsyncTask*> left(m_tasks.begin(), m_tasks.end());
    left.insert(left.end(), m_forkOrphans.begin(), m_forkOrphans.end());
    m_tasks.clear();
    m_forkOrphans.clear();
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    for (IAsyncTask* t : left) {
        delete t;
    }
}

void CAsyncTaskManager::installForkHandlers() {
    AsyncTaskManagerForkHooks::install();
}

bool CAsyncTaskManager::init() {
    std::call_once(m_initOnce, [this] { _startTaskThread(); });
    return true;
}

void CAsyncTaskManager::_startTaskThread() {
    m_thread = std::make_unique<std::thread>(&CAsyncTaskManager::taskRunThreadFunc, this);
}

void CAsyncTaskManager::addTask(IAsyncTask* task) {
    if (task == nullptr) {
        return;
    }
    std::vector<IAsyncTask*> orphans;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        _settleForkLocked();
        if (m_threadLostInFork) {
            orphans.swap(m_forkOrphans);
            restartAfterFork(lock);
        }
        m_tasks.push_back(task);
    }
    for (IAsyncTask* t : orphans) {
        delete t;
    }
}

void CAsyncTaskManager::_settleForkLocked() {
    if (!m_parentWorkInherited) {
        return;
    }
    m_parentWorkInherited = false;
    std::deque<IAsyncTask*> kept;
    for (IAsyncTask* t : m_tasks) {
        if (t->isLoopTask()) {
            kept.push_back(t);
        } else {
            m_forkOrphans.push_back(t);
        }
    }
    // A loop task in the middle of its run in the parent is not in the list; queue the
    // child's copy again. A one-shot one in that state is the parent's to finish.
    if (m_current != nullptr && !m_currentFinishing && !m_currentRemoved &&
        m_current->isLoopTask()) {
        kept.push_back(m_current);
    }
    m_current = nullptr;
    m_currentRemoved = false;
    m_currentFinishing = false;
    m_tasks.swap(kept);
}

void CAsyncTaskManager::restartAfterFork(std::unique_lock<std::mutex>&) {
    m_threadLostInFork = false;
    m_stop.store(false, std::memory_order_release);
    try {
        _startTaskThread();
    } catch (...) {
        // Without a thread the tasks stay queued; the next addTask tries again.
        m_threadLostInFork = true;
    }
}

void CAsyncTaskManager::removeTask(IAsyncTask* task) {
    if (task == nullptr) {
        return;
    }
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        _settleForkLocked();
        auto it = std::remove(m_tasks.begin(), m_tasks.end(), task);
        found = it != m_tasks.end();
        m_tasks.erase(it, m_tasks.end());
        if (!found && m_current == task && !m_currentFinishing) {
            m_currentRemoved = true;
        }
    }
    // Destroyed outside the lock: a task's destructor may add or remove tasks itself.
    if (found) {
        delete task;
    }
}

void CAsyncTaskManager::_internalUninit() {
    m_stop.store(true, std::memory_order_release);
}

void CAsyncTaskManager::wake() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wakeRequested = true;
    }
    m_wakeUp.notify_one();
}

size_t CAsyncTaskManager::pendingCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    _settleForkLocked();
    return m_tasks.size();
}

bool CAsyncTaskManager::hasOneShotWork() const {
    if (m_current != nullptr && !m_currentIsLoop) {
        return true;
    }
    return std::any_of(m_tasks.begin(), m_tasks.end(),
                       [](IAsyncTask* t) { return !t->isLoopTask(); });
}

bool CAsyncTaskManager::waitIdle(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Whoever waits for the queued work wants it now, not at the next pacing step.
    wake();
    std::unique_lock<std::mutex> lock(m_lock);
    _settleForkLocked();
    while (hasOneShotWork()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Short slices: removeTask takes queued work away without a notification.
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void CAsyncTaskManager::taskRunThreadFunc() {
    while (!m_stop.load(std::memory_order_acquire)) {
        runOneBatch();
        // A plain pause (it must not depend on any framework user being present), cut short
        // only by wake().
        std::unique_lock<std::mutex> lock(m_lock);
        const sys::timers::TimerTime due = m_clock->now() + std::chrono::milliseconds(100);
        while (!m_wakeRequested && !m_stop.load(std::memory_order_acquire) &&
               m_clock->now() < due) {
            m_clock->waitUntil(m_wakeUp, lock, due);
        }
        m_wakeRequested = false;
    }
}

void CAsyncTaskManager::runOneBatch() {
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        queued = m_tasks.size();
    }
    const size_t quota = batchQuota(queued);
    size_t done = 0;
    while (done < quota) {
        IAsyncTask* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_tasks.empty()) {
                return;
            }
            task = m_tasks.front();
            m_tasks.pop_front();
            m_current = task;
            m_currentRemoved = false;
            m_currentFinishing = false;
            m_currentIsLoop = false;
        }
        bool loop = false;
        try {
            task->taskRun();
            loop = task->isLoopTask();
        } catch (...) {
            // A failing task must not end the thread that serves every logger.
        }
        bool requeue = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_currentFinishing = true;
            m_currentIsLoop = loop;
            requeue = loop && !m_currentRemoved;
            if (requeue) {
                m_tasks.push_back(task);
            }
        }
        if (!requeue) {
            delete task;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_current = nullptr;
            m_currentRemoved = false;
            m_currentFinishing = false;
        }
        m_changed.notify_all();
        if (loop) {
            return;
        }
        ++done;
    }
}

}  // namespace Aldrix
