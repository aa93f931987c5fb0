// Facts about the operating system, gathered once when the library loads.
#pragma once

#include <string>

#include "lowoutput.h"

namespace sys {

// Directory that holds the users' home directories, with its trailing '/'.
extern const char kHomeRoot[];

// Process-wide OS facts; each keeps its fallback value when its query fails.
struct OSInfoMacStatic {
    int64_t OSBitSize = 32;
    int64_t CpuCoreCount = 0;
    int64_t SystemLastBootTime = 0;      // Unix seconds
    int64_t SystemLastShutdownTime = 0;  // Unix seconds, 0 when none within 120 days
    std::string OSType;
    std::string CpuName;
    std::string HostName;
    std::string OSVersion;
    std::string OSDescription;

    // The facts, computed on first use (at the latest while the library loads).
    static const OSInfoMacStatic& get();
};

struct OSInfoUnixStatic {
    std::string OSRootDir = "/";

    static const OSInfoUnixStatic& get();
};

// Marketing name of a macOS product version ("10.15.7" gives "macOS Catalina"); "macOS" for
// versions without a name of their own.
std::string osDescriptionForMacVersion(const std::string& version);

// Number getters: the holder is required (0xE0010004 without it); result 0.
ErrorCode getOSBitSize(LowNumOutput* out);
int64_t getOSBitSize_inl();
ErrorCode getCpuCoreCount(LowNumOutput* out);
int64_t getCpuCoreCount_inl();
ErrorCode getSystemLastBootTime(LowNumOutput* out);
int64_t getSystemLastBootTime_inl();
ErrorCode getSystemLastShutdownTime(LowNumOutput* out);
int64_t getSystemLastShutdownTime_inl();

// Text getters: a null holder is skipped; a holder too small gets 0xE0010005 and the needed
// length; result 0.
ErrorCode getCpuName(LowStrOutput* out);
std::string getCpuName_inl();
ErrorCode getHostName(LowStrOutput* out);
std::string getHostName_inl();
ErrorCode getOSType(LowStrOutput* out);
std::string getOSType_inl();
ErrorCode getOSVersion(LowStrOutput* out);
std::string getOSVersion_inl();
ErrorCode getOSDescription(LowStrOutput* out);
std::string getOSDescription_inl();
ErrorCode getOSRootDir(LowStrOutput* out);
std::string getOSRootDir_inl();

// Major and minor number of the OS version ("%lld.%lld"); a part that is missing leaves its
// holder unchanged. Both holders are required (0xE0010004 without them); result 0.
ErrorCode getOSVersionNumber(LowNumOutput* major, LowNumOutput* minor);

namespace detail {
// Gathers the facts from the platform; called once.
OSInfoMacStatic loadOSInfo();
}  // namespace detail

}  // namespace sys
