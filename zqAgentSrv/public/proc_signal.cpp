#include "proc_signal.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace {

// A crash's own signals (SIGBUS, SIGFPE, SIGILL, SIGABRT) are not among them: they keep their
// default action, so a fault still ends the process with its core instead of a tidy stop.
const int kHandledSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGQUIT};

sigset_t handledSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : kHandledSignals) {
        ::sigaddset(&set, sig);
    }
    return set;
}

}  // namespace

void proc_block_handled_signals() {
    const sigset_t set = handledSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool proc_start_signal_thread(std::function<void(int)> onSignal) {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    proc_block_handled_signals();
    try {
        std::thread([onSignal = std::move(onSignal)] {
            const sigset_t set = handledSet();
            for (;;) {
                int sig = 0;
                if (::sigwait(&set, &sig) == 0 && onSignal) {
                    try {
                        onSignal(sig);
                    } catch (...) {
                        // The handler's own failure must not end the process another way.
                    }
                }
            }
        }).detach();
    } catch (...) {
        return false;
    }
    return true;
}
