// Process elements and the routines behind the process generator.
#pragma once

#include "packages/him/HimElementImpl.h"
#include "packages/him/IHimQuery.h"
#include "packages/him/process/IHimProcess.h"

namespace Aldrix::him {

class HIM_ProcessImpl : public HimElementImpl<HIM_ProcessImpl, HIM_Process, ElementType_Process> {
public:
    // The element of a running process, no context. 0xE0010020 when it has ended or is a
    // zombie. A failed store ends the gathering; the element is still handed out.
    static ErrorCode genProcessById(int64 pid, int64 flags, HIM_Process** out);
    // The running processes whose executable matches the name and the path that are given.
    static ErrorCode genProcessByNameOrPath(const char* name, const char* path, int64 flags,
                                            HIM_ProcessList** out,
                                            IAldrixEnumControllerEx<HIM_SystemElement>* controller);
    // Every running process accepted by the context (may be null), into out and/or to the
    // controller; maxCount 0 means no limit. 0 after the walk; 0xE0010002 without a list.
    static ErrorCode genProcesses(int64 flags, HIM_SystemElementList** out,
                                  HIM_AnonyQueryContext* context,
                                  IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                  unsigned maxCount);
};

class HIM_ProcessListImpl
    : public CObjectBaseImpl<HIM_ProcessListImpl, HIM_ProcessList>,
      public IAldrixInterfaceListImplBase<HIM_Process, ALDRIX_PTR(HIM_Process, HIM_Process)> {
public:
    size_t getCount() const override { return _getCount(); }
    ErrorCode getInstanceByIndex(size_t index, HIM_Process** out) override {
        return _getInstanceByIndex(index, out);
    }
    ErrorCode addInstance(HIM_Process* item) override { return _addInstance(item); }
};

class HIM_ProcessGenImpl : public CObjectBaseImpl<HIM_ProcessGenImpl, HIM_ProcessGen>,
                           public singleton_object {
public:
    ErrorCode getProcessById(IAldrixUser* user, int64 pid, HIM_Process** out, int64 flags,
                             int64 flags2) override;
    ErrorCode getProcessByNameOrPath(IAldrixUser* user, const char* name, const char* path,
                                     HIM_ProcessList** out, int64 flags, int64 flags2) override;
};

class HIM_ProcessOperImpl : public CObjectBaseImpl<HIM_ProcessOperImpl, HIM_ProcessOper>,
                            public singleton_object {
public:
    ErrorCode terminateProcessByPID(IAldrixUser* user, int64 pid, int) override;
    ErrorCode impersonateActiveUserToken(IAldrixUser* user) override;
    ErrorCode impersonateSystemToken(IAldrixUser* user) override;
    ErrorCode revertImpersonatedToken(IAldrixUser* user) override;
};

}  // namespace Aldrix::him
