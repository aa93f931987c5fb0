#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "system/blockedipc.h"
#include "system/logseam.h"
#include "system/procutil.h"

namespace sys {
namespace systemobj {

namespace {

// The directories, never destroyed: detached connection threads may look them up while the
// process runs its exit handlers.
struct SocketDirectories {
    std::mutex lock;
    std::string exeDirOverride;
    std::string fallbackOverride;
};

SocketDirectories& directories() {
    static SocketDirectories* const s_dirs = new SocketDirectories;
    return *s_dirs;
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

std::string exeDirectory() {
    {
        SocketDirectories& dirs = directories();
        std::lock_guard<std::mutex> hold(dirs.lock);
        if (!dirs.exeDirOverride.empty()) {
            return dirs.exeDirOverride;
        }
    }
    std::string exe = getCurrentProcPath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("/") : exe.substr(0, slash + 1);
}

// Creates `dir` and its missing parents with mode 0755; failures are left to the caller's
// later use of the directory (several processes may race here harmlessly).
void makeDirectories(const std::string& dir) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = dir.find('/', pos + 1);
        partial = dir.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) == 0) {
            // The umask must not narrow what every user's processes need to find sockets.
            ::chmod(partial.c_str(), 0755);
        }
        pos = next;
    }
}

// The fallback directory lies in the shared temp directory: whoever made it first could swap
// the sockets in it, so only a real directory of this user or root that nobody else may
// write is used.
bool isPrivateDirectory(const std::string& dir) {
    struct stat st {};
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

socklen_t addressLength(const sockaddr_un& address) {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                  ::strnlen(address.sun_path, sizeof(address.sun_path)) + 1);
}

ErrorCode failWith(const char* what) {
    int e = errno;
    SYS_LOG_ERROR << std::string(what) + "错误码[" + std::to_string(e) + "]";
    return e != 0 ? static_cast<ErrorCode>(e) : Aldrix::ERR_GENERAL;
}

ServerSocketList& serverSockets() {
    return *Aldrix::static_single_instance<ServerSocketList, 0>::get();
}

}  // namespace

void setSocketDirectories(const std::string& exeDir, const std::string& fallbackDir) {
    SocketDirectories& dirs = directories();
    std::lock_guard<std::mutex> hold(dirs.lock);
    dirs.exeDirOverride = exeDir.empty() ? std::string() : withSlash(exeDir);
    dirs.fallbackOverride = fallbackDir.empty() ? std::string() : withSlash(fallbackDir);
}

std::string socketDirectory() {
    return exeDirectory() + "data/rpc/";
}

std::string socketFallbackDirectory() {
    SocketDirectories& dirs = directories();
    std::lock_guard<std::mutex> hold(dirs.lock);
    return dirs.fallbackOverride.empty() ? std::string("/tmp/zqagent/") : dirs.fallbackOverride;
}

ServerSocketList::doaminSocket::doaminSocket() {
    std::memset(&address, 0, sizeof(address));
}

ErrorCode _initBlockedIPC(const char* name, Aldrix::FileHandle& fd, sockaddr_un& address,
                          std::string* pathOut) {
    if (name == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::string dir = socketDirectory();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        makeDirectories(dir);
    }
    std::string path = dir + name;
    if (path.size() >= kSocketPathLimit) {
        SYS_LOG_DEBUG << "Socket路径[" + path + "]超出限制，将尝试在tmp目录创建！";
        std::string fallback = socketFallbackDirectory();
        path = fallback + name;
        if (path.size() >= kSocketPathLimit) {
            SYS_LOG_ERROR << "Socket路径仍然超出限制，创建Socket失败！";
            return ERR_SOCKET_PATH_TOO_LONG;
        }
        if (::lstat(fallback.c_str(), &st) != 0) {
            makeDirectories(fallback);
        }
        if (!isPrivateDirectory(fallback)) {
            SYS_LOG_ERROR << "Socket目录[" + fallback + "]不安全，创建Socket失败！";
            return Aldrix::ERR_NOT_PERMITTED;
        }
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return failWith("Socket创建失败！");
    }
    fd.reset(s);
    if (pathOut != nullptr) {
        *pathOut = path;
    }
    return Aldrix::ALDRIX_OK;
}

BlockedIPC::BlockedIPC() {
    std::memset(&m_address, 0, sizeof(m_address));
}

