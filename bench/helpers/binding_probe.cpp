// One binding start as an executable makes it, timed inside a fresh process: check that the
// library named by argv[1] carries the maker's signature, load it through the checked
// descriptor and resolve an export. Prints the wall-clock and the CPU time in milliseconds;
// exits 1 on refusal.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>

#include "SignVerifyStaticLib.h"
#include "system/fdload.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    timespec cpuBegin{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBegin);
    const auto begin = std::chrono::steady_clock::now();
    const int fd = ::open(argv[1], O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool mine = false;
    if (fd < 0 || Aldrix::smartIsMyCompanyOpenFile_staticLib(fd, mine) != 0 || !mine) {
        return 1;
    }
    int keptFd = -1;
    void* library = sys::dlopenOpenFile(fd, &keptFd);
    if (library == nullptr || ::dlsym(library, "getDefaultUser") == nullptr) {
        return 1;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    timespec cpuEnd{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpuMs = static_cast<double>(cpuEnd.tv_sec - cpuBegin.tv_sec) * 1e3 +
                         static_cast<double>(cpuEnd.tv_nsec - cpuBegin.tv_nsec) / 1e6;
    std::printf("%.6f %.6f\n", took.count(), cpuMs);
    return 0;
}
