// Binding start as an executable does it, from exec to the bound client: check that libAldrix
// carries the maker's signature (which hashes the whole file), load it through the verified
// load, resolve "createAldrix" and start the framework with it. Each run is a fresh probe
// process (bench/helpers/binding_probe.cpp, linked as the deliverables are) in a temporary
// directory beside the main configuration of its tree, as an executable of the staged tree
// finds it. The clock starts in this process just before the probe is spawned and stops at
// the probe's reading when it is bound, so the loading of the probe and the libraries it
// links before main counts; every side is started the same way. The probe's readings split
// the time into: before main, signature check, load, createAldrix.
//
// The staged library (stripped) is measured against a signed copy of the library as linked,
// and, when an earlier build is given, against that build's staged library bound by that
// build's probe (compiled from today's probe source, so only the product code differs):
//   ZQ_BINDING_BASELINE        a signed copy of the earlier staged libAldrix
//   ZQ_BINDING_BASELINE_PROBE  the earlier build's probe
//   ZQ_BINDING_BASELINE_CONFIG the earlier build's staged main configuration (each build's
//                              data files carry its own keys); default: beside the library
// bench/binding_against_earlier.sh builds such a tree from a commit and runs this with it.
// Goals: the staged start 5 ms or less, and 0.6 of the earlier build's or less.
// Both sides are warmed (one untimed pair), then run in pairs of ten runs a side, single runs
// of the two sides alternating, so that a burst of load falls on both alike.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchReporter.h"

extern char** environ;

namespace {

int64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One side: a probe and the library it binds.
struct Side {
    std::string probe;
    std::string library;
};

// The parts of one run, in seconds.
struct Split {
    double beforeMain = 0;
    double check = 0;
    double load = 0;
    double create = 0;
    double cpu = 0;
};

// Every run of each side, in the order run.
std::map<const Side*, std::vector<Split>> g_splits;

// Runs the probe once: seconds from just before the spawn to the bound client, or -1.
double bindOnce(const Side& side) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(side.probe.c_str()), const_cast<char*>(side.library.c_str()),
                    nullptr};
    pid_t pid = -1;
    const int64_t start = monotonicNs();
    const int spawned = ::posix_spawn(&pid, side.probe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char buf[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof(buf))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    int64_t entered = 0, checked = 0, loaded = 0, bound = 0, cpu = 0;
    if (std::sscanf(line.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64,
                    &entered, &checked, &loaded, &bound, &cpu) != 5 ||
        bound <= start) {
        return -1;
    }
    Split s;
    s.beforeMain = static_cast<double>(entered - start) / 1e9;
    s.check = static_cast<double>(checked - entered) / 1e9;
    s.load = static_cast<double>(loaded - checked) / 1e9;
    s.create = static_cast<double>(bound - loaded) / 1e9;
    s.cpu = static_cast<double>(cpu) / 1e9;
    g_splits[&side].push_back(s);
    return static_cast<double>(bound - start) / 1e9;
}

// Probe runs per side in each pair.
constexpr int kRunsPerSample = 10;

zqbench::Comparison compareRuns(const Side& base, const Side& ours) {
    zqbench::Comparison c = zqbench::compareInterleaved(
        [&base] { return bindOnce(base); }, [&ours] { return bindOnce(ours); }, kRunsPerSample);
    for (double& t : c.baseTimes) {
        t /= kRunsPerSample;
    }
    for (double& t : c.oursTimes) {
        t /= kRunsPerSample;
    }
    return c;
}

// The same pairs by the probes' CPU time (the warm-up pair left out).
zqbench::Comparison cpuPairs(const Side& base, const Side& ours) {
    zqbench::Comparison c;
    const std::vector<Split>& b = g_splits[&base];
    const std::vector<Split>& o = g_splits[&ours];
    for (size_t first = kRunsPerSample;
         first + kRunsPerSample <= b.size() && first + kRunsPerSample <= o.size();
         first += kRunsPerSample) {
        double bs = 0;
        double os = 0;
        for (size_t i = first; i < first + kRunsPerSample; ++i) {
            bs += b[i].cpu;
            os += o[i].cpu;
        }
        c.addPair(bs / kRunsPerSample, os / kRunsPerSample, zqbench::Ratio::Time);
    }
    c.failed = c.ratios.empty();
    return c;
}

// The medians of each part over the timed runs of a side.
void printSplit(const char* what, const Side& side) {
    const std::vector<Split>& all = g_splits[&side];
    std::vector<double> beforeMain, check, load, create, cpu;
    for (size_t i = kRunsPerSample; i < all.size(); ++i) {
        beforeMain.push_back(all[i].beforeMain);
        check.push_back(all[i].check);
        load.push_back(all[i].load);
        create.push_back(all[i].create);
        cpu.push_back(all[i].cpu);
    }
    using zqbench::Comparison;
    std::printf(
        "  %s, medians of %zu runs: before main %.2f ms, signature check %.2f ms, load %.2f ms, "
        "createAldrix %.2f ms; CPU %.2f ms\n",
        what, check.size(), Comparison::medianOf(beforeMain) * 1e3,
        Comparison::medianOf(check) * 1e3, Comparison::medianOf(load) * 1e3,
        Comparison::medianOf(create) * 1e3, Comparison::medianOf(cpu) * 1e3);
}

