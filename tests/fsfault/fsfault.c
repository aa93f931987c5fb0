/* A file-system fault shim for tests, loaded with LD_PRELOAD into the process under test.
 *
 * It counts the calls of rename, renameat, renameat2, link, linkat, fsync and fdatasync whose
 * path (for the fsync pair, the path of the descriptor) lies below one of the directories in
 * ZQ_FSFAULT_PATHS, and acts at the Nth of them:
 *
 *   ZQ_FSFAULT_PATHS   directories, separated by ':' (absolute; nothing counts without them)
 *   ZQ_FSFAULT_OPS     which calls count: any of "rename", "link", "fsync", separated by ','
 *                      (default all three)
 *   ZQ_FSFAULT_AT      N: the first call to act on, counted from 1 (default: never act)
 *   ZQ_FSFAULT_TIMES   how many calls from the Nth on are acted on (default 1; 0 = every one)
 *   ZQ_FSFAULT_ACTION  "EXDEV" or "EIO": the call fails with that errno and does nothing;
 *                      "kill": the process is killed with SIGKILL before the call
 *   ZQ_FSFAULT_TRACE   a file that gets one line per counted call:
 *                      "<n> <call> <path> [<second path>]"
 *   ZQ_FSFAULT_FAIL_PATHS  directories (as ZQ_FSFAULT_PATHS): every rename or link whose new
 *                      name lies below one of them fails with EIO, uncounted (a place where
 *                      nothing can be made, beside the Nth call acted on)
 *
 * The counter is the process's own; a child starts again from zero. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define FSFAULT_EXPORT __attribute__((visibility("default")))
#define MAX_PREFIXES 8

enum { OP_RENAME = 1, OP_LINK = 2, OP_FSYNC = 4 };
enum { ACT_NONE, ACT_ERRNO, ACT_KILL };

static struct {
    int ready;
    char prefixes[MAX_PREFIXES][PATH_MAX];
    int prefixCount;
    char failPrefixes[MAX_PREFIXES][PATH_MAX];
    int failCount;
    int ops;
    long at;
    long times;
    int action;
    int error;
    char trace[PATH_MAX];
    long counted;
} g;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

/* Reads the ':'-separated directories of `paths` into `into`; their number. */
static int readPrefixes(const char* paths, char into[MAX_PREFIXES][PATH_MAX]) {
    int count = 0;
    const char* p = paths;
    while (p != NULL && *p != '\0' && count < MAX_PREFIXES) {
        const char* end = strchr(p, ':');
        const size_t length = end != NULL ? (size_t)(end - p) : strlen(p);
        size_t n = length;
        /* A prefix is a directory: it matches itself and what lies below it. */
        while (n > 1 && p[n - 1] == '/') {
            --n;
        }
        if (n > 0 && n < PATH_MAX) {
            memcpy(into[count], p, n);
            into[count][n] = '\0';
            ++count;
        }
        p += length;
        if (*p == ':') {
            ++p;
        }
    }
    return count;
}

static void setup(void) {
    g.failCount = readPrefixes(getenv("ZQ_FSFAULT_FAIL_PATHS"), g.failPrefixes);
    const char* paths = getenv("ZQ_FSFAULT_PATHS");
    const char* ops = getenv("ZQ_FSFAULT_OPS");
    const char* at = getenv("ZQ_FSFAULT_AT");
    const char* times = getenv("ZQ_FSFAULT_TIMES");
    const char* action = getenv("ZQ_FSFAULT_ACTION");
    const char* trace = getenv("ZQ_FSFAULT_TRACE");
    g.prefixCount = readPrefixes(paths, g.prefixes);
    g.ops = OP_RENAME | OP_LINK | OP_FSYNC;
    if (ops != NULL) {
        g.ops = (strstr(ops, "rename") ? OP_RENAME : 0) | (strstr(ops, "link") ? OP_LINK : 0) |
                (strstr(ops, "fsync") ? OP_FSYNC : 0);
    }
    g.at = at != NULL ? atol(at) : 0;
    g.times = times != NULL ? atol(times) : 1;
    g.action = ACT_NONE;
    if (action != NULL && strcmp(action, "kill") == 0) {
        g.action = ACT_KILL;
    } else if (action != NULL && strcmp(action, "EXDEV") == 0) {
        g.action = ACT_ERRNO;
        g.error = EXDEV;
    } else if (action != NULL && strcmp(action, "EIO") == 0) {
        g.action = ACT_ERRNO;
        g.error = EIO;
    }
    if (trace != NULL && strlen(trace) < sizeof(g.trace)) {
        strcpy(g.trace, trace);
    }
    g.ready = 1;
}

