// Whole-file reads and atomic saves for every POSIX host.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "system/fdio.h"
#include "system/safefile.h"

namespace sys {

namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The directory part (with its '/', or empty) and the name of a path.
void splitPath(const std::string& target, std::string* dir, std::string* base) {
    const size_t slash = target.rfind('/');
    *dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    *base = slash == std::string::npos ? target : target.substr(slash + 1);
}

// A name that no other writer in this or another process picks at the same moment.
std::string temporaryName(const std::string& dir, const std::string& base) {
    static std::atomic<unsigned> s_counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%d.%u.%lx.tmp", static_cast<int>(::getpid()),
                  s_counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    return dir + "." + base + suffix;
}

}  // namespace

ReadStatus readRegularFile(const char* path, uint64_t cap, std::string* out, struct stat* facts,
                           int* error) {
    struct stat st = {};
    int err = 0;
    const ReadStatus status = [&]() {
        out->clear();
        if (path == nullptr || path[0] == '\0') {
            err = ENOENT;
            return ReadStatus::OpenFailed;
        }
        const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            err = errno;
            return ReadStatus::OpenFailed;
        }
        Aldrix::FileHandle handle(fd);
        if (::fstat(fd, &st) != 0) {
            err = errno;
            return ReadStatus::ReadFailed;
        }
        if (!S_ISREG(st.st_mode)) {
            return ReadStatus::NotRegular;
        }
        if (static_cast<uint64_t>(st.st_size) > cap) {
            return ReadStatus::TooLarge;
        }
        // One byte past the cap tells a file that grew meanwhile from one that fits exactly.
        const uint64_t limit = std::min<uint64_t>(cap == UINT64_MAX ? cap : cap + 1, SIZE_MAX);
        bool read = false;
        try {
            out->reserve(static_cast<size_t>(st.st_size));
            read = readFromFd(fd, static_cast<size_t>(limit), out);
            err = read ? 0 : errno;
        } catch (const std::bad_alloc&) {
            err = ENOMEM;
        }
        if (!read) {
            out->clear();
            return ReadStatus::ReadFailed;
        }
        if (out->size() > cap) {
            st.st_size = static_cast<off_t>(out->size());
            out->clear();
            return ReadStatus::TooLarge;
        }
        return ReadStatus::Ok;
    }();
    if (facts != nullptr) {
        *facts = st;
    }
    if (error != nullptr) {
        *error = err;
    }
    return status;
}

namespace {

bool replaceFileAs(const char* path, const void* data, size_t size, mode_t mode,
                   struct stat* written, bool exactMode) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    const std::string target(path);
    std::string dir, base;
    splitPath(target, &dir, &base);
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    // A device, FIFO or directory under the name is never swapped for a file.
    struct stat present = {};
    const bool exists = ::lstat(path, &present) == 0;
    if (exists && !S_ISREG(present.st_mode) && !S_ISLNK(present.st_mode)) {
        errno = S_ISDIR(present.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // The temporary file never has more permissions than the file it replaces (nor, with an
    // exact mode, more than its owner's), so one left behind by a killed saver shows nothing
    // the old file did not.
    const mode_t createMode =
        exactMode ? (mode & 0700)
                  : (exists && S_ISREG(present.st_mode) ? (present.st_mode & mode & 07777) : mode);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporaryName(dir, base);
        // Created fresh, never through a link; the kernel applies the umask to the mode.
        fd = openRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          createMode);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    struct stat st = {};
    // A file replaced keeps its permissions as far as `mode` allows them, so a save never
    // widens who may read or write it.
    bool ok = (exactMode ? ::fchmod(fd, mode & 07777) == 0
                         : (!exists || !S_ISREG(present.st_mode) ||
                            ::fchmod(fd, present.st_mode & mode & 07777) == 0)) &&
              writeToFd(fd, data, size) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = err;
        return false;
    }
    const Aldrix::FileHandle dirFd(
        openRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) {
        ::fsync(dirFd.get());
    }
    if (written != nullptr) {
        *written = st;
    }
    removeSaveLeftovers(path);
    return true;
}

}  // namespace

void removeSaveLeftovers(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    try {
        std::string dir, base;
        splitPath(path, &dir, &base);
        if (base.empty()) {
            return;
        }
        const std::string prefix = "." + base + ".";
        const Aldrix::FileHandle dirFd(
            openRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd.valid()) {
            return;
        }
        DIR* listing = ::fdopendir(::dup(dirFd.get()));
        if (listing == nullptr) {
            return;
        }
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - 4, 4, ".tmp") != 0) {
                continue;
            }
            // The saver's process id follows the name.
            const size_t digits = name.find_first_not_of("0123456789", prefix.size());
            if (digits == prefix.size() || digits == std::string::npos || name[digits] != '.') {
                continue;
            }
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid <= 0 || pid == static_cast<long>(::getpid()) ||
                ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
                continue;  // its saver may still be at work
            }
            stale.push_back(name);
        }
        ::closedir(listing);
        for (const std::string& name : stale) {
            struct stat st;
            if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode)) {
                ::unlinkat(dirFd.get(), name.c_str(), 0);
            }
        }
    } catch (...) {
    }
}

bool replaceFile(const char* path, const void* data, size_t size, mode_t mode,
                 struct stat* written) {
    return replaceFileAs(path, data, size, mode, written, false);
}

bool replaceFileWithMode(const char* path, const void* data, size_t size, mode_t mode) {
    return replaceFileAs(path, data, size, mode, nullptr, true);
}

}  // namespace sys
