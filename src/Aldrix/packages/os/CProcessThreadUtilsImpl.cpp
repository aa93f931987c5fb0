#include "CProcessThreadUtilsImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "../../AldrixPackageImpl.h"
#include "../../system/pathutil.h"
#include "../../system/procutil.h"
#include "signVerifyLib/CSignVerifyImpl.h"

namespace Aldrix {
namespace os {

namespace {

bool usablePath(const char* path) {
    return path != nullptr && path[0] != '\0' && sys::isAbsolutePath(path);
}

// A negative wait is meant as "until the child ends": widening with the sign makes it the
// largest waits there are.
uint64_t widenWait(int32_t waitMs) {
    return static_cast<uint64_t>(static_cast<int64_t>(waitMs));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

ErrorCode CProcessThreadUtilsImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    static const char* const kNames[] = {"IProcessThreadUtils",   "os.IProcessThreadUtils",
                                         "IProcessThreadUtilsV2", "os.IProcessThreadUtilsV2",
                                         "IAldrixUnknown",        "aldrix.IAldrixUnknown"};
    for (const char* known : kNames) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<IProcessThreadUtilsV2*>(this);
            return ALDRIX_OK;
        }
    }
    return ERR_NO_INTERFACE;
}

ErrorCode CProcessThreadUtilsImpl::launch(const char* path, const char* cmdLine,
                                          const char* workDir, void** pid, int32_t waitMs,
                                          bool makeExecutable) {
    if (!usablePath(path)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(st)) {
            return ERR_NOT_FOUND;
        }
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
    if (!usablePath(path)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // Non-blocking: a FIFO planted at the path must not stall the caller.
        Descriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        bool mine = false;
        CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
        if (file.get() < 0 || verifier == nullptr ||
            verifier->smartIsMyCompanyOpenFile(file.get(), mine) != ALDRIX_OK || !mine) {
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
