#include <linux/membarrier.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "system/procfence.h"

namespace sys {
namespace procfence {

namespace {

long membarrier(int command) {
    return ::syscall(__NR_membarrier, command, 0, 0);
}

// Known to work once it worked; "no" is asked again (a copy of this facility in another module
// of the process may prepare it later, and asking costs one short call, made seldom).
std::atomic<bool> s_ready{false};

}  // namespace

void prepareWhileSingleThreaded() {
    // The registration is cheap while the process has one user of its memory; the C library's
    // flag says so for certain, and never turns back once a thread was made.
    if (!__libc_single_threaded || s_ready.load(std::memory_order_relaxed)) {
        return;
    }
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
        s_ready.store(true, std::memory_order_relaxed);
    }
}

bool processWideReady() {
    if (s_ready.load(std::memory_order_relaxed)) {
        return true;
    }
    // Refused (EPERM) until the process registered; also refused where the system lacks it.
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
        s_ready.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool processWide() {
    return processWideReady() && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

}  // namespace procfence
}  // namespace sys
