// The plug-in host of the "quorvex" package ("quorvex.IQuorvex"): one object per process,
// initialised once with the process's role, then started and stopped.
#pragma once

#include "AldrixUnknown.h"
#include "IAldrix.h"

namespace Quorvex {

inline constexpr char PACKAGE_NAME_QUORVEX[] = "quorvex";

class IQuorvex : public Aldrix::IAldrixUnknown {
public:
    // Initialises the host for `role` (Master 2, Worker 3 with its plug-in list in
    // `workerPluginNames`, any other role reads the configuration only). A second call
    // answers 0 and changes nothing. Codes of the failing step; 0xE0010000 without a package
    // user. `user` is not used: the package's own user is.
    virtual Aldrix::ErrorCode init(Aldrix::IAldrixUser* user, Aldrix::ProcessRole role,
                                   const char* workerPluginNames) = 0;
    // Does nothing; 0.
    virtual Aldrix::ErrorCode unInit(Aldrix::IAldrixUser* user) = 0;
    // Starts the managers (Master and Worker): 0xE0011307 in other roles, 0xE0010000 before
    // a successful init, else the first failing manager's code.
    virtual Aldrix::ErrorCode startRun(Aldrix::IAldrixUser* user) = 0;
    // Stops the managers (Master and Worker): 0x80000000 in other roles, 0xE0010000 before a
    // successful init, else the first failing manager's code.
    virtual Aldrix::ErrorCode stopRun(Aldrix::IAldrixUser* user) = 0;
    // Master and Helper: stops the host and ends the process with status -1 (does not
    // return). 0xE0011307 in other roles, 0xE0010000 before a successful init.
    virtual Aldrix::ErrorCode restart(Aldrix::IAldrixUser* user) = 0;
    // Master: tells the host of an event; kind 1 with `data` pointing to the console user's
    // 32-bit id. 0xE0011307 in other roles, 0xE0010000 before init, 0xE0010004 for null data.
    virtual Aldrix::ErrorCode indicate(Aldrix::IAldrixUser* user, int kind, void* data) = 0;

protected:
    ~IQuorvex() = default;
};
ALDRIX_INTERFACE_IDS(IQuorvex, "IQuorvex", "", "quorvex.IQuorvex")

}  // namespace Quorvex
