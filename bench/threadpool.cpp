// The thread pool measured from outside, as a plug-in uses it: every sample is a fresh process
// (bench_pool_driver) that binds a copy of the staged libAldrix.dylib, makes the pool through
// its user and times the first submission until the last task has finished, by wall clock and
// by the CPU time of the whole process (submitters and workers); threads are made before and
// ended after the timed part, the tasks are made before it. The baseline of the same program is
// a plain mutex-and-condition-variable queue doing the same work.
//
// Figures, each the median of at least five pairs run in alternating order after one untimed
// run of each side, with the range, each side's median wall and CPU time beside them:
//   - 4 workers fed by one submitting thread against 1 worker fed by one, a million empty
//     tasks (goal: at least 0.95 times the speed, at most 1.3 times the CPU time: more workers
//     never cost more);
//   - 4 workers fed by four submitting threads against the same (goal: at least 1.5 times
//     the speed);
//   - the pool against the plain queue with 1 and with 4 workers, on a million empty tasks and
//     on ten thousand tasks of 100 microseconds of work each (no goal).
// The load average is printed before and after. The pool runs with sleep flag 1 (no pause
// between waiting tasks), a pending cap above the task count and its default idle pause
// (ZQ_BENCH_POOL_PAUSE_MS names another). ZQ_BENCH_POOL_LIBALDRIX names another
// libAldrix.dylib than the staged one (an earlier build's, to compare with). Run under
// `taskset` to place the samples: the drivers inherit the CPUs.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "DriverTree.h"

namespace {

std::string s_driver;  // the driver's copy beside a copy of the staged library
std::string s_pauseMs = "30";
// The CPU seconds the drivers reported, summed: what the comparison's CPU clock reads.
double s_cpuReported = 0;

struct Load {
    const char* name;
    unsigned long tasks;
    long spinNs;
};
const Load kEmpty{"1M empty tasks", 1000000, 0};
const Load kWork100us{"10k tasks of 100 us", 10000, 100000};

// Runs the driver once; its printed seconds (its CPU seconds go to s_cpuReported), or -1 when
// it failed.
double sample(const char* kind, unsigned workers, unsigned submitters, const Load& load) {
    std::string text;
    if (!zqbench::runForOutput({s_driver, kind, std::to_string(workers), std::to_string(submitters),
                                std::to_string(load.tasks), std::to_string(load.spinNs), s_pauseMs},
                               text)) {
        return -1;
    }
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    const double cpu = std::strtod(end, nullptr);
    if (seconds <= 0 || cpu <= 0) {
        return -1;
    }
    s_cpuReported += cpu;
    return seconds;
}

std::string plural(unsigned n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Speed (baseline time / ours) and CPU time (ours / baseline) of each pair; each side's median
// wall and CPU time.
bool compare(const std::string& what, const std::string& baseName, const std::string& oursName,
             const zqbench::Sample& base, const zqbench::Sample& ours, const char* speedGoal,
             const char* cpuGoal) {
    const zqbench::Comparison c = zqbench::comparePaired(
        base, ours, zqbench::Ratio::Speed, zqbench::pairCount(), [] { return s_cpuReported; });
    if (c.failed || c.ratios.empty()) {
        std::printf("%s: failed (a sample reported an error)\n", what.c_str());
        std::fflush(stdout);
        return false;
    }
    std::vector<double> cpu;
    for (size_t i = 0; i < c.baseCpu.size(); ++i) {
        cpu.push_back(c.oursCpu[i] / c.baseCpu[i]);
    }
    const auto cpuRange = std::minmax_element(cpu.begin(), cpu.end());
    using zqbench::Comparison;
    std::printf(
        "%s\n    speed %.2fx (range %.2f-%.2f, %zu pairs) %s; CPU time %.2fx (range %.2f-%.2f) "
        "%s\n    %s %.1f ms wall, %.1f ms CPU; %s %.1f ms wall, %.1f ms CPU (medians)\n",
        what.c_str(), c.median(), c.low(), c.high(), c.ratios.size(), speedGoal,
        Comparison::medianOf(cpu), *cpuRange.first, *cpuRange.second, cpuGoal, baseName.c_str(),
        c.baseMedian() * 1e3, Comparison::medianOf(c.baseCpu) * 1e3, oursName.c_str(),
        c.oursMedian() * 1e3, Comparison::medianOf(c.oursCpu) * 1e3);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    if (const char* env = std::getenv("ZQ_BENCH_POOL_PAUSE_MS")) {
        s_pauseMs = std::to_string(std::atoi(env));
    }
    const std::string dir =
        zqbench::prepareDriverTree("zqbench-pool", ZQ_POOL_DRIVER, "ZQ_BENCH_POOL_LIBALDRIX");
    if (dir.empty()) {
        std::fprintf(stderr, "cannot copy the driver and the staged library to a temp dir\n");
        return 1;
    }
    s_driver = dir + "/bench_pool_driver";
    std::printf("thread pool from outside, one process per sample (idle pause %s ms)\n",
                s_pauseMs.c_str());
    zqbench::printLoadAverage();
    bool ok = true;
    // Both against one worker fed by one submitter: four submitters slow one worker down,
    // and a baseline slowed that way would flatter the four workers.
    for (unsigned submitters : {1u, 4u}) {
        const std::string what = "  pool, " + std::string(kEmpty.name) + ", 4 workers with " +
                                 plural(submitters, "submitter") + " / 1 worker with 1 submitter";
        ok = compare(
                 what, "1 worker", "4 workers", [] { return sample("pool", 1, 1, kEmpty); },
                 [=] { return sample("pool", 4, submitters, kEmpty); },
                 submitters == 1 ? "(goal >= 0.95x)" : "(goal >= 1.5x)",
                 submitters == 1 ? "(goal <= 1.3x)" : "(no goal)") &&
             ok;
    }
    for (const Load* l : {&kEmpty, &kWork100us}) {
        for (unsigned workers : {1u, 4u}) {
            const std::string what = "  pool / plain queue, " + std::string(l->name) + ", " +
                                     plural(workers, "worker") + ", 1 submitter";
            ok = compare(
                     what, "plain queue", "pool", [=] { return sample("plain", workers, 1, *l); },
                     [=] { return sample("pool", workers, 1, *l); }, "(no goal)", "(no goal)") &&
                 ok;
        }
    }
    zqbench::printLoadAverage();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
