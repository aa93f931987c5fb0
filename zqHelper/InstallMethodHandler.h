// The install jobs of zqHelper, one process-wide handler without state: the first install
// ("-firstinstall").
#pragma once

#include <cstdint>
#include <string>

namespace zqhelper {

class InstallMethodHandler {
public:
    // The process's single handler (made on first use, never freed).
    static InstallMethodHandler* instance();

    // Records `programVersion` as the version of the "program" channel and, while that
    // channel had no real version, `installTime` (seconds since the epoch) as the first
    // install time unless a non-zero one is stored. 0 (also without a "program" channel),
    // -2 when another first install runs, the host's code when the channels cannot be
    // read, 0xE0010002 without a module record.
    int32_t FirstAgentInstall(long long installTime, std::string& programVersion);
};

}  // namespace zqhelper
