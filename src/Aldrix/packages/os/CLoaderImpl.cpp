#include "CLoaderImpl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "../../AldrixPackageImpl.h"
#include "../../system/pathutil.h"
#include "OsText.h"
#include "signVerifyLib/CSignVerifyImpl.h"

namespace Aldrix {
namespace os {
namespace loader {

namespace {

std::atomic<void (*)(const char*)> s_afterVerifyHook{nullptr};

std::string descriptorName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A verified library is handed to the dynamic linker as "/proc/self/fd/N", and the linker
// keeps that text as the library's name: a later request for the same text is answered with
// the library already loaded, whatever file descriptor N then refers to. So the descriptor of
// each library loaded under such a name stays open while the library is loaded (nobody else
// can be given the number), and a name that still answers for another file is never reused.
class DescriptorNames {
public:
    static DescriptorNames& get() {
        static DescriptorNames* s = new DescriptorNames();
        return *s;
    }

    void keep(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.insert(fd);
    }

    // Closes the descriptors of libraries that are no longer loaded.
    void releaseUnloaded() {
        std::vector<int> kept;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            kept.assign(m_kept.begin(), m_kept.end());
        }
        for (int fd : kept) {
            void* still = ::dlopen(descriptorName(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (still != nullptr) {
                ::dlclose(still);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_kept.erase(fd) != 0) {
                ::close(fd);
            }
        }
    }

private:
    std::mutex m_mutex;
    std::set<int> m_kept;
};

// Whether the loaded library `handle` is the file open at `fd`.
bool isFileOf(void* handle, int fd, const std::string& name) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        map->l_name[0] == '\0' || name == map->l_name) {
        // A library that took this very name from a descriptor since closed is another file.
        return false;
    }
    struct stat loaded, ours;
    return ::stat(map->l_name, &loaded) == 0 && ::fstat(fd, &ours) == 0 &&
           loaded.st_dev == ours.st_dev && loaded.st_ino == ours.st_ino;
}

bool loadedUnder(void* handle, const std::string& name) {
    link_map* map = nullptr;
    return ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
           map->l_name != nullptr && name == map->l_name;
}

// Hands the file open at `fd` to the dynamic linker; takes the descriptor over.
void* openDescriptor(int fd) {
    DescriptorNames& names = DescriptorNames::get();
    names.releaseUnloaded();
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = descriptorName(fd);
        void* present = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (present == nullptr) {
            void* handle = ::dlopen(name.c_str(), RTLD_LAZY);
            if (handle != nullptr && loadedUnder(handle, name)) {
                names.keep(fd);
            } else {
                ::close(fd);
            }
            return handle;
        }
        if (isFileOf(present, fd, name)) {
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

}  // namespace

void CLoaderImpl::setAfterVerifyHookForTesting(void (*hook)(const char* path)) {
    s_afterVerifyHook.store(hook);
}

void* CLoaderImpl::loadVerified(const std::string& path, ErrorCode& rc) {
    // Non-blocking: a FIFO planted at the path must not stall the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool mine = false;
    CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
    if (fd < 0 || verifier == nullptr ||
        verifier->smartIsMyCompanyOpenFile(fd, mine) != ALDRIX_OK || !mine) {
        if (fd >= 0) {
            ::close(fd);
        }
        rc = ERR_NOT_SIGNED;
        return nullptr;
    }
    if (auto hook = s_afterVerifyHook.load()) {
        hook(path.c_str());
    }
    void* handle = openDescriptor(fd);
    rc = handle != nullptr ? ALDRIX_OK : ERR_DLOPEN;
    return handle;
}

void* CLoaderImpl::load(const std::string& path, bool verify, ErrorCode& rc) {
    if (!sys::isAbsolutePath(path.c_str())) {
        rc = ERR_NOT_ABSOLUTE;
        return nullptr;
    }
    if (verify) {
        return loadVerified(path, rc);
    }
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    rc = handle != nullptr ? ALDRIX_OK : ERR_DLOPEN;
    return handle;
}

void* CLoaderImpl::loadByPathA(IAldrixUser* /*user*/, const char* path, bool verify,
                               ErrorCode* err) {
    void* handle = nullptr;
    ErrorCode rc = ERR_INVALID_ARG;
    if (path != nullptr && path[0] != '\0') {
        rc = guarded([&]() -> ErrorCode {
            ErrorCode loaded = ERR_GENERAL;
            handle = load(path, verify, loaded);
            return loaded;
        });
    }
    if (err != nullptr) {
        *err = rc;
    }
    return rc == ALDRIX_OK ? handle : nullptr;
}

void* CLoaderImpl::loadByPathW(IAldrixUser* /*user*/, const wchar_t* path, bool verify,
                               ErrorCode* err) {
    void* handle = nullptr;
    ErrorCode rc = ERR_INVALID_ARG;
    if (path != nullptr && path[0] != L'\0') {
        rc = guarded([&]() -> ErrorCode {
            ErrorCode loaded = ERR_GENERAL;
            handle = load(detail::utf8Of(path), verify, loaded);
            return loaded;
        });
    }
    if (err != nullptr) {
        *err = rc;
    }
    return rc == ALDRIX_OK ? handle : nullptr;
}

void* CLoaderImpl::getFuncAddress(IAldrixUser* /*user*/, void*& handle, const char* name,
                                  ErrorCode* err) {
    if (handle == nullptr || name == nullptr || name[0] == '\0') {
        if (err != nullptr) {
            *err = ERR_INVALID_ARG;
        }
        return nullptr;
    }
    return ::dlsym(handle, name);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "ILoader", 1, CLoaderImpl);

}  // namespace loader
}  // namespace os
}  // namespace Aldrix