long long sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A temporary directory with a folder per build: its probe beside its main configuration.
struct ProbeDir {
    std::filesystem::path dir;

    bool make() {
        char name[] = "/tmp/zqbinding.XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            return false;
        }
        dir = name;
        return true;
    }
    // The probe's copy in the folder `name`; empty on failure.
    std::string place(const char* name, const std::string& probe, const std::string& config) {
        std::error_code ec;
        const std::filesystem::path folder = dir / name;
        std::filesystem::create_directory(folder, ec);
        if (!ec) {
            std::filesystem::copy_file(probe, folder / "zqProbe", ec);
        }
        if (!ec) {
            std::filesystem::copy_file(config, folder / "libAldrix.xml", ec);
        }
        return ec ? std::string() : (folder / "zqProbe").string();
    }
    ~ProbeDir() {
        std::error_code ec;
        if (!dir.empty()) {
            std::filesystem::remove_all(dir, ec);
        }
    }
};

}  // namespace

int main() {
    ProbeDir dir;
    const std::string probe =
        dir.make() ? dir.place("today", ZQ_BINDING_PROBE, ZQ_STAGED_MAIN_CONFIG) : "";
    if (probe.empty()) {
        std::fprintf(stderr, "bench_binding: cannot place the probe in a temporary directory\n");
        return 1;
    }
    std::printf(
        "libAldrix.dylib: staged %lld bytes, as linked %lld bytes (goal: staged <= 1.5 MB)\n",
        sizeOf(ZQ_STAGED_LIBALDRIX), sizeOf(ZQ_UNSTRIPPED_LIBALDRIX));
    const Side staged{probe, ZQ_STAGED_LIBALDRIX};
    const Side asLinked{probe, ZQ_UNSTRIPPED_LIBALDRIX};
    int rc = 0;

    if (const char* earlier = std::getenv("ZQ_BINDING_BASELINE")) {
        const char* earlierProbe = std::getenv("ZQ_BINDING_BASELINE_PROBE");
        const char* earlierConfig = std::getenv("ZQ_BINDING_BASELINE_CONFIG");
        const std::string config =
            earlierConfig != nullptr
                ? std::string(earlierConfig)
                : (std::filesystem::path(earlier).parent_path() / "libAldrix.xml").string();
        const std::string placed =
            earlierProbe != nullptr ? dir.place("earlier", earlierProbe, config) : "";
        if (placed.empty()) {
            std::fprintf(stderr,
                         "bench_binding: the earlier build needs ZQ_BINDING_BASELINE_PROBE and its "
                         "main configuration\n");
            return 1;
        }
        const Side before{placed, earlier};
        std::printf("earlier staged library: %lld bytes, bound by its own build's probe\n",
                    sizeOf(earlier));
        const zqbench::Comparison e = compareRuns(before, staged);
        zqbench::printRatio("binding start from exec, wall clock, staged/earlier staged", e,
                            "(goal <= 0.6x)");
        if (e.failed) {
            return 1;
        }
        zqbench::printRatio("binding start from exec, CPU time, staged/earlier staged",
                            cpuPairs(before, staged), "(goal <= 0.6x)");
        printSplit("earlier staged", before);
        printSplit("staged", staged);
        zqbench::printLoadAverage();
        g_splits.clear();
    }
    const zqbench::Comparison c = compareRuns(asLinked, staged);
    zqbench::printRatio("binding start from exec, wall clock, staged/as linked", c, "");
    const zqbench::Comparison cpu = cpuPairs(asLinked, staged);
    zqbench::printRatio("binding start from exec, CPU time, staged/as linked", cpu, "");
    if (!c.failed) {
        const auto range = std::minmax_element(c.oursTimes.begin(), c.oursTimes.end());
        std::printf(
            "binding start from exec: staged %.2f ms wall (range %.2f-%.2f over %zu pairs of %d "
            "runs), %.2f ms CPU; as linked %.2f ms wall, %.2f ms CPU (goal: staged <= 5 ms)\n",
            c.oursMedian() * 1e3, *range.first * 1e3, *range.second * 1e3, c.ratios.size(),
            kRunsPerSample, cpu.oursMedian() * 1e3, c.baseMedian() * 1e3, cpu.baseMedian() * 1e3);
        printSplit("staged", staged);
        printSplit("as linked", asLinked);
    } else {
        rc = 1;
    }
    zqbench::printLoadAverage();
    return rc;
}
