// Processes as elements, and ending a process.
#pragma once

#include "IAldrix.h"
#include "packages/him/IHimElement.h"

namespace Aldrix::him {

// "him.FFAC0CF5-...", a process-wide object. Flag words: the first selects the properties to
// store (HimProcessProps.h); the second is accepted and unused; both 0 is refused.
class HIM_ProcessGen : public IAldrixUnknown {
public:
    // The element of a running process. 0xE0010004 for pid -1, a null user or out, both words
    // 0; 0xE0010020 when the process has ended or is a zombie.
    virtual ErrorCode getProcessById(IAldrixUser* user, int64 pid, HIM_Process** out, int64 flags,
                                     int64 flags2) = 0;
    // The running processes whose executable's file name equals `name` and whose executable
    // path equals `path` (exact, case-sensitive; a null one is not compared), in pid order; an
    // empty list when none does. 0xE0010004 for a null user or out, name and path both null,
    // both words 0.
    virtual ErrorCode getProcessByNameOrPath(IAldrixUser* user, const char* name, const char* path,
                                             HIM_ProcessList** out, int64 flags, int64 flags2) = 0;

protected:
    ~HIM_ProcessGen() = default;
};
ALDRIX_INTERFACE_IDS(HIM_ProcessGen, "FFAC0CF5-1E08-44DA-9868-402F1CD5F5A1", "",
                     "him.FFAC0CF5-1E08-44DA-9868-402F1CD5F5A1")

// "him.6A85BE70-...", a process-wide object.
class HIM_ProcessOper : public IAldrixUnknown {
public:
    // Sends SIGKILL and waits up to 200 ms, testing every 10 ms, for the process to be gone
    // (or a zombie): 0 then, also when nothing had that pid; 0xE0010000 when it still runs.
    // 0xE0010004 for a null user or a pid outside 1 to INT32_MAX (nothing is sent). The third
    // argument is not used on this platform.
    virtual ErrorCode terminateProcessByPID(IAldrixUser* user, int64 pid, int) = 0;
    // Not served on this platform: 0xE0010001.
    virtual ErrorCode impersonateActiveUserToken(IAldrixUser* user) = 0;
    virtual ErrorCode impersonateSystemToken(IAldrixUser* user) = 0;
    virtual ErrorCode revertImpersonatedToken(IAldrixUser* user) = 0;

protected:
    ~HIM_ProcessOper() = default;
};
ALDRIX_INTERFACE_IDS(HIM_ProcessOper, "6A85BE70-CDAF-47A9-8E0A-A24854C9ED34", "",
                     "him.6A85BE70-CDAF-47A9-8E0A-A24854C9ED34")

}  // namespace Aldrix::him
