// One verified load per library per process. A library is checked through an open
// descriptor and then handed to the dynamic linker under its own path, only while that path
// still names the checked file, and the file the linker mapped is compared with it once more.
// The library thus keeps its own name: a later bind by the same path finds it loaded (also
// after the file was replaced on disk by an update) and $ORIGIN names its directory.
// Header-only: the executables' binding code compiles it in without the framework.
//
// Trust rule for a place libraries are loaded from: the file and its directory belong to root
// or to this process's user and neither is writable by group or others, so nobody else can
// change the file or exchange it between the check and the load.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// The trust rule for the regular file open at `fd`, found at `path`.
inline bool trustedPlace(const struct stat& file, const std::string& path) {
    if (!trustedStat(file)) {
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return slash != std::string::npos && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           trustedStat(st);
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
// path is used again only when its mapped file is among them.
inline std::mutex& registryLock() {
    static std::mutex s_lock;
    return s_lock;
}
inline std::vector<FileId>& verifiedFiles() {
    static std::vector<FileId> s_files;
    return s_files;
}
inline bool isVerified(const FileId& id) {
    for (const FileId& known : verifiedFiles()) {
        if (known == id) {
            return true;
        }
    }
    return false;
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
        fd.reset();
        if (ok) {
            if (!verifiedBefore) {
                verifiedFiles().push_back(mapped);
            }
            return present;
        }
        ::dlclose(present);
        *why = known && mapped == id ? LoadRefusal::NotVerified : LoadRefusal::Swapped;
        return nullptr;
    }
    const bool verified = verify(fd.get());
    fd.reset();
    if (!verified) {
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
    verifiedFiles().push_back(id);
    return handle;
}

}  // namespace sys
