#include "CComputerSystemImpl.h"

#include <strings.h>

#include <cstring>

#include "AldrixPackageImpl.h"
#include "system/osinfo.h"
#include "system/userinfo.h"

namespace Aldrix {
namespace os {

std::mutex CComputerSystemImpl::m_initLock;
bool CComputerSystemImpl::m_inited = false;
std::string CComputerSystemImpl::m_computerName;
std::string CComputerSystemImpl::m_cpuName;
std::string CComputerSystemImpl::m_cpuId;
std::string CComputerSystemImpl::m_baseboardInfo;
_PLATFORM_INFO CComputerSystemImpl::m_platformInfo{};
bool CComputerSystemImpl::m_platformInfoInitSuceed = false;

namespace {

// The caller-buffer protocol of this object: on success *size keeps the caller's capacity.
// Callers have checked `size`.
ErrorCode textOut(const std::string& text, char* buffer, size_t* size) {
    if (buffer != nullptr && *size >= text.size() + 1) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return ALDRIX_OK;
    }
    *size = text.size() + 1;
    return ERR_BUFFER_TOO_SMALL;
}

template <size_t N>
void copyCut(char (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

PLATFORM_TYPE CComputerSystemImpl::platformTypeOf(const std::string& osType) {
    const size_t n = osType.size();
    if (::strncasecmp(osType.c_str(), "linux", n) == 0) {
        return PLATFORM_TYPE_LINUX;
    }
    if (::strncasecmp(osType.c_str(), "windows", n) == 0) {
        return PLATFORM_TYPE_WINDOWS;
    }
    if (::strncasecmp(osType.c_str(), "macOS", n) == 0) {
        return PLATFORM_TYPE_MACOS;
    }
    return PLATFORM_TYPE_OTHER;
}

void CComputerSystemImpl::initLocked() {
    if (m_inited) {
        return;
    }
    m_computerName = sys::getHostName_inl();
    m_cpuName = sys::getCpuName_inl();

    _PLATFORM_INFO info{};
    const int64_t bits = sys::getOSBitSize_inl();
    info.bitsType = bits == 32   ? PLATFORM_BITS_32
                    : bits == 64 ? PLATFORM_BITS_64
                                 : PLATFORM_BITS_OTHER;
    info.platformType = platformTypeOf(sys::getOSType_inl());
    copyCut(info.description, sys::getOSDescription_inl());
    copyCut(info.version, sys::getOSVersion_inl());
    LowNumOutput major, minor;
    sys::getOSVersionNumber(&major, &minor);
    info.majorVersion = static_cast<int32_t>(major.value);
    info.minorVersion = static_cast<int32_t>(minor.value);
    m_platformInfo = info;
    m_platformInfoInitSuceed = true;
    m_inited = true;
}

ErrorCode CComputerSystemImpl::factOut(const std::string& fact, char* buffer, size_t* size) {
    if (size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_initLock);
        initLocked();
        return textOut(fact, buffer, size);
    });
}

ErrorCode CComputerSystemImpl::getComputerName(char* buffer, size_t* size) {
    return factOut(m_computerName, buffer, size);
}

ErrorCode CComputerSystemImpl::getProcessorName(char* buffer, size_t* size) {
    return factOut(m_cpuName, buffer, size);
}

ErrorCode CComputerSystemImpl::getProcessorId(char* buffer, size_t* size) {
    return factOut(m_cpuId, buffer, size);
}

ErrorCode CComputerSystemImpl::getBaseBordInfo(char* buffer, size_t* size) {
    return factOut(m_baseboardInfo, buffer, size);
}

ErrorCode CComputerSystemImpl::getLoginUserName(char* buffer, size_t* size) {
    if (size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&] { return textOut(sys::getActiveUserName_inl(), buffer, size); });
}

ErrorCode CComputerSystemImpl::getPlatformType(PLATFORM_TYPE& type) {
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_initLock);
        initLocked();
        type = static_cast<PLATFORM_TYPE>(m_platformInfo.platformType);
        return ALDRIX_OK;
    });
}

ErrorCode CComputerSystemImpl::getPlatformBitsType(PLATFORM_BITS_TYPE& type) {
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_initLock);
        initLocked();
        type = static_cast<PLATFORM_BITS_TYPE>(m_platformInfo.bitsType);
        return ALDRIX_OK;
    });
}

ErrorCode CComputerSystemImpl::getPlatformInfo(_PLATFORM_INFO& info) {
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_initLock);
        initLocked();
        info = m_platformInfo;
        return ALDRIX_OK;
    });
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IComputerSystem", 1, CComputerSystemImpl);

}  // namespace os
}  // namespace Aldrix
