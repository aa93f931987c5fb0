// The install jobs of zqHelper, one process-wide handler without state: the module install
// ("-modinstall") and the first install ("-firstinstall").
#pragma once

#include <cstdint>
#include <string>

namespace zqhelper {

class InstallMethodHandler {
public:
    // The process's single handler (made on first use, never freed).
    static InstallMethodHandler* instance();

    // Installs the modules of the ';'-separated list `modules` (asking the server for their
    // install data, the update core placing the files) and restarts the agent after a
    // success, after files were placed, or always with `forcedRestart`. 0 installed; -2
    // another update or module install runs; -4 the HTTP engine could not be prepared; -7
    // three attempts failed; -9 the server named no modules.
    int32_t ModuleInstall(bool forcedRestart, std::string& targetVersion, std::string& modules);

    // Records `programVersion` as the version of the "program" channel and, while that
    // channel had no real version, `installTime` (seconds since the epoch) as the first
    // install time unless a non-zero one is stored. 0 (also without a "program" channel),
    // -2 when another first install runs, the host's code when the channels cannot be
    // read, 0xE0010002 without a module record.
    int32_t FirstAgentInstall(long long installTime, std::string& programVersion);
};

}  // namespace zqhelper
