// The life every agent executable shares around its own work (zqAgentSrv, zqAgent, and the
// coming helper): the handled signals, the standard streams, the limits, its own session, and
// how the process ends. Its lines go to the executable's own log (through the system layer's
// log seam).
#pragma once

#include <functional>

namespace agent {

// The signals an agent process ends on: blocked in every thread from the start of main and
// taken by one waiting thread, so a stop runs as ordinary code and never inside a signal
// handler. A crash's own signals (SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSEGV) are not among them:
// they keep their default action, so a fault still ends the process with its core.
class ProcessLife {
public:
    // Blocks the handled signals in the calling thread; threads started afterwards inherit the
    // mask. The first thing main does, before anything starts a thread.
    static void blockHandledSignals();

    // Sets the process up: SIGPIPE and SIGHUP ignored; the handled signals taken by one thread
    // that, on the first of them, marks the process as ending, runs `onSignal` (which stops
    // the work), logs the signal and ends the process with status -1; standard output and
    // error on "/dev/null" with English messages and the C locale; core files up to 1 GiB and
    // 4096 descriptors; a session of its own. False (logged) when the thread could not start:
    // the rest is set up all the same.
    static bool setUp(std::function<void()> onSignal);

    // Marks the process as ending on a path that ends it itself (a stop asked for over RPC);
    // the signal thread marks it itself.
    static void markEnding();
    // Whether a path that ends the process runs: main must not end it first.
    static bool ending();
    // Waits for that path to end the process.
    [[noreturn]] static void awaitEnd();

    // Hands the log its lines and ends the process with `status`, without running
    // destructors under threads that still work.
    [[noreturn]] static void end(int status);
};

}  // namespace agent
