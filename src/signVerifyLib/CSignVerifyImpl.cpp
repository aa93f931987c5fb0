#include "CSignVerifyImpl.h"

#include <fcntl.h>

#include <cstring>

#include "SignVerifyStaticLib.h"
#include "system/charconv.h"
#include "system/pathutil.h"

namespace Aldrix {

ErrorCode CSignVerifyImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    static const char* const kNames[] = {"ISignVerify",    "aldrix.ISignVerify",
                                         "ISignVerifyEx",  "aldrix.ISignVerifyEx",
                                         "IAldrixUnknown", "aldrix.IAldrixUnknown"};
    for (const char* known : kNames) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<ISignVerifyEx*>(this);
            return ALDRIX_OK;
        }
    }
    return ERR_NO_INTERFACE;
}

std::string CSignVerifyImpl::toUtf8(const wchar_t* text) {
    return sys::wideToUtf8(text);
}

bool CSignVerifyImpl::isSigner(const char* name, size_t length, const char* signer) {
    if (name == nullptr || signer == nullptr || length == 0) {
        return false;
    }
    return length == std::strlen(signer) && std::memcmp(name, signer, length) == 0;
}

bool CSignVerifyImpl::isSigner(const LowStrOutput& holder, uint64_t capacity, const char* signer) {
    if (holder.error != ALDRIX_OK || holder.size == 0 || holder.size > capacity) {
        return false;
    }
    return isSigner(holder.buffer, static_cast<size_t>(holder.size - 1), signer);
}

ErrorCode CSignVerifyImpl::_hasValidSignAbsolute(const std::string& path, const char* signer,
                                                 bool& valid, bool acceptExpired, bool online) {
    valid = false;
    if (!sys::isAbsolutePath(path.c_str())) {
        return ERR_NOT_ABSOLUTE;
    }
    return _hasValidSign(path.c_str(), signer, valid, online, acceptExpired);
}

ErrorCode CSignVerifyImpl::wideValidSign(const wchar_t* path, const wchar_t* signer, bool& valid,
                                         bool acceptExpired, bool online) {
    valid = false;
    if (path == nullptr || path[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::string utf8Signer = toUtf8(signer);
        return _hasValidSignAbsolute(toUtf8(path), signer != nullptr ? utf8Signer.c_str() : nullptr,
                                     valid, acceptExpired, online);
    });
}

ErrorCode CSignVerifyImpl::smartIsTrustedFileA(const char* path, bool& trusted) {
    trusted = false;
    return path == nullptr || path[0] == '\0' ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

ErrorCode CSignVerifyImpl::smartIsTrustedFileW(const wchar_t* path, bool& trusted) {
    trusted = false;
    return path == nullptr || path[0] == L'\0' ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

ErrorCode CSignVerifyImpl::smartIsMyCompanyFileA(const char* path, bool& isMine) {
    return smartIsMyCompanyFileA_staticLib(path, isMine);
}

ErrorCode CSignVerifyImpl::smartIsMyCompanyFileW(const wchar_t* path, bool& isMine) {
    return smartIsMyCompanyFileW_staticLib(path, isMine);
}

ErrorCode CSignVerifyImpl::smartIsMyCompanyOpenFile(int fd, bool& isMine) {
    return smartIsMyCompanyOpenFile_staticLib(fd, isMine);
}

FileHandle CSignVerifyImpl::openMyCompanyFile(const char* path) {
    FileHandle file(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    bool mine = false;
    if (!file.valid() || smartIsMyCompanyOpenFile(file.get(), mine) != ALDRIX_OK || !mine) {
        file.reset();
    }
    return file;
}

ErrorCode CSignVerifyImpl::hasValidDigitalSignA(const char* path, const char* signer, bool& valid,
                                                bool acceptExpired) {
    return hasValidDigitalSignExA(path, signer, valid, acceptExpired, false);
}

ErrorCode CSignVerifyImpl::hasValidDigitalSignW(const wchar_t* path, const wchar_t* signer,
                                                bool& valid, bool acceptExpired) {
    return wideValidSign(path, signer, valid, acceptExpired, false);
}

ErrorCode CSignVerifyImpl::hasValidDigitalSignExA(const char* path, const char* signer, bool& valid,
                                                  bool acceptExpired, bool online) {
    valid = false;
    if (path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&] { return _hasValidSignAbsolute(path, signer, valid, acceptExpired, online); });
}

ErrorCode CSignVerifyImpl::hasValidDigitalSignExW(const wchar_t* path, const wchar_t* signer,
                                                  bool& valid, bool acceptExpired, bool online) {
    return wideValidSign(path, signer, valid, acceptExpired, online);
}

ErrorCode CSignVerifyImpl::hasValidCatalogSignA(const char*, const char*, bool&, bool) {
    return ERR_TIMEOUT;
}

ErrorCode CSignVerifyImpl::hasValidCatalogSignW(const wchar_t*, const wchar_t*, bool&, bool) {
    return ERR_TIMEOUT;
}

uint32_t CSignVerifyImpl::interfaceVersion(IAldrixUser*) {
    return 3;
}

}  // namespace Aldrix
