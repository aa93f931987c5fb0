// Binding start as an executable does it: check that libAldrix carries the maker's signature
// (which hashes the whole file), load it through the checked descriptor and resolve an
// export. Each run is a fresh child process, timed from the open to the resolved address.
// The staged library (stripped, debug information in a separate file) is measured against a
// signed copy of the library as linked, in the same run; the goal is a start of 5 ms or less.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchReporter.h"
#include "signVerifyLib/SignVerifyStaticLib.h"
#include "system/fdload.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs one binding in a child; its time in seconds, or a negative number on failure.
double bindOnce(const char* path) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto begin = Clock::now();
        double seconds = -1;
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        bool mine = false;
        if (fd >= 0 && Aldrix::smartIsMyCompanyOpenFile_staticLib(fd, mine) == 0 && mine) {
            int keptFd = -1;
            void* library = sys::dlopenOpenFile(fd, &keptFd);
            if (library != nullptr && ::dlsym(library, "getDefaultUser") != nullptr) {
                seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            }
        }
        ssize_t n = ::write(fds[1], &seconds, sizeof(seconds));
        ::_exit(n == sizeof(seconds) ? 0 : 1);
    }
    ::close(fds[1]);
    double seconds = -1;
    if (pid < 0 || ::read(fds[0], &seconds, sizeof(seconds)) != sizeof(seconds)) {
        seconds = -1;
    }
    ::close(fds[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return seconds;
}

void BM_Bind(benchmark::State& state, const char* path) {
    for (auto _ : state) {
        const double seconds = bindOnce(path);
        if (seconds < 0) {
            state.SkipWithError("the library was refused or did not load");
            break;
        }
        state.SetIterationTime(seconds);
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
        std::printf(
            "binding start: staged %.2f ms, as linked %.2f ms, ratio %.2f (goal: staged "
            "<= 5 ms)\n",
            staged->second, unstripped->second, staged->second / unstripped->second);
    }
    return 0;
}
