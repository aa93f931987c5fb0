// The shared timer queue: due order, rounds and their pauses, tasks added and woken from
// rounds, cancelling, stopping while a round runs, and no thread while nothing is queued.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "system/timerqueue.h"

namespace {

using namespace std::chrono_literals;
using sys::timers::TimerQueue;
using sys::timers::TimerTime;

// Time moves only when the test says so; the queue looks at it again every few milliseconds.
class ManualClock final : public sys::timers::TimerClock {
public:
    TimerTime now() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_now;
    }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimerTime due) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_waitingFor = due;
            m_changed.notify_all();
        }
        cv.wait_for(lock, 2ms);
    }
    // Waits until the queue waits for `sinceStart` after the clock's start.
    bool waitsFor(std::chrono::milliseconds sinceStart) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, 10s,
                                  [&] { return m_waitingFor == TimerTime{} + sinceStart; });
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_now += by;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    TimerTime m_now{};
    TimerTime m_waitingFor{};
};

// What the rounds did, in order, and a wait for a number of entries.
class Trace {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(what);
        m_changed.notify_all();
    }
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, 10s, [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
};

TEST(TimerQueue, RunsTasksInDueOrderAndEqualDuesInTheOrderScheduled) {
    ManualClock clock;
    TimerQueue queue(&clock);
    Trace trace;
    const auto once = [&](const char* name) {
        return [&trace, name]() -> std::optional<std::chrono::milliseconds> {
            trace.add(name);
            return std::nullopt;
        };
    };
    ASSERT_NE(queue.schedule(30ms, once("a")), 0u);
    ASSERT_NE(queue.schedule(10ms, once("b")), 0u);
    ASSERT_NE(queue.schedule(20ms, once("c")), 0u);
    ASSERT_NE(queue.schedule(10ms, once("d")), 0u);
    clock.advance(15ms);
    EXPECT_EQ(trace.waitFor(2), (std::vector<std::string>{"b", "d"}));
    clock.advance(100ms);
    EXPECT_EQ(trace.waitFor(4), (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST(TimerQueue, RoundsRepeatAfterTheirPauseAndTasksComeFromRounds) {
    ManualClock clock;
    TimerQueue queue(&clock);
    Trace trace;
    int rounds = 0;
    ASSERT_NE(queue.schedule(0ms,
                             [&]() -> std::optional<std::chrono::milliseconds> {
                                 trace.add("round" + std::to_string(++rounds));
                                 if (rounds == 1) {
                                     // Added from a round: due before the round's next one.
                                     queue.schedule(
                                         5ms, [&]() -> std::optional<std::chrono::milliseconds> {
                                             trace.add("added");
                                             return std::nullopt;
                                         });
                                 }
                                 if (rounds == 3) {
                                     return std::nullopt;
                                 }
                                 return 10ms;
                             }),
              0u);
    EXPECT_EQ(trace.waitFor(1).size(), 1u);
    // Time moves on only once the queue waits for the task added at 5 ms.
    ASSERT_TRUE(clock.waitsFor(5ms));
    clock.advance(10ms);
    EXPECT_EQ(trace.waitFor(3), (std::vector<std::string>{"round1", "added", "round2"}));
    ASSERT_TRUE(clock.waitsFor(20ms));
    clock.advance(10ms);
    EXPECT_EQ(trace.waitFor(4), (std::vector<std::string>{"round1", "added", "round2", "round3"}));
    // The loop ended with its third round: a later task is the next and only thing that runs.
    clock.advance(1000ms);
    queue.schedule(0ms, [&]() -> std::optional<std::chrono::milliseconds> {
        trace.add("last");
        return std::nullopt;
    });
    EXPECT_EQ(trace.waitFor(5).back(), "last");
    EXPECT_EQ(trace.waitFor(5).size(), 5u);
}

TEST(TimerQueue, RunNowBringsARoundForwardAndCancelDropsATask) {
    ManualClock clock;
    TimerQueue queue(&clock);
    Trace trace;
    const auto named = [&](const char* name) {
        return [&trace, name]() -> std::optional<std::chrono::milliseconds> {
            trace.add(name);
            return 1h;
        };
    };
    // The manual clock never reaches an hour: only runNow lets a task run.
    const TimerQueue::Id dropped = queue.schedule(1h, named("dropped"));
    const TimerQueue::Id woken = queue.schedule(1h, named("woken"));
    EXPECT_TRUE(queue.cancel(dropped));
    EXPECT_FALSE(queue.runNow(dropped));
    EXPECT_TRUE(queue.runNow(woken));
    EXPECT_EQ(trace.waitFor(1), (std::vector<std::string>{"woken"}));
    EXPECT_FALSE(queue.runNow(12345));
    EXPECT_FALSE(queue.cancel(12345));
    // A round that throws ends its own loop only.
    queue.schedule(0ms, []() -> std::optional<std::chrono::milliseconds> {
        throw std::runtime_error("round failed");
    });
    EXPECT_TRUE(queue.runNow(woken));
    EXPECT_EQ(trace.waitFor(2), (std::vector<std::string>{"woken", "woken"}));
}

TEST(TimerQueue, StopWaitsForTheRunningRoundAndRunsNoMore) {
    ManualClock clock;
    TimerQueue queue(&clock);
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> laterRan{false};
    queue.schedule(0ms, [&]() -> std::optional<std::chrono::milliseconds> {
        entered.set_value();
        // Stopping has begun once the queue takes no more tasks.
        const auto give = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give) {
            if (queue.schedule(0ms, [] { return std::optional<std::chrono::milliseconds>(); }) ==
                0) {
                stopSeen = true;
                break;
            }
            std::this_thread::yield();
        }
        finished = true;
        return 0ms;  // would run again at once, were the queue not stopped
    });
    queue.schedule(0ms, [&]() -> std::optional<std::chrono::milliseconds> {
        laterRan = true;
        return std::nullopt;
    });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    queue.stop();
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(queue.schedule(0ms, [] { return std::optional<std::chrono::milliseconds>(); }), 0u);
}

// A queue with nothing left holds no thread; the next task starts one and runs.
TEST(TimerQueue, AnEmptyQueueHoldsNoThreadAndTheNextTaskStartsOne) {
    ManualClock clock;
    TimerQueue queue(&clock);
    std::atomic<pid_t> tids[2] = {{0}, {0}};
    Trace trace;
    const auto gone = [](pid_t tid) {
        return zqtest::waitFor(
            [tid] {
                return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0;
            },
            10s);
    };
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(queue.schedule(0ms,
                                 [&, i]() -> std::optional<std::chrono::milliseconds> {
                                     tids[i] = static_cast<pid_t>(::syscall(SYS_gettid));
                                     trace.add("run" + std::to_string(i));
                                     return std::nullopt;
                                 }),
                  0u);
        ASSERT_EQ(trace.waitFor(i + 1).size(), static_cast<size_t>(i + 1));
        ASSERT_TRUE(gone(tids[i].load())) << i;
    }
    EXPECT_NE(tids[0].load(), tids[1].load());
    EXPECT_EQ(trace.waitFor(2).size(), 2u);
}

}  // namespace
