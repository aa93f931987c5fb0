// Starting, signalling and reaping child processes.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "system/logseam.h"
#include "system/procutil.h"
#include "system/procutil_internal.h"

namespace sys {
namespace detail {
namespace {

bool isEscapeLetter(char c) {
    return c != '\0' && std::strchr(" \"\\abfnrtv", c) != nullptr;
}

char escapeValue(char c) {
    switch (c) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return c;  // space, quote and backslash stand for themselves
    }
}

std::string unescape(const std::string& t, size_t from, size_t to) {
    std::string arg;
    arg.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
        if (t[i] == '\\' && i + 1 < to) {
            arg.push_back(escapeValue(t[++i]));
        } else {
            arg.push_back(t[i]);
        }
    }
    return arg;
}

}  // namespace

// A character that is the second half of an escape pair never separates or quotes: so "\\"
// is one literal backslash and the space or quote after it keeps its meaning.
ErrorCode splitProcessArgs(const char* text, std::vector<std::string>* out) {
    out->clear();
    if (text == nullptr) {
        return 0;
    }
    const std::string t(text);
    const size_t n = t.size();
    std::vector<bool> escaped(n, false);
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '\\') {
            if (i + 1 >= n || !isEscapeLetter(t[i + 1])) {
                return Aldrix::ERR_INVALID_ARG;
            }
            escaped[i + 1] = true;
            i += 2;
            continue;
        }
        if (c == 0xFF) {
            return Aldrix::ERR_INVALID_ARG;
        }
        ++i;
    }
    auto isQuote = [&](size_t i) { return t[i] == '"' && !escaped[i]; };
    auto isSeparator = [&](size_t i) { return t[i] == ' ' && !escaped[i]; };
    auto closingQuote = [&](size_t open) {
        size_t j = open + 1;
        while (j < n && !isQuote(j)) {
            ++j;
        }
        return j;
    };
    for (size_t i = 0; i < n; ++i) {
        if (!isQuote(i)) {
            continue;
        }
        if (i != 0 && !isSeparator(i - 1)) {
            return Aldrix::ERR_INVALID_ARG;
        }
        const size_t close = closingQuote(i);
        if (close >= n || (close + 1 < n && t[close + 1] != ' ')) {
            return Aldrix::ERR_INVALID_ARG;
        }
        i = close;
    }

    size_t p = 0;
    while (p < n && t[p] == ' ') {
        ++p;
    }
    while (p < n) {
        size_t next;
        if (isQuote(p)) {
            const size_t close = closingQuote(p);
            out->push_back(unescape(t, p + 1, close));
            next = close + 2;
        } else {
            size_t end = p;
            while (end < n && !isSeparator(end)) {
                ++end;
            }
            out->push_back(unescape(t, p, end));
            next = end + 1;
        }
        p = next;
    }
    return 0;
}

}  // namespace detail

namespace {

// A descriptor that becomes readable when the child exits; -1 where the kernel has none.
int openExitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

// How long the reaper waits between looks at children it has no descriptor for.
int pollPauseMs(size_t unwatched) {
    return static_cast<int>(std::max<int64_t>(4000 / static_cast<int64_t>(unwatched + 1), 100));
}

}  // namespace

void zombieGuard::logEnd(const Child& child, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        SYS_LOG_TRACE << "子进程[" << child.program << "](" << child.pid << ")已退出，退出码[0]";
    } else if (WIFEXITED(status)) {
        // An exit code is a byte: a job's negative result shows as 256 minus its value.
        SYS_LOG_ERROR << "子进程[" << child.program << "](" << child.pid << ")已退出，退出码["
                      << WEXITSTATUS(status) << "]";
    } else if (WIFSIGNALED(status)) {
        SYS_LOG_ERROR << "子进程[" << child.program << "](" << child.pid << ")被信号["
                      << WTERMSIG(status) << "]结束";
    }
}

zombieGuard& zombieGuard::instance() {
    // Never destroyed: the detached worker uses it until the process ends.
    static zombieGuard* s_guard = new zombieGuard();
    return *s_guard;
}

bool zombieGuard::startWorker() {
    if (m_started) {
        return true;
    }
    // Without an eventfd the worker still runs, looking at the queue every few seconds.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        Aldrix::startDetachedThread(
            [this] { Aldrix::runCatching([this] { zombieWorker(); }, [](const char*) {}); });
    } catch (...) {
        // Without a thread the children are still started; they stay zombies until we exit.
        if (m_wake >= 0) {
            ::close(m_wake);
            m_wake = -1;
        }
        return false;
    }
    m_started = true;
    return true;
}

void zombieGuard::addSubProcessPid(int64_t pid, const std::string& program) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool running = startWorker();
    // Without a wake-up the worker would not see the descriptor until its next look.
    const int exitFd = running && m_wake >= 0 ? openExitDescriptor(static_cast<pid_t>(pid)) : -1;
    m_pids.push_back(Child{pid, exitFd, program});
    if (m_wake >= 0) {
        const uint64_t one = 1;
        ssize_t written = ::write(m_wake, &one, sizeof(one));
        (void)written;  // a full counter already wakes the worker
    }
}

std::vector<int64_t> zombieGuard::pendingPids() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int64_t> pids;
    pids.reserve(m_pids.size());
    for (const Child& c : m_pids) {
        pids.push_back(c.pid);
    }
    return pids;
}

