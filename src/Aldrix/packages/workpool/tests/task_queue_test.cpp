// The task queue on its own: order, its worker thread, pause/resume/stop, removal.
#include <gtest/gtest.h>

#include "WorkpoolTestSupport.h"
#include "packages/workpool/CAsyncTaskQueue.h"

namespace Aldrix {
namespace workpool {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Holds one reference to a queue with a null pool.
struct QueueRef {
    CAsyncTaskQueue* q;
    QueueRef(unsigned long pendingMs, int32_t sleepFlag) : q(CAsyncTaskQueue::create(nullptr)) {
        q->setPendingTimePerTask(pendingMs);
        q->setSleepPerTaskFlag(SleepPerTaskFlag{sleepFlag});
    }
    ~QueueRef() {
        if (q != nullptr) {
            q->release();
        }
    }
    CAsyncTaskQueue* operator->() const { return q; }

    // Stops the queue and drops our reference. A task added after stop never runs and is
    // released only when the queue is freed, which needs the worker to have ended: its
    // release shows both.
    bool stopAndAwaitEnd() {
        std::atomic<int> sentinelGone{0};
        q->stop();
        IWorkTask* sentinel = TestTask::make(nullptr, &sentinelGone);
        q->addTask(sentinel);
        sentinel->release();
        q->release();
        q = nullptr;
        return waitUntil([&] { return sentinelGone.load() == 1; });
    }
};

TEST(TaskQueue, RunsTasksInOrderOnOneWorkerWithA3MiBStack) {
    EventLog log;
    QueueRef queue(1, 1);
    std::vector<IWorkTask*> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(TestTask::make(&log));
        ASSERT_EQ(queue->addTask(tasks.back()), ALDRIX_OK);
        EXPECT_EQ(static_cast<TestTask*>(tasks.back())->refs(), 2u);
    }
    EXPECT_EQ(queue->getTaskNumber(), 20u);
    EXPECT_EQ(queue->getPendingTaskCount(), 20u);
    queue->start();
    queue->start();
    ASSERT_TRUE(waitUntil([&] { return log.count("run") == 20; }));
    ASSERT_TRUE(waitUntil([&] { return queue->getPendingTaskCount() == 0; }));

    auto events = log.events();
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].task, tasks[i]);
        EXPECT_EQ(events[i].thread, events[0].thread);
    }
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(static_cast<TestTask*>(tasks[0])->stackSize(), CAsyncTaskQueue::kWorkerStackSize);
    for (IWorkTask* t : tasks) {
        EXPECT_EQ(static_cast<TestTask*>(t)->refs(), 1u);
        t->release();
    }
    EXPECT_TRUE(queue.stopAndAwaitEnd());
}

// A worker that runs dry looks for tasks a while, naps, then raises its flag and sleeps: a task
// added at any of those moments, the last look before the sleep included, must wake it. Tasks
// added one at a time, each after a different pause since the last one ran, or right after
// the worker was seen asleep, each run within the time-out.
TEST(TaskQueue, ATaskAddedWhileTheWorkerFallsAsleepStillRuns) {
    EventLog log;
    QueueRef queue(1, 1);
    queue->start();
    constexpr int kTasks = 150;
    for (int i = 0; i < kTasks; ++i) {
        if (i % 10 == 9) {
            ASSERT_TRUE(waitUntil([&] { return queue->workerAsleep(); })) << "task " << i;
        } else {
            // 0 to 7 ms: the looks, the naps and the way into the sleep.
            std::this_thread::sleep_for(std::chrono::microseconds((i * 733) % 7000));
        }
        IWorkTask* task = TestTask::make(&log);
        ASSERT_EQ(queue->addTask(task), ALDRIX_OK);
        task->release();
        ASSERT_TRUE(waitUntil([&] { return log.count("run") == static_cast<size_t>(i + 1); }))
            << "task " << i << " never ran";
    }
    EXPECT_TRUE(queue.stopAndAwaitEnd());
}

TEST(TaskQueue, PauseHoldsTasksAndStopLeavesLaterOnesWaiting) {
    EventLog log;
    QueueRef queue(5, 0);
    queue->start();
    // Paused while its worker runs a task: once that task is over (pending count back to
    // the held task alone) the worker's next step is the pause check, so the held task
    // cannot have been taken.
    zqtest::Gate started, release;
    IWorkTask* blocker = GateTask::make(started, release);
    ASSERT_EQ(queue->addTask(blocker), ALDRIX_OK);
    ASSERT_TRUE(started.wait());
    queue->pause();
    IWorkTask* held = TestTask::make(&log);
    ASSERT_EQ(queue->addTask(held), ALDRIX_OK);
    release.open();
    ASSERT_TRUE(waitUntil([&] { return queue->getPendingTaskCount() == 1; }));
    EXPECT_EQ(log.count("run"), 0u);
    EXPECT_EQ(queue->getTaskNumber(), 1u);

    queue->resume();
    ASSERT_TRUE(waitUntil([&] { return log.count("run") == 1; }));
    held->release();

    // Stopped while its worker runs a task: the worker ends after that task, and a task
    // added meanwhile stays in the list until the queue is freed.
    zqtest::Gate started2, release2;
    IWorkTask* blocker2 = GateTask::make(started2, release2);
    ASSERT_EQ(queue->addTask(blocker2), ALDRIX_OK);
    ASSERT_TRUE(started2.wait());
    std::atomic<int> lateGone{0};
    queue->stop();
    IWorkTask* late = TestTask::make(&log, &lateGone);
    EXPECT_EQ(queue->addTask(late), ALDRIX_OK);
    late->release();
    release2.open();
    EXPECT_EQ(queue->getTaskNumber(), 1u);
    EXPECT_EQ(lateGone.load(), 0);
    EXPECT_TRUE(queue.stopAndAwaitEnd());
    EXPECT_EQ(log.count("run"), 1u);
    EXPECT_EQ(lateGone.load(), 1);
    blocker->release();
    blocker2->release();
}

