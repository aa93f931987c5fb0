// Module states as the plug-in manager keeps them: the master reads every module record once
// at its first start, repairs states that cannot stand (and has the process started again when
// it repaired one), and answers lookups of a module's state, dependencies and version from the
// records it read.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "IModule.h"

namespace Quorvex {
namespace module {

// State values and lookup answers.
inline constexpr int32_t kModuleUninstalled = 0;
inline constexpr int32_t kModuleInstalled = 1;
inline constexpr int32_t kModuleJobPending = 2;  // stands only while an install/update job runs
inline constexpr int32_t kModuleNotListed = -11;
inline constexpr int32_t kModuleStateUnreadable = -10;

// The job lock that zqHelper holds while it installs or updates modules.
inline constexpr char kZqHelperJobLock[] =
    "Global\\zqHelper_MUTEX_0583291b-48a8-4d9f-0000-9484bb4f10ed";

// Whether the named job lock ("ZQ-" + name) is held elsewhere: taken without waiting and given
// back at once when free.
bool isModuleJobRunning(const char* lockName = kZqHelperJobLock);

// What the repair pass needs of the plug-in manager and the host it runs in.
class IModuleStateHost {
public:
    // Whether this process is the master.
    virtual bool isMaster() = 0;
    // Whether an install or update job of zqHelper runs now.
    virtual bool isModuleJobRunning() = 0;
    // Has the process started again on the repaired states (the host's restart: does not
    // return in the product).
    virtual void restartAfterRepair() = 0;

protected:
    ~IModuleStateHost() = default;
};

class CModuleStates {
public:
    explicit CModuleStates(IModuleStateHost& host) : m_host(host) {}
    ~CModuleStates();
    CModuleStates(const CModuleStates&) = delete;
    CModuleStates& operator=(const CModuleStates&) = delete;

    // Reads the module list of `module` (kept, with a reference on `module`, for the lookups)
    // and repairs it: "base" to 1; 2 to 0 while no job runs; 1 to 0 when a dependency is not
    // installed. Stored through setModuleInfo; the host restarts when a 2 or a dependency was
    // repaired. 0xE0011307 outside the master; getModulesInfo's code.
    Aldrix::ErrorCode _queryAndFixModuleStatusInMaster(IModule* module);
    // Whether every module named in "depends" (";"-separated, empty pieces dropped) has state 1.
    bool _isDependentModulesInstalled(IModuleData* record);
    // The state of the first record named `name`: -11 null or empty name, no list or no such
    // record; -10 its state cannot be read.
    int32_t getModuleStateByName(const char* name);
    // 0xE0010004 for a null or empty name or no list; else 0 with the first matching record's
    // state (-11 when none), dependencies (empty when none) and version (untouched when none).
    Aldrix::ErrorCode getModuleStateAndDependsByName(const char* name, int32_t& state,
                                                     std::string& depends, std::string& version);

private:
    IModuleStateHost& m_host;
    std::mutex m_listLock;
    IModule* m_module = nullptr;
    IModuleDataArray* m_list = nullptr;  // borrowed from m_module
};

}  // namespace module
}  // namespace Quorvex