void zombieGuard::zombieWorker() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back(pollfd{m_wake, POLLIN, 0});
        size_t unwatched = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Child& c : m_pids) {
                if (c.exitFd >= 0) {
                    fds.push_back(pollfd{c.exitFd, POLLIN, 0});
                } else {
                    ++unwatched;
                }
            }
        }
        // Only this thread closes the children's descriptors, so those polled stay open.
        const int timeout = unwatched > 0 || m_wake < 0 ? pollPauseMs(unwatched) : -1;
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_wake >= 0 && (fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            ssize_t got = ::read(m_wake, &count, sizeof(count));
            (void)got;
        }
        std::vector<int> exited;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                exited.push_back(fds[i].fd);
            }
        }
        reapExited(exited);
    }
}

void zombieGuard::reapExited(const std::vector<int>& readable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pids.begin(); it != m_pids.end();) {
        const bool signalled = it->exitFd >= 0 && std::find(readable.begin(), readable.end(),
                                                            it->exitFd) != readable.end();
        if (it->exitFd >= 0 && !signalled) {
            ++it;
            continue;
        }
        const pid_t pid = static_cast<pid_t>(it->pid);
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r == -1 && errno == EINTR)) {
            if (signalled) {
                // Readable yet not reapable: look at it by polling rather than spin on it.
                ::close(it->exitFd);
                it->exitFd = -1;
            }
            ++it;
            continue;
        }
        // Reaped, or no longer our child to wait for. Nobody waited for this child, so how it
        // ended is told here: a job that failed says so in its starter's log.
        if (r == pid) {
            logEnd(*it, status);
        }
        if (it->exitFd >= 0) {
            ::close(it->exitFd);
        }
        it = m_pids.erase(it);
    }
}

namespace {

// Waits up to `waitMs` for the child to end and reaps it; false when it was not reaped.
bool waitForExit(pid_t pid, uint64_t waitMs) {
    if (waitMs == 0) {
        return false;
    }
    const int exitFd = openExitDescriptor(pid);
    // A wait longer than the clock can count (the callers' "for ever" included) ends at its
    // last point.
    const auto start = std::chrono::steady_clock::now();
    const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point::max() - start);
    const auto deadline = start + std::chrono::milliseconds(std::min<uint64_t>(
                                      waitMs, static_cast<uint64_t>(longest.count())));
    bool reaped = false;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if (r == -1 && errno != EINTR) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (exitFd >= 0) {
            pollfd p{exitFd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
        }
    }
    if (exitFd >= 0) {
        ::close(exitFd);
    }
    return reaped;
}

// Starts `path` (or, with `execFd` >= 0, the file open there) as a child; the checks of the
// public entry points have passed.
ErrorCode spawnChild(const char* path, int execFd, const std::vector<std::string>& argList,
                     const char* workDir, void** outPid, uint64_t waitMs) {
    // Everything the child needs is prepared here: after fork it may only make
    // async-signal-safe calls, since other threads may have held the allocator's locks.
    std::vector<char*> argv;
    argv.reserve(argList.size() + 2);
    argv.push_back(const_cast<char*>(path));
    for (const auto& a : argList) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const detail::SpawnLimits limits = detail::prepareSpawnLimits();
    sigset_t noSignals;
    sigemptyset(&noSignals);

    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        return e != 0 ? static_cast<ErrorCode>(e) : Aldrix::ERR_GENERAL;
    }
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        detail::closeInheritedDescriptors(limits, execFd);
        umask(022);
        if (workDir != nullptr && chdir(workDir) != 0) {
            // the child runs in the inherited directory
        }
        if (execFd >= 0) {
            fexecve(execFd, argv.data(), environ);
        } else {
            execv(path, argv.data());
        }
        const int e = errno;
        _exit(e != 0 ? e : static_cast<int>(Aldrix::ERR_INVALID_ARG));
    }

    zombieGuard& guard = zombieGuard::instance();
    if (outPid != nullptr) {
        *outPid = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(pid)));
    }
    if (waitForExit(pid, waitMs)) {
        return 0;
    }
    guard.addSubProcessPid(pid, path);
    return 0;
}

}  // namespace

ErrorCode createProcess(const char* path, const char* args, const char* workDir, void** outPid,
                        uint64_t waitMs, bool makeExecutable) {
    if (path == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (access(path, F_OK) != 0) {
        return Aldrix::ERR_NOT_FOUND;
    }
    std::vector<std::string> argList;
    ErrorCode rc = detail::splitProcessArgs(args, &argList);
    if (rc != 0) {
        return rc;
    }
    if (makeExecutable) {
        detail::makeOwnerExecutable(path);
    }
    return spawnChild(path, -1, argList, workDir, outPid, waitMs);
}

ErrorCode createProcessFromOpenFile(int fd, const char* path, const char* args, const char* workDir,
                                    void** outPid, uint64_t waitMs, bool makeExecutable) {
    if (fd < 0 || path == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::vector<std::string> argList;
    ErrorCode rc = detail::splitProcessArgs(args, &argList);
    if (rc != 0) {
        return rc;
    }
    return createProcessFromOpenFile(fd, path, argList, workDir, outPid, waitMs, makeExecutable);
}

ErrorCode createProcessFromOpenFile(int fd, const char* path, const std::vector<std::string>& args,
                                    const char* workDir, void** outPid, uint64_t waitMs,
                                    bool makeExecutable) {
    if (fd < 0 || path == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (makeExecutable) {
        detail::makeOwnerExecutableFile(fd);
    }
    return spawnChild(path, fd, args, workDir, outPid, waitMs);
}

ErrorCode killProcess(int64_t pid, int32_t /*exitCode*/, bool force) {
    // 0 and negative values address process groups or every process we may signal, and
    // values past pid_t would wrap into them.
    if (pid <= 0 || pid > INT32_MAX) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) != 0) {
        const int e = errno;
        return e != 0 ? static_cast<ErrorCode>(e) : Aldrix::ERR_GENERAL;
    }
    return 0;
}

}  // namespace sys
