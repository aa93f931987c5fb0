// Starting, signalling and reaping child processes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "ThreadGuard.h"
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

zombieGuard& zombieGuard::instance() {
    // Never destroyed: the detached worker uses it until the process ends.
    static zombieGuard* s_guard = new zombieGuard();
    return *s_guard;
}

zombieGuard::zombieGuard() {
    try {
        m_worker = std::thread(
            [this] { Aldrix::runCatching([this] { zombieWorker(); }, [](const char*) {}); });
        m_worker.detach();
    } catch (...) {
        // Without a thread the children are still started; they stay zombies until we exit.
    }
}

void zombieGuard::addSubProcessPid(int64_t pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pids.push_back(pid);
}

std::vector<int64_t> zombieGuard::pendingPids() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<int64_t>(m_pids.begin(), m_pids.end());
}

void zombieGuard::zombieWorker() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t queued = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            queued = m_pids.size();
            if (queued > 0) {
                const int64_t pid = m_pids.front();
                m_pids.pop_front();
                const pid_t r = waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
                if (r != -1 && r != static_cast<pid_t>(pid)) {
                    m_pids.push_back(pid);
                }
            }
        }
        const int64_t pause = std::max<int64_t>(4000 / static_cast<int64_t>(queued + 1), 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

namespace {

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
    uint64_t remaining = waitMs;
    while (remaining > 0) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid) {
            return 0;
        }
        if (r == -1 && errno != EINTR) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        remaining = remaining < 100 ? 0 : remaining - 100;
    }
    guard.addSubProcessPid(pid);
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
