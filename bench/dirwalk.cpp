// The directory walk against `find DIR -printf ''` (a child process, timed in the same run;
// it reads the listings only), against find made to describe every entry as the walk does,
// and against glibc's nftw in process, on one tree of 100,000 files (ZQ_BENCH_DIRWALK_FILES
// names another count) built once in a temp directory and removed at the end. Figures are
// entries per second and the ratio walk time / baseline time (below 1 is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "system/direnum.h"

extern char** environ;

namespace {

std::string s_dir;
size_t s_files = 100000;
size_t s_entries = 0;  // files and directories, the root included
size_t s_dirs = 0;     // directories, the root included
const char* const kFind = "/usr/bin/find";
// Pairs unless ZQ_BENCH_PAIRS says otherwise: a pair takes about a second.
constexpr int kPairs = 9;

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// Ten top directories of ten subdirectories each, every one of the 110 holding an equal share
// of the files: a shape with both wide directories and some depth.
void prepare() {
    if (const char* env = std::getenv("ZQ_BENCH_DIRWALK_FILES")) {
        const size_t n = std::strtoull(env, nullptr, 10);
        if (n > 0) {
            s_files = n;
        }
    }
    char tmpl[] = "/tmp/zqbench-dirwalk-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        die("mkdtemp");
    }
    s_dir = tmpl;
    std::vector<std::string> dirs;
    for (int i = 0; i < 10; ++i) {
        const std::string top = s_dir + "/d" + std::to_string(i);
        dirs.push_back(top);
        for (int j = 0; j < 10; ++j) {
            dirs.push_back(top + "/s" + std::to_string(j));
        }
    }
    for (const std::string& d : dirs) {
        if (mkdir(d.c_str(), 0755) != 0) {
            die("mkdir");
        }
    }
    for (size_t i = 0; i < s_files; ++i) {
        const std::string path = dirs[i % dirs.size()] + "/file" + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            die("open");
        }
        close(fd);
    }
    s_entries = 1 + dirs.size() + s_files;
    s_dirs = 1 + dirs.size();
}

// One walk of the tree with `flags`: whether it succeeded and saw `expected` entries.
bool walkAll(uint64_t flags, size_t expected) {
    size_t seen = 0;
    const ErrorCode rc = sys::enumDir(
        s_dir.c_str(),
        [&seen](const sys::FileStatus&, unsigned, size_t) {
            ++seen;
            return Aldrix::EnumControl_Continue;
        },
        flags, 0, 0);
    return rc == 0 && seen == expected;
}

void BM_EnumDir(benchmark::State& state) {
    const uint64_t flags =
        sys::ENUM_DIR_FILES | sys::ENUM_DIR_DIRECTORIES | static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        if (!walkAll(flags, s_entries)) {
            state.SkipWithError("walk failed or missed entries");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_entries));
}

// Directories only: files are passed over on the listing's type, without a description.
void BM_EnumDirs(benchmark::State& state) {
    for (auto _ : state) {
        if (!walkAll(sys::ENUM_DIR_DIRECTORIES, s_dirs)) {
            state.SkipWithError("walk failed or missed directories");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_entries));
}

void runFind(benchmark::State& state, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, kFind, nullptr, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("find could not start");
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("find failed");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_entries));
}

void BM_Find(benchmark::State& state) {
    runFind(state, {kFind, s_dir, "-printf", ""});
}

// find describing every entry, as the walk must to fill in owner, size and times: a size test
// that every entry passes makes it stat each one, and still prints nothing.
void BM_FindStat(benchmark::State& state) {
    runFind(state, {kFind, s_dir, "-size", "-1G", "-printf", ""});
}

void BM_FindDirs(benchmark::State& state) {
    runFind(state, {kFind, s_dir, "-type", "d", "-printf", ""});
}

size_t s_nftwSeen = 0;

int countEntry(const char*, const struct stat*, int, FTW*) {
    ++s_nftwSeen;
    return 0;
}

void BM_Nftw(benchmark::State& state) {
    for (auto _ : state) {
        s_nftwSeen = 0;
        if (nftw(s_dir.c_str(), countEntry, 64, FTW_PHYS) != 0 || s_nftwSeen != s_entries) {
            state.SkipWithError("nftw failed");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_entries));
}

// One whole walk describing every entry, timed: its seconds, or -1.
double walkOnce() {
    const auto begin = std::chrono::steady_clock::now();
    const bool whole = walkAll(sys::ENUM_DIR_FILES | sys::ENUM_DIR_DIRECTORIES, s_entries);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    return whole ? took.count() : -1;
}

// One run of find stating every entry (its own process, as the walk's callers are not), timed
// from the spawn to its end: its seconds, or -1.
double findStatOnce() {
    std::vector<std::string> argv{kFind, s_dir, "-size", "-1G", "-printf", ""};
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, kFind, nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    return took.count();
}

// The child's work is not CPU time of this process, so only wall-clock time compares.
BENCHMARK(BM_EnumDir)
    ->Arg(0)
    ->Arg(sys::ENUM_DIR_DEDUP_INODE | sys::ENUM_DIR_LINKS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_EnumDirs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindStat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindDirs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Nftw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::FunctionAndArgs);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto find = reporter.times.find("BM_Find");
    const auto findStat = reporter.times.find("BM_FindStat");
    const auto nftw = reporter.times.find("BM_Nftw");
    std::printf("\n%zu entries (%zu files) per walk\n", s_entries, s_files);
    for (const auto& t : reporter.times) {
        if (t.second > 0) {
            // Times are in milliseconds (the benchmarks' unit).
            std::printf("  %-20s %12.0f entries/s\n", t.first.c_str(),
                        static_cast<double>(s_entries) / (t.second / 1000.0));
        }
    }
    const char* const walks[][2] = {
        {"enumDir, files and directories", "BM_EnumDir/0"},
        {"enumDir, with inode de-duplication", "BM_EnumDir/2049"},
    };
    for (const auto& w : walks) {
        const auto layer = reporter.times.find(w[1]);
        if (layer == reporter.times.end()) {
            continue;
        }
        if (find != reporter.times.end() && find->second > 0) {
            std::printf("ratio %-36s / find -printf '': %.2f\n", w[0],
                        layer->second / find->second);
        }
        if (findStat != reporter.times.end() && findStat->second > 0) {
            std::printf("ratio %-36s / find -size -1G:  %.2f\n", w[0],
                        layer->second / findStat->second);
        }
        if (nftw != reporter.times.end() && nftw->second > 0) {
            std::printf("ratio %-36s / nftw:            %.2f\n", w[0],
                        layer->second / nftw->second);
        }
    }
    const auto dirsOnly = reporter.times.find("BM_EnumDirs");
    const auto findDirs = reporter.times.find("BM_FindDirs");
    if (dirsOnly != reporter.times.end() && findDirs != reporter.times.end() &&
        findDirs->second > 0) {
        std::printf("ratio %-36s / find -type d:      %.2f\n", "enumDir, directories only",
                    dirsOnly->second / findDirs->second);
    }
    // The figure with its goal: both sides warmed (the tree in the kernel's caches), then
    // pairs whose order alternates, each walk describing every entry.
    const zqbench::Comparison c =
        zqbench::comparePaired(findStatOnce, walkOnce, zqbench::Ratio::Time,
                               zqbench::pairCount(kPairs), zqbench::selfAndChildrenCpuSeconds);
    zqbench::printRatio("directory walk describing every entry / find -size -1G (pairs)", c,
                        "(goal <= 1.2x)");
    zqbench::printLoadAverage();
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
    benchmark::Shutdown();
    if (c.failed) {
        return 1;
    }
    return 0;
}
