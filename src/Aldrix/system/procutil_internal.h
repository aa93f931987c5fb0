// Pieces of process control shared by the portable code, the platform code and the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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

// Reaps the children that createProcess handed over: one detached thread per process polls
// them with non-blocking waits, one pid per pass, more often the more are queued.
class zombieGuard {
public:
    // The process's reaper, created on first use and never destroyed.
    static zombieGuard& instance();

    void addSubProcessPid(int64_t pid);
    // Pids still queued, front first.
    std::vector<int64_t> pendingPids();

private:
    zombieGuard();
    void zombieWorker();

    std::mutex m_mutex;
    std::thread m_worker;
    std::deque<int64_t> m_pids;
};

}  // namespace sys
