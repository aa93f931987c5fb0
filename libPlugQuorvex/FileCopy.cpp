#include "FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "system/fdio.h"

namespace PluginQuorvex {

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

struct Frame {
    DIR* dir;
    std::string relative;
};

// Closes what a walk left open, also when the visitor throws.
class FrameStack {
public:
    ~FrameStack() {
        for (Frame& f : frames) {
            ::closedir(f.dir);
        }
    }
    std::vector<Frame> frames;
};

EntryKind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return EntryKind::Directory;
    }
    if (S_ISREG(mode)) {
        return EntryKind::Regular;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::Link;
    }
    return EntryKind::Other;
}

// Copies what `in` holds to `out` from their current offsets: the kernel's copy where it
// offers one, else reads and writes. With a bound, EFBIG once `in` turns out to hold more than
// `maxBytes` bytes (no more than one byte past it is read).
int copyContent(int in, int out, uint64_t maxBytes = UINT64_MAX) {
    bool kernelCopy = true;
    std::vector<char> buffer;
    uint64_t copied = 0;
    for (;;) {
        size_t ask = kCopyBuffer;
        if (maxBytes != UINT64_MAX && maxBytes - copied < ask) {
            ask = static_cast<size_t>(maxBytes - copied) + 1;
        }
        ssize_t n = 0;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, ask, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                    return errno;
                }
                kernelCopy = false;
                buffer.resize(kCopyBuffer);
                continue;
            }
        } else {
            n = ::read(in, buffer.data(), ask);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return errno;
            }
            if (n > 0 && !sys::writeToFd(out, buffer.data(), static_cast<size_t>(n))) {
                return errno != 0 ? errno : EIO;
            }
        }
        if (n == 0) {
            return 0;
        }
        copied += static_cast<uint64_t>(n);
        if (copied > maxBytes) {
            return EFBIG;
        }
    }
}

// Opens name (relative to dirFd, or AT_FDCWD for a plain path) for reading and takes its status,
// refusing anything but a regular file. Returns 0 or the errno.
int openRegularSource(int dirFd, const char* name, Aldrix::FileHandle& in, struct stat& st) {
    // Non-blocking, so a source swapped for a FIFO cannot hold the job.
    in.reset(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        return errno;
    }
    if (::fstat(in.get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    return 0;
}

}  // namespace

int walkTree(const std::string& root, const std::function<void(const WalkEntry&)>& visit) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (rootFd < 0) {
        return errno;
    }
    DIR* rootDir = ::fdopendir(rootFd);
    if (rootDir == nullptr) {
        const int error = errno;
        ::close(rootFd);
        return error;
    }
    FrameStack stack;
    stack.frames.push_back(Frame{rootDir, std::string()});
    while (!stack.frames.empty()) {
        DIR* dir = stack.frames.back().dir;
        const struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            ::closedir(dir);
            stack.frames.pop_back();
            continue;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        const int fd = ::dirfd(dir);
        WalkEntry entry{};
        if (::fstatat(fd, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string& parent = stack.frames.back().relative;
        entry.parentFd = fd;
        entry.name = e->d_name;
        entry.relative = parent.empty() ? std::string(e->d_name) : parent + "/" + e->d_name;
        entry.kind = kindOf(entry.st.st_mode);
        visit(entry);
        if (entry.kind != EntryKind::Directory) {
            continue;
        }
        const int childFd =
            ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (childFd < 0) {
            continue;
        }
        DIR* child = ::fdopendir(childFd);
        if (child == nullptr) {
            ::close(childFd);
            continue;
        }
        stack.frames.push_back(Frame{child, std::move(entry.relative)});
    }
    return 0;
}

int copyRegularFile(int parentFd, const char* name, const std::string& target, bool overwrite,
                    const struct stat* times, uint64_t maxBytes) {
    Aldrix::FileHandle in;
    struct stat st {};
    if (const int opened = openRegularSource(parentFd, name, in, st); opened != 0) {
        return opened;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        return EFBIG;
    }
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (overwrite ? O_TRUNC : O_EXCL);
    Aldrix::FileHandle out(::open(target.c_str(), flags, st.st_mode & 0777));
    if (!out.valid()) {
        return errno;
    }
    const int error = copyContent(in.get(), out.get(), maxBytes);
    if (error == EFBIG) {
        // Grown past the bound while it was read: no part of it is kept.
        ::unlink(target.c_str());
    }
    if (error != 0) {
        return error;
    }
    if (times != nullptr) {
        const struct timespec stamps[2] = {{times->st_atime, 0}, {times->st_mtime, 0}};
        if (::futimens(out.get(), stamps) != 0) {
            return errno;
        }
    }
    return 0;
}

int copyRegularFileUpTo(const std::string& source, const std::string& target, int64_t maxBytes) {
    if (maxBytes < 0) {
        return EINVAL;
    }
    Aldrix::FileHandle in;
    struct stat st {};
    if (const int opened = openRegularSource(AT_FDCWD, source.c_str(), in, st); opened != 0) {
        return opened;
    }
    if (st.st_size > maxBytes) {
        return EFBIG;
    }
    int error = 0;
    {
        Aldrix::FileHandle out(::open(
            target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (!out.valid()) {
            return errno;
        }
        // Whatever was appended after the look above shows as more bytes than allowed.
        error = copyContent(in.get(), out.get(), static_cast<uint64_t>(maxBytes));
        if (error == 0 && ::fchmod(out.get(), st.st_mode & 0777) != 0) {
            error = errno;
        }
        const struct timespec stamps[2] = {st.st_atim, st.st_mtim};
        if (error == 0 && ::futimens(out.get(), stamps) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::unlink(target.c_str());
    }
    return error;
}

}  // namespace PluginQuorvex
