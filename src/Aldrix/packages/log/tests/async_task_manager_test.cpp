// The task manager's order, batches, loop tasks and removal, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogTestUtil.h"
#include "packages/log/CAsyncTaskManager.h"

namespace Aldrix {
namespace {

using Clock = std::chrono::steady_clock;

// Records each run by name in a shared journal, and where the manager paused between
// batches; counts the destruction of the tasks.
struct Journal {
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<size_t> pauses;  // how many runs came before each pause
    std::atomic<int> destroyed{0};

    void add(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
    }
    void pause() {
        std::lock_guard<std::mutex> guard(lock);
        pauses.push_back(names.size());
    }
    size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return names.size();
    }
};

// Waits as the steady clock does and notes each pause in the journal: batches are told apart
// by where the manager paused, not by how long the runs took (a starved run thread may stall
// inside a batch longer than between two).
class PauseRecordingClock final : public sys::timers::TimerClock {
public:
    explicit PauseRecordingClock(Journal& journal) : m_journal(journal) {}
    sys::timers::TimerTime now() override { return Clock::now(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   sys::timers::TimerTime due) override {
        m_journal.pause();
        cv.wait_until(lock, due);
    }

private:
    Journal& m_journal;
};

class RecordingTask : public CAsyncTaskManager::IAsyncTask {
public:
    RecordingTask(Journal& journal, std::string name, bool loop = false)
        : m_journal(journal), m_name(std::move(name)), m_loop(loop) {}
    ~RecordingTask() override { ++m_journal.destroyed; }
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
        m_journal.add(m_name);
        return 0;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return m_loop; }

private:
    Journal& m_journal;
    std::string m_name;
    bool m_loop;
};

// Splits the journal's runs into batches at the pauses (a pause may wait more than once).
std::vector<std::vector<std::string>> batches(Journal& j) {
    std::lock_guard<std::mutex> guard(j.lock);
    std::vector<std::vector<std::string>> out;
    size_t begin = 0;
    std::vector<size_t> ends = j.pauses;
    ends.push_back(j.names.size());
    for (size_t end : ends) {
        if (end > begin) {
            out.emplace_back(j.names.begin() + static_cast<std::ptrdiff_t>(begin),
                             j.names.begin() + static_cast<std::ptrdiff_t>(end));
            begin = end;
        }
    }
    return out;
}

// A loop task that opens its gate on its n-th run, when n batches have run since it was
// added; whatever else was queued before it has had its turn by then.
class MarkerTask : public CAsyncTaskManager::IAsyncTask {
public:
    MarkerTask(int runs, logtest::Gate& done) : m_left(runs), m_done(done) {}
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
        if (--m_left == 0) {
            m_done.open();
        }
        return 0;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return true; }

private:
    int m_left;
    logtest::Gate& m_done;
};

bool passBatches(CAsyncTaskManager& mgr, int n) {
    logtest::Gate done;
    auto* marker = new MarkerTask(n, done);
    mgr.addTask(marker);
    const bool passed = done.wait();
    mgr.removeTask(marker);
    return passed;
}

TEST(AsyncTaskManager, OneShotTasksRunOnceInOrderAndAreDestroyed) {
    Journal j;
    {
        CAsyncTaskManager mgr;
        for (int i = 0; i < 25; ++i) {
            mgr.addTask(new RecordingTask(j, std::to_string(i)));
        }
        ASSERT_TRUE(logtest::waitFor([&] { return j.destroyed == 25; }));
        std::vector<std::string> expected;
        for (int i = 0; i < 25; ++i) {
            expected.push_back(std::to_string(i));
        }
        std::lock_guard<std::mutex> guard(j.lock);
        EXPECT_EQ(j.names, expected);
    }
}

TEST(AsyncTaskManager, BatchQuotaIsAFifthOfTheQueueButAtLeastTen) {
    EXPECT_EQ(CAsyncTaskManager::batchQuota(0), 10u);
    EXPECT_EQ(CAsyncTaskManager::batchQuota(50), 10u);
    EXPECT_EQ(CAsyncTaskManager::batchQuota(55), 11u);
    EXPECT_EQ(CAsyncTaskManager::batchQuota(200), 40u);

    // Queue 200 behind a task that holds the thread: its batch was sized with 1 queued
    // task (10), the next with 191 (38), then 153 (30).
    Journal j;
    PauseRecordingClock clock(j);
    logtest::Gate started, release;
    CAsyncTaskManager mgr(&clock);
    mgr.addTask(new logtest::BlockingTask(started, release));
    ASSERT_TRUE(started.wait());
    for (int i = 0; i < 200; ++i) {
        mgr.addTask(new RecordingTask(j, "t"));
    }
    release.open();
    ASSERT_TRUE(logtest::waitFor([&] { return j.size() >= 9 + 38 + 30; }));
    auto b = batches(j);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[0].size(), 9u);  // the blocking task was the batch's first
    EXPECT_EQ(b[1].size(), 38u);
    EXPECT_EQ(b[2].size(), 30u);
}

TEST(AsyncTaskManager, LoopTaskEndsItsBatchAndIsQueuedAgain) {
    Journal j;
    PauseRecordingClock clock(j);
    logtest::Gate started, release;
    CAsyncTaskManager mgr(&clock);
    mgr.addTask(new logtest::BlockingTask(started, release));
    ASSERT_TRUE(started.wait());
    mgr.addTask(new RecordingTask(j, "a"));
    mgr.addTask(new RecordingTask(j, "b"));
    mgr.addTask(new RecordingTask(j, "c"));
    mgr.addTask(new RecordingTask(j, "L", true));
    mgr.addTask(new RecordingTask(j, "d"));
    release.open();
    ASSERT_TRUE(logtest::waitFor([&] { return j.size() >= 8; }));
    auto b = batches(j);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[0], (std::vector<std::string>{"a", "b", "c", "L"}));
    EXPECT_EQ(b[1], (std::vector<std::string>{"d", "L"}));
    EXPECT_EQ(b[2], (std::vector<std::string>{"L"}));
    EXPECT_EQ(j.destroyed, 4);
}

