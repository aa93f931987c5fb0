// What a process of ours sets in its own environment before it makes a Qt application on a
// display: the desktop interface's processes and the display plug-in's prompt in a process of
// its own both do it, right before the application exists.
#pragma once

#include <unistd.h>

#include <cstdlib>

namespace sys {

// A session bus address that libdbus refuses as an unknown transport: opening it fails at
// once, without connecting to or running anything. Being set, it also keeps libdbus from
// looking for a bus of its own accord (the runtime directory's socket, or autolaunch, which
// takes an address from the X display that any client of it can publish).
constexpr char kRefusedSessionBus[] = "disabled:";

inline void prepareQtEnvironment() {
    // The interface draws only widgets, which the X platform paints without OpenGL; left to
    // itself, the platform loads the system's GL driver (a library of whatever graphics stack
    // the machine has) into the process for every window it makes.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    // A root process uses no session bus: libdbus opens whatever an address names, a program
    // it forks and runs included ("unixexec:"), and Qt opens the session bus for the status
    // item and for accessibility, which then connects to a further address that any client of
    // the display can set on it. The console user's bus is the user's to name, not root's to
    // open; the status item then uses the X embedding protocol.
    if (::geteuid() == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kRefusedSessionBus, 1);
    }
}

}  // namespace sys
