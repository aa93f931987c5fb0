// One verified load per library per process. A library is checked through an open
// descriptor and then handed to the dynamic linker under its own path, only while that path
// still names the checked file, and the file the linker mapped is compared with it once more.
// The library thus keeps its own name: a later bind by the same path finds it loaded (also
// after the file was replaced on disk by an update) and $ORIGIN names its directory.
// Header-only: the executables' binding code compiles it in without the framework.
//
// Trust rule for a place libraries are loaded from: the file belongs to root or to this
// process's user and is not writable by group or others, and so is every directory the path
// passes through up to "/" (links on the way followed as the loader follows them), except
// that a sticky directory writable by others (such as /tmp) may be passed when the entry taken
// from it belongs to root or this user. Nobody else can then change the file, or exchange it
// or any directory above it between the check and the load.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system/fdio.h"

namespace sys {

inline std::string descriptorName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Why loadVerifiedLibrary gave nothing.
enum class LoadRefusal {
    None,
    Missing,      // nothing can be opened at the path, or not a regular file
    Untrusted,    // the file or its directory breaks the trust rule
    NotVerified,  // the check refused the file
    Swapped,      // the path named another file by the time it was loaded
    Linker,       // the dynamic linker refused the file
};

namespace fdload_detail {

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

inline bool trustedOwner(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

inline bool trustedStat(const struct stat& st) {
    return trustedOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether nobody but root and this user can change what resolving the absolute `path`
// finds: every directory it passes through (links on the way followed, at most 40) is owned
// by root or this user and not writable by group or others, or is sticky and the entry taken
// from it is owned by root or this user. *found gets the stat facts of what the path names.
// Each step is looked at by its path from "/" with the links before it already resolved: a
// directory found fixed cannot be exchanged by anybody else afterwards, so the kernel's walk
// to the next entry passes the directories checked before (one system call a step, where
// holding each directory open took four).
inline bool trustedAncestry(const std::string& path, struct stat* found) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    // Components still to resolve, the next one last.
    std::vector<std::string> pending;
    auto pushComponents = [&pending](const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= text.size()) {
            const size_t slash = text.find('/', start);
            const size_t end = slash == std::string::npos ? text.size() : slash;
            if (end > start) {
                parts.push_back(text.substr(start, end - start));
            }
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    pushComponents(path);
    // The directory reached, as a path without links ("" for "/"), and its facts.
    std::string dir;
    struct stat dirStat;
    if (::lstat("/", &dirStat) != 0) {
        return false;
    }
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        // The parent of a directory reached without links is the path one component shorter
        // (above "/" is "/").
        const std::string at =
            name != ".." ? dir + "/" + name : dir.substr(0, dir.empty() ? 0 : dir.rfind('/'));
        struct stat entry;
        if (::lstat(at.empty() ? "/" : at.c_str(), &entry) != 0) {
            return false;
        }
        const bool fixedDir = trustedOwner(dirStat.st_uid) &&
                              ((dirStat.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
                               ((dirStat.st_mode & S_ISVTX) != 0 && trustedOwner(entry.st_uid)));
        if (!fixedDir) {
            return false;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (++links > 40) {
                return false;
            }
            std::string target(static_cast<size_t>(PATH_MAX), '\0');
            const ssize_t n = ::readlink(at.c_str(), &target[0], target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                return false;
            }
            target.resize(static_cast<size_t>(n));
            if (target[0] == '/') {
                dir.clear();
                if (::lstat("/", &dirStat) != 0) {
                    return false;
                }
            }
            pushComponents(target);
            continue;
        }
        if (pending.empty()) {
            *found = entry;
            return true;
        }
        if (!S_ISDIR(entry.st_mode)) {
            return false;
        }
        dir = at;
        dirStat = entry;
    }
    return false;  // the path names a directory
}

// The trust rule for the regular file `file` (its stat facts), found at the absolute `path`.
inline bool trustedPlace(const struct stat& file, const std::string& path) {
    struct stat named;
    return trustedStat(file) && trustedAncestry(path, &named) && named.st_dev == file.st_dev &&
           named.st_ino == file.st_ino;
}

// The file the dynamic linker mapped for `handle`: the mapping that holds the library's
// dynamic section, as /proc/self/maps describes it (a file replaced on disk keeps its
// identity there).
inline bool mappedFile(void* handle, FileId* out) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(map->l_ld);
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return false;
    }
    bool found = false;
    char line[4096 + 256];
    while (!found && std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[8];
        if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu", &start, &end, perms, &offset, &major,
                        &minor, &inode) == 7 &&
            address >= start && address < end && inode != 0) {
            out->dev = makedev(major, minor);
            out->ino = static_cast<ino_t>(inode);
            found = true;
        }
    }
    std::fclose(maps);
    return found;
}

