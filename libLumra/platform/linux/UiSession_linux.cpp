// The console user's graphical session on Linux. Who is at the console comes from logind's
// seat description, else the login records; "graphic access" is a display this process can
// reach (or the offscreen platform); moving into the console user's session means taking its
// display from one of its processes. A root process takes from that session only values it
// checks where it uses them: the display's name, the authority file (read as the application
// connects), the Wayland socket (at each connection); never its bus.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixClientLog.h"
#include "executor/IUiSession.h"
#include "platform/linux/ConsoleSession_linux.h"
#include "platform/linux/SessionText_linux.h"
#include "system/fdio.h"
#include "system/lowoutput.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/platform/linux/procfs_linux.h"
#include "system/qtenv.h"
#include "system/userinfo.h"

namespace lumra {
namespace {

constexpr size_t kEnvironLimit = 1 << 20;
constexpr int kConnectTimeoutMs = 1000;

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Connects a stream socket to `address` within the time-out; whether it connected.
bool connectWithin(int family, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = ::connect(fd, address, length) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        ok = ::poll(&p, 1, kConnectTimeoutMs) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

bool connectUnix(const std::string& path, bool abstractName) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstractName ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstractName ? 0 : 1));
    return connectWithin(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

bool connectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool ok = false;
    for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        ok = connectWithin(a->ai_family, a->ai_addr, a->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return ok;
}

// Whether the X display named like "[host]:n[.s]" accepts a connection.
bool xDisplayReachable(const std::string& display) {
    std::string host;
    int number = 0;
    if (!linuxsession::parseDisplayName(display, &host, &number)) {
        return false;
    }
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return connectUnix(path, false) || connectUnix(path, true);
    }
    return connectTcp(host, 6000 + number);
}

// Connects to the Wayland socket `name` in the runtime directory `runtimeDir`, both user
// `uid`'s own: a name alone (no path of its own), the directory and the socket reached
// without a link at their last step and owned by `uid`, the directory closed to others; the
// connection goes through the descriptor of the socket that was checked.
bool waylandReachable(const std::string& name, const std::string& runtimeDir, uint32_t uid) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        runtimeDir.empty() || runtimeDir[0] != '/') {
        return false;
    }
    const Aldrix::FileHandle dir(
        ::open(runtimeDir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0) {
        return false;
    }
    const Aldrix::FileHandle socket(
        ::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!socket.valid() || ::fstat(socket.get(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != uid) {
        return false;
    }
    return connectUnix("/proc/self/fd/" + std::to_string(socket.get()), false);
}

std::string valueOf(const std::map<std::string, std::string>& m, const char* key) {
    auto found = m.find(key);
    return found != m.end() ? found->second : std::string();
}

// The real user id of process `pid`; false when it is gone.
bool processUid(pid_t pid, uint32_t* uid) {
    std::string status;
    return sys::procfs::readFile("/proc/" + std::to_string(pid) + "/status", 1 << 16, &status) &&
           linuxsession::realUidOfStatus(status, uid);
}

// The session variables of process `pid`'s environment.
std::map<std::string, std::string> sessionEnvironment(pid_t pid) {
    std::string environ;
    if (!sys::procfs::readFile("/proc/" + std::to_string(pid) + "/environ", kEnvironLimit,
                               &environ)) {
        return {};
    }
    return linuxsession::sessionVariables(environ);
}

std::vector<pid_t> processIds() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return pids;
    }
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && pid > 0) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The session this process joined, for the children that run as its user.
std::mutex s_joinedLock;
linuxsession::ConsoleSession* s_joined = nullptr;

// The largest authority file taken from a session (one holds a few entries of some dozen
// bytes each).
constexpr size_t kAuthorityLimit = 64 * 1024;

