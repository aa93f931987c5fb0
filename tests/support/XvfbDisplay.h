// A virtual X display for one test process: Xvfb on the first free display number, stopped
// (and its lock file gone) when the object ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "TestSupport.h"

namespace zqtest {

class XvfbDisplay {
public:
    // Starts Xvfb with one 1280x800 screen of depth 24, admitting only clients with a cookie of
    // the authority file `authority` when one is named; name() is empty when it did not come
    // up within 30 s (a loaded machine can take more than 10 s to start one).
    explicit XvfbDisplay(const std::string& authority = std::string()) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test ended by a signal takes its display with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            if (authority.empty()) {
                ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                        "1280x800x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            } else {
                ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                        "1280x800x24", "-nolisten", "tcp", "-noreset", "-auth", authority.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) {
                continue;
            }
            char ch = 0;
            if (::read(ready[0], &ch, 1) != 1) {
                break;
            }
            if (ch == '\n') {
                m_name = ":" + number;
                break;
            }
            number += ch;
        }
        ::close(ready[0]);
    }

    ~XvfbDisplay() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            waitExit(m_pid, std::chrono::seconds(5));
        }
    }

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

}  // namespace zqtest