BlockedIPC::BlockedIPC(BlockedIPC&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_address(other.m_address), m_peer(other.m_peer) {}

BlockedIPC& BlockedIPC::operator=(BlockedIPC&& other) noexcept {
    if (this != &other) {
        m_fd = std::move(other.m_fd);
        m_address = other.m_address;
        m_peer = other.m_peer;
    }
    return *this;
}

ErrorCode BlockedIPC::ServerInit(const char* name, uint32_t socketMode) {
    if (name == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    ServerSocketList& list = serverSockets();
    std::unique_lock<std::shared_mutex> hold(list.lock);
    ServerSocketList::doaminSocket& entry = list.sockets[name];
    if (entry.listening.valid()) {
        return Aldrix::ALDRIX_OK;
    }
    std::string path;
    ErrorCode rc = _initBlockedIPC(name, entry.listening, entry.address, &path);
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }
    // Only a socket left by an earlier server is replaced; never a directory tree, never
    // what a link points to.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            entry.listening.reset();
            return failWith("Socket路径文件失败！");
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            rc = failWith("Socket路径文件失败！");
            entry.listening.reset();
            return rc;
        }
    }
    if (::bind(entry.listening.get(), reinterpret_cast<const sockaddr*>(&entry.address),
               addressLength(entry.address)) != 0) {
        rc = failWith("Socket Bind失败！");
        entry.listening.reset();
        return rc;
    }
    if (::chmod(path.c_str(), socketMode) != 0) {
        rc = failWith("Socket chmod失败！");
        entry.listening.reset();
        return rc;
    }
    if (::listen(entry.listening.get(), 5) != 0) {
        rc = failWith("Socket Listen失败！");
        entry.listening.reset();
        return rc;
    }
    return Aldrix::ALDRIX_OK;
}

int BlockedIPC::ServerHandle(const char* name) {
    ServerSocketList& list = serverSockets();
    std::shared_lock<std::shared_mutex> hold(list.lock);
    auto it = name != nullptr ? list.sockets.find(name) : list.sockets.end();
    return it != list.sockets.end() && it->second.listening.valid() ? it->second.listening.get()
                                                                    : -1;
}

ErrorCode BlockedIPC::serverCreate(const char* name) {
    int listening = -1;
    {
        ServerSocketList& list = serverSockets();
        std::shared_lock<std::shared_mutex> hold(list.lock);
        auto it = name != nullptr ? list.sockets.find(name) : list.sockets.end();
        if (it == list.sockets.end() || !it->second.listening.valid()) {
            return ERR_NOT_LISTENING;
        }
        listening = it->second.listening.get();
    }
    sockaddr_un peerAddress{};
    socklen_t length = sizeof(peerAddress);
    int s = -1;
    do {
        s = ::accept4(listening, reinterpret_cast<sockaddr*>(&peerAddress), &length, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    int e = errno;
    m_fd.reset(s >= 0 ? s : -1);
    m_peer = PeerCredentials();
    if (s < 0) {
        errno = e;
        return failWith("Socket accept失败！");
    }
    m_address = peerAddress;
    readPeer();
    return Aldrix::ALDRIX_OK;
}

ErrorCode BlockedIPC::clientConnect(const char* name, uint64_t seconds) {
    ErrorCode rc = _initBlockedIPC(name, m_fd, m_address);
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&m_address);
    socklen_t length = addressLength(m_address);
    if (seconds == 0) {
        int r;
        do {
            r = ::connect(m_fd.get(), address, length);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            return failWith("Socket connect失败！");
        }
        readPeer();
        return Aldrix::ALDRIX_OK;
    }
    int flags = ::fcntl(m_fd.get(), F_GETFL);
    if (flags < 0) {
        return failWith("Socket getfl失败！");
    }
    if (::fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return failWith("Socket setfl失败！");
    }
    // A time-out large enough to overflow is as good as "for ever".
    uint64_t leftMs = seconds > UINT64_MAX / 1000 ? UINT64_MAX : seconds * 1000;
    while (::connect(m_fd.get(), address, length) != 0) {
        if (errno == EISCONN) {
            break;
        }
        if (leftMs == 0) {
            int e = errno;
            SYS_LOG_ERROR << "Socket connect超过指定时间，connect失败！错误码[" +
                                 std::to_string(e) + "]";
            return Aldrix::ERR_TIMEOUT;
        }
        uint64_t step = leftMs < 100 ? leftMs : 100;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        leftMs -= step;
    }
    if (::fcntl(m_fd.get(), F_SETFL, flags) != 0) {
        return failWith("Socket 复原flag失败！");
    }
    readPeer();
    return Aldrix::ALDRIX_OK;
}

int64_t BlockedIPC::read(void* buffer, uint64_t length, ErrorCode* err) {
    uint64_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < length) {
        ssize_t n = ::recv(m_fd.get(), out + done, length - done, MSG_NOSIGNAL);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ErrorCode rc = failWith("Socket recv失败！");
            if (err != nullptr) {
                *err = rc;
            }
            return -1;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(length);
}

int64_t BlockedIPC::write(const void* data, uint64_t length, ErrorCode* err) {
    uint64_t done = 0;
    const char* in = static_cast<const char*>(data);
    while (done < length) {
        ssize_t n = ::send(m_fd.get(), in + done, length - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ErrorCode rc = failWith("Socket send失败！");
            if (err != nullptr) {
                *err = rc;
            }
            return -1;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(length);
}

void BlockedIPC::close() {
    m_fd.reset();
}

void BlockedIPC::shutdown() {
    if (m_fd.valid()) {
        ::shutdown(m_fd.get(), SHUT_RDWR);
    }
}

void BlockedIPC::readPeer() {
    m_peer = readPeerCredentials(m_fd.get());
}

}  // namespace systemobj
}  // namespace sys
