/*
 * Keeps process-wide overrides for the places login facts come from, and falls back to the system
 * defaults where none is set. The path setters and getters all go through setPath and getPath,
 * which pick the field by member pointer. One mutex guards every field, and values are copied in
 * and out under it, so callers never hold a reference into the shared state.
 */
#include "hostpaths_linux.h"

#include <paths.h>

#include <mutex>
#include <optional>

namespace sys {
namespace hostpaths {
namespace {

struct Paths {
    std::mutex mutex;
    std::string seat;
    std::string utmp;
    std::string wtmp;
    std::optional<ConsoleUser> consoleUser;
};

Paths& paths() {
    // Built on first use, which the language makes thread-safe, so setters work even during static
    // initialization.
    static Paths s_paths;
    return s_paths;
}

void setPath(std::string Paths::*field, const std::string& path) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.*field = path;
}

std::string getPath(std::string Paths::*field, const char* fallback) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    return (p.*field).empty() ? std::string(fallback) : p.*field;
}

}  // namespace

void setSeatFilePath(const std::string& path) {
    setPath(&Paths::seat, path);
}
std::string seatFilePath() {
    return getPath(&Paths::seat, "/run/systemd/seats/seat0");
}

void setUtmpPath(const std::string& path) {
    setPath(&Paths::utmp, path);
}
std::string utmpPath() {
    return getPath(&Paths::utmp, _PATH_UTMP);
}

void setWtmpPath(const std::string& path) {
    setPath(&Paths::wtmp, path);
}
std::string wtmpPath() {
    return getPath(&Paths::wtmp, _PATH_WTMP);
}

void setConsoleUser(const ConsoleUser* user) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (user != nullptr) {
        p.consoleUser = *user;
    } else {
        p.consoleUser.reset();
    }
}

bool namedConsoleUser(ConsoleUser* out) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    // `out` is left untouched when no user is named.
    if (!p.consoleUser) {
        return false;
    }
    *out = *p.consoleUser;
    return true;
}

}  // namespace hostpaths
}  // namespace sys
