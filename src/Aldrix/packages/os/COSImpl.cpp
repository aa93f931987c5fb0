#include "COSImpl.h"

#include <string>

#include "AldrixPackageImpl.h"
#include "system/osinfo.h"
#include "system/procutil.h"
#include "system/textout.h"

namespace Aldrix {
namespace os {

namespace {

ErrorCode exePath(std::string& out) {
    out = sys::getCurrentProcPath();
    return out.empty() ? ERR_NO_EXE_PATH : ALDRIX_OK;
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

ErrorCode osRoot(std::string& out) {
    out = sys::getOSRootDir_inl();
    return ALDRIX_OK;
}

template <class Char>
ErrorCode writeOut(const std::string& text, Char* buffer, size_t* size) {
    if constexpr (sizeof(Char) == 1) {
        return sys::utf8TextOut(text, buffer, size);
    } else {
        return sys::wideTextOut(text, buffer, size);
    }
}

template <class Char>
ErrorCode factOut(ErrorCode (*getter)(std::string&), Char* buffer, size_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::string text;
        ErrorCode rc = getter(text);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        return writeOut(text, buffer, size);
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
    return factOut(exePath, buffer, size);
}

ErrorCode COSImpl::getCurProcessFullPathW(wchar_t* buffer, size_t* size) {
    return factOut(exePath, buffer, size);
}

ErrorCode COSImpl::getCurProcessDirectoryA(char* buffer, size_t* size) {
    return factOut(exeDirectory, buffer, size);
}

ErrorCode COSImpl::getCurProcessDirectoryW(wchar_t* buffer, size_t* size) {
    return factOut(exeDirectory, buffer, size);
}

ErrorCode COSImpl::getCurProcessNameA(char* buffer, size_t* size) {
    return factOut(exeName, buffer, size);
}

ErrorCode COSImpl::getCurProcessNameW(wchar_t* buffer, size_t* size) {
    return factOut(exeName, buffer, size);
}

ErrorCode COSImpl::getOSRootDirectoryA(char* buffer, size_t* size) {
    return factOut(osRoot, buffer, size);
}

ErrorCode COSImpl::getOSRootDirectoryW(wchar_t* buffer, size_t* size) {
    return factOut(osRoot, buffer, size);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IOS", 1, COSImpl);

}  // namespace os
}  // namespace Aldrix