// The bytes of the X authority file at `path` when it is a regular file of user `uid` (never
// root: the console user is another), read from the descriptor that was checked: the file is
// opened without following a link at its last step, so a name swapped for a link to a file of
// root's since the session was read is refused, and a file swapped after the open is not the
// one read.
bool readUsersAuthority(const std::string& path, uint32_t uid, std::string* bytes) {
    if (uid == 0 || path.empty() || path[0] != '/') {
        return false;
    }
    const Aldrix::FileHandle fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid ||
        st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kAuthorityLimit) {
        return false;
    }
    bytes->clear();
    return sys::readFromFd(fd.get(), kAuthorityLimit + 1, bytes) &&
           bytes->size() <= kAuthorityLimit;
}

class CLinuxUiSession final : public IUiSession {
public:
    bool osVersion(unsigned* major, unsigned* minor) override {
        std::string text;
        return (sys::procfs::readFile("/etc/os-release", 1 << 16, &text) ||
                sys::procfs::readFile("/usr/lib/os-release", 1 << 16, &text)) &&
               linuxsession::osVersionOf(text, major, minor);
    }

    bool consoleUser(uint32_t* uid) override {
        LowNumOutput id;
        if (sys::getActiveUserInfo(nullptr, &id, nullptr) != 0) {
            return false;
        }
        *uid = static_cast<uint32_t>(id.value);
        m_consoleUid.store(*uid);
        return true;
    }

    bool sessionInfo(SessionInfo* out) override {
        out->sessionId = m_donor;
        out->graphicAccess = graphicAccessNow();
        out->flags = out->graphicAccess ? kHasGraphicAccess : 0;
        return true;
    }

