// Console output as usual, plus each run's real time per iteration, so a benchmark program
// can print its ratios against the baseline measured in the same run; and the paired
// comparison every side-by-side figure goes through (`comparePaired`).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zqbench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    // How runs are named in `times`.
    enum class Key {
        FullName,         // the benchmark's whole name ("BM_X/5/threads:2/real_time")
        Function,         // the function's name alone ("BM_X")
        FunctionAndArgs,  // the function's name and its arguments ("BM_X/5")
    };

    explicit TimesReporter(Key key = Key::FullName) : m_key(key) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[keyOf(run)] = run.GetAdjustedRealTime();
            }
        }
    }

    std::map<std::string, double> times;

private:
    std::string keyOf(const Run& run) const {
        switch (m_key) {
            case Key::Function:
                return run.run_name.function_name;
            case Key::FunctionAndArgs:
                return run.run_name.args.empty()
                           ? run.run_name.function_name
                           : run.run_name.function_name + "/" + run.run_name.args;
            case Key::FullName:
                break;
        }
        return run.benchmark_name();
    }

    Key m_key;
};

// ---- paired comparison ----
//
// A side is a function that does one sample of its work and answers the seconds it spent on
// what is being measured (set-up it does outside the timed part is not counted), or a
// negative number when it failed. Both sides are run once untimed first, so neither profits
// from caches, connections or pages the other warmed; then the pairs run with the order
// alternating (baseline first, then ours first, ...), and every pair gives one ratio. The
// figure is the median of those ratios, printed with their range and the number of pairs.

using Sample = std::function<double()>;

// Seconds `work` took.
template <class Work>
double secondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds counted so far by whatever a side's work runs on; a difference of two readings
// is the CPU time of what ran between them. Unlike wall time it leaves out the waits for a
// core that other users' work took, and it shows work a side adds while the other waits.
using CpuClock = std::function<double()>;

// This process's threads and the children it has waited for (a baseline run as a command).
inline double selfAndChildrenCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9 +
           static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
           static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) * 1e-6;
}

// Pairs to run: ZQ_BENCH_PAIRS, else `usual`; at least five. A benchmark whose pairs are short
// asks for more by default: on a busy machine the median of five moved by more than the
// range of another run's.
inline int pairCount(int usual = 5) {
    const char* env = std::getenv("ZQ_BENCH_PAIRS");
    const int n = env != nullptr ? std::atoi(env) : usual;
    return std::max(n, 5);
}

// How a pair's two times become its ratio.
enum class Ratio {
    Time,   // ours / baseline: below 1 is faster than the baseline
    Speed,  // baseline / ours: above 1 is faster than the baseline
};

struct Comparison {
    std::vector<double> ratios;     // one per pair, in the order run
    std::vector<double> baseTimes;  // seconds, per pair
    std::vector<double> oursTimes;
    // With a CpuClock: the CPU seconds of each side per pair, and their ratios (the same kind).
    std::vector<double> cpuRatios;
    std::vector<double> baseCpu;
    std::vector<double> oursCpu;
    bool failed = false;

