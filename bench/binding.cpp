// Binding start as an executable does it: check that libAldrix carries the maker's signature
// (which hashes the whole file), load it through the verified load and resolve an
// export. Each run is a fresh probe process (bench/helpers/binding_probe.cpp, linked as the
// deliverables are), timed from the open to the resolved address.
// The staged library (stripped, debug information in a separate file) is measured against a
// signed copy of the library as linked, in the same run; the goal is a start of 5 ms or less.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "BenchReporter.h"

namespace {

// Runs the probe once: the binding's wall-clock time in seconds (negative on failure) and its
// CPU time in *cpuSeconds. On a busy machine the wall clock mostly measures waiting for a
// processor; the CPU time is what the start costs.
double bindOnce(const char* path, double* cpuSeconds) {
    const std::string command = std::string(ZQ_BINDING_PROBE) + " '" + path + "'";
    FILE* probe = ::popen(command.c_str(), "r");
    if (probe == nullptr) {
        return -1;
    }
    double ms = -1;
    double cpuMs = -1;
    if (std::fscanf(probe, "%lf %lf", &ms, &cpuMs) != 2) {
        ms = -1;
    }
    if (::pclose(probe) != 0 || ms < 0) {
        return -1;
    }
    *cpuSeconds = cpuMs / 1000.0;
    return ms / 1000.0;
}

// Mean CPU milliseconds of the runs of each library.
std::map<std::string, double> g_cpuMs;

void BM_Bind(benchmark::State& state, const char* path) {
    double cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        double cpuSeconds = 0;
        const double seconds = bindOnce(path, &cpuSeconds);
        if (seconds < 0) {
            state.SkipWithError("the library was refused or did not load");
            break;
        }
        state.SetIterationTime(seconds);
        cpu += cpuSeconds;
        ++runs;
    }
    if (runs > 0) {
        g_cpuMs[path] = cpu * 1000.0 / runs;
        state.counters["cpu_ms"] = g_cpuMs[path];
    }
}

BENCHMARK_CAPTURE(BM_Bind, staged, ZQ_STAGED_LIBALDRIX)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_Bind, unstripped, ZQ_UNSTRIPPED_LIBALDRIX)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

long long sizeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::FunctionAndArgs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto staged = reporter.times.find("BM_Bind/staged");
    const auto unstripped = reporter.times.find("BM_Bind/unstripped");
    std::printf(
        "\nlibAldrix.dylib: staged %lld bytes, as linked %lld bytes (goal: staged <= 2 MB)\n",
        sizeOf(ZQ_STAGED_LIBALDRIX), sizeOf(ZQ_UNSTRIPPED_LIBALDRIX));
    if (staged != reporter.times.end() && unstripped != reporter.times.end() &&
        unstripped->second > 0) {
        // Times are in milliseconds (the benchmarks' unit).
        std::printf("binding start, wall clock: staged %.2f ms, as linked %.2f ms, ratio %.2f\n",
                    staged->second, unstripped->second, staged->second / unstripped->second);
        const double stagedCpu = g_cpuMs[ZQ_STAGED_LIBALDRIX];
        const double linkedCpu = g_cpuMs[ZQ_UNSTRIPPED_LIBALDRIX];
        std::printf(
            "binding start, CPU time:   staged %.2f ms, as linked %.2f ms, ratio %.2f "
            "(goal: staged <= 5 ms)\n",
            stagedCpu, linkedCpu, linkedCpu > 0 ? stagedCpu / linkedCpu : 0.0);
    }
    return 0;
}
