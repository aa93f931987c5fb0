// The time the host's own threads wait through (start-up waits, reconnects, retries, resends).
// The product's clock waits on the real monotonic clock; tests hand the managers their own, so
// no test waits out a pause of seconds or minutes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sys {
namespace timers {
class TimerQueue;
}  // namespace timers
}  // namespace sys

namespace Quorvex {

class IHostClock {
public:
    // Milliseconds of a monotonic clock; only differences mean anything.
    virtual int64_t nowMs() = 0;
    // Waits on `cv` for at most `ms` (the lock is held on entry and on return). Returns early
    // when `cv` is notified; callers recheck their condition, so a spurious return is harmless.
    virtual void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         uint32_t ms) = 0;
    // Pauses the calling thread for `ms`.
    virtual void sleepMs(uint32_t ms) = 0;

protected:
    ~IHostClock() = default;
};

// The product's clock: one object for the whole process.
std::shared_ptr<IHostClock> productHostClock();

// The timer queue whose rounds wait by `clock`: the process's shared queue for the product's
// clock, one queue of its own (kept with the clock for the life of the process) for any other.
sys::timers::TimerQueue& hostTimerQueue(const std::shared_ptr<IHostClock>& clock);

}  // namespace Quorvex
