#include "CProcessThreadUtilsImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "AldrixPackageImpl.h"
#include "signVerifyLib/CSignVerifyImpl.h"
#include "system/pathutil.h"
#include "system/procutil.h"

namespace Aldrix {
namespace os {

namespace {

// A negative wait is meant as "until the child ends": widening with the sign makes it the
// largest waits there are.
uint64_t widenWait(int32_t waitMs) {
    return static_cast<uint64_t>(static_cast<int64_t>(waitMs));
}

}  // namespace

ErrorCode CProcessThreadUtilsImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    static const char* const kNames[] = {"IProcessThreadUtils",   "os.IProcessThreadUtils",
                                         "IProcessThreadUtilsV2", "os.IProcessThreadUtilsV2",
                                         "IProcessThreadUtilsV3", "os.IProcessThreadUtilsV3",
                                         "IAldrixUnknown",        "aldrix.IAldrixUnknown"};
    for (const char* known : kNames) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<IProcessThreadUtilsV3*>(this);
            return ALDRIX_OK;
        }
    }
    return ERR_NO_INTERFACE;
}

ErrorCode CProcessThreadUtilsImpl::launch(const char* path, const char* cmdLine,
                                          const char* workDir, void** pid, int32_t waitMs,
                                          bool makeExecutable) {
    if (!sys::isAbsolutePath(path)) {
        return ERR_INVALID_ARG;
    }
    // createProcess answers 0xE001000D for a path with nothing behind it.
    return guarded([&]() -> ErrorCode {
        return sys::createProcess(path, cmdLine, workDir, pid, widenWait(waitMs), makeExecutable);
    });
}

ErrorCode CProcessThreadUtilsImpl::launchProcess(const char* path, const char* cmdLine,
                                                 const char* workDir, void** pid, bool /*flag*/,
                                                 int32_t waitMs) {
    return launch(path, cmdLine, workDir, pid, waitMs, false);
}

ErrorCode CProcessThreadUtilsImpl::launchProcessInActiveUser(const char* path, const char* cmdLine,
                                                             const char* workDir, void** pid,
                                                             bool /*flag*/, int32_t waitMs) {
    return launch(path, cmdLine, workDir, pid, waitMs, true);
}

ErrorCode CProcessThreadUtilsImpl::launchProcessInLowPrivilege(const char* path,
                                                               const char* /*cmdLine*/,
                                                               const char* /*workDir*/,
                                                               void** /*pid*/, bool /*flag*/,
                                                               int32_t /*waitMs*/) {
    return path == nullptr || path[0] == '\0' ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

ErrorCode CProcessThreadUtilsImpl::launchProcessInExplorerA(IAldrixUser* user, const char* path,
                                                            const char* /*text2*/,
                                                            const char* /*text3*/,
                                                            const char* text4, int32_t /*number*/) {
    if (user == nullptr || path == nullptr || text4 == nullptr || path[0] == '\0' ||
        text4[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return ERR_NOT_IMPL;
}

uint32_t CProcessThreadUtilsImpl::interfaceVersion(IAldrixUser* /*user*/) {
    return 3;
}

// The executable is opened once; the signature is read from that descriptor and the child
// runs that descriptor's file, so replacing the file at the path after the check changes
// nothing.
ErrorCode CProcessThreadUtilsImpl::launchAgent(LaunchKind kind, const char* path,
                                               const char* cmdLine, const char* workDir, void** pid,
                                               bool flag, int32_t waitMs) {
    if (!sys::isAbsolutePath(path)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
        FileHandle file = verifier != nullptr ? verifier->openMyCompanyFile(path) : FileHandle();
        if (!file.valid()) {
            return ERR_AGENT_NOT_SIGNED;
        }
        if (kind == LaunchKind::LowPrivilege) {
            return launchProcessInLowPrivilege(path, cmdLine, workDir, pid, flag, waitMs);
        }
        return sys::createProcessFromOpenFile(file.get(), path, cmdLine, workDir, pid,
                                              widenWait(waitMs), kind == LaunchKind::OwnerOnly);
    });
}

ErrorCode CProcessThreadUtilsImpl::launchAgentProcess(const char* path, const char* cmdLine,
                                                      const char* workDir, void** pid, bool flag,
                                                      bool /*flag2*/, int32_t waitMs) {
    return launchAgent(LaunchKind::Plain, path, cmdLine, workDir, pid, flag, waitMs);
}

ErrorCode CProcessThreadUtilsImpl::launchAgentProcessInActiveUser(const char* path,
                                                                  const char* cmdLine,
                                                                  const char* workDir, void** pid,
                                                                  bool flag, bool /*flag2*/,
                                                                  int32_t waitMs) {
    return launchAgent(LaunchKind::OwnerOnly, path, cmdLine, workDir, pid, flag, waitMs);
}

ErrorCode CProcessThreadUtilsImpl::launchAgentProcessInLowPrivilege(const char* path,
                                                                    const char* cmdLine,
                                                                    const char* workDir, void** pid,
                                                                    bool flag, bool /*flag2*/,
                                                                    int32_t waitMs) {
    return launchAgent(LaunchKind::LowPrivilege, path, cmdLine, workDir, pid, flag, waitMs);
}

ErrorCode CProcessThreadUtilsImpl::launchAgentArgs(bool ownerOnly, const char* path,
                                                   const char* const* args, uint32_t count,
                                                   const char* workDir, void** pid,
                                                   int32_t waitMs) {
    if (!sys::isAbsolutePath(path) || (args == nullptr && count > 0)) {
        return ERR_INVALID_ARG;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (args[i] == nullptr) {
            return ERR_INVALID_ARG;
        }
    }
    return guarded([&]() -> ErrorCode {
        const std::vector<std::string> argList(args, args + count);
        CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
        FileHandle file = verifier != nullptr ? verifier->openMyCompanyFile(path) : FileHandle();
        if (!file.valid()) {
            return ERR_AGENT_NOT_SIGNED;
        }
        return sys::createProcessFromOpenFile(file.get(), path, argList, workDir, pid,
                                              widenWait(waitMs), ownerOnly);
    });
}

ErrorCode CProcessThreadUtilsImpl::launchAgentProcessArgs(const char* path, const char* const* args,
                                                          uint32_t count, const char* workDir,
                                                          void** pid, int32_t waitMs) {
    return launchAgentArgs(false, path, args, count, workDir, pid, waitMs);
}

ErrorCode CProcessThreadUtilsImpl::launchAgentProcessArgsInActiveUser(const char* path,
                                                                      const char* const* args,
                                                                      uint32_t count,
                                                                      const char* workDir,
                                                                      void** pid, int32_t waitMs) {
    return launchAgentArgs(true, path, args, count, workDir, pid, waitMs);
}

ErrorCode CProcessThreadUtilsImpl::dumpProcess(IAldrixUser* user, int64_t pid,
                                               const char* /*text1*/, const char* text2,
                                               uint64_t /*number*/, unsigned long long* /*result*/,
                                               uint32_t /*flags*/) {
    if (user == nullptr || text2 == nullptr || pid == 0 || text2[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return ERR_NOT_IMPL;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IProcessThreadUtils", 1, CProcessThreadUtilsImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IProcessThreadUtilsV2", 3, CProcessThreadUtilsImpl);

}  // namespace os
}  // namespace Aldrix
