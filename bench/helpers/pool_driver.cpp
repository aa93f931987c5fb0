// One sample of the thread pool, driven from outside as a plug-in drives it: the program binds
// the libAldrix.dylib beside it, makes "workpool.IThreadPool" through its user and uses only
// the pool's interface. Or the same work on a plain mutex-and-condition-variable queue, the
// baseline a pool is compared with.
//
//   pool_driver pool|plain WORKERS SUBMITTERS TASKS SPIN_NS [PAUSE_MS]
//
// TASKS counted tasks (each busy for SPIN_NS nanoseconds, 0: empty) are made first; then the
// workers are started, and the time from the first submission until the last task has finished
// is printed in seconds, then the CPU time the whole process (submitters and workers) spent
// meanwhile, in seconds. SUBMITTERS threads hand out the tasks, each its share; the pool runs
// with sleep flag 1 (no pause between waiting tasks), a pending cap above the task count, and
// the idle pause PAUSE_MS (default: the pool's own default). Exits 1 when a task did not run
// exactly once or the pool could not be made.
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AldrixClient.h"
#include "packages/workpool/IThreadPool.h"

namespace {

using Aldrix::ErrorCode;
using Aldrix::workpool::IThreadPool;
using Aldrix::workpool::IWorkTask;
using Clock = std::chrono::steady_clock;

// Made and freed by main, each on its own allocation as a plug-in's tasks are; release never
// frees it.
class CountedTask final : public IWorkTask {
public:
    uint32_t addRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode run() override {
        if (s_spinNs > 0) {
            const auto end = Clock::now() + std::chrono::nanoseconds(s_spinNs);
            while (Clock::now() < end) {
            }
        }
        m_runs.fetch_add(1, std::memory_order_relaxed);
        return Aldrix::ALDRIX_OK;
    }
    uint32_t runs() const { return m_runs.load(); }

    static int64_t s_spinNs;

private:
    std::atomic<uint32_t> m_refs{1};
    std::atomic<uint32_t> m_runs{0};
};
int64_t CountedTask::s_spinNs = 0;

class PlainQueue {
public:
    explicit PlainQueue(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i) {
            m_threads.emplace_back([this] { work(); });
        }
    }
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_cv.notify_all();
        for (auto& t : m_threads) {
            t.join();
        }
    }
    void add(IWorkTask* task) {
        task->addRef();
        m_pending.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tasks.push_back(task);
        }
        m_cv.notify_one();
    }
    bool idle() const { return m_pending.load() == 0; }

private:
    void work() {
        for (;;) {
            IWorkTask* task = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_cv.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
                if (m_tasks.empty()) {
                    return;
                }
                task = m_tasks.front();
                m_tasks.pop_front();
            }
            task->run();
            task->release();
            m_pending.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<IWorkTask*> m_tasks;
    std::atomic<int64_t> m_pending{0};
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Spent {
    double seconds = -1;
    double cpuSeconds = -1;
};

template <class Add, class Idle>
Spent timeRun(std::vector<CountedTask*>& tasks, unsigned submitters, Add add, Idle idle) {
    const double cpuBegin = processCpuSeconds();
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned s = 0; s < submitters; ++s) {
        // Each submitter adds a contiguous share: tasks are small and share cache lines, and
        // interleaved shares would have the submitters contend for every line they touch.
        threads.emplace_back([&, s] {
            const size_t end = tasks.size() * (s + 1) / submitters;
            for (size_t i = tasks.size() * s / submitters; i < end; ++i) {
                add(tasks[i]);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    while (!idle()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    Spent spent;
    spent.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    spent.cpuSeconds = processCpuSeconds() - cpuBegin;
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s pool|plain WORKERS SUBMITTERS TASKS SPIN_NS [PAUSE_MS]\n",
                     argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const unsigned workers = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned submitters = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const size_t count = std::strtoull(argv[4], nullptr, 10);
    CountedTask::s_spinNs = std::strtoll(argv[5], nullptr, 10);
    const int32_t pauseMs = argc > 6
                                ? static_cast<int32_t>(std::strtol(argv[6], nullptr, 10))
                                : static_cast<int32_t>(IThreadPool::PENDINGTIME_PERTASK_DEFAULT);
    if (workers == 0 || submitters == 0 || count == 0) {
        return 2;
    }
    std::vector<CountedTask*> tasks;
    tasks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        tasks.push_back(new CountedTask);
    }
    Spent spent;
    if (kind == "plain") {
        PlainQueue queue(workers);
        spent = timeRun(
            tasks, submitters, [&](IWorkTask* t) { queue.add(t); }, [&] { return queue.idle(); });
    } else {
        ErrorCode err = 0;
        Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Tester, &err);
        void* p = nullptr;
        if (user == nullptr || user->createAldrixInterface("workpool.IThreadPool", &p) != 0 ||
            p == nullptr) {
            std::fprintf(stderr, "no thread pool: %x\n", err);
            return 1;
        }
        auto* pool = static_cast<IThreadPool*>(p);
        const int32_t flag = 1;
        pool->putBundleValue("sleepPerTask", Aldrix::VT_INT32, &flag, sizeof(flag), true);
        pool->putBundleValue("pendingTimePerTaskInMillSeconds", Aldrix::VT_INT32, &pauseMs,
                             sizeof(pauseMs), true);
        pool->setThreadCount(workers);
        pool->setMaxPendingTask(2 * count * workers);
        pool->start();
        spent = timeRun(
            tasks, submitters,
            [&](IWorkTask* t) {
                while (pool->addTask(t) != Aldrix::ALDRIX_OK) {
                    std::this_thread::yield();
                }
            },
            [&] { return pool->isIdle(); });
        pool->stop();
        pool->release();
    }
    bool once = true;
    for (CountedTask* t : tasks) {
        once = once && t->runs() == 1;
        delete t;
    }
    if (!once) {
        std::fprintf(stderr, "a task did not run exactly once\n");
        return 1;
    }
    std::printf("%.6f %.6f\n", spent.seconds, spent.cpuSeconds);
    return 0;
}