// The files this module loaded or accepted as verified; a library found loaded under its
// path is used again only when its mapped file is among them. Each is kept open (close-on-exec)
// for the rest of the process: a file's inode number passes to a new file once the last name,
// descriptor and mapping of it are gone, and a library unloaded and removed (one a caller
// refused) would otherwise lend its entry here to whatever file gets the number next.
struct VerifiedFile {
    FileId id;
    Aldrix::FileHandle fd;
};
inline std::mutex& registryLock() {
    static std::mutex s_lock;
    return s_lock;
}
inline std::vector<VerifiedFile>& verifiedFiles() {
    static std::vector<VerifiedFile> s_files;
    return s_files;
}
inline bool isVerified(const FileId& id) {
    for (const VerifiedFile& known : verifiedFiles()) {
        if (known.id == id) {
            return true;
        }
    }
    return false;
}
// Lists a file as verified, holding its descriptor; a file listed already (a library unloaded
// and loaded again) keeps its one entry.
inline void listVerified(const FileId& id, Aldrix::FileHandle fd) {
    if (!isVerified(id)) {
        verifiedFiles().push_back(VerifiedFile{id, std::move(fd)});
    }
}

// Opens `path` without following a final link and without blocking; -1 unless it is a
// regular file (*st then describes it).
inline int openRegular(const std::string& path, struct stat* st) {
    Aldrix::FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid() || ::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) {
        return -1;
    }
    return fd.release();
}

}  // namespace fdload_detail

// Loads the library at the absolute `path` with `flags` (RTLD_LAZY, RTLD_LOCAL, ...), once per
// process. The file at the path must satisfy the trust rule. A library already loaded under
// that path is handed out again (a new reference) when its mapped file was verified before,
// or is the file at the path and passes `verify` (given the open descriptor) now. Otherwise
// the file must pass `verify`; it is then loaded under its path only if the path still names
// that file, and kept only if the linker mapped exactly that file. `afterVerify` (optional) runs
// between the check and the load. Null with *why set when nothing is handed out.
inline void* loadVerifiedLibrary(const std::string& path, int flags,
                                 const std::function<bool(int fd)>& verify, LoadRefusal* why,
                                 const std::function<void()>& afterVerify = nullptr) {
    using namespace fdload_detail;
    *why = LoadRefusal::None;
    if (path.empty() || path[0] != '/') {
        *why = LoadRefusal::Missing;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registryLock());
    // The place is checked first: in a trusted directory nobody else can plant a FIFO or
    // another file for the dynamic linker to open.
    struct stat checked;
    Aldrix::FileHandle fd(openRegular(path, &checked));
    if (!fd.valid()) {
        *why = LoadRefusal::Missing;
        return nullptr;
    }
    const FileId id{checked.st_dev, checked.st_ino};
    if (!trustedPlace(checked, path)) {
        *why = LoadRefusal::Untrusted;
        return nullptr;
    }
    if (void* present = ::dlopen(path.c_str(), flags | RTLD_NOLOAD)) {
        // Loaded already: as a file this module verified (also one replaced on disk since),
        // or as the file now at the path, checked now.
        FileId mapped{};
        const bool known = mappedFile(present, &mapped);
        const bool verifiedBefore = known && isVerified(mapped);
        const bool ok = verifiedBefore || (known && mapped == id && verify(fd.get()));
        if (ok) {
            listVerified(mapped, std::move(fd));
            return present;
        }
        ::dlclose(present);
        *why = known && mapped == id ? LoadRefusal::NotVerified : LoadRefusal::Swapped;
        return nullptr;
    }
    if (!verify(fd.get())) {
        *why = LoadRefusal::NotVerified;
        return nullptr;
    }
    if (afterVerify) {
        afterVerify();
    }
    struct stat now;
    if (::stat(path.c_str(), &now) != 0 || !(FileId{now.st_dev, now.st_ino} == id)) {
        *why = LoadRefusal::Swapped;
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), flags);
    if (handle == nullptr) {
        *why = LoadRefusal::Linker;
        return nullptr;
    }
    FileId mapped{};
    if (!mappedFile(handle, &mapped) || !(mapped == id)) {
        ::dlclose(handle);
        *why = LoadRefusal::Swapped;
        return nullptr;
    }
    listVerified(id, std::move(fd));
    return handle;
}

}  // namespace sys