    bool joinConsoleSession(uint32_t uid) override {
        linuxsession::ConsoleSession session;
        if (!linuxsession::findConsoleSession(uid, &session)) {
            return false;
        }
        // This process takes the display and the name of its authority file, which is read
        // only as the application connects (prepareApplicationInfo). The session's Wayland
        // display and runtime directory are reached only through the checks of
        // waylandReachable(), its bus not at all: they stay out of this process's environment.
        for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
            auto found = session.variables.find(name);
            if (found != session.variables.end()) {
                ::setenv(name, found->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        ::unsetenv("WAYLAND_DISPLAY");
        auto bus = session.variables.find("DBUS_SESSION_BUS_ADDRESS");
        if (bus != session.variables.end() && ::geteuid() == 0) {
            ZQ_LOG_TRACE << "控制台用户会话的总线地址不供root进程使用，传输方式["
                         << linuxsession::busTransportOf(bus->second) << "]";
        }
        m_donor = session.donor;
        std::lock_guard<std::mutex> hold(s_joinedLock);
        if (s_joined == nullptr) {
            s_joined = new linuxsession::ConsoleSession();
        }
        *s_joined = std::move(session);
        return true;
    }

    // Application bundle facts, activation policy and thread priority have no counterpart on
    // this platform. What the application needs of its environment is decided here instead
    // (system/qtenv.h); and in a root process the X library reads the console user's
    // authority file only as a private copy taken from the checked file (readUsersAuthority),
    // or an empty one, never root's own authority file, while the application connects. The
    // name stays in the environment for the processes this one starts, which check it anew.
    bool prepareApplicationInfo() override {
        sys::prepareQtEnvironment();
        if (::geteuid() != 0) {
            return true;
        }
        const char* named = std::getenv("XAUTHORITY");
        m_authorityNamed = named != nullptr;
        m_authorityName = named != nullptr ? named : "";
        std::string bytes;
        if (named != nullptr && !readUsersAuthority(m_authorityName, m_consoleUid.load(), &bytes)) {
            ZQ_LOG_ERROR << "X认证文件[" << m_authorityName
                         << "]不是控制台用户自己的普通文件，不使用";
            bytes.clear();
        }
        Aldrix::FileHandle copy(::memfd_create("xauthority", MFD_CLOEXEC));
        if (copy.valid() && sys::writeToFd(copy.get(), bytes.data(), bytes.size())) {
            ::setenv("XAUTHORITY", ("/proc/self/fd/" + std::to_string(copy.get())).c_str(), 1);
            m_authorityCopy = std::move(copy);
        } else {
            // No private copy: the application connects without an authority.
            ::setenv("XAUTHORITY", "/dev/null", 1);
        }
        return xDisplayOpens();
    }

    void applicationMade() override {
        if (::geteuid() != 0) {
            return;
        }
        if (m_authorityNamed) {
            ::setenv("XAUTHORITY", m_authorityName.c_str(), 1);
        } else {
            ::unsetenv("XAUTHORITY");
        }
        m_authorityCopy.reset();
    }

    void setActivationPolicy(QApplication* /*app*/, int /*policy*/) override {}
    void raiseUiThreadPriority() override {}

    std::vector<std::string> consoleUserFiles() override {
        return {sys::hostpaths::seatFilePath(), sys::hostpaths::utmpPath()};
    }

    int watchIntervalMs() override { return 2000; }

private:
    static constexpr uint32_t kHasGraphicAccess = 0x10;

    // Whether the X display the application will open admits this process as it stands (its
    // authority included): the X platform ends the process when it cannot connect. Platforms
    // without an X display are not asked.
    static bool xDisplayOpens() {
        const std::string platform = envText("QT_QPA_PLATFORM");
        const std::string display = envText("DISPLAY");
        if ((!platform.empty() && platform.rfind("xcb", 0) != 0) || display.empty()) {
            return true;
        }
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const bool opens = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        return opens;
    }

    // What this process can show windows on now: a platform without a display, its X display,
    // or the Wayland display of the session it joined (else of its own environment), checked
    // as the console user's.
    bool graphicAccessNow() {
        if (envText("QT_QPA_PLATFORM").rfind("offscreen", 0) == 0) {
            return true;
        }
        const std::string display = envText("DISPLAY");
        if (!display.empty() && xDisplayReachable(display)) {
            return true;
        }
        linuxsession::ConsoleSession joined;
        if (linuxsession::joinedConsoleSession(&joined)) {
            return waylandReachable(valueOf(joined.variables, "WAYLAND_DISPLAY"),
                                    valueOf(joined.variables, "XDG_RUNTIME_DIR"), joined.uid);
        }
        return waylandReachable(envText("WAYLAND_DISPLAY"), envText("XDG_RUNTIME_DIR"),
                                m_consoleUid.load());
    }

    int64_t m_donor = 0;
    std::atomic<uint32_t> m_consoleUid{0};
    bool m_authorityNamed = false;
    std::string m_authorityName;
    Aldrix::FileHandle m_authorityCopy;
};

}  // namespace

namespace linuxsession {

bool findConsoleSession(uint32_t uid, ConsoleSession* out) {
    for (pid_t pid : processIds()) {
        uint32_t owner = 0;
        if (!processUid(pid, &owner) || owner != uid) {
            continue;
        }
        auto variables = sessionEnvironment(pid);
        dropForeignAuthority(variables, uid);
        if (variables.count("DISPLAY") == 0 && variables.count("WAYLAND_DISPLAY") == 0) {
            continue;
        }
        // Only a session whose display this process can reach is worth moving into.
        if (!xDisplayReachable(valueOf(variables, "DISPLAY")) &&
            !waylandReachable(valueOf(variables, "WAYLAND_DISPLAY"),
                              valueOf(variables, "XDG_RUNTIME_DIR"), uid)) {
            continue;
        }
        out->uid = uid;
        out->donor = pid;
        out->variables = std::move(variables);
        return true;
    }
    return false;
}

bool joinedConsoleSession(ConsoleSession* out) {
    std::lock_guard<std::mutex> hold(s_joinedLock);
    if (s_joined == nullptr) {
        return false;
    }
    *out = *s_joined;
    return true;
}

}  // namespace linuxsession

IUiSession& platformUiSession() {
    static CLinuxUiSession* s_session = new CLinuxUiSession();
    return *s_session;
}

}  // namespace lumra
