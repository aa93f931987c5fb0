// One binding start as an executable makes it, in a fresh process: check that the library at
// the absolute path argv[1] carries the maker's signature, load it through the verified load
// the executables use, resolve "createAldrix" and start the framework with it (the main
// configuration beside this executable read, the built-in packages set up).
// Prints one line as soon as the framework is bound, then exits:
//   <main> <checked> <loaded> <bound> <cpu>
// the first four the CLOCK_MONOTONIC readings (nanoseconds) on entering main, when the check
// answered, when the library was loaded and when the client was bound, which the parent
// compares with its own reading taken before it started this process; <cpu> is the CPU time
// of the process up to the bind in nanoseconds, loading before main included. Exits 1 on
// refusal or a failed start. Only the executables' own binding code is used, so the probe of
// an earlier build compiles from this same file.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "IAldrix.h"
#include "SignVerifyStaticLib.h"
#include "system/fdload.h"

namespace {

int64_t now(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t g_checked = 0;

}  // namespace

int main(int argc, char** argv) {
    const int64_t entered = now(CLOCK_MONOTONIC);
    if (argc != 2) {
        return 2;
    }
    sys::LoadRefusal why = sys::LoadRefusal::None;
    void* library = sys::loadVerifiedLibrary(
        argv[1], RTLD_LAZY,
        [](int fd) {
            bool mine = false;
            const bool ok = Aldrix::smartIsMyCompanyOpenFile_staticLib(fd, mine) == 0 && mine;
            g_checked = now(CLOCK_MONOTONIC);
            return ok;
        },
        &why);
    const int64_t loaded = now(CLOCK_MONOTONIC);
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
    const int64_t bound = now(CLOCK_MONOTONIC);
    const int64_t cpu = now(CLOCK_PROCESS_CPUTIME_ID);
    char line[160];
    const int n = std::snprintf(line, sizeof(line),
                                "%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n",
                                entered, g_checked, loaded, bound, cpu);
    // Written at once, not at exit: the parent stops its clock on this line.
    if (n <= 0 || ::write(STDOUT_FILENO, line, static_cast<size_t>(n)) != n) {
        return 1;
    }
    return 0;
}
