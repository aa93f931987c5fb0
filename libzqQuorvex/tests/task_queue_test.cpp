// The host's task queue, paced by a recording clock: every pause the consumer takes is recorded,
// and the clock lets through only as many pauses as the test allows, so the schedule is
// checked call by call instead of by waiting minutes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "TestSupport.h"
#include "task/CAsyncTaskManager.h"

namespace {

using Quorvex::CAsyncTaskManager;
using Quorvex::ITaskQueueClock;

class RecordingClock : public ITaskQueueClock {
public:
    // Records the pause; pause number n (from 1) returns only once n pauses are allowed, or
    // when the queue stops.
    void pause(uint32_t ms, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_calls.push_back(ms);
        const size_t n = m_calls.size();
        m_changed.notify_all();
        while (n > m_allowed && !stop.load()) {
            m_changed.wait_for(hold, std::chrono::milliseconds(2));
        }
    }
    void allow(size_t n) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_allowed = n;
        m_changed.notify_all();
    }
    // Waits until `n` pauses were taken.
    bool waitCalls(size_t n) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(20),
                                  [&] { return m_calls.size() >= n; });
    }
    std::vector<uint32_t> calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_calls;
    size_t m_allowed = 0;
};

// What the items of one test did: runs as "<id>@<pauses taken so far>", and destructions.
struct Journal {
    std::mutex lock;
    std::vector<std::string> runs;
    std::vector<int> destroyed;
    std::shared_ptr<RecordingClock> clock;

    std::vector<std::string> runList() {
        std::lock_guard<std::mutex> hold(lock);
        return runs;
    }
    size_t destroyedCount() {
        std::lock_guard<std::mutex> hold(lock);
        return destroyed.size();
    }
};

class Item : public CAsyncTaskManager::IAsyncTask {
public:
    Item(Journal& j, int id, int failures = 0, bool loop = false)
        : m_j(j), m_id(id), m_failures(failures), m_loop(loop) {}
    ~Item() override {
        std::lock_guard<std::mutex> hold(m_j.lock);
        m_j.destroyed.push_back(m_id);
    }
    bool taskIsReady() override { return true; }
    bool taskRun() override {
        {
            std::lock_guard<std::mutex> hold(m_j.lock);
            m_j.runs.push_back(std::to_string(m_id) + "@" + std::to_string(m_j.clock->count()));
        }
        if (onRun) {
            onRun();
        }
        if (m_failures > 0) {
            --m_failures;
            return false;
        }
        return true;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return m_loop; }

    std::function<void()> onRun;

private:
    Journal& m_j;
    int m_id;
    int m_failures;
    bool m_loop;
};

// A queue whose consumer is parked in its first pause (the empty queue's 3000 ms) until the
// test allows more.
struct Parked {
    Parked() {
        j.clock = std::make_shared<RecordingClock>();
        queue = std::make_unique<CAsyncTaskManager>(j.clock, 3, 30);
        EXPECT_TRUE(j.clock->waitCalls(1));
    }
    Journal j;
    std::unique_ptr<CAsyncTaskManager> queue;
};

std::vector<uint32_t> repeat(std::initializer_list<std::pair<uint32_t, int>> runs) {
    std::vector<uint32_t> out;
    for (const auto& r : runs) {
        out.insert(out.end(), r.second, r.first);
    }
    return out;
}

TEST(TaskQueue, PacesItemsAndEndsACycleAfterOneHundred) {
    Parked p;
    for (int i = 1; i <= 101; ++i) {
        ASSERT_TRUE(p.queue->addTask(new Item(p.j, i)));
    }
    EXPECT_FALSE(p.queue->addTask(nullptr));
    EXPECT_EQ(p.queue->getTaskListSize(), 101u);
    p.j.clock->allow(104);
    ASSERT_TRUE(p.j.clock->waitCalls(104));
    // The empty queue's pause, 300 ms after each of 100 items, the cycle's end, the 101st
    // item, and the empty queue again.
    EXPECT_EQ(p.j.clock->calls(), repeat({{3000, 1}, {300, 100}, {3000, 1}, {300, 1}, {3000, 1}}));
    const auto runs = p.j.runList();
    ASSERT_EQ(runs.size(), 101u);
    EXPECT_EQ(runs[0], "1@1");
    EXPECT_EQ(runs[99], "100@100");
    EXPECT_EQ(runs[100], "101@102");
    EXPECT_EQ(p.j.destroyedCount(), 101u);
    EXPECT_EQ(p.queue->getTaskListSize(), 0u);
}

