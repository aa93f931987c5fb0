// Watches who is at the console. logind replaces its seat description by renaming a new file
// into the seats directory; each replacement wakes the run loop, which reads the console user
// anew and reports it when it differs from the last one seen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runloop/CRunLoop.h"

namespace Quorvex {

struct ConsoleUserInfo {
    std::string name;  // UTF-8, at most 255 bytes
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool operator==(const ConsoleUserInfo& o) const {
        return name == o.name && uid == o.uid && gid == o.gid;
    }
};

class CConsoleUserWatch {
public:
    // Called on the run loop's thread with the new console user; never while nobody is at the
    // console.
    using Notify = std::function<void(const ConsoleUserInfo& user)>;

    CConsoleUserWatch() = default;
    // Stops watching; the run loop must no longer run (or must be gone) by then.
    ~CConsoleUserWatch();
    CConsoleUserWatch(const CConsoleUserWatch&) = delete;
    CConsoleUserWatch& operator=(const CConsoleUserWatch&) = delete;

    // Starts watching the seat description through `loop`. False when the seats directory
    // cannot be watched or the loop refuses the source; nothing is reported then.
    bool attach(CRunLoop& loop, Notify notify);

    // The console user now: false when there is none.
    static bool current(ConsoleUserInfo* out);

private:
    void onEvents();

    int m_inotify = -1;
    std::string m_seatName;
    Notify m_notify;
    bool m_haveLast = false;
    ConsoleUserInfo m_last;
};

}  // namespace Quorvex
