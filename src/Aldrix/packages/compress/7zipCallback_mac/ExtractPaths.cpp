/*
 * Turns an archive's item path into a list of plain names, then makes those names on disk relative
 * to directory descriptors. Both split functions end in splitUtf8, which decides whether a path
 * may be used; the names then feed makeDirectoryBeneath or createFileBeneath, which share
 * walkDirectories. Each step opens one name in the directory opened just before it, so earlier
 * parts of the path are not looked up again. The create functions do not check names themselves,
 * so they rely on a list that came back with kOk.
 */
#include "ExtractPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/charconv.h"

namespace Aldrix {
namespace compress {

namespace {

// Serves directories and files alike; the process umask may still clear bits from it.
constexpr mode_t kItemMode = 0755;

// The close-on-exec flag is added here so that no call site can forget it, and an open interrupted
// by a signal is repeated. The mode matters only when flags hold O_CREAT.
int retryOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A failing fstatat counts as "not a link", so this may only explain an open that has already
// failed, not permit one.
bool isLinkAt(int dirFd, const char* name) {
    struct stat st {};
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

ItemPathVerdict splitUtf8(const std::string& text, std::vector<std::string>* names) {
    names->clear();
    if (text.empty()) {
        return ItemPathVerdict::kEmpty;
    }
    if (text.find('\0') != std::string::npos) {
        return ItemPathVerdict::kUnsafe;
    }
    // An absolute name would be joined to the target as if relative; it is refused rather
    // than quietly moved, so the caller learns the archive tried to leave the target.
    if (text[0] == '/') {
        return ItemPathVerdict::kUnsafe;
    }
    // With "a//./b/" the parts are "a", "", ".", "b" and "", which leaves the names a and b. The
    // names are cleared again on "..", so "a/../b" leaves no half-built list behind.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            names->clear();
            return ItemPathVerdict::kUnsafe;
        }
        names->push_back(std::move(part));
    }
    return names->empty() ? ItemPathVerdict::kEmpty : ItemPathVerdict::kOk;
}

// Opens (creating when missing) the directory `name` beneath `dirFd`.
int openDirectoryAt(int dirFd, const std::string& name, bool* throughLink) {
    if (::mkdirat(dirFd, name.c_str(), kItemMode) != 0 && errno != EEXIST) {
        return -1;
    }
    // mkdirat also answers EEXIST for a file or a link of that name; this open is what refuses
    // both.
    int fd = retryOpenAt(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        int err = errno;
        *throughLink = isLinkAt(dirFd, name.c_str());
        // isLinkAt may overwrite errno, and walkDirectories reports the errno of the open.
        errno = err;
    }
    return fd;
}

// Walks `count` names beneath rootFd, creating each; returns the last directory (a
// duplicate of rootFd when count is 0).
int walkDirectories(int rootFd, const std::vector<std::string>& names, size_t count,
                    BeneathResult* result) {
    // The loop closes each directory once the next is open, so it starts from a duplicate and
    // leaves the caller's rootFd open. For names a, b the descriptor moves from the duplicate to
    // a, then to b.
    int current = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        result->error = errno;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        int next = openDirectoryAt(current, names[i], &result->throughLink);
        // Saved before close, which may change errno.
        int err = errno;
        ::close(current);
        if (next < 0) {
            result->error = err;
            return -1;
        }
        current = next;
    }
    return current;
}

void removeContents(int dirFd) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is listed and dirFd
    // stays usable for the unlinkat calls.
    int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    // Subdirectories wait until the listing is closed, so the recursion keeps one descriptor open
    // per level and not two.
    std::vector<std::string> subdirectories;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // unlink never follows a link; a directory answers EISDIR and is emptied below.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
            subdirectories.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    for (const std::string& name : subdirectories) {
        // If the name has become a link since the listing, this open fails and nothing behind the
        // link is emptied.
        int sub = retryOpenAt(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            removeContents(sub);
            ::close(sub);
        }
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

ItemPathVerdict splitItemPath(const wchar_t* path, size_t length, std::vector<std::string>* names) {
    names->clear();
    if (path == nullptr || length == 0) {
        return ItemPathVerdict::kEmpty;
    }
    // The NUL check must come before the conversion, which takes c_str() and would stop at the
    // first NUL: "a", NUL, "b" would pass as "a".
    std::wstring wide(path, length);
    if (wide.find(L'\0') != std::wstring::npos) {
        return ItemPathVerdict::kUnsafe;
    }
    std::string utf8 = sys::wideToUtf8(wide.c_str());
    // The wide text is known not to be empty here, so an empty result means that it could not be
    // converted.
    if (utf8.empty()) {
        return ItemPathVerdict::kUnsafe;
    }
    return splitUtf8(utf8, names);
}

ItemPathVerdict splitItemPathUtf8(const char* path, size_t length,
                                  std::vector<std::string>* names) {
    names->clear();
    if (path == nullptr || length == 0) {
        return ItemPathVerdict::kEmpty;
    }
    return splitUtf8(std::string(path, length), names);
}

void removeTreeNoFollow(const std::string& path) {
    if (path.empty()) {
        return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    // O_NOFOLLOW covers the time since lstat: a directory swapped for a link is not opened.
    int fd = retryOpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        removeContents(fd);
        ::close(fd);
    }
    ::rmdir(path.c_str());
}

BeneathResult makeDirectoryBeneath(int rootFd, const std::vector<std::string>& names) {
    BeneathResult result;
    result.fd = walkDirectories(rootFd, names, names.size(), &result);
    return result;
}

BeneathResult createFileBeneath(int rootFd, const std::vector<std::string>& names) {
    BeneathResult result;
    // Without this check, names.size() - 1 below would wrap around to a huge count.
    if (names.empty()) {
        result.error = EINVAL;
        return result;
    }
    int parent = walkDirectories(rootFd, names, names.size() - 1, &result);
    if (parent < 0) {
        return result;
    }
    const std::string& last = names.back();
    int fd = retryOpenAt(parent, last.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, kItemMode);
    if (fd < 0) {
        // errno is read first, because isLinkAt and close may change it.
        result.error = errno;
        result.throughLink = isLinkAt(parent, last.c_str());
        ::close(parent);
        return result;
    }
    // Both descriptors pass to the caller, which has to close each of them.
    result.fd = fd;
    result.parentFd = parent;
    return result;
}

}  // namespace compress
}  // namespace Aldrix
