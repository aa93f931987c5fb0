// Clean-up of a module's log directory when a logger opens it: empty files go, and the oldest
// files beyond the configured count, but never a file a live logger writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <queue>
#include <string>
#include <vector>

#include "packages/log/CLoggerImpl.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace log {

namespace {

// Whether a log file of the module directory belongs to a logger that is still alive: its
// name ends in the pid of another live process, or some logger holds its lock.
bool heldByLiveLogger(const fs::path& path, pid_t self) {
    const std::string stem = path.stem().string();
    const size_t sep = stem.rfind('_');
    if (sep != std::string::npos && sep + 1 < stem.size() && sep + 11 > stem.size()) {
        const std::string digits = stem.substr(sep + 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            const long pid = std::strtol(digits.c_str(), nullptr, 10);
            if (pid > 0 && pid != static_cast<long>(self) &&
                (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
                return true;
            }
        }
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

void CLoggerImpl::_internalClearLogFile(const std::string& dir) {
    struct Candidate {
        fs::path path;
        timespec written;
    };
    // The top of the heap is the oldest file.
    auto newerFile = [](const Candidate& a, const Candidate& b) {
        return a.written.tv_sec != b.written.tv_sec ? a.written.tv_sec > b.written.tv_sec
                                                    : a.written.tv_nsec > b.written.tv_nsec;
    };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(newerFile)> candidates(
        newerFile);
    const size_t keepBelow = m_maxLogFileCount.load();
    const pid_t self = ::getpid();

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    // A logger opens this at a program's start, once for every file of the module: the name
    // is judged first, and one stat gives kind, size and time.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path p = it->path();
        struct stat st {};
        // A file that a live logger writes is neither deleted nor counted: deleting it would
        // send that logger's lines into a file no one can open any more.
        if (p.extension() == ".log" && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            !heldByLiveLogger(p, self)) {
            std::error_code rec;
            if (st.st_size != 0 || !fs::remove(p, rec) || rec) {
                candidates.push(Candidate{p, st.st_mtim});
            }
        }
        if (!candidates.empty() && candidates.size() >= keepBelow) {
            std::error_code rec;
            fs::remove(candidates.top().path, rec);
            candidates.pop();
        }
    }
}

}  // namespace log
}  // namespace Aldrix