/* Whether `path` is one of the `count` directories of `prefixes` or lies below one. */
static int underAny(const char* path, char prefixes[MAX_PREFIXES][PATH_MAX], int count) {
    for (int i = 0; path != NULL && i < count; ++i) {
        const size_t n = strlen(prefixes[i]);
        if (strncmp(path, prefixes[i], n) == 0 && (path[n] == '\0' || path[n] == '/')) {
            return 1;
        }
    }
    return 0;
}

static int belowFailing(const char* path) {
    return underAny(path, g.failPrefixes, g.failCount);
}

static int below(const char* path) {
    return underAny(path, g.prefixes, g.prefixCount);
}

/* The absolute form of `path` as seen from `dirfd`, in `out`. */
static const char* resolve(int dirfd, const char* path, char* out, size_t size) {
    if (path == NULL) {
        return "";
    }
    if (path[0] == '/') {
        return path;
    }
    char dir[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (getcwd(dir, sizeof(dir)) == NULL) {
            return path;
        }
    } else {
        char link[64];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, dir, sizeof(dir) - 1);
        if (n < 0) {
            return path;
        }
        dir[n] = '\0';
    }
    snprintf(out, size, "%s/%s", dir, path);
    return out;
}

static const char* fdPath(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n < 0) {
        return "";
    }
    out[n] = '\0';
    return out;
}

/* Counts the call when it is one the shim watches; -1 with errno set when it must fail. */
static int step(int op, const char* name, const char* first, const char* second) {
    pthread_mutex_lock(&g_lock);
    if (!g.ready) {
        setup();
    }
    if (op != OP_FSYNC && belowFailing(second)) {
        pthread_mutex_unlock(&g_lock);
        errno = EIO;
        return -1;
    }
    if ((g.ops & op) == 0 || !(below(first) || (second != NULL && below(second)))) {
        pthread_mutex_unlock(&g_lock);
        return 0;
    }
    const long n = ++g.counted;
    if (g.trace[0] != '\0') {
        FILE* f = fopen(g.trace, "ae");
        if (f != NULL) {
            fprintf(f, "%ld %s %s%s%s\n", n, name, first, second != NULL ? " " : "",
                    second != NULL ? second : "");
            fclose(f);
        }
    }
    const int acting =
        g.action != ACT_NONE && g.at > 0 && n >= g.at && (g.times == 0 || n < g.at + g.times);
    pthread_mutex_unlock(&g_lock);
    if (!acting) {
        return 0;
    }
    if (g.action == ACT_KILL) {
        kill(getpid(), SIGKILL);
        for (;;) {
            pause();
        }
    }
    errno = g.error;
    return -1;
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

FSFAULT_EXPORT int rename(const char* from, const char* to) {
    char a[PATH_MAX], b[PATH_MAX];
    if (step(OP_RENAME, "rename", resolve(AT_FDCWD, from, a, sizeof(a)),
             resolve(AT_FDCWD, to, b, sizeof(b))) != 0) {
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "rename")(from, to);
}

FSFAULT_EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
    char a[PATH_MAX], b[PATH_MAX];
    if (step(OP_RENAME, "renameat", resolve(fromDir, from, a, sizeof(a)),
             resolve(toDir, to, b, sizeof(b))) != 0) {
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*), "renameat")(fromDir, from, toDir, to);
}

FSFAULT_EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to,
                             unsigned int flags) {
    char a[PATH_MAX], b[PATH_MAX];
    if (step(OP_RENAME, "renameat2", resolve(fromDir, from, a, sizeof(a)),
             resolve(toDir, to, b, sizeof(b))) != 0) {
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*, unsigned int), "renameat2")(
        fromDir, from, toDir, to, flags);
}

FSFAULT_EXPORT int link(const char* from, const char* to) {
    char a[PATH_MAX], b[PATH_MAX];
    if (step(OP_LINK, "link", resolve(AT_FDCWD, from, a, sizeof(a)),
             resolve(AT_FDCWD, to, b, sizeof(b))) != 0) {
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "link")(from, to);
}

FSFAULT_EXPORT int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    char a[PATH_MAX], b[PATH_MAX];
    if (step(OP_LINK, "linkat", resolve(fromDir, from, a, sizeof(a)),
             resolve(toDir, to, b, sizeof(b))) != 0) {
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*, int), "linkat")(fromDir, from, toDir,
                                                                            to, flags);
}

FSFAULT_EXPORT int fsync(int fd) {
    char a[PATH_MAX];
    if (step(OP_FSYNC, "fsync", fdPath(fd, a, sizeof(a)), NULL) != 0) {
        return -1;
    }
    return NEXT(int (*)(int), "fsync")(fd);
}

FSFAULT_EXPORT int fdatasync(int fd) {
    char a[PATH_MAX];
    if (step(OP_FSYNC, "fdatasync", fdPath(fd, a, sizeof(a)), NULL) != 0) {
        return -1;
    }
    return NEXT(int (*)(int), "fdatasync")(fd);
}
