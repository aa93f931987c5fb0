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
#include "../../system/fdload.h"
#include "../../system/pathutil.h"
#include "OsText.h"
#include "signVerifyLib/CSignVerifyImpl.h"

namespace Aldrix {
namespace os {
namespace loader {

namespace {

std::atomic<void (*)(const char*)> s_afterVerifyHook{nullptr};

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
            void* still = ::dlopen(sys::descriptorName(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD);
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

// Hands the file open at `fd` to the dynamic linker; takes the descriptor over.
void* openDescriptor(int fd) {
    DescriptorNames& names = DescriptorNames::get();
    names.releaseUnloaded();
    int kept = -1;
    void* handle = sys::dlopenOpenFile(fd, &kept);
    if (kept >= 0) {
        names.keep(kept);
    }
    return handle;
}

}  // namespace

void CLoaderImpl::setAfterVerifyHookForTesting(void (*hook)(const char* path)) {
    s_afterVerifyHook.store(hook);
}

void* CLoaderImpl::loadVerified(const std::string& path, ErrorCode& rc) {
    CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
    FileHandle file =
        verifier != nullptr ? verifier->openMyCompanyFile(path.c_str()) : FileHandle();
    if (!file.valid()) {
        rc = ERR_NOT_SIGNED;
        return nullptr;
    }
    if (auto hook = s_afterVerifyHook.load()) {
        hook(path.c_str());
    }
    void* handle = openDescriptor(file.release());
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
