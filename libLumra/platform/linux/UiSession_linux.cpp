// The console user's graphical session on Linux. Who is at the console comes from logind's
// seat description, else the login records; "graphic access" is a display this process can
// reach (or the offscreen platform); moving into the console user's session means taking its
// display environment from one of its processes.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "executor/IUiSession.h"
#include "platform/linux/SessionText_linux.h"
#include "system/lowoutput.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/platform/linux/procfs_linux.h"
#include "system/userinfo.h"

namespace lumra {
namespace {

// The variables that make up a graphical session's environment.
const char* const kUiSessionVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                           "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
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

bool waylandReachable(const std::string& display, const std::string& runtimeDir) {
    if (display.empty()) {
        return false;
    }
    if (display[0] == '/') {
        return connectUnix(display, false);
    }
    return !runtimeDir.empty() && connectUnix(runtimeDir + "/" + display, false);
}

// What this process can show windows on now.
bool graphicAccessNow() {
    if (envText("QT_QPA_PLATFORM").rfind("offscreen", 0) == 0) {
        return true;
    }
    const std::string display = envText("DISPLAY");
    if (!display.empty() && xDisplayReachable(display)) {
        return true;
    }
    return waylandReachable(envText("WAYLAND_DISPLAY"), envText("XDG_RUNTIME_DIR"));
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
        return true;
    }

    bool sessionInfo(SessionInfo* out) override {
        out->sessionId = m_donor;
        out->graphicAccess = graphicAccessNow();
        out->flags = out->graphicAccess ? kHasGraphicAccess : 0;
        return true;
    }

    bool joinConsoleSession(uint32_t uid) override {
        for (pid_t pid : processIds()) {
            uint32_t owner = 0;
            if (!processUid(pid, &owner) || owner != uid) {
                continue;
            }
            auto variables = sessionEnvironment(pid);
            linuxsession::dropForeignAuthority(variables, uid);
            if (variables.count("DISPLAY") == 0 && variables.count("WAYLAND_DISPLAY") == 0) {
                continue;
            }
            // Only a session whose display this process can reach is worth moving into.
            if (!xDisplayReachable(value(variables, "DISPLAY")) &&
                !waylandReachable(value(variables, "WAYLAND_DISPLAY"),
                                  value(variables, "XDG_RUNTIME_DIR"))) {
                continue;
            }
            for (const char* name : kUiSessionVariables) {
                auto found = variables.find(name);
                if (found != variables.end()) {
                    ::setenv(name, found->second.c_str(), 1);
                } else {
                    ::unsetenv(name);
                }
            }
            m_donor = pid;
            return true;
        }
        return false;
    }

    // Application bundle facts, activation policy and thread priority have no counterpart on
    // this platform. What the application needs of the display is decided here instead: the
    // interface draws only widgets, which the X platform paints without OpenGL. Left to itself,
    // the platform loads the system's GL driver into this root process for every window it
    // makes (a library of whatever graphics stack the machine has, on the user's display, that
    // the interface never calls), so it is told to use none.
    void prepareApplicationInfo() override { ::setenv("QT_XCB_GL_INTEGRATION", "none", 1); }
    void setActivationPolicy(QApplication* /*app*/, int /*policy*/) override {}
    void raiseUiThreadPriority() override {}

    std::vector<std::string> consoleUserFiles() override {
        return {sys::hostpaths::seatFilePath(), sys::hostpaths::utmpPath()};
    }

    int watchIntervalMs() override { return 2000; }

private:
    static constexpr uint32_t kHasGraphicAccess = 0x10;

    static std::string value(const std::map<std::string, std::string>& m, const char* key) {
        auto found = m.find(key);
        return found != m.end() ? found->second : std::string();
    }

    int64_t m_donor = 0;
};

}  // namespace

IUiSession& platformUiSession() {
    static CLinuxUiSession* s_session = new CLinuxUiSession();
    return *s_session;
}

}  // namespace lumra
