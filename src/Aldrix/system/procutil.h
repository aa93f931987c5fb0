// Process control and process facts.
#pragma once

#include <string>
#include <vector>

#include "lowoutput.h"

namespace sys {

// Path of the running executable (computed once, cached; empty when unknown).
std::string getCurrentProcPath();
// Pid of the calling process.
int64_t getCurrentPid();
// Kernel id of the calling thread.
int64_t getCurrentTid();

// Starts `path` as a direct child with the caller's user and environment.
// `args`: the argument text (spaces separate arguments; double quotes group; backslash
// escapes space, quote, backslash, a, b, f, n, r, t, v); null or empty gives no arguments.
// `workDir`: the child's working directory (null: inherited; a failing change is ignored).
// `outPid`: receives the child's pid (widened to pointer width) before any wait.
// `waitMs`: 0 returns at once; otherwise polls every 100 ms for the child's end and reaps it.
// `makeExecutable`: first sets mode 0700 on the file when it is a regular file owned by the
// caller (never through a symbolic link); failures are ignored.
// Children that outlive the call are reaped in the background. A failure of the program image
// itself shows only as the child's exit status (errno).
// Errors: 0xE0010004 a null path or an invalid argument text (nothing started),
// 0xE001000D no file at the path, errno of fork (0xE0010000 when errno is 0).
ErrorCode createProcess(const char* path, const char* args, const char* workDir, void** outPid,
                        uint64_t waitMs, bool makeExecutable);

// createProcess for the program open at descriptor `fd` (opened with O_CLOEXEC): the child
// runs that very file (fexecve), so a file checked through the descriptor cannot be swapped
// at its path before it runs. `path` is the child's argv[0] and is not opened again.
// `makeExecutable` applies to the open file under the same rules. An image that the kernel
// cannot run from a descriptor (a script) fails in the child like any other bad image.
// Errors: 0xE0010004 a negative descriptor, a null path or an invalid argument text; errno of
// fork.
ErrorCode createProcessFromOpenFile(int fd, const char* path, const char* args, const char* workDir,
                                    void** outPid, uint64_t waitMs, bool makeExecutable);
// createProcessFromOpenFile with the child's arguments after argv[0] as they are: no text to
// split, so any bytes but NUL reach the child unchanged.
// Errors: 0xE0010004 a negative descriptor or a null path; errno of fork.
ErrorCode createProcessFromOpenFile(int fd, const char* path, const std::vector<std::string>& args,
                                    const char* workDir, void** outPid, uint64_t waitMs,
                                    bool makeExecutable);

// Sends SIGKILL when `force`, else SIGTERM. `exitCode` is not used on this platform.
// Errors: 0xE0010004 for a pid outside 1..INT32_MAX (nothing is signalled); errno of kill
// (0xE0010000 when errno is 0).
ErrorCode killProcess(int64_t pid, int32_t exitCode, bool force);

// Command line of a process: its executable path followed by argv[1..], joined by single
// spaces (at most 4096 bytes of arguments are read). Errors: 0xE0010020 (also in `out`) when
// the process is gone or cannot be read.
ErrorCode getCmdline(int64_t pid, LowStrOutput* out);

// Executable path of a process (at most 1023 bytes) into `path` (required); `name`, when
// given, receives the text from the path's last '/' on, the '/' included.
// Errors: 0xE0010004 without `path`; 0xE0010020 (also in the holders) when the process is
// gone, unreadable or its path is too long.
ErrorCode getProcPath(int64_t pid, LowStrOutput* path, LowStrOutput* name);

// Current working directory of a process. Errors: 0xE0010020 (also in `out`).
ErrorCode getProcWorkingDir(int64_t pid, LowStrOutput* out);

namespace mac {

// Process states of `kinfo_proc::state`.
enum : int32_t {
    kProcStateNone = 0,
    kProcStateIdle = 1,
    kProcStateRun = 2,
    kProcStateSleep = 3,
    kProcStateStop = 4,
    kProcStateZombie = 5,
};

// The facts of one process as one plain record; all zero when the process is unknown.
struct kinfo_proc {
    int32_t pid;
    int32_t state;      // kProcState*
    int64_t startSec;   // start time, Unix seconds
    int64_t startUsec;  // and microseconds
    uint32_t euid;      // effective user id
    uint32_t gid;       // first group id of the credentials (the effective group)
    int32_t ppid;       // parent pid
};

// The record of `pid`; all zero when the process does not exist.
kinfo_proc getProcessInfoData(int64_t pid);

// Fills the given holders from `record`, or from a fresh record of `pid` when null:
// effective uid, first group id, parent pid and start time in ms since the Unix epoch.
// Errors: 0xE0010020 (also in every given holder) when no record of `pid` can be read.
ErrorCode getProcessInfo(int64_t pid, LowNumOutput* uid, LowNumOutput* gid, LowNumOutput* ppid,
                         LowNumOutput* startMs, const kinfo_proc* record = nullptr);

// True when the record names a live process: pid set, state neither 0 nor zombie.
bool isProcessRuning(const kinfo_proc* record);

// Ids of all processes in the system's order, without 0 and without repeats.
std::vector<int64_t> getProcPidList();

}  // namespace mac
}  // namespace sys