TEST(AsyncTaskManager, RemovalDestroysQueuedTasksAndLeavesOthersAlone) {
    Journal j;
    CAsyncTaskManager mgr;
    mgr.addTask(nullptr);
    mgr.removeTask(nullptr);

    // Never added: left alone (a stack object would crash if it were deleted).
    RecordingTask outsider(j, "outsider");
    mgr.removeTask(&outsider);
    EXPECT_EQ(j.destroyed, 0);

    auto* loop = new RecordingTask(j, "L", true);
    mgr.addTask(loop);
    ASSERT_TRUE(logtest::waitFor([&] { return j.size() >= 2; }));
    // Hold the thread so the loop task is certainly queued, not running, when removed.
    logtest::Gate started, release;
    mgr.addTask(new logtest::BlockingTask(started, release));
    ASSERT_TRUE(started.wait());
    mgr.removeTask(loop);
    EXPECT_EQ(j.destroyed, 1);
    size_t runs = j.size();
    release.open();
    // A loop task still queued would run in each of the next batches: two batches of a
    // marker task pass without it.
    ASSERT_TRUE(passBatches(mgr, 2));
    EXPECT_EQ(j.size(), runs);
}

// A loop task removed while it runs must not be queued again (its owner may be gone).
class SlowLoopTask : public CAsyncTaskManager::IAsyncTask {
public:
    SlowLoopTask(logtest::Gate& started, logtest::Gate& release, std::atomic<int>& runs,
                 std::atomic<int>& destroyed)
        : m_started(started), m_release(release), m_runs(runs), m_destroyed(destroyed) {}
    ~SlowLoopTask() override { ++m_destroyed; }
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
        if (++m_runs == 1) {
            m_started.open();
            m_release.wait();
        }
        return 0;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return true; }

private:
    logtest::Gate& m_started;
    logtest::Gate& m_release;
    std::atomic<int>& m_runs;
    std::atomic<int>& m_destroyed;
};

TEST(AsyncTaskManager, LoopTaskRemovedWhileRunningIsDestroyedAfterItsRun) {
    logtest::Gate started, release;
    std::atomic<int> runs{0}, destroyed{0};
    CAsyncTaskManager mgr;
    auto* task = new SlowLoopTask(started, release, runs, destroyed);
    mgr.addTask(task);
    ASSERT_TRUE(started.wait());
    mgr.removeTask(task);
    EXPECT_EQ(destroyed, 0);  // still running: not destroyed under its feet
    release.open();
    ASSERT_TRUE(logtest::waitFor([&] { return destroyed == 1; }));
    ASSERT_TRUE(passBatches(mgr, 2));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(destroyed, 1);
}

TEST(AsyncTaskManager, DestructionStopsTheThreadAndDestroysWhatIsQueued) {
    Journal j;
    {
        // The gates outlive the manager: its thread may still be leaving the wait on `release`
        // when the manager's destructor joins it.
        logtest::Gate started, release;
        CAsyncTaskManager mgr;
        mgr.addTask(new logtest::BlockingTask(started, release));
        ASSERT_TRUE(started.wait());
        for (int i = 0; i < 5; ++i) {
            mgr.addTask(new RecordingTask(j, "q"));
        }
        mgr.addTask(new RecordingTask(j, "L", true));
        mgr._internalUninit();
        release.open();
    }
    // The stop flag is seen after the batch's pause: the batch that was running finishes.
    EXPECT_EQ(j.destroyed, 6);
}

// The manager's thread and another one wait on and wake its condition variables all the time;
// a child forked amid that has a copy of their state naming waiters it does not have. Its own
// run thread and waits must still work (they hung the child in most forks).
TEST(AsyncTaskManager, ChildForkedWhileTheManagerIsWokenRunsItsTasks) {
    CAsyncTaskManager mgr;
    // A thread that is still starting, or one that allocates, while the parent forks can hang
    // a sanitized child: the manager's thread has run a task before the first fork, and the
    // other thread only wakes.
    Journal first;
    mgr.addTask(new RecordingTask(first, "parent"));
    ASSERT_TRUE(mgr.waitIdle(std::chrono::seconds(30)));
    std::atomic<bool> stop{false};
    logtest::Gate waking;
    std::thread waker([&] {
        waking.open();
        while (!stop) {
            mgr.wake();
        }
    });
    ASSERT_TRUE(waking.wait());
    int ok = 0;
    constexpr int kChildren = 30;
    for (int i = 0; i < kChildren; ++i) {
        Journal j;
        const int rc = logtest::runInChild(
            [&] {
                for (int k = 0; k < 5; ++k) {
                    mgr.addTask(new RecordingTask(j, "child"));
                    if (!mgr.waitIdle(std::chrono::seconds(5))) {
                        return 3;
                    }
                }
                return j.size() == 5 ? 0 : 4;
            },
            std::chrono::seconds(10));
        EXPECT_EQ(rc, 0) << "child " << i;
        ok += rc == 0;
    }
    stop = true;
    waker.join();
    EXPECT_EQ(ok, kChildren);
}

}  // namespace
}  // namespace Aldrix
