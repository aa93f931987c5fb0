// Thread pool against a plain mutex-and-condition-variable queue, with 1, 2, 4 and N workers:
// one million tiny tasks and ten thousand tasks of 100 microseconds of work each. Every
// figure is measured from the first submission until the last task has finished; threads
// are made before and ended after the timed part. After the runs the program prints the
// throughputs, the pool's ratio to the plain queue, and each side's scaling over 1 worker.
//
// Then the pool's scaling from 1 to 4 workers on a million empty tasks, with one and with
// four submitting threads, as paired comparisons (the median of the pairs with their range).
//
// The pool runs with the configuration that suits throughput: sleep flag 1 (no pause
// between waiting tasks), a 1 ms idle pause, and a pending cap above the task count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "IAldrix.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/workpool/IThreadPool.h"

namespace {

using namespace Aldrix;
using namespace Aldrix::workpool;
using Clock = std::chrono::steady_clock;

// A counted task whose work is either nothing or a busy wait of `spinNs`.
class BenchTask final : public IWorkTask {
public:
    explicit BenchTask(int64_t spinNs) : m_spinNs(spinNs) {}
    uint32_t addRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    ErrorCode queryInterface(const char*, void**) override { return ERR_NO_INTERFACE; }
    ErrorCode run() override {
        if (m_spinNs > 0) {
            auto end = Clock::now() + std::chrono::nanoseconds(m_spinNs);
            while (Clock::now() < end) {
            }
        }
        m_runs.fetch_add(1, std::memory_order_relaxed);
        return ALDRIX_OK;
    }
    uint32_t runs() const { return m_runs.load(); }

private:
    std::atomic<uint32_t> m_refs{1};
    std::atomic<uint32_t> m_runs{0};
    int64_t m_spinNs;
};

struct Workload {
    const char* name;
    size_t tasks;
    int64_t spinNs;
};
const Workload kTiny{"tiny", 1000000, 0};
const Workload kWork100us{"100us", 10000, 100000};

std::vector<BenchTask*> makeTasks(const Workload& w) {
    std::vector<BenchTask*> tasks;
    tasks.reserve(w.tasks);
    for (size_t i = 0; i < w.tasks; ++i) {
        tasks.push_back(new BenchTask(w.spinNs));
    }
    return tasks;
}

void freeTasks(std::vector<BenchTask*>& tasks) {
    for (BenchTask* t : tasks) {
        delete t;
    }
    tasks.clear();
}

// The baseline: one list, one mutex, one condition variable, W threads.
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
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tasks.push_back(task);
        }
        m_pending.fetch_add(1, std::memory_order_relaxed);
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

IAldrixUser* g_user = nullptr;
std::map<std::string, double> g_throughput;  // "impl/workload/workers" -> tasks per second

