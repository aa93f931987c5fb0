#include "CSignVerifyImpl.h"

#include <cstring>
#include <vector>

#include "SignVerifyStaticLib.h"
#include "packages/encoding/CConverterImpl.h"

namespace Aldrix {

namespace {

// The executables' build carries no path utilities, so the rule lives here as well: "/..."
// and "~" or "~/..." are absolute, "~name" is not.
bool isAbsolutePath(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (path[0] == '/') {
        return true;
    }
    return path[0] == '~' && (path.size() == 1 || path[1] == '/');
}

}  // namespace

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
    encoding::IConverter* conv = encoding::CConverterImpl::instance();
    if (text == nullptr || conv == nullptr) {
        return std::string();
    }
    std::vector<char> buf(16 * 1024, '\0');
    size_t length = buf.size();
    ErrorCode rc = conv->wideStringToUtf8(text, buf.data(), &length);
    if (rc == ERR_BUFFER_TOO_SMALL) {
        buf.assign(length, '\0');
        rc = conv->wideStringToUtf8(text, buf.data(), &length);
    }
    return rc == ALDRIX_OK ? std::string(buf.data()) : std::string();
}

ErrorCode CSignVerifyImpl::_hasValidSignAbsolute(const std::string& path, const char* signer,
                                                 bool& valid, bool acceptExpired, bool online) {
    valid = false;
    if (!isAbsolutePath(path)) {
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
