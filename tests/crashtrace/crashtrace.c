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
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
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
/* A thread that overflows its stack still gets a trace: the handler runs on a stack of its
 * own, the main thread's here, every other thread's made when it starts. */
#define ALT_STACK_SIZE (64 * 1024)
static char g_altStack[ALT_STACK_SIZE];
static pthread_key_t g_altStackKey;
static int g_altStackKeyMade;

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

/* At the thread's end, however it ends. */
static void dropAltStack(void* stack) {
    stack_t off;
    memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, NULL);
    free(stack);
}

struct Start {
    void* (*routine)(void*);
    void* arg;
};

static void* startWithAltStack(void* p) {
    const struct Start start = *(struct Start*)p;
    free(p);
    void* stack = malloc(ALT_STACK_SIZE);
    if (stack != NULL) {
        stack_t alt;
        memset(&alt, 0, sizeof(alt));
        alt.ss_sp = stack;
        alt.ss_size = ALT_STACK_SIZE;
        if (sigaltstack(&alt, NULL) != 0 || pthread_setspecific(g_altStackKey, stack) != 0) {
            dropAltStack(stack);
        }
    }
    return start.routine(start.arg);
}

typedef int (*CreateThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attr,
                                                          void* (*routine)(void*), void* arg) {
    static CreateThread next;
    if (next == NULL) {
        next = (CreateThread)dlsym(RTLD_NEXT, "pthread_create");
        if (next == NULL) {
            return EAGAIN;
        }
    }
    struct Start* start = g_altStackKeyMade ? malloc(sizeof(*start)) : NULL;
    if (start == NULL) {
        return next(thread, attr, routine, arg);
    }
    start->routine = routine;
    start->arg = arg;
    const int rc = next(thread, attr, startWithAltStack, start);
    if (rc != 0) {
        free(start);
    }
    return rc;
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
    g_altStackKeyMade = pthread_key_create(&g_altStackKey, dropAltStack) == 0;
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}
