#include "COSImpl.h"

#include <string>

#include "../../AldrixPackageImpl.h"
#include "../../system/procutil.h"

namespace Aldrix {
namespace os {

namespace {

// Narrow text on this platform is UTF-8 already, so the A forms copy it as it is.
ErrorCode utf8Out(const std::string& text, char* buffer, size_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    size_t capacity = *size;
    *size = text.size() + 1;
    if (text.size() >= capacity) {
        return ERR_BUFFER_TOO_SMALL;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return ALDRIX_OK;
}

// Wide forms wait for the character-set conversions of the "encoding" package.
ErrorCode wideOut(wchar_t* buffer, size_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return ERR_NOT_IMPL;
}

ErrorCode exeDirectory(std::string& out) {
    std::string path = sys::getCurrentProcPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ERR_NO_EXE_PATH;
    }
    out = path.substr(0, slash + 1);
    return ALDRIX_OK;
}

ErrorCode exeName(std::string& out) {
    std::string path = sys::getCurrentProcPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return ERR_NO_EXE_PATH;
    }
    out = path.substr(slash + 1);
    return ALDRIX_OK;
}

template <class Getter>
ErrorCode factOut(Getter getter, char* buffer, size_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::string text;
        ErrorCode rc = getter(text);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        return utf8Out(text, buffer, size);
    });
}

}  // namespace

int64_t COSImpl::getPid() {
    return sys::getCurrentPid();
}

int64_t COSImpl::getPPid() {
    return 0;
}

int64_t COSImpl::getTid() {
    return sys::getCurrentTid();
}

ErrorCode COSImpl::getCurProcessFullPathA(char* buffer, size_t* size) {
    return factOut(
        [](std::string& out) -> ErrorCode {
            out = sys::getCurrentProcPath();
            return out.empty() ? ERR_NO_EXE_PATH : ALDRIX_OK;
        },
        buffer, size);
}

ErrorCode COSImpl::getCurProcessFullPathW(wchar_t* buffer, size_t* size) {
    return wideOut(buffer, size);
}

ErrorCode COSImpl::getCurProcessDirectoryA(char* buffer, size_t* size) {
    return factOut(exeDirectory, buffer, size);
}

ErrorCode COSImpl::getCurProcessDirectoryW(wchar_t* buffer, size_t* size) {
    return wideOut(buffer, size);
}

ErrorCode COSImpl::getCurProcessNameA(char* buffer, size_t* size) {
    return factOut(exeName, buffer, size);
}

ErrorCode COSImpl::getCurProcessNameW(wchar_t* buffer, size_t* size) {
    return wideOut(buffer, size);
}

ErrorCode COSImpl::getOSRootDirectoryA(char* buffer, size_t* size) {
    return factOut(
        [](std::string& out) -> ErrorCode {
            out = "/";
            return ALDRIX_OK;
        },
        buffer, size);
}

ErrorCode COSImpl::getOSRootDirectoryW(wchar_t* buffer, size_t* size) {
    return wideOut(buffer, size);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IOS", 1, COSImpl);

}  // namespace os
}  // namespace Aldrix