TEST(TaskQueue, SleepFlagChoosesWhereTheWorkerPauses) {
    EventLog log;
    std::vector<IWorkTask*> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(TestTask::make(&log));
    }
    {
        // 0: a pause before every task.
        QueueRef queue(30, 0);
        for (IWorkTask* t : tasks) {
            queue->addTask(t);
        }
        auto begin = std::chrono::steady_clock::now();
        queue->start();
        ASSERT_TRUE(waitUntil([&] { return log.count("run") == 5; }));
        EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(5 * 30));
        EXPECT_TRUE(queue.stopAndAwaitEnd());
    }
    {
        // 1, and any other value: waiting tasks run back to back; one pause of 2 s between
        // tasks would miss the wait.
        for (int32_t flag : {1, 7}) {
            QueueRef queue(2000, flag);
            for (IWorkTask* t : tasks) {
                queue->addTask(t);
            }
            size_t before = log.count("run");
            queue->start();
            EXPECT_TRUE(
                waitUntil([&] { return log.count("run") == before + 5; }, milliseconds(1500)))
                << "flag " << flag;
            EXPECT_TRUE(queue.stopAndAwaitEnd());
        }
    }
    for (IWorkTask* t : tasks) {
        t->release();
    }
}

TEST(TaskQueue, RemoveTakesEveryEntryOfTheSameObject) {
    EventLog log;
    QueueRef queue(30, 0);  // never started: nothing runs
    IWorkTask* twice = TestTask::make(&log);
    IWorkTask* other = TestTask::make(&log);
    auto* alias = new AliasTask(static_cast<IAldrixUnknown*>(other));
    alias->addRef();
    EXPECT_EQ(queue->addTask(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(queue->removeTask(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(queue->removeTask(twice), ERR_GENERAL);  // empty list

    queue->addTask(twice);
    queue->addTask(other);
    queue->addTask(twice);
    EXPECT_EQ(queue->getPendingTaskCount(), 3u);
    EXPECT_EQ(static_cast<TestTask*>(twice)->refs(), 3u);

    size_t removed = 0;
    EXPECT_EQ(queue->removeTask(twice, &removed), ALDRIX_OK);
    EXPECT_EQ(removed, 2u);
    EXPECT_EQ(queue->getPendingTaskCount(), 1u);
    EXPECT_EQ(queue->getTaskNumber(), 1u);
    EXPECT_EQ(static_cast<TestTask*>(twice)->refs(), 1u);
    EXPECT_EQ(queue->removeTask(twice), ERR_GENERAL);

    // Another object answering the same identity removes the waiting task.
    EXPECT_EQ(queue->removeTask(alias, &removed), ALDRIX_OK);
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(queue->getTaskNumber(), 0u);
    EXPECT_EQ(static_cast<TestTask*>(other)->refs(), 1u);

    alias->release();
    other->release();
    twice->release();
}

// Entries of one task on both sides of block boundaries: removal finds them all, the worker
// passes the removed places and runs the rest in order, and a queue freed before its worker
// ran lets go of every waiting entry of every block.
TEST(TaskQueue, RemovalAndReleaseReachEveryBlockOfALongList) {
    constexpr size_t k = CAsyncTaskQueue::kSlotsPerBlock;
    const std::vector<size_t> victimAt = {0, k - 1, k, 2 * k - 1, 2 * k, 2 * k + 1};
    const size_t total = 2 * k + 40;
    EventLog log;
    IWorkTask* victim = TestTask::make(&log);
    std::vector<IWorkTask*> others;
    std::vector<IWorkTask*> order;
    {
        QueueRef queue(1, 1);
        for (size_t i = 0, v = 0; i < total; ++i) {
            if (v < victimAt.size() && victimAt[v] == i) {
                ASSERT_EQ(queue->addTask(victim), ALDRIX_OK);
                ++v;
            } else {
                others.push_back(TestTask::make(&log));
                ASSERT_EQ(queue->addTask(others.back()), ALDRIX_OK);
            }
        }
        size_t removed = 0;
        EXPECT_EQ(queue->removeTask(victim, &removed), ALDRIX_OK);
        EXPECT_EQ(removed, victimAt.size());
        EXPECT_EQ(static_cast<TestTask*>(victim)->refs(), 1u);
        EXPECT_EQ(queue->getTaskNumber(), others.size());

        queue->start();
        ASSERT_TRUE(waitUntil([&] { return queue->getPendingTaskCount() == 0; }));
        std::vector<const void*> ran;
        for (const Event& e : log.events()) {
            ran.push_back(e.task);
        }
        EXPECT_EQ(ran, std::vector<const void*>(others.begin(), others.end()));
        EXPECT_TRUE(queue.stopAndAwaitEnd());
    }
    {
        QueueRef queue(1, 1);  // never started
        for (IWorkTask* t : others) {
            queue->addTask(t);
        }
        EXPECT_EQ(static_cast<TestTask*>(others.back())->refs(), 2u);
    }
    size_t held = 0;
    for (IWorkTask* t : others) {
        held += static_cast<TestTask*>(t)->refs() == 1 ? 0 : 1;
        t->release();
    }
    EXPECT_EQ(held, 0u);
    victim->release();
}

}  // namespace
}  // namespace workpool
}  // namespace Aldrix
