// Binding start as an executable does it: check that libAldrix carries the maker's signature
// (which hashes the whole file), load it through the verified load, resolve "createAldrix" and
// start the framework with it. Each run is a fresh probe process (bench/helpers/binding_probe.cpp,
// linked as the deliverables are), copied into a temporary directory beside the staged main
// configuration as an executable of the staged tree finds it, timed from the open to the
// started framework.
// The staged library (stripped, debug information in a separate file) is measured against a
// signed copy of the library as linked, in the same run; the goal is a start of 5 ms or less.
// An earlier build is given as a signed copy of its staged library (ZQ_BINDING_BASELINE) and,
// since the signature check is the executable's own code, its probe (ZQ_BINDING_BASELINE_PROBE;
// without it the earlier library is bound by today's probe).
// Both are warmed (the files in the page cache, one untimed pair), then run in pairs of ten
// runs a side, single runs of the two sides alternating. The pairs are compared by wall clock
// and by the probes' CPU time, which waiting for a processor on a busy machine leaves out.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchReporter.h"

namespace {

// Runs the probe once: the binding's wall-clock time in seconds (negative on failure) and its
// CPU time in *cpuSeconds. On a busy machine the wall clock mostly measures waiting for a
// processor; the CPU time is what the start costs.
// The probe's copy beside the staged main configuration, and the earlier build's probe there
// (empty without one).
std::string g_probe;
std::string g_earlierProbe;

double bindOnce(const std::string& probePath, const char* path, double* cpuSeconds) {
    const std::string command = probePath + " '" + path + "'";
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

// Probe runs per side in each pair: single runs of the two sides alternate, so that a burst
// of load on a busy machine falls on both sides alike.
constexpr int kRunsPerSample = 10;

// CPU seconds of every run of each library, in the order run.
std::map<std::string, std::vector<double>> g_cpu;

// One fresh probe of one library: its wall-clock seconds, or -1.
double bindUnit(const char* path, const std::string& probe = g_probe) {
    double cpuSeconds = 0;
    const double seconds = bindOnce(probe, path, &cpuSeconds);
    if (seconds >= 0) {
        g_cpu[path].push_back(cpuSeconds);
    }
    return seconds;
}

// The pairs of runs of the two libraries, per run.
zqbench::Comparison compareRuns(const zqbench::Sample& base, const zqbench::Sample& ours) {
    zqbench::Comparison c = zqbench::compareInterleaved(base, ours, kRunsPerSample);
    for (double& t : c.baseTimes) {
        t /= kRunsPerSample;
    }
    for (double& t : c.oursTimes) {
        t /= kRunsPerSample;
    }
    return c;
}

// The same pairs by CPU time: the first pair's runs are the warm-up and are left out.
zqbench::Comparison cpuPairs(const std::string& base, const std::string& ours) {
    zqbench::Comparison c;
    const std::vector<double>& b = g_cpu[base];
    const std::vector<double>& o = g_cpu[ours];
    for (size_t first = kRunsPerSample;
         first + kRunsPerSample <= b.size() && first + kRunsPerSample <= o.size();
         first += kRunsPerSample) {
        double bs = 0;
        double os = 0;
        for (size_t i = first; i < first + kRunsPerSample; ++i) {
            bs += b[i];
            os += o[i];
        }
        c.baseTimes.push_back(bs / kRunsPerSample);
        c.oursTimes.push_back(os / kRunsPerSample);
        c.ratios.push_back(bs > 0 ? os / bs : 0);
    }
    c.failed = c.ratios.empty();
    return c;
}

long long sizeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A temporary directory holding a copy of the probe and of the staged main configuration;
// removed when the run ends.
struct ProbeDir {
    std::filesystem::path dir;
    bool make() {
        char name[] = "/tmp/zqbinding.XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            return false;
        }
        dir = name;
        std::error_code ec;
        std::filesystem::copy_file(ZQ_BINDING_PROBE, dir / "zqProbe", ec);
        if (!ec) {
            std::filesystem::copy_file(ZQ_STAGED_MAIN_CONFIG, dir / "libAldrix.xml", ec);
        }
        g_probe = (dir / "zqProbe").string();
        if (const char* earlier = std::getenv("ZQ_BINDING_BASELINE_PROBE"); earlier && !ec) {
            std::filesystem::copy_file(earlier, dir / "zqProbeEarlier", ec);
            g_earlierProbe = (dir / "zqProbeEarlier").string();
        }
        return !ec;
    }
    ~ProbeDir() {
        std::error_code ec;
        if (!dir.empty()) {
            std::filesystem::remove_all(dir, ec);
        }
    }
};

int run();

}  // namespace

int main() {
    ProbeDir probe;
    if (!probe.make()) {
        std::fprintf(stderr, "bench_binding: cannot place the probe in a temporary directory\n");
        return 1;
    }
    return run();
}

namespace {

int run() {
    std::printf(
        "libAldrix.dylib: staged %lld bytes, as linked %lld bytes (goal: staged <= 1.5 MB)\n",
        sizeOf(ZQ_STAGED_LIBALDRIX), sizeOf(ZQ_UNSTRIPPED_LIBALDRIX));
    // A staged library of an earlier build (ZQ_BINDING_BASELINE, a signed copy kept aside):
    // the start of today's staged library against it, in the same run.
    if (const char* earlier = std::getenv("ZQ_BINDING_BASELINE")) {
        std::printf("earlier staged library: %lld bytes, bound by %s probe\n", sizeOf(earlier),
                    g_earlierProbe.empty() ? "today's" : "its own build's");
        const std::string earlierProbe = g_earlierProbe.empty() ? g_probe : g_earlierProbe;
        const zqbench::Comparison e =
            compareRuns([earlier, &earlierProbe] { return bindUnit(earlier, earlierProbe); },
                        [] { return bindUnit(ZQ_STAGED_LIBALDRIX); });
        zqbench::printRatio("binding start, wall clock, staged/earlier staged", e,
                            "(goal <= 0.6x)");
        if (e.failed) {
            return 1;
        }
        zqbench::printRatio("binding start, CPU time, staged/earlier staged",
                            cpuPairs(earlier, ZQ_STAGED_LIBALDRIX), "(goal <= 0.6x)");
        g_cpu.clear();
    }
    const zqbench::Comparison c = compareRuns([] { return bindUnit(ZQ_UNSTRIPPED_LIBALDRIX); },
                                              [] { return bindUnit(ZQ_STAGED_LIBALDRIX); });
    zqbench::printRatio("binding start, wall clock, staged/as linked", c, "");
    const zqbench::Comparison cpu = cpuPairs(ZQ_UNSTRIPPED_LIBALDRIX, ZQ_STAGED_LIBALDRIX);
    zqbench::printRatio("binding start, CPU time, staged/as linked", cpu, "");
    if (!c.failed) {
        std::printf(
            "binding start: staged %.2f ms wall, %.2f ms CPU; as linked %.2f ms wall, %.2f ms "
            "CPU (medians of %zu pairs of %d runs a side; goal: staged <= 5 ms)\n",
            c.oursMedian() * 1e3, cpu.oursMedian() * 1e3, c.baseMedian() * 1e3,
            cpu.baseMedian() * 1e3, c.ratios.size(), kRunsPerSample);
    }
    return c.failed ? 1 : 0;
}

}  // namespace