    static double medianOf(std::vector<double> v) {
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double median() const { return medianOf(ratios); }
    double low() const {
        return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    }
    double high() const {
        return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    }
    double baseMedian() const { return medianOf(baseTimes); }
    double oursMedian() const { return medianOf(oursTimes); }

    void addPair(double b, double o, Ratio kind) {
        baseTimes.push_back(b);
        oursTimes.push_back(o);
        ratios.push_back(kind == Ratio::Time ? o / b : b / o);
    }
    void addCpu(double b, double o, Ratio kind) {
        baseCpu.push_back(b);
        oursCpu.push_back(o);
        cpuRatios.push_back(b > 0 && o > 0 ? (kind == Ratio::Time ? o / b : b / o) : 0);
    }
};

// Runs a side, adding the CPU seconds it took to `*cpuSpent` when there is a clock.
inline double runCounted(const Sample& side, const CpuClock& cpu, double* cpuSpent) {
    if (!cpu) {
        return side();
    }
    const double before = cpu();
    const double seconds = side();
    *cpuSpent += cpu() - before;
    return seconds;
}

inline Comparison comparePaired(const Sample& base, const Sample& ours, Ratio kind = Ratio::Time,
                                int pairs = pairCount(), const CpuClock& cpu = {}) {
    Comparison c;
    if (base() < 0 || ours() < 0) {  // the warm-up of both sides
        c.failed = true;
        return c;
    }
    for (int i = 0; i < pairs; ++i) {
        double b;
        double o;
        double bCpu = 0;
        double oCpu = 0;
        if (i % 2 == 0) {
            b = runCounted(base, cpu, &bCpu);
            o = runCounted(ours, cpu, &oCpu);
        } else {
            o = runCounted(ours, cpu, &oCpu);
            b = runCounted(base, cpu, &bCpu);
        }
        if (b <= 0 || o <= 0) {
            c.failed = true;
            return c;
        }
        c.addPair(b, o, kind);
        if (cpu) {
            c.addCpu(bCpu, oCpu, kind);
        }
    }
    return c;
}

// For work made of many small equal units (one request each), where a busy machine makes
// whole batches of one side land in quieter or busier moments than the other's: every pair
// runs `rounds` rounds of one unit per side, the order alternating from round to round and
// the first side alternating from pair to pair, and compares the two sides' summed seconds.
// A unit answers its seconds (negative: failed). One pair is run first untimed, warming
// both sides.
inline Comparison compareInterleaved(const Sample& baseUnit, const Sample& oursUnit, int rounds,
                                     Ratio kind = Ratio::Time, int pairs = pairCount(),
                                     const CpuClock& cpu = {}) {
    Comparison c;
    for (int i = -1; i < pairs; ++i) {
        double b = 0;
        double o = 0;
        double bCpu = 0;
        double oCpu = 0;
        for (int r = 0; r < rounds; ++r) {
            const bool baseFirst = (r + i) % 2 == 0;
            const double first =
                baseFirst ? runCounted(baseUnit, cpu, &bCpu) : runCounted(oursUnit, cpu, &oCpu);
            const double second =
                baseFirst ? runCounted(oursUnit, cpu, &oCpu) : runCounted(baseUnit, cpu, &bCpu);
            if (first < 0 || second < 0) {
                c.failed = true;
                return c;
            }
            b += baseFirst ? first : second;
            o += baseFirst ? second : first;
        }
        if (i < 0) {
            continue;  // the warm-up
        }
        if (b <= 0 || o <= 0) {
            c.failed = true;
            return c;
        }
        c.addPair(b, o, kind);
        if (cpu) {
            c.addCpu(bCpu, oCpu, kind);
        }
    }
    return c;
}

// The load average on a line of its own, to be read with the figures above it.
inline void printLoadAverage() {
    double load[3] = {-1, -1, -1};
    ::getloadavg(load, 3);
    std::printf("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::fflush(stdout);
}

// One line: "<what>: 1.23x (range 1.10-1.40, 5 pairs; baseline 12.3 ms, ours 15.1 ms) goal".
inline void printRatio(const char* what, const Comparison& c, const char* goal) {
    if (c.failed || c.ratios.empty()) {
        std::printf("%s: failed (a side reported an error)\n", what);
        std::fflush(stdout);
        return;
    }
    std::printf(
        "%s: %.2fx (range %.2f-%.2f, %zu pairs; median baseline %.3f ms, ours %.3f ms) %s\n", what,
        c.median(), c.low(), c.high(), c.ratios.size(), c.baseMedian() * 1e3, c.oursMedian() * 1e3,
        goal);
    if (!c.cpuRatios.empty()) {
        const auto range = std::minmax_element(c.cpuRatios.begin(), c.cpuRatios.end());
        std::printf(
            "  by CPU time: %.2fx (range %.2f-%.2f; median baseline %.3f ms, ours %.3f ms)\n",
            Comparison::medianOf(c.cpuRatios), *range.first, *range.second,
            Comparison::medianOf(c.baseCpu) * 1e3, Comparison::medianOf(c.oursCpu) * 1e3);
    }
    std::fflush(stdout);
}

}  // namespace zqbench