TEST(TaskQueue, FailedItemGoesBehindEverythingQueuedMeanwhile) {
    Parked p;
    auto* a = new Item(p.j, 1, 1);
    // Queued while the failing item runs: it still runs before the retry.
    bool once = false;
    a->onRun = [&] {
        if (!once) {
            once = true;
            p.queue->addTask(new Item(p.j, 4));
        }
    };
    p.queue->addTask(a);
    p.queue->addTask(new Item(p.j, 2));
    p.queue->addTask(new Item(p.j, 3));
    p.j.clock->allow(7);
    ASSERT_TRUE(p.j.clock->waitCalls(8));
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"1@1", "2@3", "3@4", "4@5", "1@6"}));
    // The failure's 300 ms ends the cycle at once.
    EXPECT_EQ(p.j.clock->calls(), repeat({{3000, 1}, {300, 1}, {3000, 1}, {300, 4}, {3000, 1}}));
}

TEST(TaskQueue, LoopItemIsQueuedAgainAndEndsTheCycle) {
    Parked p;
    p.queue->addTask(new Item(p.j, 1, 0, true));
    p.queue->addTask(new Item(p.j, 2));
    p.j.clock->allow(4);
    ASSERT_TRUE(p.j.clock->waitCalls(5));
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"1@1", "2@2", "1@3", "1@4"}));
    EXPECT_EQ(p.j.clock->calls(), repeat({{3000, 2}, {300, 1}, {3000, 2}}));
    EXPECT_EQ(p.queue->getTaskListSize(), 1u);
    p.queue.reset();
    EXPECT_EQ(p.j.destroyedCount(), 2u);
}

TEST(TaskQueue, FullQueueDiscardsTheOldestAndPausesWithoutBlockingProducers) {
    Parked p;
    for (int i = 1; i <= 1001; ++i) {
        p.queue->addTask(new Item(p.j, i));
    }
    EXPECT_EQ(p.queue->getTaskListSize(), 1000u);
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1}));  // destroyed without running
    const uint32_t pauseMs = p.queue->pauseMinutes() * 60000u;
    EXPECT_GE(p.queue->pauseMinutes(), 3u);
    EXPECT_LE(p.queue->pauseMinutes(), 32u);

    // The consumer finds the queue full and takes the long pause ...
    p.j.clock->allow(1);
    ASSERT_TRUE(p.j.clock->waitCalls(2));
    EXPECT_EQ(p.j.clock->calls().back(), pauseMs);
    // ... during which producers still queue (discarding the oldest) and count.
    auto producer = std::async(std::launch::async, [&] {
        p.queue->addTask(new Item(p.j, 1002));
        return p.queue->getTaskListSize();
    });
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(producer.get(), 1000u);
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1, 2}));
    // Then the oldest item left runs.
    p.j.clock->allow(2);
    ASSERT_TRUE(p.j.clock->waitCalls(3));
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"3@2"}));
}

TEST(TaskQueue, FailedItemIsDroppedWhenTheQueueFilledMeanwhile) {
    Parked p;
    auto* first = new Item(p.j, 1, 5);
    first->onRun = [&] {
        for (int i = 0; i < 1000; ++i) {
            p.queue->addTask(new Item(p.j, 100 + i));
        }
    };
    p.queue->addTask(first);
    p.j.clock->allow(2);
    ASSERT_TRUE(p.j.clock->waitCalls(3));
    // Not put back: destroyed after its one run, the queue still holds the 1000 new items.
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"1@1"}));
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1}));
    EXPECT_EQ(p.queue->getTaskListSize(), 1000u);
}

