#include "task/HostClock.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "system/timerqueue.h"

namespace Quorvex {

namespace {

class SteadyHostClock final : public IHostClock {
public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint32_t ms) override {
        cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
    void sleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

// A host clock seen as the timer queue's clock.
class HostTimerClock final : public sys::timers::TimerClock {
public:
    explicit HostTimerClock(std::shared_ptr<IHostClock> clock) : m_clock(std::move(clock)) {}
    sys::timers::TimerTime now() override {
        return sys::timers::TimerTime(std::chrono::milliseconds(m_clock->nowMs()));
    }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   sys::timers::TimerTime due) override {
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due - now()).count();
        m_clock->waitFor(cv, lock, static_cast<uint32_t>(std::clamp<int64_t>(left, 1, UINT32_MAX)));
    }

private:
    const std::shared_ptr<IHostClock> m_clock;
};

struct OwnQueue {
    std::shared_ptr<IHostClock> clock;
    std::unique_ptr<HostTimerClock> timerClock;
    std::unique_ptr<sys::timers::TimerQueue> queue;
};

}  // namespace

std::shared_ptr<IHostClock> productHostClock() {
    static const std::shared_ptr<IHostClock> clock = std::make_shared<SteadyHostClock>();
    return clock;
}

sys::timers::TimerQueue& hostTimerQueue(const std::shared_ptr<IHostClock>& clock) {
    if (clock == nullptr || clock == productHostClock()) {
        return sys::timers::sharedTimerQueue();
    }
    static std::mutex s_lock;
    // Never destroyed, as the shared queue is not; each holds its clock, so no later clock
    // can come at the same address.
    static auto* s_queues = new std::map<IHostClock*, OwnQueue>();
    std::lock_guard<std::mutex> hold(s_lock);
    OwnQueue& own = (*s_queues)[clock.get()];
    if (own.queue == nullptr) {
        own.clock = clock;
        own.timerClock = std::make_unique<HostTimerClock>(clock);
        own.queue = std::make_unique<sys::timers::TimerQueue>(own.timerClock.get());
    }
    return *own.queue;
}

}  // namespace Quorvex
