// The one guard every thread body of every deliverable runs under. Threads handle bytes from
// peers, servers and files; an exception escaping a thread's body would end the whole
// process (std::terminate), so it is caught here, reported and the thread carries on or ends
// as its caller decides. Header-only: client deliverables report through their own logs.
#pragma once

#include <exception>
#include <utility>

namespace Aldrix {

// Runs `body`; true when it returned normally. On an exception `report` gets its text
// ("未知异常" when it is no std::exception) and false is returned; nothing thrown by `report`
// leaves either.
template <class Body, class Report>
bool runCatching(Body&& body, Report&& report) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        try {
            report(e.what() != nullptr ? e.what() : "");
        } catch (...) {
        }
    } catch (...) {
        try {
            report("未知异常");
        } catch (...) {
        }
    }
    return false;
}

}  // namespace Aldrix
