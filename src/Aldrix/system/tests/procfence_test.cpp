// The process-wide barrier: prepared only while a program has its one thread, then usable.
#include <gtest/gtest.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

int probe(const char* when) {
    const pid_t pid = zqtest::startProcess({zqtest::helperProgram("zq_procfence_probe"), when});
    return zqtest::waitExit(pid);
}

TEST(ProcFence, PreparedAsAProgramStartsAndNotOnceItHadAThread) {
    const long commands = ::syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
        GTEST_SKIP() << "the system has no process-wide barrier";
    }
    EXPECT_EQ(probe("first"), 0);
    // Preparing then would make the system wait for every processor: it is left undone.
    EXPECT_EQ(probe("after-thread"), 3);
}

}  // namespace
