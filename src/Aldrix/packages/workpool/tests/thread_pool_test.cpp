// The thread pool through package "workpool": spreading, caps, observers, configuration
// and the end of a stopped pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "FrameworkUser.h"
#include "IAldrix.h"
#include "TestSupport.h"
#include "WorkpoolTestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/log/CLoggerImpl.h"
#include "packages/log/StreamLoggerEx.h"
#include "packages/workpool/CAsyncTaskQueue.h"
#include "packages/workpool/CThreadPoolImpl.h"
#include "packages/workpool/PoolSupport.h"

namespace Aldrix {
namespace workpool {
namespace {

using namespace test;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class ThreadPool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_user = zqtest::frameworkUser(); }

    // A new pool from the package, with a counted observer that tells when it is freed.
    void SetUp() override {
        void* p = nullptr;
        ASSERT_EQ(s_user->createAldrixInterface("workpool.IThreadPool", &p), ALDRIX_OK);
        m_pool = static_cast<IThreadPool*>(p);
        IThreadPoolObserver* o = TestObserver::make(&m_log, &m_observerGone);
        ASSERT_EQ(m_pool->addObserver(o), ALDRIX_OK);
        o->release();
    }
    void TearDown() override {
        if (m_pool != nullptr) {
            EXPECT_TRUE(stopAndAwaitFreed());
        }
    }

    CThreadPoolImpl* impl() const { return static_cast<CThreadPoolImpl*>(m_pool); }

    // Stops the pool and drops our reference; the pool is freed once its workers end.
    bool stopAndAwaitFreed() {
        m_pool->stop();
        m_pool->release();
        m_pool = nullptr;
        return waitUntil([&] { return m_observerGone.load() == 1; });
    }

    // Configuration lives in the inner bundle, which needs "aldrix.IDataBundle"; without
    // it the pool answers 0xE0010000 to every bundle operation.
    bool bundleAvailable() {
        size_t n = 0;
        return m_pool->getBundleValueCount(n) == ALDRIX_OK;
    }

    void putInt(const char* key, int32_t v) {
        ASSERT_EQ(m_pool->putBundleValue(key, VT_INT32, &v, sizeof(v), true), ALDRIX_OK);
    }
    void putText(const char* key, const char* v) {
        ASSERT_EQ(m_pool->putBundleValue(key, VT_STRING, v, std::strlen(v) + 1, true), ALDRIX_OK);
    }

    // Waits until every worker of a started pool sleeps until it is woken.
    bool allWorkersAsleep() {
        return waitUntil([&] {
            for (size_t i = 0; i < impl()->queueCount(); ++i) {
                if (!impl()->queue(i)->workerAsleep()) {
                    return false;
                }
            }
            return true;
        });
    }

    // Expects each of `workers` workers to hold one of `tasks` (tasks that count themselves in
    // `running` while they wait for `release`), then lets them go, waits until the pool is
    // idle and releases the tasks.
    void expectEveryWorkerHeld(std::atomic<int>& running, zqtest::Gate& release, size_t workers,
                               const std::vector<IWorkTask*>& tasks) {
        EXPECT_TRUE(waitUntil([&] { return running.load() == static_cast<int>(workers); }))
            << running.load() << " of " << workers << " workers run a task";
        release.open();
        EXPECT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
        for (IWorkTask* t : tasks) {
            t->release();
        }
    }

    // Pauses a started pool and lets any pass that began before settle.
    void pauseAndSettle() {
        m_pool->pause();
        std::this_thread::sleep_for(milliseconds(60));
    }

    static IAldrixUser* s_user;
    IThreadPool* m_pool = nullptr;
    EventLog m_log;
    std::atomic<int> m_observerGone{0};
};
IAldrixUser* ThreadPool::s_user = nullptr;

TEST(ThreadPoolRule, ThreadCountFollowsTheCoresWithin1To24) {
    struct Case {
        uint64_t n, cores, expected;
    };
    const Case cases[] = {
        {0, 8, 4}, {100, 8, 8}, {100, 32, 24}, {0, 1, 1},    {3, 8, 3},
        {0, 0, 1}, {1, 64, 1},  {0, 64, 24},   {24, 24, 24}, {25, 64, 24},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CThreadPoolImpl::threadCountFor(c.n, c.cores), c.expected)
            << "n " << c.n << " cores " << c.cores;
    }
}

