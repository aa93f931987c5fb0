// Where the host's login facts are read from. Each setter is internal (not exported) and
// exists so tests can point the readers at fixtures; an empty path restores the default.
#pragma once

#include <cstdint>
#include <string>

namespace sys {
namespace hostpaths {

// logind's description of the first seat ("ACTIVE_UID=" names the console user).
void setSeatFilePath(const std::string& path);
std::string seatFilePath();

// Current logins (utmp records).
void setUtmpPath(const std::string& path);
std::string utmpPath();

// Login history (wtmp records).
void setWtmpPath(const std::string& path);
std::string wtmpPath();

// A console user named outright, ahead of the seat and login records.
struct ConsoleUser {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
};
// Null stops naming one.
void setConsoleUser(const ConsoleUser* user);
bool namedConsoleUser(ConsoleUser* out);

}  // namespace hostpaths
}  // namespace sys
