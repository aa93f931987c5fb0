/* A crash tracer for tests, loaded with LD_PRELOAD into a process the test does not run
 * itself (a daemon whose output goes nowhere). When the process dies of a fault signal, the
 * calling thread's stack goes to a file the test can print:
 *
 *   ZQ_CRASH_TRACE   the file; one block per crash is appended:
 *                    "signal <n> at <address> in pid <pid> tid <tid>", then one line per frame
 *                    ("<object>(<symbol>+<offset>) [<address>]"; for a stripped object the
 *                    offset is from the object's start, for addr2line against its unstripped
 *                    build), then "end"
 *
 * The handler then hands the signal on to whatever handled it before (a sanitizer's report)
 * or to the default action, so the process still ends the way it would have. Without the
 * variable the shim does nothing. */
#define _GNU_SOURCE
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
#define SIGNAL_COUNT (sizeof(kSignals) / sizeof(kSignals[0]))

static int g_fd = -1;
static char g_path[4096];
static struct sigaction g_previous[SIGNAL_COUNT];
/* The main thread's overflow of its stack still gets a trace. */
static char g_altStack[64 * 1024];

static void writeText(const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(g_fd, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= (size_t)n;
    }
}

static void onFault(int sig, siginfo_t* info, void* context) {
    /* Opened here, so that a process that never crashes leaves no file. */
    g_fd = open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    char line[160];
    snprintf(line, sizeof(line), "signal %d at %p in pid %ld tid %ld\n", sig,
             info != NULL ? info->si_addr : NULL, (long)getpid(), (long)syscall(SYS_gettid));
    writeText(line);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, g_fd);
    writeText("end\n");
    close(g_fd);
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
        if (kSignals[i] != sig) {
            continue;
        }
        const struct sigaction* before = &g_previous[i];
        if ((before->sa_flags & SA_SIGINFO) != 0 && before->sa_sigaction != NULL) {
            before->sa_sigaction(sig, info, context);
            return;
        }
        if (before->sa_handler != SIG_DFL && before->sa_handler != SIG_IGN &&
            before->sa_handler != NULL) {
            before->sa_handler(sig);
            return;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

__attribute__((constructor)) static void setUp(void) {
    const char* path = getenv("ZQ_CRASH_TRACE");
    if (path == NULL || path[0] == '\0') {
        return;
    }
    if (strlen(path) >= sizeof(g_path)) {
        return;
    }
    strcpy(g_path, path);
    /* The unwinder loads on its first use: not inside the handler. */
    void* warm[1];
    backtrace(warm, 1);
    stack_t alt;
    memset(&alt, 0, sizeof(alt));
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof(g_altStack);
    sigaltstack(&alt, NULL);
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}