// A caller may unload the code of its tasks once stop returns: no worker may still run it.
TEST_F(ThreadPool, StopWaitsForTheTaskThatIsRunning) {
    ASSERT_EQ(m_pool->setThreadCount(2), ALDRIX_OK);
    ASSERT_EQ(m_pool->start(), ALDRIX_OK);
    // The task runs on for a while after stop was called (its gate is never opened).
    zqtest::Gate started, never;
    std::atomic<int> finished{0};
    IWorkTask* task = GateTask::make(started, never, &finished, milliseconds(300));
    ASSERT_EQ(m_pool->addTask(task), ALDRIX_OK);
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(m_pool->stop(), ALDRIX_OK);
    EXPECT_EQ(finished.load(), 1);
    task->release();
}

TEST_F(ThreadPool, PackageMakesANewPoolForEveryRequest) {
    void* p = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("workpool.IThreadPool", &p), ALDRIX_OK);
    auto* second = static_cast<IThreadPool*>(p);
    EXPECT_NE(second, m_pool);
    // The pool's names give the pool interface, whose first base is the bundle part: the
    // caller must use the pointer as that interface.
    for (const char* name : {"IThreadPool", "workpool.IThreadPool"}) {
        void* q = nullptr;
        ASSERT_EQ(second->queryInterface(name, &q), ALDRIX_OK) << name;
        EXPECT_EQ(q, second);
        static_cast<IThreadPool*>(q)->release();
    }
    for (const char* name : {"IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* q = nullptr;
        ASSERT_EQ(second->queryInterface(name, &q), ALDRIX_OK) << name;
        EXPECT_EQ(q, static_cast<IAldrixUnknown*>(second));
        static_cast<IAldrixUnknown*>(q)->release();
    }
    void* q = nullptr;
    EXPECT_EQ(second->queryInterface("IWorkTask", &q), ERR_NO_INTERFACE);
    EXPECT_EQ(second->release(), 0u);

    EXPECT_EQ(s_user->createAldrixInterface("workpool.IWorkTask", &p), ERR_NO_INTERFACE);
    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("workpool", &pkg), ALDRIX_OK);
    _INTERFACE_NAME rec[2] = {};
    size_t count = 2;
    ASSERT_EQ(pkg->getSupporrtedInterfaces(rec, &count), ALDRIX_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(rec[0].name, "IThreadPool");
    EXPECT_EQ(rec[0].version, 1u);
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IThreadPool", &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(s_user, nullptr, &p), ERR_INVALID_ARG);
}

