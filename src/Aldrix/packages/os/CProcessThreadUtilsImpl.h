// The process-wide object behind "os.IProcessThreadUtils", "os.IProcessThreadUtilsV2" and
// "os.IProcessThreadUtilsV3": one object, one table for all.
#pragma once

#include "AldrixObject.h"
#include "IProcessThreadUtils.h"

namespace Aldrix {
namespace os {

class CProcessThreadUtilsImpl
    : public CObjectBaseImpl<CProcessThreadUtilsImpl, IProcessThreadUtilsV3>,
      public singleton_object {
public:
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode launchProcess(const char* path, const char* cmdLine, const char* workDir, void** pid,
                            bool flag, int32_t waitMs) override;
    ErrorCode launchProcessInActiveUser(const char* path, const char* cmdLine, const char* workDir,
                                        void** pid, bool flag, int32_t waitMs) override;
    ErrorCode launchProcessInLowPrivilege(const char* path, const char* cmdLine,
                                          const char* workDir, void** pid, bool flag,
                                          int32_t waitMs) override;
    ErrorCode launchProcessInExplorerA(IAldrixUser* user, const char* path, const char* text2,
                                       const char* text3, const char* text4,
                                       int32_t number) override;
    uint32_t interfaceVersion(IAldrixUser* user) override;

    ErrorCode launchAgentProcess(const char* path, const char* cmdLine, const char* workDir,
                                 void** pid, bool flag, bool flag2, int32_t waitMs) override;
    ErrorCode launchAgentProcessInActiveUser(const char* path, const char* cmdLine,
                                             const char* workDir, void** pid, bool flag, bool flag2,
                                             int32_t waitMs) override;
    ErrorCode launchAgentProcessInLowPrivilege(const char* path, const char* cmdLine,
                                               const char* workDir, void** pid, bool flag,
                                               bool flag2, int32_t waitMs) override;
    ErrorCode dumpProcess(IAldrixUser* user, int64_t pid, const char* text1, const char* text2,
                          uint64_t number, unsigned long long* result, uint32_t flags) override;

    ErrorCode launchAgentProcessArgs(const char* path, const char* const* args, uint32_t count,
                                     const char* workDir, void** pid, int32_t waitMs) override;
    ErrorCode launchAgentProcessArgsInActiveUser(const char* path, const char* const* args,
                                                 uint32_t count, const char* workDir, void** pid,
                                                 int32_t waitMs) override;

private:
    enum class LaunchKind { Plain, OwnerOnly, LowPrivilege };
    ErrorCode launch(const char* path, const char* cmdLine, const char* workDir, void** pid,
                     int32_t waitMs, bool makeExecutable);
    ErrorCode launchAgent(LaunchKind kind, const char* path, const char* cmdLine,
                          const char* workDir, void** pid, bool flag, int32_t waitMs);
    ErrorCode launchAgentArgs(bool ownerOnly, const char* path, const char* const* args,
                              uint32_t count, const char* workDir, void** pid, int32_t waitMs);
};

}  // namespace os
}  // namespace Aldrix
