// What the executor needs of the console user's graphical session, one implementation per
// platform (chosen by CMake under platform/) and scripted ones in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QApplication;

namespace lumra {

class IUiSession {
public:
    virtual ~IUiSession() = default;

    // The OS version as "major.minor"; false when it cannot be read.
    virtual bool osVersion(unsigned* major, unsigned* minor) = 0;
    // The console user's id; false when nobody is at the console.
    virtual bool consoleUser(uint32_t* uid) = 0;

    // The session this process runs in, as the session log line shows it.
    struct SessionInfo {
        int64_t sessionId = 0;
        uint32_t flags = 0;
        bool graphicAccess = false;
    };
    // False when it cannot be told (nothing is logged then).
    virtual bool sessionInfo(SessionInfo* out) = 0;
    // Moves this process into the graphical session of console user `uid` (before any
    // application exists); false when it cannot.
    virtual bool joinConsoleSession(uint32_t uid) = 0;

    // Application facts the window system reads before the application starts (the process's
    // console user is known by then: consoleUser() said who it is); false when the application
    // could not open its display (the window system would end the process).
    virtual bool prepareApplicationInfo() = 0;
    // The application exists and holds its connection to the display: what was set up only
    // for making it can go.
    virtual void applicationMade() = 0;
    // The application's activation policy (0 regular, 1 accessory).
    virtual void setActivationPolicy(QApplication* app, int policy) = 0;
    virtual void raiseUiThreadPriority() = 0;

    // Files whose change may mean another console user; the watch looks again at each change
    // and every watchIntervalMs().
    virtual std::vector<std::string> consoleUserFiles() = 0;
    virtual int watchIntervalMs() = 0;
};

// The platform's session, made on first use.
IUiSession& platformUiSession();

}  // namespace lumra
