// Clean-up of a module's log directory when a logger opens it: empty files go, and the oldest
// files beyond the configured count, but never a file a live logger writes. Whether a logger
// still writes a file is asked only of a file about to go (one open and lock each): a program
// opens its logger at start, and the module's directory holds as many files as the count.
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
    // Every file is counted, whichever process writes it; a live logger's file is only never
    // deleted: deleting it would send that logger's lines into a file no one can open any more.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path p = it->path();
        struct stat st {};
        if (p.extension() != ".log" || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (st.st_size == 0) {
            std::error_code rec;
            if (heldByLiveLogger(p, self) || fs::remove(p, rec)) {
                continue;
            }
        }
        candidates.push(Candidate{p, st.st_mtim});
        if (candidates.size() >= keepBelow) {
            if (!heldByLiveLogger(candidates.top().path, self)) {
                std::error_code rec;
                fs::remove(candidates.top().path, rec);
            }
            candidates.pop();
        }
    }
}

}  // namespace log
}  // namespace Aldrix
