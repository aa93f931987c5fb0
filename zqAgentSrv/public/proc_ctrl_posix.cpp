#include "proc_ctrl_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything above the standard streams, whatever the descriptor limit.
void closeDescriptorsAbove2() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) {
        return;
    }
#endif
    long last = ::sysconf(_SC_OPEN_MAX);
    if (last < 0 || last > (1L << 20)) {
        last = 1L << 20;
    }
    for (long fd = 3; fd < last; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// The standard streams of a child point at "/dev/null", so the first files the program
// opens never become descriptors 0 to 2.
void nullStandardStreams() {
    int fd = ::open("/dev/null", O_RDWR);
    for (int target = 0; target <= 2; ++target) {
        if (fd != target) {
            ::dup2(fd, target);
        }
    }
    if (fd > 2) {
        ::close(fd);
    }
}

}  // namespace

bool proc_not_alive(pid_t pid) {
    if (pid <= 0) {
        return true;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool proc_kill(pid_t pid, int sig) {
    if (proc_not_alive(pid)) {
        return true;
    }
    return ::kill(pid, sig) == 0;
}

bool proc_killwait(pid_t pid) {
    for (int round = 1; round <= 6; ++round) {
        if (proc_not_alive(pid)) {
            int status = 0;
            ::waitpid(pid, &status, WNOHANG);
            return true;
        }
        ::kill(pid, round == 5 ? SIGKILL : SIGTERM);
        // A child of ours stays a zombie (alive to kill(0)) until reaped.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
        ::sleep(1);
        ::waitpid(pid, &status, WNOHANG);
    }
    return false;
}

pid_t proc_new_subproc(const char* path, char* const argv[]) {
    pid_t child = ::fork();
    if (child < 0) {
        return 0;
    }
    if (child > 0) {
        return child;
    }
    // Only async-signal-safe calls from here: the parent may have other threads.
    ::sleep(1);
    if (path == nullptr || ::access(path, F_OK) != 0) {
        ::_exit(-1);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    closeDescriptorsAbove2();
    nullStandardStreams();
    ::umask(0);
    ::setsid();
    ::chmod(path, S_IRWXU);
    ::execv(path, argv);
    ::_exit(0);
}

bool proc_new_daemon(const char* path, char* const argv[]) {
    pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::setsid();
        proc_new_subproc(path, argv);
        ::_exit(0);
    }
    for (int round = 0; round < 5; ++round) {
        int status = 0;
        pid_t r = ::waitpid(child, &status, WNOHANG | WUNTRACED);
        if (r == child && (WIFEXITED(status) || WIFSIGNALED(status))) {
            return true;
        }
        if (r < 0) {
            return true;
        }
        ::sleep(1);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return false;
}
