#include <cstdio>

#include "system/osinfo.h"

namespace sys {

const OSInfoMacStatic& OSInfoMacStatic::get() {
    static const OSInfoMacStatic s_facts = detail::loadOSInfo();
    return s_facts;
}

const OSInfoUnixStatic& OSInfoUnixStatic::get() {
    static const OSInfoUnixStatic s_facts;
    return s_facts;
}

namespace {
// Gathered while the library loads, so that reading a fact later costs no system call.
const bool s_loaded = (OSInfoMacStatic::get(), OSInfoUnixStatic::get(), true);

ErrorCode numberOut(LowNumOutput* out, int64_t value) {
    if (out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    out->value = value;
    return 0;
}

ErrorCode textOut(LowStrOutput* out, const std::string& value) {
    setStrOutput(out, value);
    return 0;
}
}  // namespace

std::string osDescriptionForMacVersion(const std::string& version) {
    long long major = 0, minor = 0;
    const int parts = std::sscanf(version.c_str(), "%lld.%lld", &major, &minor);
    if (parts >= 2 && major == 10 && minor == 15) {
        return "macOS Catalina";
    }
    if (parts >= 1) {
        switch (major) {
            case 11:
                return "macOS Big Sur";
            case 12:
                return "macOS Monterey";
            case 13:
                return "macOS Ventura";
            case 14:
                return "macOS Sonoma";
            case 15:
                return "macOS Sequoia";
            default:
                break;
        }
    }
    return "macOS";
}

ErrorCode getOSBitSize(LowNumOutput* out) {
    return numberOut(out, getOSBitSize_inl());
}
int64_t getOSBitSize_inl() {
    return OSInfoMacStatic::get().OSBitSize;
}

ErrorCode getCpuCoreCount(LowNumOutput* out) {
    return numberOut(out, getCpuCoreCount_inl());
}
int64_t getCpuCoreCount_inl() {
    return OSInfoMacStatic::get().CpuCoreCount;
}

ErrorCode getSystemLastBootTime(LowNumOutput* out) {
    return numberOut(out, getSystemLastBootTime_inl());
}
int64_t getSystemLastBootTime_inl() {
    return OSInfoMacStatic::get().SystemLastBootTime;
}

ErrorCode getSystemLastShutdownTime(LowNumOutput* out) {
    return numberOut(out, getSystemLastShutdownTime_inl());
}
int64_t getSystemLastShutdownTime_inl() {
    return OSInfoMacStatic::get().SystemLastShutdownTime;
}

ErrorCode getCpuName(LowStrOutput* out) {
    return textOut(out, OSInfoMacStatic::get().CpuName);
}
std::string getCpuName_inl() {
    return OSInfoMacStatic::get().CpuName;
}

ErrorCode getHostName(LowStrOutput* out) {
    return textOut(out, OSInfoMacStatic::get().HostName);
}
std::string getHostName_inl() {
    return OSInfoMacStatic::get().HostName;
}

ErrorCode getOSType(LowStrOutput* out) {
    return textOut(out, OSInfoMacStatic::get().OSType);
}
std::string getOSType_inl() {
    return OSInfoMacStatic::get().OSType;
}

ErrorCode getOSVersion(LowStrOutput* out) {
    return textOut(out, OSInfoMacStatic::get().OSVersion);
}
std::string getOSVersion_inl() {
    return OSInfoMacStatic::get().OSVersion;
}

ErrorCode getOSDescription(LowStrOutput* out) {
    return textOut(out, OSInfoMacStatic::get().OSDescription);
}
std::string getOSDescription_inl() {
    return OSInfoMacStatic::get().OSDescription;
}

ErrorCode getOSRootDir(LowStrOutput* out) {
    return textOut(out, OSInfoUnixStatic::get().OSRootDir);
}
std::string getOSRootDir_inl() {
    return OSInfoUnixStatic::get().OSRootDir;
}

ErrorCode getOSVersionNumber(LowNumOutput* major, LowNumOutput* minor) {
    if (major == nullptr || minor == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    long long ma = 0, mi = 0;
    const int parts = std::sscanf(OSInfoMacStatic::get().OSVersion.c_str(), "%lld.%lld", &ma, &mi);
    if (parts >= 1) {
        major->value = ma;
    }
    if (parts >= 2) {
        minor->value = mi;
    }
    return 0;
}

}  // namespace sys
