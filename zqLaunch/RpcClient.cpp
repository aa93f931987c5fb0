#include "RpcClient.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "GuardProtocol.h"
#include "system/fdio.h"

// The install directory is fixed when the launcher is built: it runs from the application
// bundle, which says nothing about where the agent is installed, and it may run set-user-ID,
// so it takes no path from its environment or arguments.
#ifndef ZQ_LAUNCH_INSTALL_DIR
#define ZQ_LAUNCH_INSTALL_DIR "/Library/Application Support/Korvane/Agent/"
#endif
#ifndef ZQ_LAUNCH_FALLBACK_DIR
#define ZQ_LAUNCH_FALLBACK_DIR "/tmp/zqagent/"
#endif

namespace zqlaunch {

namespace {

// Socket paths of 104 bytes or more do not fit the address on every platform we serve.
constexpr size_t kMaxSocketPath = 104;

void makeDirectories(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            ::mkdir(dir.substr(0, pos).c_str(), 0755);
        }
    }
}

// The fallback directory lies in the world-writable temp directory, where anybody could have
// made it first. It is used only when it is a real directory (no link), owned by root and
// writable by nobody else; this is the RPC core's rule for the same directory, kept here
// because the launcher links no framework.
bool fallbackDirectoryIsSafe(const std::string& dir) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    ::mkdir(path.c_str(), 0755);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The guard is a root process: a listener of any other user at its path is not the guard.
bool peerIsRoot(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

}  // namespace

bool RpcClient::_initSocket(const char* name, int& socket, sockaddr_un& address) {
    const std::string dir = std::string(ZQ_LAUNCH_INSTALL_DIR) + "data/rpc/";
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        makeDirectories(dir);
    }
    std::string path = dir + name;
    if (path.size() >= kMaxSocketPath) {
        const std::string fallback = ZQ_LAUNCH_FALLBACK_DIR;
        makeDirectories(fallback);
        if (!fallbackDirectoryIsSafe(fallback)) {
            return false;
        }
        path = fallback + name;
        if (path.size() >= kMaxSocketPath) {
            return false;
        }
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return socket >= 0;
}

bool RpcClient::launch_zqagent(int* result) {
    int fd = -1;
    sockaddr_un address;
    if (!_initSocket(kGuardSocketName, fd, address)) {
        return false;
    }
    const Aldrix::FileHandle socket(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::printf("connetc失败[%d]！", errno);
        return false;
    }
    if (!peerIsRoot(fd)) {
        std::printf("connetc失败[%d]！", EACCES);
        return false;
    }
    // A guard that hangs up early fails the write with EPIPE: main ignores SIGPIPE.
    if (!sys::writeToFd(fd, &GUID_LAUNCH_AGENT, sizeof(GUID_LAUNCH_AGENT))) {
        std::printf("send失败[%d]！", errno);
        return false;
    }
    if (result != nullptr) {
        // The answer, or as much of it as came before the guard closed (the rest is 0).
        std::string bytes;
        if (!sys::readFromFd(fd, sizeof(int32_t), &bytes)) {
            return false;
        }
        int32_t answer = 0;
        std::memcpy(&answer, bytes.data(), std::min(bytes.size(), sizeof(answer)));
        *result = answer;
    }
    return true;
}

}  // namespace zqlaunch
