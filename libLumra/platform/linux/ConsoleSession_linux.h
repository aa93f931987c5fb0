// The console user's graphical session as the Linux session stand-in finds it, kept apart from
// this process's own environment: a root process takes from it only what it checks where it
// uses it, and hands it whole only to children that run as that user.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumra {
namespace linuxsession {

struct ConsoleSession {
    uint32_t uid = 0;
    // The process whose environment it came from; 0 when none.
    int64_t donor = 0;
    // The session's variables as that process holds them (see sessionVariables()).
    std::map<std::string, std::string> variables;
};

// The session of user `uid`: that of the first of its processes whose display this process
// can reach; false when none has one.
bool findConsoleSession(uint32_t uid, ConsoleSession* out);

// The session this process joined (joinConsoleSession()); false when it joined none.
bool joinedConsoleSession(ConsoleSession* out);

}  // namespace linuxsession
}  // namespace lumra