// Under a byte bound the oldest items give way until the new one fits; the bytes of items
// that ran, were removed or were put back after a failure are counted as they go and come.
TEST(TaskQueue, AByteBoundDiscardsTheOldestUntilTheNewItemFits) {
    Parked p;
    p.queue->setMaxBytes(100);
    p.queue->addTask(new Item(p.j, 1), 40);
    p.queue->addTask(new Item(p.j, 2), 40);
    EXPECT_EQ(p.queue->getQueuedBytes(), 80u);
    p.queue->addTask(new Item(p.j, 3), 50);  // 1 gives way
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1}));
    EXPECT_EQ(p.queue->getQueuedBytes(), 90u);
    p.queue->addTask(new Item(p.j, 4), 10);  // fits exactly
    EXPECT_EQ(p.queue->getQueuedBytes(), 100u);
    p.queue->addTask(new Item(p.j, 5), 0);  // a weightless item takes no room
    EXPECT_EQ(p.queue->getTaskListSize(), 4u);
    auto* big = new Item(p.j, 6);
    p.queue->addTask(big, 500);  // alone past the bound: everything else gives way
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(p.queue->getQueuedBytes(), 500u);
    p.queue->removeTask(big);
    EXPECT_EQ(p.queue->getQueuedBytes(), 0u);

    // An item that fails goes back only while it fits beside what came meanwhile.
    auto* failing = new Item(p.j, 7, 5);
    failing->onRun = [&] { p.queue->addTask(new Item(p.j, 8), 70); };
    p.queue->addTask(failing, 40);
    p.queue->addTask(new Item(p.j, 9), 20);
    p.j.clock->allow(2);
    ASSERT_TRUE(p.j.clock->waitCalls(3));
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"7@1"}));
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(p.queue->getQueuedBytes(), 90u);
    EXPECT_EQ(p.queue->getTaskListSize(), 2u);
}

TEST(TaskQueue, RemoveTaskDestroysOnlyQueuedItems) {
    Parked p;
    auto* a = new Item(p.j, 1);
    p.queue->addTask(a);
    p.queue->removeTask(nullptr);
    Item stranger(p.j, 9);
    p.queue->removeTask(&stranger);
    EXPECT_EQ(p.queue->getTaskListSize(), 1u);
    p.queue->removeTask(a);
    EXPECT_EQ(p.queue->getTaskListSize(), 0u);
    EXPECT_EQ(p.j.destroyed, (std::vector<int>{1}));
}

TEST(TaskQueue, PauseMinutesTakeASpanOfZeroAsOne) {
    EXPECT_EQ(CAsyncTaskManager::computePauseMinutes(3, 0), 3u);
    EXPECT_EQ(CAsyncTaskManager::computePauseMinutes(9, 1), 9u);
    for (int i = 0; i < 50; ++i) {
        const uint32_t m = CAsyncTaskManager::computePauseMinutes(3, 30);
        EXPECT_GE(m, 3u);
        EXPECT_LE(m, 32u);
        const uint32_t n = CAsyncTaskManager::computePauseMinutes(1, -4);
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, 4u);
    }
    auto clock = std::make_shared<RecordingClock>();
    CAsyncTaskManager queue(clock, 5, 0);
    EXPECT_EQ(queue.pauseMinutes(), 5u);
}

// Destroying a queue while its consumer runs an item: the consumer finishes that item and
// ends, the queued items are destroyed unrun, and nothing is touched afterwards (the
// sanitizer build checks the last part).
TEST(TaskQueue, DestroyingAQueueStopsAndJoinsItsConsumer) {
    Parked p;
    zqtest::Gate running;
    zqtest::Gate release;
    auto* busy = new Item(p.j, 1, 1);
    busy->onRun = [&] {
        running.open();
        release.wait();
    };
    p.queue->addTask(busy);
    for (int i = 2; i <= 5; ++i) {
        p.queue->addTask(new Item(p.j, i));
    }
    // The consumer gets no further than the pause after the item: only the stop frees it.
    p.j.clock->allow(1);
    ASSERT_TRUE(running.wait());
    std::thread destroyer([&] { p.queue.reset(); });
    release.open();
    destroyer.join();
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"1@1"}));
    EXPECT_EQ(p.j.destroyedCount(), 5u);
}

