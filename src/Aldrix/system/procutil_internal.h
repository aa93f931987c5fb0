// Pieces of process control shared by the portable code, the platform code and the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixDefs.h"

namespace sys {
namespace detail {

// Checks an argument text and cuts it into arguments (escapes already resolved).
// Returns 0xE0010004 for a text that breaks the escape or quote rules; `out` is then empty.
ErrorCode splitProcessArgs(const char* text, std::vector<std::string>* out);

// Platform part of starting a child.
struct SpawnLimits {
    // Highest descriptor number + 1 to close when the kernel has no range close.
    int fallbackCloseEnd = 1024;
};
SpawnLimits prepareSpawnLimits();
// Runs in the forked child (async-signal-safe only): closes every descriptor from 3 up,
// except `keep` (-1: none).
void closeInheritedDescriptors(const SpawnLimits& limits, int keep = -1);
// Sets mode 0700 on `path` when it is a regular file owned by the effective user; never
// follows a symbolic link. Returns whether the mode was set.
bool makeOwnerExecutable(const char* path);
// The same for the file open at `fd`.
bool makeOwnerExecutableFile(int fd);

}  // namespace detail

// Reaps the children that createProcess handed over. One detached thread, started with the
// first child queued, sleeps until a queued child exits (it waits on a process descriptor of
// each) or another is queued; a child the kernel gives no descriptor for is looked at with
// non-blocking waits, more often the more are queued.
class zombieGuard {
public:
    // The process's reaper, created on first use and never destroyed.
    static zombieGuard& instance();

    // Queues child `pid` (started from `program`) to be reaped; how it ended is logged.
    void addSubProcessPid(int64_t pid, const std::string& program = std::string());
    // Pids still queued, in the order they came.
    std::vector<int64_t> pendingPids();

private:
    struct Child {
        int64_t pid;
        int exitFd;  // readable once the child has exited; -1: none, look at it by polling
        std::string program;
    };

    zombieGuard() = default;
    bool startWorker();
    void zombieWorker();
    // Reaps the queued children whose descriptor is among `readable` and those without one.
    void reapExited(const std::vector<int>& readable);
    static void logEnd(const Child& child, int status);

    std::mutex m_mutex;
    bool m_started = false;
    int m_wake = -1;  // an eventfd: a child was queued
    std::deque<Child> m_pids;
};

}  // namespace sys
