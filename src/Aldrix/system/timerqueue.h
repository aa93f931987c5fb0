// One thread that runs the rounds of every loop of a binary that only waits between them
// (periodic checks, retry pauses), in due order, instead of one sleeping thread per loop. The
// thread runs only while a task is on the queue: it ends once none is left, and the next
// schedule starts another.
// A round runs on the queue's thread and holds it while it runs: rounds are short, or the
// loops sharing a queue accept waiting for each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace sys {
namespace timers {

using TimerTime = std::chrono::steady_clock::time_point;

// What the queue's thread reads the time and waits by; tests put a clock of their own in place.
class TimerClock {
public:
    virtual TimerTime now() = 0;
    // Waits on `cv` until `due` at the latest (the lock is held on entry and on return).
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           TimerTime due) = 0;

protected:
    ~TimerClock() = default;
};

// The steady clock.
TimerClock* steadyTimerClock();

class TimerQueue {
public:
    // A round returns the pause before its next round, or nothing when the loop is done.
    using Task = std::function<std::optional<std::chrono::milliseconds>()>;
    using Id = uint64_t;

    explicit TimerQueue(TimerClock* clock = steadyTimerClock());
    // Stops the queue (see stop()).
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // The first round runs `delay` from now. Tasks due at the same time run in the order they
    // were scheduled. Any thread, a round included; a thread starts when none runs. 0 when
    // the queue was stopped or its thread could not start.
    Id schedule(std::chrono::milliseconds delay, Task task);
    // A waiting task's next round becomes due now; a running one's next round is due as soon
    // as it ends, whatever pause it returns. False for an unknown or finished task.
    bool runNow(Id id);
    // A waiting task is dropped; a running one finishes its round and runs no more. False for
    // an unknown or finished task.
    bool cancel(Id id);
    // Waits for the round that runs (unless called from it), then runs no more; the tasks
    // still waiting are dropped and later schedules return 0.
    void stop();

private:
    struct Entry {
        Id id;
        Task task;
    };
    using Due = std::pair<TimerTime, uint64_t>;  // due time, order of scheduling

    void loop();
    void queueLocked(TimerTime due, Id id, Task task);

    TimerClock* const m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<Due, Entry> m_due;
    std::map<Id, Due> m_where;
    Id m_running = 0;
    bool m_runningCancelled = false;
    bool m_runAgain = false;
    bool m_stopped = false;
    uint64_t m_order = 0;
    Id m_lastId = 0;
    // The running thread (one that ends on its own detaches itself as it lets go of the lock).
    std::thread m_thread;
    bool m_threadRunning = false;
};

// The queue shared by every loop of this binary that only waits: it lives as long as the
// process, so its rounds may run until the process ends.
TimerQueue& sharedTimerQueue();

// The rounds of a loop that runs only while something is missing (a lost connection), on the
// shared queue. A request puts a round one interval from now on the queue or, while one waits
// or runs, has another follow it; rounds repeat an interval apart while a round answers that
// something is still missing. Lives as long as the process, as the queue does.
class RetryRounds {
public:
    // `round` looks once and answers whether something is still missing; it runs on the
    // queue's thread, never under this object's lock (so it may itself request a round).
    explicit RetryRounds(std::function<bool()> round) : m_round(std::move(round)) {}
    RetryRounds(const RetryRounds&) = delete;
    RetryRounds& operator=(const RetryRounds&) = delete;

    // False when no round could be put on the queue. `first` tells the first request that
    // started rounds apart from the later ones.
    bool request(std::chrono::milliseconds interval, bool& first);

private:
    std::optional<std::chrono::milliseconds> runRound();

    const std::function<bool()> m_round;
    std::mutex m_lock;
    std::chrono::milliseconds m_interval{0};
    bool m_started = false;
    bool m_waiting = false;  // a round is on the queue or running
    bool m_due = false;      // and another follows it
};

}  // namespace timers
}  // namespace sys
