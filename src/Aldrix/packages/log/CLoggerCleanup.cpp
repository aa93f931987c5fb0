// Clean-up of a module's log directory when a logger opens it: empty files go, and the oldest
// files beyond the configured count, but never a file a live logger writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
bool heldByLiveLogger(const fs::path& path) {
    const std::string stem = path.stem().string();
    const size_t sep = stem.rfind('_');
    if (sep != std::string::npos && sep + 1 < stem.size() && sep + 11 > stem.size()) {
        const std::string digits = stem.substr(sep + 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            const long pid = std::strtol(digits.c_str(), nullptr, 10);
            if (pid > 0 && pid != static_cast<long>(::getpid()) &&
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
        fs::file_time_type written;
    };
    // The top of the heap is the oldest file.
    auto newerFile = [](const Candidate& a, const Candidate& b) { return a.written > b.written; };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(newerFile)> candidates(
        newerFile);
    const size_t keepBelow = m_maxLogFileCount.load();

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path p = it->path();
        std::error_code sec;
        fs::file_status st = fs::status(p, sec);
        // A file that a live logger writes is neither deleted nor counted: deleting it would
        // send that logger's lines into a file no one can open any more.
        if (!sec && fs::is_regular_file(st) && p.extension() == ".log" && !heldByLiveLogger(p)) {
            std::error_code zec;
            uintmax_t size = fs::file_size(p, zec);
            bool gone = false;
            if (!zec && size == 0) {
                std::error_code rec;
                gone = fs::remove(p, rec) && !rec;
            }
            if (!gone) {
                std::error_code tec;
                fs::file_time_type written = fs::last_write_time(p, tec);
                if (tec) {
                    written = fs::file_time_type::min();
                }
                candidates.push(Candidate{p, written});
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
