// One binding start as an executable makes it, timed inside a fresh process: check that the
// library at the absolute path argv[1] carries the maker's signature, load it through the
// verified load the executables use, resolve "createAldrix" and start the framework with it
// (the main configuration beside this executable read, the built-in packages set up). Prints
// the wall-clock and the CPU time in milliseconds; exits 1 on refusal or a failed start.
#include <dlfcn.h>

#include <time.h>

#include <chrono>
#include <cstdio>

#include "IAldrix.h"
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
    void* create = library != nullptr ? ::dlsym(library, "createAldrix") : nullptr;
    if (create == nullptr) {
        return 1;
    }
    Aldrix::IAldrixUser* user = nullptr;
    if (reinterpret_cast<PFN_createAldrix>(create)(Aldrix::ProcessRole_Tester, &user) !=
            Aldrix::ALDRIX_OK ||
        user == nullptr) {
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