void waitIdle(const std::function<bool()>& idle) {
    while (!idle()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void record(benchmark::State& state, const std::string& key, size_t tasks, double seconds) {
    state.SetIterationTime(seconds);
    state.SetItemsProcessed(static_cast<int64_t>(tasks));
    g_throughput[key] = static_cast<double>(tasks) / seconds;
}

void BM_Plain(benchmark::State& state, Workload w, unsigned workers) {
    std::vector<BenchTask*> tasks = makeTasks(w);
    for (auto _ : state) {
        PlainQueue queue(workers);
        auto begin = Clock::now();
        for (BenchTask* t : tasks) {
            queue.add(t);
        }
        waitIdle([&] { return queue.idle(); });
        double s = std::chrono::duration<double>(Clock::now() - begin).count();
        record(state, std::string("plain/") + w.name + "/" + std::to_string(workers), w.tasks, s);
    }
    freeTasks(tasks);
}

IThreadPool* makePool(unsigned workers, size_t cap) {
    void* p = nullptr;
    if (g_user->createAldrixInterface("workpool.IThreadPool", &p) != ALDRIX_OK) {
        return nullptr;
    }
    auto* pool = static_cast<IThreadPool*>(p);
    int32_t flag = 1;
    int32_t pauseMs = 1;
    pool->putBundleValue("sleepPerTask", VT_INT32, &flag, sizeof(flag), true);
    pool->putBundleValue("pendingTimePerTaskInMillSeconds", VT_INT32, &pauseMs, sizeof(pauseMs),
                         true);
    pool->setThreadCount(workers);
    pool->setMaxPendingTask(cap);
    pool->start();
    return pool;
}

void BM_Pool(benchmark::State& state, Workload w, unsigned workers) {
    std::vector<BenchTask*> tasks = makeTasks(w);
    for (auto _ : state) {
        IThreadPool* pool = makePool(workers, 2 * w.tasks * workers);
        if (pool == nullptr) {
            state.SkipWithError("no thread pool");
            break;
        }
        size_t dropped = 0;
        auto begin = Clock::now();
        for (BenchTask* t : tasks) {
            while (pool->addTask(t) != ALDRIX_OK) {
                ++dropped;
                std::this_thread::yield();
            }
        }
        waitIdle([&] { return pool->isIdle(); });
        double s = std::chrono::duration<double>(Clock::now() - begin).count();
        record(state, std::string("pool/") + w.name + "/" + std::to_string(workers), w.tasks, s);
        state.counters["retries"] = static_cast<double>(dropped);
        pool->stop();
        pool->release();
    }
    for (BenchTask* t : tasks) {
        if (t->runs() != 1) {
            state.SkipWithError("a task did not run exactly once");
            break;
        }
    }
    freeTasks(tasks);
}

void printRatios(const std::vector<unsigned>& workerCounts) {
    std::printf(
        "\nThroughput (tasks/s), pool against the plain queue, and scaling over 1 worker\n");
    std::printf("%-8s %7s %14s %14s %11s %13s %13s\n", "load", "workers", "plain", "pool",
                "pool/plain", "plain/plain1", "pool/pool1");
    for (const Workload* w : {&kTiny, &kWork100us}) {
        const std::string load = w->name;
        double plain1 = g_throughput["plain/" + load + "/1"];
        double pool1 = g_throughput["pool/" + load + "/1"];
        for (unsigned n : workerCounts) {
            double plain = g_throughput["plain/" + load + "/" + std::to_string(n)];
            double pool = g_throughput["pool/" + load + "/" + std::to_string(n)];
            std::printf("%-8s %7u %14.0f %14.0f %11.2f %13.2f %13.2f\n", load.c_str(), n, plain,
                        pool, plain > 0 ? pool / plain : 0.0, plain1 > 0 ? plain / plain1 : 0.0,
                        pool1 > 0 ? pool / pool1 : 0.0);
        }
    }
}

// One sample of the scaling figure: `w.tasks` tasks handed to a started pool of `workers` by
// `submitters` threads (each its share), timed from the first submission until the pool is
// idle again. Seconds, or -1 when a task did not run exactly once.
double poolSample(const Workload& w, unsigned workers, unsigned submitters) {
    std::vector<BenchTask*> tasks = makeTasks(w);
    IThreadPool* pool = makePool(workers, 2 * w.tasks * workers);
    if (pool == nullptr) {
        freeTasks(tasks);
        return -1;
    }
    const double seconds = zqbench::secondsOf([&] {
        std::vector<std::thread> threads;
        for (unsigned s = 0; s < submitters; ++s) {
            threads.emplace_back([&, s] {
                for (size_t i = s; i < tasks.size(); i += submitters) {
                    while (pool->addTask(tasks[i]) != ALDRIX_OK) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        waitIdle([&] { return pool->isIdle(); });
    });
    pool->stop();
    pool->release();
    bool once = true;
    for (BenchTask* t : tasks) {
        once = once && t->runs() == 1;
    }
    freeTasks(tasks);
    return once ? seconds : -1;
}

// The pool's scaling from 1 to 4 workers, as measured from outside: the same million empty
// tasks on both sides, each side a fresh pool, in alternating pairs after warming both.
bool printScaling() {
    bool ok = true;
    for (unsigned submitters : {1u, 4u}) {
        const zqbench::Comparison c = zqbench::comparePaired(
            [submitters] { return poolSample(kTiny, 1, submitters); },
            [submitters] { return poolSample(kTiny, 4, submitters); }, zqbench::Ratio::Speed);
        const std::string what = "pool, 1M empty tasks, " + std::to_string(submitters) +
                                 (submitters == 1 ? " submitter" : " submitters") +
                                 ": throughput of 4 workers / 1 worker";
        zqbench::printRatio(what.c_str(), c, "(goal >= 1.5x)");
        ok = ok && !c.failed;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (CAldrix::createAldrix(ProcessRole_Tester, &g_user) != ALDRIX_OK || g_user == nullptr) {
        std::fprintf(stderr, "the framework did not start\n");
        return 1;
    }
    unsigned cores = std::thread::hardware_concurrency();
    std::vector<unsigned> workerCounts = {1, 2, 4};
    if (cores > 4) {
        workerCounts.push_back(std::min(cores, 24u));
    }
    for (const Workload* w : {&kTiny, &kWork100us}) {
        for (unsigned n : workerCounts) {
            for (bool pool : {false, true}) {
                std::string name = std::string(pool ? "pool/" : "plain/") + w->name +
                                   "/workers:" + std::to_string(n);
                auto* b = pool ? benchmark::RegisterBenchmark(name.c_str(), BM_Pool, *w, n)
                               : benchmark::RegisterBenchmark(name.c_str(), BM_Plain, *w, n);
                b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios(workerCounts);
    std::printf("\n");
    const bool ok = printScaling();
    g_user->release();
    return ok ? 0 : 1;
}
