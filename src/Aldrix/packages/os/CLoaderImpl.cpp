#include "CLoaderImpl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "AldrixPackageImpl.h"
#include "signVerifyLib/CSignVerifyImpl.h"
#include "system/fdload.h"
#include "system/pathutil.h"
#include "system/textout.h"

namespace Aldrix {
namespace os {
namespace loader {

void* CLoaderImpl::loadVerified(const std::string& path, ErrorCode& rc) {
    CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
    auto mine = [verifier](int fd) {
        bool isMine = false;
        return verifier != nullptr && verifier->smartIsMyCompanyOpenFile(fd, isMine) == ALDRIX_OK &&
               isMine;
    };
    std::function<void()> afterVerify;
    if (m_afterVerify) {
        afterVerify = [this, &path]() { m_afterVerify(path.c_str()); };
    }
    sys::LoadRefusal why = sys::LoadRefusal::None;
    void* handle = sys::loadVerifiedLibrary(path, RTLD_LAZY, mine, &why, afterVerify);
    rc = handle != nullptr                 ? ALDRIX_OK
         : why == sys::LoadRefusal::Linker ? ERR_DLOPEN
                                           : ERR_NOT_SIGNED;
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
            handle = load(sys::utf8Of(path), verify, loaded);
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
