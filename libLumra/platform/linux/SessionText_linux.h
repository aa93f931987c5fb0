// Readers of the texts the Linux session stand-in takes from other processes and the system:
// a process's environment, its status, the OS release description and display names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumra {
namespace linuxsession {

// The graphical session's variables (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
// DBUS_SESSION_BUS_ADDRESS) of a process environment as /proc gives it: NUL-separated
// NAME=value entries; a later entry of a name replaces an earlier one.
std::map<std::string, std::string> sessionVariables(const std::string& environ);

// Drops XAUTHORITY from `variables` unless it names a regular file (not a link) owned by
// `uid`: this process reads the file with its own rights and hands a part of it to the
// display, so it must be the session user's own authority file.
void dropForeignAuthority(std::map<std::string, std::string>& variables, uint32_t uid);

// The real user id on the "Uid:" line of a /proc status text; false without one.
bool realUidOfStatus(const std::string& status, uint32_t* uid);

// VERSION_ID of an os-release text read as "major.minor" (the minor may be missing); false
// without a version.
bool osVersionOf(const std::string& osRelease, unsigned* major, unsigned* minor);

// An X display name "[host]:number[.screen]": its host ("" or "unix" for the local socket)
// and number; false when it is not one. A name with a "/" is refused: the X library reads
// such a name as a path to a socket anywhere, or with a protocol before the host.
bool parseDisplayName(const std::string& display, std::string* host, int* number);

// The transport of a D-Bus address ("unixexec", "tcp", ...) for a log line that must not
// repeat the whole value: the name before the first ":" when it is a short word of lower-case
// letters, digits and "-", else "?"; empty for an empty address.
std::string busTransportOf(const std::string& address);

}  // namespace linuxsession
}  // namespace lumra
