#include "agent_process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "system/logseam.h"

namespace agent {

namespace {

const int kHandledSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGQUIT};

std::atomic<bool> s_ending{false};

sigset_t handledSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : kHandledSignals) {
        ::sigaddset(&set, sig);
    }
    return set;
}

bool startSignalThread(std::function<void()> onSignal) {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ProcessLife::blockHandledSignals();
    try {
        Aldrix::startDetachedThread([onSignal = std::move(onSignal)] {
            const sigset_t set = handledSet();
            for (;;) {
                int sig = 0;
                if (::sigwait(&set, &sig) != 0) {
                    continue;
                }
                s_ending.store(true);
                if (onSignal) {
                    // Whatever the stop throws, the process still ends the way a signal ends it.
                    Aldrix::runCatching(onSignal, [](const char* what) {
                        SYS_LOG_ERROR << "停止时发生异常[" << what << "]";
                    });
                }
                SYS_LOG_TRACE << "Exit SIG: " << ::strsignal(sig);
                ProcessLife::end(-1);
            }
        });
    } catch (...) {
        return false;
    }
    return true;
}

void detachStandardStreams() {
    if (std::freopen("/dev/null", "a", stdout) == nullptr) {
        // Output then goes nowhere useful either way.
    }
    if (std::freopen("/dev/null", "a", stderr) == nullptr) {
    }
    ::setenv("LANGUAGE", "en_US:en", 1);
    ::setenv("LC_ALL", "C", 1);
}

void setLimits() {
    // No address-space limit: a limit of a few hundred thousand bytes would keep the process
    // from mapping its own libraries.
    const long page = ::sysconf(_SC_PAGESIZE);
    const rlim_t pages = page > 0 ? static_cast<rlim_t>(0x40000000L / page) : 0;
    if (pages > 0) {
        rlimit core{pages, pages};
        ::setrlimit(RLIMIT_CORE, &core);
        rlimit files{4096, 4096};
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

void ProcessLife::blockHandledSignals() {
    const sigset_t set = handledSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool ProcessLife::setUp(std::function<void()> onSignal) {
    const bool started = startSignalThread(std::move(onSignal));
    if (!started) {
        SYS_LOG_ERROR << "信号处理线程启动失败";
    }
    detachStandardStreams();
    setLimits();
    ::setsid();
    return started;
}

void ProcessLife::markEnding() {
    s_ending.store(true);
}

bool ProcessLife::ending() {
    return s_ending.load();
}

void ProcessLife::awaitEnd() {
    for (;;) {
        ::pause();
    }
}

void ProcessLife::end(int status) {
    sys::logseam::flush();
    ::_exit(status);
}

}  // namespace agent
