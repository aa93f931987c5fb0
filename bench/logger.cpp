// The logger against spdlog, synchronous and asynchronous, with 1 and 4 writing threads,
// measured from outside: every sample is a fresh process (bench_logger_driver) that either
// binds a copy of the staged libAldrix.dylib and writes through the logger's interface, or
// writes through spdlog with a file sink. Each run writes the same lines (same text, a header
// of the same length) to a file in the same temporary directory and is timed until every line
// is in its file (queued lines drained, buffers written, file closed); the driver counts the
// lines afterwards and fails a run that lost one. Printed as the ratio of lines per second,
// ours/spdlog, the median of at least five pairs in alternating order after one untimed run of
// each side, with the range; each side's lines per second and CPU time a line beside it.
// ZQ_BENCH_LOGGER_LIBALDRIX names another libAldrix.dylib than the staged one (an earlier
// build's, to compare with); ZQ_BENCH_LOGGER_LINES another line count (default 100000).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "DriverTree.h"

namespace {

std::string s_driver;  // the driver's copy beside a copy of the staged library
unsigned long s_lines = 100000;

// CPU seconds of each timed run, by side.
std::map<std::string, std::vector<double>> g_cpu;

// Runs the driver once; its seconds, or -1 when it failed or lost a line.
double sample(const char* side, bool async, unsigned threads) {
    std::string text;
    if (!zqbench::runForOutput({s_driver, side, async ? "async" : "sync", std::to_string(threads),
                                std::to_string(s_lines)},
                               text)) {
        return -1;
    }
    double seconds = -1;
    double cpu = 0;
    if (std::sscanf(text.c_str(), "%lf %lf", &seconds, &cpu) != 2) {
        return -1;
    }
    g_cpu[side].push_back(cpu);
    return seconds;
}

}  // namespace

int main() {
    if (const char* env = std::getenv("ZQ_BENCH_LOGGER_LINES")) {
        s_lines = std::strtoul(env, nullptr, 10);
    }
    if (s_lines == 0 || s_lines % 4 != 0) {
        std::fprintf(stderr, "the line count must be a positive multiple of 4\n");
        return 2;
    }
    const std::string dir =
        zqbench::prepareDriverTree("zqbench-logger", ZQ_LOGGER_DRIVER, "ZQ_BENCH_LOGGER_LIBALDRIX");
    if (dir.empty()) {
        std::fprintf(stderr, "cannot copy the driver and the staged library to a temp dir\n");
        return 1;
    }
    s_driver = dir + "/bench_logger_driver";
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("logger from outside, one process per sample, %lu lines a run (load %.1f)\n",
                s_lines, load[0]);
    int rc = 0;
    for (bool async : {false, true}) {
        for (unsigned threads : {1u, 4u}) {
            const zqbench::Comparison c = zqbench::comparePaired(
                [=] { return sample("spdlog", async, threads); },
                [=] { return sample("ours", async, threads); }, zqbench::Ratio::Speed);
            const std::string what = std::string("  ") + (async ? "async" : "sync") + ", " +
                                     std::to_string(threads) +
                                     (threads == 1 ? " thread" : " threads") +
                                     ", lines in their file per second, ours/spdlog";
            const char* goal = !async ? "" : threads == 1 ? "(goal >= 0.7x)" : "(goal >= 1x)";
            zqbench::printRatio(what.c_str(), c, goal);
            if (!c.failed) {
                // The first CPU figure of each side is the untimed warm-up's.
                auto timed = [](std::vector<double> v) {
                    v.erase(v.begin());
                    return zqbench::Comparison::medianOf(v);
                };
                std::printf(
                    "    ours %.0f lines/s, %.2f us CPU a line; spdlog %.0f lines/s, %.2f us CPU "
                    "a line (medians)\n",
                    static_cast<double>(s_lines) / c.oursMedian(),
                    timed(g_cpu["ours"]) * 1e6 / static_cast<double>(s_lines),
                    static_cast<double>(s_lines) / c.baseMedian(),
                    timed(g_cpu["spdlog"]) * 1e6 / static_cast<double>(s_lines));
            }
            g_cpu.clear();
            rc |= c.failed ? 1 : 0;
        }
    }
    ::getloadavg(load, 3);
    std::printf("load at the end %.1f\n", load[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