TEST_F(ThreadPool, RefusalsBeforeStartAndForNullArguments) {
    IWorkTask* task = TestTask::make(&m_log);
    EXPECT_EQ(m_pool->addTask(task), ERR_POOL_FULL);  // no queue yet
    EXPECT_EQ(static_cast<TestTask*>(task)->refs(), 1u);
    EXPECT_EQ(m_pool->addTask(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(m_pool->removeTask(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(m_pool->removeTask(task), ALDRIX_OK);
    EXPECT_EQ(m_pool->addObserver(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(m_pool->removeObserver(nullptr), ERR_INVALID_ARG);
    EXPECT_TRUE(m_pool->isIdle());
    EXPECT_EQ(m_pool->getCurPendingTaskCount(), 0u);
    task->release();
}

TEST_F(ThreadPool, SpreadsOverLeastLoadedQueuesWithinTheCaps) {
    m_pool->setThreadCount(3);
    if (impl()->threadCount() != 3) {
        GTEST_SKIP() << "needs at least 3 processors";
    }
    m_pool->start();
    ASSERT_EQ(impl()->queueCount(), 3u);
    pauseAndSettle();

    auto waiting = [&] {
        std::vector<size_t> n;
        for (size_t i = 0; i < impl()->queueCount(); ++i) {
            n.push_back(impl()->queue(i)->getTaskNumber());
        }
        return n;
    };
    std::vector<IWorkTask*> tasks;
    for (int i = 0; i < 100; ++i) {
        tasks.push_back(TestTask::make(&m_log));
    }
    // Ties go to the lower index, so with 2, 1, 1 waiting the next task goes to queue 1.
    const std::vector<std::vector<size_t>> expected = {
        {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(m_pool->addTask(tasks[i]), ALDRIX_OK);
        EXPECT_EQ(waiting(), expected[i]) << "after task " << i;
    }
    // The default cap of 100 gives each of 3 queues 33: the 100th task finds its queue full.
    size_t accepted = expected.size();
    for (size_t i = expected.size(); i < tasks.size(); ++i) {
        ErrorCode rc = m_pool->addTask(tasks[i]);
        if (rc == ALDRIX_OK) {
            ++accepted;
        } else {
            EXPECT_EQ(rc, ERR_POOL_FULL);
            EXPECT_EQ(static_cast<TestTask*>(tasks[i])->refs(), 1u);
        }
    }
    EXPECT_EQ(accepted, 99u);
    EXPECT_EQ(waiting(), (std::vector<size_t>{33, 33, 33}));
    EXPECT_EQ(m_pool->getCurPendingTaskCount(), 99u);

    // The pool's own cap: at 100 pending everything is dropped before a queue is chosen.
    m_pool->setMaxPendingTask(99);
    IWorkTask* extra = TestTask::make(&m_log);
    EXPECT_EQ(m_pool->addTask(extra), ERR_POOL_FULL);
    extra->release();
    m_pool->setMaxPendingTask(0);

    EXPECT_EQ(m_pool->removeTask(tasks[0]), ALDRIX_OK);
    EXPECT_EQ(m_pool->getCurPendingTaskCount(), 98u);
    EXPECT_EQ(static_cast<TestTask*>(tasks[0])->refs(), 1u);
    EXPECT_EQ(m_log.count("run"), 0u);

    m_pool->resume();
    EXPECT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
    EXPECT_EQ(m_log.count("run"), 98u);
    for (IWorkTask* t : tasks) {
        t->release();
    }
}

// A task that only counts its runs.
class CountingTask : public CObjectBaseImpl<CountingTask, IWorkTask> {
public:
    static CountingTask* make() {
        IAldrixUnknown* unk = nullptr;
        InternalCreateInstance(&unk);
        return static_cast<CountingTask*>(unk);
    }
    ErrorCode run() override {
        m_runs.fetch_add(1);
        s_total.fetch_add(1);
        return ALDRIX_OK;
    }
    uint32_t runs() const { return m_runs.load(); }
    uint32_t refs() const { return m_refCount.load(); }

    static std::atomic<size_t> s_total;

private:
    std::atomic<uint32_t> m_runs{0};
};
std::atomic<size_t> CountingTask::s_total{0};

// Rounds of tasks from four adders at once, the workers running dry between rounds and
// falling asleep after some: no task may be lost to a worker that slept through its
// wake-up, or run twice.
TEST_F(ThreadPool, TasksFromManyAddersRunOnceAcrossSleepsAndWakes) {
    constexpr size_t kAdders = 4;
    constexpr size_t kPerAdder = 300;
    constexpr size_t kRounds = 12;
    putInt("sleepPerTask", 1);
    m_pool->setThreadCount(3);
    m_pool->setMaxPendingTask(kAdders * kPerAdder * kRounds);
    m_pool->start();
    CountingTask::s_total = 0;
    std::vector<CountingTask*> tasks;
    for (size_t i = 0; i < kAdders * kPerAdder * kRounds; ++i) {
        tasks.push_back(CountingTask::make());
    }
    std::atomic<size_t> refused{0};
    for (size_t round = 0; round < kRounds; ++round) {
        std::vector<std::thread> adders;
        for (size_t a = 0; a < kAdders; ++a) {
            adders.emplace_back([&, a] {
                const size_t first = (round * kAdders + a) * kPerAdder;
                for (size_t i = first; i < first + kPerAdder; ++i) {
                    if (m_pool->addTask(tasks[i]) != ALDRIX_OK) {
                        refused.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& t : adders) {
            t.join();
        }
        const size_t expected = (round + 1) * kAdders * kPerAdder;
        ASSERT_TRUE(waitUntil([&] { return CountingTask::s_total.load() >= expected; }))
            << "round " << round << ": " << CountingTask::s_total.load() << " of " << expected;
        // Every other round the workers are given time to go to sleep; in the others the
        // next round finds them still looking.
        if (round % 2 == 1) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
    EXPECT_EQ(m_pool->getCurPendingTaskCount(), 0u);
    size_t wrong = 0;
    for (CountingTask* t : tasks) {
        wrong += t->runs() == 1 && t->refs() == 1 ? 0 : 1;
        t->release();
    }
    EXPECT_EQ(wrong, 0u);
}

// A lone adder, whose tasks go to as few queues as keep up with them, joined halfway by two more
// adders, after which each keeps to a queue of its own: every task runs once, and a task added
// once the workers sleep wakes one.
TEST_F(ThreadPool, ALoneAdderJoinedByOthersHalfwayLosesNoTask) {
    constexpr size_t kLone = 30000;
    constexpr size_t kJoining = 5000;
    constexpr size_t kTasks = kLone + 2 * kJoining + 1;
    putInt("sleepPerTask", 1);
    m_pool->setThreadCount(3);
    // Each queue gets a third of the pool's cap: a share that holds every task, so that none is
    // refused however the tasks land and however far the workers are behind.
    m_pool->setMaxPendingTask(3 * kTasks);
    m_pool->start();
    std::vector<RunCountTask> tasks(kTasks);
    std::atomic<size_t> refused{0};
    auto addRange = [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; ++i) {
            if (m_pool->addTask(&tasks[i]) != ALDRIX_OK) {
                refused.fetch_add(1);
            }
        }
    };
    addRange(0, kLone / 2);
    std::vector<std::thread> joining;
    for (size_t a = 0; a < 2; ++a) {
        joining.emplace_back([&, a] { addRange(kLone + a * kJoining, kJoining); });
    }
    addRange(kLone / 2, kLone - kLone / 2);
    for (std::thread& t : joining) {
        t.join();
    }
    ASSERT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
    std::this_thread::sleep_for(milliseconds(10));  // the workers look, nap, then sleep
    addRange(kLone + 2 * kJoining, 1);
    EXPECT_TRUE(waitUntil([&] { return tasks.back().runs() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(notRunOnce(tasks), 0u);
}

// A task that counts itself among the running ones and holds its worker until `release`.
class HoldingTask : public CObjectBaseImpl<HoldingTask, IWorkTask> {
public:
    HoldingTask(std::atomic<int>* running, zqtest::Gate* release)
        : m_running(running), m_release(release) {}
    static IWorkTask* make(std::atomic<int>& running, zqtest::Gate& release) {
        IAldrixUnknown* unk = nullptr;
        InternalCreateInstance(&unk, &running, &release);
        return static_cast<IWorkTask*>(static_cast<HoldingTask*>(unk));
    }
    ErrorCode run() override {
        m_running->fetch_add(1);
        m_release->wait();
        return ALDRIX_OK;
    }

private:
    std::atomic<int>* m_running;
    zqtest::Gate* m_release;
};

// Adders that add at the same time may keep to one queue each for a while. A pool with room
// for every task must still take them all (no queue fills while others have room), and
// fewer adders than workers must leave no worker without a task while tasks wait, even when
// each adds fewer tasks than such a stay lasts.
TEST_F(ThreadPool, AddersAtOnceFillNoQueueAheadAndLeaveNoWorkerIdle) {
    constexpr size_t kWorkers = 4;
    constexpr size_t kAdders = 3;
    constexpr size_t kPerAdder = CThreadPoolImpl::kStayFor / 2;
    putInt("sleepPerTask", 1);
    m_pool->setThreadCount(kWorkers);
    if (impl()->threadCount() != kWorkers) {
        GTEST_SKIP() << "needs at least 4 processors";
    }
    m_pool->setMaxPendingTask(kAdders * kPerAdder);
    m_pool->start();
    ASSERT_TRUE(allWorkersAsleep());
    std::atomic<int> running{0};
    zqtest::Gate release;
    std::vector<IWorkTask*> tasks;
    for (size_t i = 0; i < kAdders * kPerAdder; ++i) {
        tasks.push_back(HoldingTask::make(running, release));
    }
    // The adders spin until they go, so that they add at the same moment.
    std::atomic<bool> go{false};
    std::atomic<size_t> refused{0};
    std::vector<std::thread> adders;
    for (size_t a = 0; a < kAdders; ++a) {
        adders.emplace_back([&, a] {
            while (!go.load()) {
                SpinLock::cpuRelax();
            }
            for (size_t i = a * kPerAdder; i < (a + 1) * kPerAdder; ++i) {
                refused += m_pool->addTask(tasks[i]) == ALDRIX_OK ? 0 : 1;
            }
        });
    }
    go.store(true);
    for (std::thread& t : adders) {
        t.join();
    }
    EXPECT_EQ(refused.load(), 0u);
    expectEveryWorkerHeld(running, release, kWorkers, tasks);
}

// A lone adder whose worker takes each task before the next comes: another worker woken for
// it would cost a wake-up and a processor and gain nothing, so every task runs on the first
// worker, whether it is busy, looking for work or asleep when the task comes.
TEST_F(ThreadPool, ALoneAdderWhoseWorkerKeepsUpWakesNoOtherWorker) {
    putInt("sleepPerTask", 1);
    m_pool->setThreadCount(3);
    if (impl()->threadCount() < 2) {
        GTEST_SKIP() << "needs at least 2 processors";
    }
    m_pool->start();
    ASSERT_TRUE(allWorkersAsleep());
    std::vector<IWorkTask*> tasks;
    for (size_t i = 0; i < 40; ++i) {
        if (i % 10 == 5) {
            ASSERT_TRUE(allWorkersAsleep()) << "task " << i;
        }
        tasks.push_back(TestTask::make(&m_log));
        ASSERT_EQ(m_pool->addTask(tasks.back()), ALDRIX_OK);
        ASSERT_TRUE(waitUntil([&] { return m_log.count("run") == i + 1; })) << "task " << i;
    }
    std::map<std::thread::id, size_t> perWorker;
    for (const Event& e : m_log.events()) {
        if (e.what == "run") {
            ++perWorker[e.thread];
        }
    }
    EXPECT_EQ(perWorker.size(), 1u) << "the tasks ran on " << perWorker.size() << " workers";
    for (IWorkTask* t : tasks) {
        t->release();
    }
}

// Tasks that hold their worker, from a lone adder into a pool whose workers sleep: taking them
// for tiny tasks that one worker keeps up with would leave them waiting behind each other while
// the other workers sleep. Twice as many as there are workers: every worker runs one.
TEST_F(ThreadPool, ALoneAddersLongTasksReachEveryWorker) {
    putInt("sleepPerTask", 1);
    m_pool->setThreadCount(4);
    const size_t workers = impl()->threadCount();
    m_pool->setMaxPendingTask(100);
    m_pool->start();
    ASSERT_TRUE(allWorkersAsleep());
    std::atomic<int> running{0};
    zqtest::Gate release;
    std::vector<IWorkTask*> tasks;
    for (size_t i = 0; i < 2 * workers; ++i) {
        tasks.push_back(HoldingTask::make(running, release));
        ASSERT_EQ(m_pool->addTask(tasks.back()), ALDRIX_OK);
    }
    expectEveryWorkerHeld(running, release, workers, tasks);
}

TEST_F(ThreadPool, QueueCapBelowOneDropsEveryTask) {
    m_pool->setThreadCount(4);
    if (impl()->threadCount() != 4) {
        GTEST_SKIP() << "needs at least 4 processors";
    }
    m_pool->setMaxPendingTask(2);
    m_pool->start();
    IWorkTask* task = TestTask::make(&m_log);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_pool->addTask(task), ERR_POOL_FULL);
    }
    EXPECT_TRUE(m_pool->isIdle());
    task->release();
}

TEST_F(ThreadPool, ObserversAreToldAroundEveryRunOnce) {
    // The fixture's observer is registered; the same object again, or another face of it,
    // changes nothing.
    EventLog other;
    std::atomic<int> otherGone{0};
    IThreadPoolObserver* second = TestObserver::make(&other, &otherGone);
    ASSERT_EQ(m_pool->addObserver(second), ALDRIX_OK);
    ASSERT_EQ(m_pool->addObserver(second), ALDRIX_OK);

    m_pool->setThreadCount(2);
    m_pool->setMaxPendingTask(1000);
    m_pool->start();
    std::vector<IWorkTask*> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(TestTask::make(&m_log));
        ASSERT_EQ(m_pool->addTask(tasks.back()), ALDRIX_OK);
    }
    ASSERT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
    ASSERT_TRUE(waitUntil([&] { return m_log.count("finish") == 20; }));
    EXPECT_EQ(other.count("begin"), 20u);
    EXPECT_EQ(other.count("finish"), 20u);

    auto events = m_log.events();
    EXPECT_EQ(events.size(), 60u);
    for (IWorkTask* t : tasks) {
        std::vector<std::string> seen;
        std::thread::id thread = {};
        for (const auto& e : events) {
            if (e.task == t) {
                seen.push_back(e.what);
                if (thread == std::thread::id()) {
                    thread = e.thread;
                }
                EXPECT_EQ(e.thread, thread);
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"begin", "run", "finish"}));
    }

    EXPECT_EQ(m_pool->removeObserver(second), ALDRIX_OK);
    EXPECT_EQ(m_pool->removeObserver(second), ALDRIX_OK);  // no longer registered
    second->release();
    EXPECT_EQ(otherGone.load(), 1);
    for (IWorkTask* t : tasks) {
        t->release();
    }
}

TEST_F(ThreadPool, AStoppedPoolIsFreedWithItsQueuesAndWaitingTasks) {
    m_pool->setThreadCount(2);
    m_pool->start();
    ASSERT_EQ(impl()->queueCount(), 2u);
    pauseAndSettle();
    std::atomic<int> tasksGone{0};
    for (int i = 0; i < 6; ++i) {
        IWorkTask* t = TestTask::make(&m_log, &tasksGone);
        ASSERT_EQ(m_pool->addTask(t), ALDRIX_OK);
        t->release();
    }
    EXPECT_EQ(tasksGone.load(), 0);
    // Our reference is the only one besides the queues'; the observer goes with the pool
    // and the waiting tasks go with the queues.
    ASSERT_TRUE(stopAndAwaitFreed());
    EXPECT_TRUE(waitUntil([&] { return tasksGone.load() == 6; }));
    EXPECT_EQ(m_log.count("run"), 0u);
}

TEST_F(ThreadPool, ABundleConfiguresTagPauseAndSleepFlag) {
    if (!bundleAvailable()) {
        GTEST_SKIP() << "\"aldrix.IDataBundle\" cannot be created: the pool has no inner bundle";
    }
    putText("trackTag", "upload");
    putInt("pendingTimePerTaskInMillSeconds", 2000);
    putInt("sleepPerTask", 1);
    bool present = false;
    EXPECT_EQ(m_pool->hasBundleValue("trackTag", present), ALDRIX_OK);
    EXPECT_TRUE(present);
    size_t count = 0;
    EXPECT_EQ(m_pool->getBundleValueCount(count), ALDRIX_OK);
    EXPECT_EQ(count, 3u);

    m_pool->setThreadCount(2);
    m_pool->start();
    EXPECT_EQ(impl()->tag(), "[upload]");
    for (size_t i = 0; i < impl()->queueCount(); ++i) {
        EXPECT_EQ(impl()->queue(i)->tag(), "[upload]");
    }
    // Sleep flag 1: tasks that wait run back to back, without the 2 s pause between them.
    pauseAndSettle();
    std::vector<IWorkTask*> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(TestTask::make(&m_log));
        ASSERT_EQ(m_pool->addTask(tasks.back()), ALDRIX_OK);
    }
    m_pool->resume();
    ASSERT_TRUE(waitUntil([&] { return m_log.count("run") == 6; }));
    // Per worker, from its first task to its last.
    std::map<std::thread::id, std::pair<Clock::time_point, Clock::time_point>> spans;
    for (const auto& e : m_log.events()) {
        if (e.what != "run") {
            continue;
        }
        auto it = spans.emplace(e.thread, std::make_pair(e.when, e.when)).first;
        it->second.first = std::min(it->second.first, e.when);
        it->second.second = std::max(it->second.second, e.when);
    }
    for (const auto& kv : spans) {
        EXPECT_LT(kv.second.second - kv.second.first, milliseconds(1500));
    }
    // Later changes do not reach a started pool.
    putText("trackTag", "other");
    m_pool->start();
    EXPECT_EQ(impl()->tag(), "[upload]");
    for (IWorkTask* t : tasks) {
        t->release();
    }
}

TEST_F(ThreadPool, WithoutConfigurationTheTagIsTheAddressAndEveryTaskWaits) {
    if (!bundleAvailable()) {
        GTEST_SKIP() << "\"aldrix.IDataBundle\" cannot be created: the pool has no inner bundle";
    }
    m_pool->start();
    const std::string expected = "[0x" + hexText(reinterpret_cast<uintptr_t>(m_pool)) + "]";
    EXPECT_EQ(impl()->tag(), expected);
    ASSERT_EQ(impl()->queueCount(), 1u);
    EXPECT_EQ(impl()->queue(0)->tag(), expected);

    // Sleep flag 0 and 30 ms: a pause before each task (the first may land mid-pause).
    std::vector<IWorkTask*> tasks;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(TestTask::make(&m_log));
        ASSERT_EQ(m_pool->addTask(tasks.back()), ALDRIX_OK);
    }
    ASSERT_TRUE(waitUntil([&] { return m_log.count("run") == 4; }));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(3 * 30));
    for (IWorkTask* t : tasks) {
        t->release();
    }
}

// Binds the framework's own logger to a temporary directory and returns what it has written.
// The binding is process-wide and made once, so there is one capture per process; between
// uses the level stays at ERROR.
class FrameworkLogCapture {
public:
    static FrameworkLogCapture& get() {
        static FrameworkLogCapture s_capture;
        return s_capture;
    }
    FrameworkLogCapture() {
        CAldrix* root = CAldrix::instance();
        root->m_loggerDir = m_tmp.file("logs/");
        root->m_productName = "Prod";
        zqtest::writeFile(m_tmp.file("exe/logger.dat"), "is_sync_write=1\n");
        log::CLoggerImpl::overrideSettingsDirectory(m_tmp.file("exe"));
        CAldrixDefaultUser::instance()->setPermittedInterface("log.ILogger");
    }
    ~FrameworkLogCapture() {
        quiet();
        log::CLoggerImpl::overrideSettingsDirectory("");
    }
    void quiet() {
        if (log::ILogger* lg = FrameworkStreamLogger::get(LOG_LEVEL_TRACE)->logger()) {
            lg->setLevel(LOG_LEVEL_ERROR);
        }
    }
    bool bind() {
        bool bound = waitUntil([&] {
            ALDRIX_LOG_TRACE << "probe";
            return text().find("probe") != std::string::npos;
        });
        log::ILogger* lg = FrameworkStreamLogger::get(LOG_LEVEL_TRACE)->logger();
        return bound && lg != nullptr && lg->setLevel(LOG_LEVEL_DIAGNOSE) == ALDRIX_OK;
    }
    std::string text() {
        std::string all;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(m_tmp.file("logs"), ec)) {
            if (e.is_regular_file()) {
                all += zqtest::readFile(e.path().string());
            }
        }
        return all;
    }

private:
    zqtest::TempDir m_tmp;
};

TEST_F(ThreadPool, LogLinesNameThePoolItsWorkerAndTheTask) {
    if (!bundleAvailable()) {
        GTEST_SKIP() << "\"aldrix.IDataBundle\" cannot be created: the pool has no inner bundle";
    }
    FrameworkLogCapture& capture = FrameworkLogCapture::get();
    ASSERT_TRUE(capture.bind());
    struct Quiet {
        FrameworkLogCapture& c;
        ~Quiet() { c.quiet(); }
    } quiet{capture};

    putText("trackTag", "upload");
    m_pool->setMaxPendingTask(1);
    m_pool->start();
    ASSERT_EQ(impl()->queueCount(), 1u);
    const std::string q = hexText(reinterpret_cast<uintptr_t>(impl()->queue(0)));
    pauseAndSettle();

    IWorkTask* a = TestTask::make(&m_log);
    IWorkTask* b = TestTask::make(&m_log);
    const std::string ta = hexText(reinterpret_cast<uintptr_t>(a));
    const std::string tb = hexText(reinterpret_cast<uintptr_t>(b));
    ASSERT_EQ(m_pool->addTask(a), ALDRIX_OK);
    EXPECT_EQ(m_pool->addTask(b), ERR_POOL_FULL);  // the pool's cap of 1
    m_pool->setMaxPendingTask(2);
    EXPECT_EQ(m_pool->addTask(b), ERR_POOL_FULL);  // the queue's cap stays 1
    ASSERT_EQ(m_pool->removeTask(a), ALDRIX_OK);
    ASSERT_EQ(m_pool->addTask(a), ALDRIX_OK);
    m_pool->resume();
    ASSERT_TRUE(waitUntil([&] { return m_pool->isIdle(); }));
    const std::string worker = "线程池[upload]，工作线程[" + q + "]";
    auto written = [&](const std::string& line) {
        return capture.text().find(line + "\n") != std::string::npos;
    };
    ASSERT_TRUE(waitUntil([&] { return written(worker + "   空转啦"); }));
    m_pool->stop();
    ASSERT_TRUE(waitUntil([&] { return written(worker + "退出！"); }));

    const std::string text = capture.text();
    const std::string expected[] = {
        "线程池[upload]开始运行，threadCount[1]，maxPendingTaskCount[0x1]，pendingTimePerTask[30]",
        worker + "开始运行！sleep标记：0",
        "线程池[upload]暂停执行！",
        "线程池[upload]添加任务[0x" + ta + "]至执行队列[0]-[0x" + q + "] ！",
        "线程池[upload]当前pending的任务数量[1]已超过预设最大值[1]，任务[0x" + tb + "]将直接丢弃！",
        "线程池[upload]当前pending的任务数量[1]已超过预设最大值[2]，或所有执行队列已满，任务[0x" +
            tb + "]将直接丢弃！",
        "任务[0x" + ta + "]从线程池[upload]的执行队列[0x" + q + "]中移除 ！",
        "线程池[upload]恢复执行！",
        worker + "开始执行任务[0x" + ta + "]！",
        worker + "结束执行任务[0x" + ta + "]！",
        worker + "   空转啦",
        "线程池[upload]停止执行！",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << "missing: " << line << "\n" << text;
    }
    a->release();
    b->release();
}

TEST_F(ThreadPool, BundleOperationsWithoutAnInnerBundleFail) {
    // A pool made while the framework has no super user gets no inner bundle.
    CAldrix* root = CAldrix::instance();
    IAldrixUser* super = root->m_superUser;
    root->m_superUser = nullptr;
    IAldrixUnknown* unk = nullptr;
    ErrorCode rc = CThreadPoolImpl::InternalCreateInstance(&unk);
    root->m_superUser = super;
    ASSERT_EQ(rc, ALDRIX_OK);
    auto* pool = static_cast<CThreadPoolImpl*>(unk);

    int32_t v = 1;
    bool present = false;
    VALUETYPE type = VT_BOOL;
    size_t len = sizeof(v);
    size_t count = 0;
    IBundleKeyList* keys = nullptr;
    EXPECT_EQ(pool->putBundleValue("sleepPerTask", VT_INT32, &v, sizeof(v), true), ERR_GENERAL);
    EXPECT_EQ(
        pool->getBundleValue("sleepPerTask", VT_INT32, reinterpret_cast<unsigned char*>(&v), &len),
        ERR_GENERAL);
    EXPECT_EQ(pool->hasBundleValue("sleepPerTask", present), ERR_GENERAL);
    EXPECT_EQ(pool->getBundleValueType("sleepPerTask", type), ERR_GENERAL);
    EXPECT_EQ(pool->eraseBundleValue("sleepPerTask"), ERR_GENERAL);
    EXPECT_EQ(pool->getBundleValueCount(count), ERR_GENERAL);
    EXPECT_EQ(pool->getBundleKeyList(&keys), ERR_GENERAL);
    EXPECT_EQ(pool->cloneBundle(m_pool, true), ERR_GENERAL);
    EXPECT_EQ(pool->clearBundle(), ERR_GENERAL);

    // It still runs with the defaults.
    pool->start();
    EXPECT_EQ(pool->tag(),
              "[0x" + hexText(reinterpret_cast<uintptr_t>(static_cast<IThreadPool*>(pool))) + "]");
    IWorkTask* task = TestTask::make(&m_log);
    ASSERT_EQ(pool->addTask(task), ALDRIX_OK);
    EXPECT_TRUE(waitUntil([&] { return pool->isIdle(); }));
    std::atomic<int> observerGone{0};
    IThreadPoolObserver* o = TestObserver::make(&m_log, &observerGone);
    pool->addObserver(o);
    o->release();
    pool->stop();
    pool->release();
    EXPECT_TRUE(waitUntil([&] { return observerGone.load() == 1; }));
    task->release();
}

}  // namespace
}  // namespace workpool
}  // namespace Aldrix
