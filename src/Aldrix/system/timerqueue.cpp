#include "system/timerqueue.h"

#include <system_error>

namespace sys {
namespace timers {

namespace {

class SteadyClock : public TimerClock {
public:
    TimerTime now() override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimerTime due) override {
        cv.wait_until(lock, due);
    }
};

}  // namespace

TimerClock* steadyTimerClock() {
    static SteadyClock s_clock;
    return &s_clock;
}

TimerQueue::TimerQueue(TimerClock* clock)
    : m_clock(clock != nullptr ? clock : steadyTimerClock()) {}

TimerQueue::~TimerQueue() {
    stop();
    if (m_thread.joinable()) {
        // Only when the last round destroyed its own queue.
        m_thread.detach();
    }
}

void TimerQueue::queueLocked(TimerTime due, Id id, Task task) {
    const Due key{due, ++m_order};
    m_due.emplace(key, Entry{id, std::move(task)});
    m_where[id] = key;
}

TimerQueue::Id TimerQueue::schedule(std::chrono::milliseconds delay, Task task) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopped || !task) {
        return 0;
    }
    if (!m_threadRunning) {
        if (m_thread.joinable()) {
            // Not expected (an ended thread detaches itself before it lets go of the lock);
            // a joinable handle must not be overwritten.
            m_thread.join();
        }
        try {
            m_thread = std::thread(&TimerQueue::loop, this);
        } catch (const std::system_error&) {
            return 0;
        }
        m_threadRunning = true;
    }
    const Id id = ++m_lastId;
    queueLocked(m_clock->now() + delay, id, std::move(task));
    m_wake.notify_all();
    return id;
}

bool TimerQueue::runNow(Id id) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (id != 0 && id == m_running) {
        m_runAgain = true;
        return true;
    }
    const auto where = m_where.find(id);
    if (where == m_where.end()) {
        return false;
    }
    auto node = m_due.extract(where->second);
    m_where.erase(where);
    queueLocked(m_clock->now(), id, std::move(node.mapped().task));
    m_wake.notify_all();
    return true;
}

bool TimerQueue::cancel(Id id) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (id != 0 && id == m_running) {
        m_runningCancelled = true;
        return true;
    }
    const auto where = m_where.find(id);
    if (where == m_where.end()) {
        return false;
    }
    m_due.erase(where->second);
    m_where.erase(where);
    // The thread may have been waiting for that task only.
    m_wake.notify_all();
    return true;
}

void TimerQueue::stop() {
    std::thread thread;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_stopped = true;
        m_due.clear();
        m_where.clear();
        m_wake.notify_all();
        if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
            return;  // a round stops its own queue: the loop ends after it
        }
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void TimerQueue::loop() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopped) {
        if (m_due.empty()) {
            // Nothing left to wait for: a thread waiting here would only sit idle.
            break;
        }
        const auto first = m_due.begin();
        if (first->first.first > m_clock->now()) {
            m_clock->waitUntil(m_wake, hold, first->first.first);
            continue;
        }
        Entry entry = std::move(first->second);
        m_where.erase(entry.id);
        m_due.erase(first);
        m_running = entry.id;
        m_runAgain = false;
        m_runningCancelled = false;
        hold.unlock();
        std::optional<std::chrono::milliseconds> pause;
        try {
            pause = entry.task();
        } catch (...) {
            // A round that throws ends its loop; the others go on.
            pause.reset();
        }
        hold.lock();
        m_running = 0;
        if (pause && !m_stopped && !m_runningCancelled) {
            const TimerTime due = m_runAgain ? m_clock->now() : m_clock->now() + *pause;
            queueLocked(due, entry.id, std::move(entry.task));
        } else if (entry.task) {
            // What the finished task holds may call back into the queue when it goes.
            hold.unlock();
            entry.task = nullptr;
            hold.lock();
        }
    }
    m_threadRunning = false;
    // A thread that ends on its own is detached by design: nothing waits for it, and the
    // queue may live as long as the process (the shared one does), so no ended thread is left
    // for a later start to join. After this it touches nothing of the queue but the lock it
    // releases on return. A thread that stop() took is joined there instead.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    }
}

TimerQueue& sharedTimerQueue() {
    // Never destroyed: rounds may run until the process ends.
    static TimerQueue* s_queue = new TimerQueue();
    return *s_queue;
}

bool RetryRounds::request(std::chrono::milliseconds interval, bool& first) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_interval = interval;
    first = false;
    if (m_waiting) {
        m_due = true;
        return true;
    }
    first = !m_started;
    m_started = true;
    m_due = false;
    m_waiting = sharedTimerQueue().schedule(interval, [this] { return runRound(); }) != 0;
    return m_waiting;
}

std::optional<std::chrono::milliseconds> RetryRounds::runRound() {
    const bool missing = m_round();
    std::lock_guard<std::mutex> hold(m_lock);
    if (missing || m_due) {
        m_due = false;
        return m_interval;
    }
    m_waiting = false;
    return std::nullopt;
}

}  // namespace timers
}  // namespace sys
