// Clean-up of a module's log directory when a logger opens it: empty files go, and the oldest
// files beyond the configured count, but never a file a live logger writes. Whether a logger
// still writes a file is asked only of a file about to go (one open and lock each): a program
// opens its logger at start, and the module's directory holds as many files as the count.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "packages/log/CLoggerImpl.h"

namespace Aldrix {
namespace log {

namespace {

constexpr char kLogSuffix[] = ".log";
constexpr size_t kLogSuffixLength = sizeof(kLogSuffix) - 1;

// Whether a log file of the module directory (open as `dirFd`) belongs to a logger that is
// still alive: its name ends in the pid of another live process, or some logger holds its lock.
bool heldByLiveLogger(int dirFd, const std::string& name, pid_t self) {
    const std::string stem = name.substr(0, name.size() - kLogSuffixLength);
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
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A name with the extension ".log" (a name that is only ".log" has none).
bool isLogName(const char* name) {
    const size_t length = std::strlen(name);
    return length > kLogSuffixLength &&
           std::strcmp(name + length - kLogSuffixLength, kLogSuffix) == 0;
}

bool removeEntry(int dirFd, const std::string& name) {
    return ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

}  // namespace

void CLoggerImpl::_internalClearLogFile(const std::string& dir) {
    struct Candidate {
        std::string name;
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

    // Entries are described, probed and deleted relative to the open directory, so the kernel
    // resolves one name per file instead of the whole path: every program start walks it.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (listing == nullptr) {
        return;
    }
    const int dirFd = ::dirfd(listing.get());
    // Every file is counted, whichever process writes it; a live logger's file is only never
    // deleted: deleting it would send that logger's lines into a file no one can open any more.
    while (const dirent* entry = ::readdir(listing.get())) {
        struct stat st {};
        if (!isLogName(entry->d_name) || ::fstatat(dirFd, entry->d_name, &st, 0) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        std::string name = entry->d_name;
        if (st.st_size == 0) {
            if (heldByLiveLogger(dirFd, name, self) || removeEntry(dirFd, name)) {
                continue;
            }
        }
        candidates.push(Candidate{std::move(name), st.st_mtim});
        if (candidates.size() >= keepBelow) {
            if (!heldByLiveLogger(dirFd, candidates.top().name, self)) {
                removeEntry(dirFd, candidates.top().name);
            }
            candidates.pop();
        }
    }
}

}  // namespace log
}  // namespace Aldrix
