// Starting other programs: the one way in which the deliverables launch executables.
#pragma once

#include <cstdint>

#include "IAldrix.h"

namespace Aldrix {
namespace os {

// Programs always start as direct children of the caller, with the caller's user,
// environment and session, and never through a shell. Texts are UTF-8. `cmdLine` is split
// into arguments at spaces; double quotes group, a backslash escapes space, quote, backslash
// and a, b, f, n, r, t, v. `workDir` null keeps the caller's directory. `pid`, when given,
// receives the child's pid (widened to pointer width). `waitMs` 0 returns once the child is
// forked; otherwise the call waits up to that long for the child to end (a negative wait
// waits until it ends).
class IProcessThreadUtils : public IAldrixUnknown {
public:
    // Starts `path` (absolute). `flag` is not used. Errors: 0xE0010004 a null, empty or
    // relative path or an argument text that breaks the rules; 0xE001000D nothing at the
    // path; errno of fork.
    virtual ErrorCode launchProcess(const char* path, const char* cmdLine, const char* workDir,
                                    void** pid, bool flag, int32_t waitMs) = 0;
    // As launchProcess, but first gives the file mode 0700 when it is a regular file owned by
    // the caller (otherwise the mode stays). The child still runs as the caller.
    virtual ErrorCode launchProcessInActiveUser(const char* path, const char* cmdLine,
                                                const char* workDir, void** pid, bool flag,
                                                int32_t waitMs) = 0;
    // Not on this platform: 0xE0010004 for a null or empty path, else 0xE0010001.
    virtual ErrorCode launchProcessInLowPrivilege(const char* path, const char* cmdLine,
                                                  const char* workDir, void** pid, bool flag,
                                                  int32_t waitMs) = 0;
    // Not on this platform: 0xE0010004 when the user, the path or `text4` is null, or the path
    // or `text4` is empty, else 0xE0010001.
    virtual ErrorCode launchProcessInExplorerA(IAldrixUser* user, const char* path,
                                               const char* text2, const char* text3,
                                               const char* text4, int32_t number) = 0;
    // 3.
    virtual uint32_t interfaceVersion(IAldrixUser* user) = 0;

protected:
    ~IProcessThreadUtils() = default;
};
ALDRIX_INTERFACE_IDS(IProcessThreadUtils, "IProcessThreadUtils", "", "os.IProcessThreadUtils")

// Agent programs: the executable must carry the maker's code signature. The file is opened
// once, checked through that descriptor and started from it, so a file swapped at the path
// after the check never runs.
class IProcessThreadUtilsV2 : public IProcessThreadUtils {
public:
    // Signature check, then as launchProcess (`flag2` is not used). Errors: 0xE0010004 a null,
    // empty or relative path; 0xE00110DB the file is missing, unreadable or not the maker's
    // validly signed program (nothing starts); then those of launchProcess.
    virtual ErrorCode launchAgentProcess(const char* path, const char* cmdLine, const char* workDir,
                                         void** pid, bool flag, bool flag2, int32_t waitMs) = 0;
    // Signature check, then as launchProcessInActiveUser.
    virtual ErrorCode launchAgentProcessInActiveUser(const char* path, const char* cmdLine,
                                                     const char* workDir, void** pid, bool flag,
                                                     bool flag2, int32_t waitMs) = 0;
    // Signature check, then as launchProcessInLowPrivilege (0xE0010001).
    virtual ErrorCode launchAgentProcessInLowPrivilege(const char* path, const char* cmdLine,
                                                       const char* workDir, void** pid, bool flag,
                                                       bool flag2, int32_t waitMs) = 0;
    // Not on this platform: 0xE0010004 when the user or `text2` is null, the pid is 0 or
    // `text2` is empty, else 0xE0010001.
    virtual ErrorCode dumpProcess(IAldrixUser* user, int64_t pid, const char* text1,
                                  const char* text2, uint64_t number, unsigned long long* result,
                                  uint32_t flags) = 0;

protected:
    ~IProcessThreadUtilsV2() = default;
};
ALDRIX_INTERFACE_IDS(IProcessThreadUtilsV2, "IProcessThreadUtilsV2", "", "os.IProcessThreadUtilsV2")

// Agent programs started with their arguments as a vector: `args` holds `count` texts (null
// only when `count` is 0), each of which reaches the program as one argument after its
// path, whatever blanks, quotes or backslashes it holds. No argument text is split. Asked of
// the "os.IProcessThreadUtilsV2" object (queryInterface); the package makes no object of
// its own for it.
class IProcessThreadUtilsV3 : public IProcessThreadUtilsV2 {
public:
    // As launchAgentProcess. Errors: 0xE0010004 also for a null argument or a null list of
    // more than none.
    virtual ErrorCode launchAgentProcessArgs(const char* path, const char* const* args,
                                             uint32_t count, const char* workDir, void** pid,
                                             int32_t waitMs) = 0;
    // As launchAgentProcessInActiveUser, with the same rule for the arguments.
    virtual ErrorCode launchAgentProcessArgsInActiveUser(const char* path, const char* const* args,
                                                         uint32_t count, const char* workDir,
                                                         void** pid, int32_t waitMs) = 0;

protected:
    ~IProcessThreadUtilsV3() = default;
};
ALDRIX_INTERFACE_IDS(IProcessThreadUtilsV3, "IProcessThreadUtilsV3", "", "os.IProcessThreadUtilsV3")

}  // namespace os
}  // namespace Aldrix
