// The window's single-instance block as a file: every directory on the way is opened relative
// to the one before and without following links, so what was checked is what is used.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "manager/WindowInstance.h"
#include "system/fdio.h"

namespace lumra {
namespace {

// The pid block: 256 bytes, the pid in the first eight.
constexpr off_t kBlockSize = 256;

Aldrix::ErrorCode errnoCode() {
    return errno != 0 ? static_cast<Aldrix::ErrorCode>(errno) : Aldrix::ERR_GENERAL;
}

bool trustedOwner(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

// A directory another user could change (rename a part away, put something else in its place)
// cannot hold the block.
bool safeDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && trustedOwner(st.st_uid) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens (making it when missing) the directory `name` below `parent`.
int openSubdirectory(int parent, const char* name) {
    if (::mkdirat(parent, name, 0755) == 0) {
        // The umask must not narrow it: the daemon's pid file lives here too.
        ::fchmodat(parent, name, 0755, 0);
    }
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

WindowInstance::~WindowInstance() {
    unlock();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string WindowInstance::fileName(const std::string& key) {
    std::string name = key;
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr("{}-_.", c) != nullptr;
        if (!kept) {
            c = '_';
        }
    }
    // Never "." or "..": those are directories, not a block.
    if (name.find_first_not_of('.') == std::string::npos) {
        name.replace(0, 1, "_");
    }
    return name;
}

Aldrix::ErrorCode WindowInstance::open(const std::string& installDirectory,
                                       const std::string& key) {
    if (m_fd >= 0) {
        return Aldrix::ALDRIX_OK;
    }
    if (key.empty() || installDirectory.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const std::string name = fileName(key);
    m_path = installDirectory + kWindowInstanceDirectory + name;
    Aldrix::FileHandle dir(::open(installDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return errnoCode();
    }
    if (!safeDirectory(dir.get())) {
        return Aldrix::ERR_NOT_PERMITTED;
    }
    for (const char* part : {"data", "proc"}) {
        Aldrix::FileHandle next(openSubdirectory(dir.get(), part));
        if (next.get() < 0) {
            // A link or something other than a directory under the name is not ours to use.
            return errno == ELOOP || errno == ENOTDIR ? Aldrix::ERR_NOT_PERMITTED : errnoCode();
        }
        if (!safeDirectory(next.get())) {
            return Aldrix::ERR_NOT_PERMITTED;
        }
        dir.reset(next.release());
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Aldrix::FileHandle file(::openat(dir.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600));
    m_existed = file.get() < 0;
    if (m_existed) {
        if (errno != EEXIST) {
            return errnoCode();
        }
        file.reset(::openat(dir.get(), name.c_str(), flags));
        if (file.get() < 0) {
            return errno == ELOOP || errno == ENXIO ? Aldrix::ERR_NOT_PERMITTED : errnoCode();
        }
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return errnoCode();
    }
    // Made by another user, or shared with another name: refused, whatever it holds.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        return Aldrix::ERR_NOT_PERMITTED;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) {
        return errnoCode();
    }
    if (st.st_size < kBlockSize && ::ftruncate(file.get(), kBlockSize) != 0) {
        return errnoCode();
    }
    m_fd = file.release();
    return Aldrix::ALDRIX_OK;
}

bool WindowInstance::lock(std::chrono::milliseconds timeout) {
    if (m_fd < 0) {
        return false;
    }
    if (m_locked) {
        return true;
    }
    // Only processes of this user can open the file, so only they can hold it: the wait is
    // for the first process to finish its window, bounded all the same.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    m_locked = true;
    return true;
}

void WindowInstance::unlock() {
    if (m_fd >= 0 && m_locked) {
        ::flock(m_fd, LOCK_UN);
    }
    m_locked = false;
}

int64_t WindowInstance::readPid() const {
    int64_t pid = 0;
    if (m_fd < 0 || ::pread(m_fd, &pid, sizeof(pid), 0) != static_cast<ssize_t>(sizeof(pid))) {
        return 0;
    }
    return pid;
}

bool WindowInstance::writePid(int64_t pid) {
    return m_fd >= 0 && ::pwrite(m_fd, &pid, sizeof(pid), 0) == static_cast<ssize_t>(sizeof(pid));
}

}  // namespace lumra
