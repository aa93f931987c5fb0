// The thread pool measured from outside, as a plug-in uses it: every sample is a fresh process
// (bench_pool_driver) that binds a copy of the staged libAldrix.dylib, makes the pool through
// its user and times the first submission until the last task has finished; threads are made
// before and ended after the timed part, the tasks are made before it. The baseline of the
// same program is a plain mutex-and-condition-variable queue doing the same work.
//
// Figures, each the median of at least five pairs run in alternating order after one untimed
// run of each side, with the range:
//   - the pool's scaling from 1 to 4 workers on a million empty tasks, 4 workers fed by one and
//     by four submitting threads, both against 1 worker fed by one (goal: 4 workers at least
//     1.5 times as fast as 1);
//   - the pool against the plain queue with 1 and with 4 workers, on a million empty tasks and
//     on ten thousand tasks of 100 microseconds of work each.
// The pool runs with sleep flag 1 (no pause between waiting tasks), a pending cap above the
// task count and its default idle pause (ZQ_BENCH_POOL_PAUSE_MS names another).
// ZQ_BENCH_POOL_LIBALDRIX names another libAldrix.dylib than the staged one (an earlier
// build's, to compare with).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "DriverTree.h"

namespace {

std::string s_driver;  // the driver's copy beside a copy of the staged library
std::string s_pauseMs = "30";

struct Load {
    const char* name;
    unsigned long tasks;
    long spinNs;
};
const Load kEmpty{"1M empty tasks", 1000000, 0};
const Load kWork100us{"10k tasks of 100 us", 10000, 100000};

// Runs the driver once; its printed seconds, or -1 when it failed.
double sample(const char* kind, unsigned workers, unsigned submitters, const Load& load) {
    std::string text;
    if (!zqbench::runForOutput({s_driver, kind, std::to_string(workers), std::to_string(submitters),
                                std::to_string(load.tasks), std::to_string(load.spinNs), s_pauseMs},
                               text)) {
        return -1;
    }
    return std::strtod(text.c_str(), nullptr);
}

bool compare(const std::string& what, const zqbench::Sample& base, const zqbench::Sample& ours,
             const char* goal) {
    const zqbench::Comparison c = zqbench::comparePaired(base, ours, zqbench::Ratio::Speed);
    zqbench::printRatio(what.c_str(), c, goal);
    return !c.failed;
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
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("thread pool from outside, one process per sample (idle pause %s ms; load %.1f)\n",
                s_pauseMs.c_str(), load[0]);
    bool ok = true;
    // Both against one worker fed by one submitter: four submitters slow one worker down,
    // and a baseline slowed that way would flatter the four workers.
    for (unsigned submitters : {1u, 4u}) {
        const std::string what = "  pool, " + std::string(kEmpty.name) +
                                 ": speed of 4 workers with " + std::to_string(submitters) +
                                 (submitters == 1 ? " submitter" : " submitters") +
                                 " / 1 worker with 1 submitter";
        ok = compare(
                 what, [=] { return sample("pool", 1, 1, kEmpty); },
                 [=] { return sample("pool", 4, submitters, kEmpty); }, "(goal >= 1.5x)") &&
             ok;
    }
    for (const Load* l : {&kEmpty, &kWork100us}) {
        for (unsigned workers : {1u, 4u}) {
            const std::string what = "  pool / plain queue, " + std::string(l->name) + ", " +
                                     std::to_string(workers) +
                                     (workers == 1 ? " worker" : " workers") + ", 1 submitter";
            ok = compare(
                     what, [=] { return sample("plain", workers, 1, *l); },
                     [=] { return sample("pool", workers, 1, *l); }, "(speed; no goal)") &&
                 ok;
        }
    }
    ::getloadavg(load, 3);
    std::printf("load at the end %.1f\n", load[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
