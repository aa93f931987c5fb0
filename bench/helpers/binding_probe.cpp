// One binding start as an executable makes it, timed inside a fresh process: check that the
// library at the absolute path argv[1] carries the maker's signature, load it through the
// verified load the executables use and resolve an export. Prints the wall-clock and the CPU time
// in milliseconds; exits 1 on refusal.
#include <dlfcn.h>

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
    sys::LoadRefusal why = sys::LoadRefusal::None;
    void* library = sys::loadVerifiedLibrary(
        argv[1], RTLD_LAZY,
        [](int fd) {
            bool mine = false;
            return Aldrix::smartIsMyCompanyOpenFile_staticLib(fd, mine) == 0 && mine;
        },
        &why);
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