bool threadGone(pid_t tid) {
    return zqtest::waitFor(
        [tid] { return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0; },
        std::chrono::seconds(20));
}

// An empty queue holds no thread: the consumer ends once a cycle's pause found nothing, and the
// next item starts another that runs it at once, paced as before.
TEST(TaskQueue, AnIdleQueueHoldsNoThreadAndTheNextItemStartsAConsumer) {
    Parked p;
    std::atomic<pid_t> tids[2] = {{0}, {0}};
    zqtest::Gate ran[2];
    for (int id = 1; id <= 2; ++id) {
        auto* item = new Item(p.j, id);
        item->onRun = [&tids, &ran, id] {
            tids[id - 1].store(static_cast<pid_t>(::syscall(SYS_gettid)));
            ran[id - 1].open();
        };
        p.queue->addTask(item);
        // The item, 300 ms after it, and the empty queue's pause.
        p.j.clock->allow(2 * id + 1);
        ASSERT_TRUE(ran[id - 1].wait(std::chrono::seconds(20))) << id;
        ASSERT_TRUE(p.j.clock->waitCalls(2 * id + 1)) << id;
        ASSERT_TRUE(threadGone(tids[id - 1].load())) << id;
    }
    EXPECT_NE(tids[0].load(), tids[1].load());
    EXPECT_EQ(p.j.runList(), (std::vector<std::string>{"1@1", "2@3"}));
    EXPECT_EQ(p.j.clock->calls(), repeat({{3000, 1}, {300, 1}, {3000, 1}, {300, 1}, {3000, 1}}));
    p.queue.reset();
    EXPECT_EQ(p.j.destroyedCount(), 2u);
}

// The host's clock with every pause stretched to an hour: a queue destroyed during one ends
// only when its stop wakes the host clock's wait.
class StretchedHostClock : public ITaskQueueClock {
public:
    void pause(uint32_t ms, const std::atomic<bool>& stop) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_asked.push_back(ms);
            m_changed.notify_all();
        }
        m_host->pause(3600u * 1000u, stop);
        std::lock_guard<std::mutex> hold(m_lock);
        m_endedStopped.push_back(stop.load());
    }
    void wake() override { m_host->wake(); }
    bool waitPausing(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return !m_asked.empty(); });
    }
    std::vector<uint32_t> asked() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }
    // For each pause that ended, whether the queue had been stopped by then.
    std::vector<bool> endedStopped() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_endedStopped;
    }

private:
    const std::shared_ptr<ITaskQueueClock> m_host = Quorvex::hostTaskQueueClock();
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_asked;
    std::vector<bool> m_endedStopped;
};

TEST(TaskQueue, HostClockQueueIsDestroyedWithoutWaitingOutItsPause) {
    // Shared with the destroying thread, which a failed guard leaves behind.
    auto j = std::make_shared<Journal>();
    j->clock = std::make_shared<RecordingClock>();
    auto clock = std::make_shared<StretchedHostClock>();
    auto queue = std::make_shared<std::unique_ptr<CAsyncTaskManager>>(
        std::make_unique<CAsyncTaskManager>(clock, 3, 0));
    // The empty queue's pause has begun; the item waits behind it.
    ASSERT_TRUE(clock->waitPausing(std::chrono::seconds(60)));
    (*queue)->addTask(new Item(*j, 1));
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> destroyed = done->get_future();
    std::thread([queue, j, done] {
        queue->reset();
        done->set_value();
    }).detach();
    // A guard against a hang only: the pause would last an hour.
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(clock->asked(), std::vector<uint32_t>{CAsyncTaskManager::kCyclePauseMs});
    EXPECT_EQ(clock->endedStopped(), std::vector<bool>{true});
    EXPECT_TRUE(j->runList().empty());
    EXPECT_EQ(j->destroyedCount(), 1u);
}

}  // namespace
