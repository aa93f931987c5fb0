// Loading a library from an open descriptor, so the dynamic linker maps exactly the file
// whose signature was checked even if its path is replaced meanwhile. Header-only: the
// executables' binding code compiles it in without the framework.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace sys {

namespace fdload_detail {

inline const char* loadedName(void* handle) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return nullptr;
    }
    return map->l_name;
}

// Whether the loaded library `present`, found under the descriptor name `name`, is the file
// open at `fd`. A library that carries `name` as its own name took it from a descriptor since
// closed, so it may be any file.
inline bool isLoadedFileOf(void* present, int fd, const std::string& name) {
    const char* loaded = loadedName(present);
    if (loaded == nullptr || loaded[0] == '\0' || name == loaded) {
        return false;
    }
    struct stat mapped, checked;
    return ::stat(loaded, &mapped) == 0 && ::fstat(fd, &checked) == 0 &&
           mapped.st_dev == checked.st_dev && mapped.st_ino == checked.st_ino;
}

}  // namespace fdload_detail

inline std::string descriptorName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Hands the file open at `fd` to the dynamic linker under its descriptor name and takes the
// descriptor over. The linker matches names before files: a name that stands for another
// loaded library is not used (the descriptor moves to another number). When the library is
// loaded under its descriptor name, that descriptor must stay open while the library is
// loaded, so the name keeps naming the file: it is returned in *keptFd (else -1, and the
// descriptor is closed). Null when nothing could be loaded.
inline void* dlopenOpenFile(int fd, int* keptFd) {
    *keptFd = -1;
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = descriptorName(fd);
        void* present = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (present == nullptr) {
            void* handle = ::dlopen(name.c_str(), RTLD_LAZY);
            const char* loaded = handle != nullptr ? fdload_detail::loadedName(handle) : nullptr;
            if (loaded != nullptr && name == loaded) {
                *keptFd = fd;
            } else {
                // Nothing loaded, or the linker found this very file loaded already.
                ::close(fd);
            }
            return handle;
        }
        if (fdload_detail::isLoadedFileOf(present, fd, name)) {
            ::close(fd);
            return present;
        }
        ::dlclose(present);
        const int other = ::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        ::close(fd);
        if (other < 0) {
            return nullptr;
        }
        fd = other;
    }
    ::close(fd);
    return nullptr;
}

}  // namespace sys
