// The user-interface package "lumra" as the agent executable uses it: the process-wide
// executor of the user interface's event loop, and the object that starts the window a
// command line asks for.
#pragma once

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"

namespace lumra {

inline constexpr char PACKAGE_NAME_LUMRA[] = "lumra";

// Created as "lumra.ILumraUIExcutor"; asked for "ILumraUIExcutor". One process-wide object;
// its bundle operations hold nothing.
class ILumraUIExcutor : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    // First call: finds the console user and joins its session (neither possible: the
    // process ends with status -1), creates the application and records the calling thread
    // as the user-interface thread. Later calls: 0 and nothing else.
    virtual Aldrix::ErrorCode initUI(Aldrix::IAldrixUser* user) = 0;
    // Runs the event loop on the user-interface thread until quitUI (or, with
    // `quitOnLastWindowClosed`, until its last window closes); 0. 0xE0010000 before initUI or
    // from another thread.
    virtual Aldrix::ErrorCode execUI(Aldrix::IAldrixUser* user, bool quitOnLastWindowClosed) = 0;
    // Asks the event loop to quit: at once on the user-interface thread; from another thread
    // queued, and with `wait` the caller blocks until the user-interface thread took the
    // request. 0xE0010000 before initUI.
    virtual Aldrix::ErrorCode quitUI(Aldrix::IAldrixUser* user, bool wait) = 0;

protected:
    ~ILumraUIExcutor() = default;
};
ALDRIX_INTERFACE_IDS(ILumraUIExcutor, "ILumraUIExcutor", "", "lumra.ILumraUIExcutor")

// Created as "lumra.ILumraUIEx": a bundle that takes the command line as "cmdline" (VALUETYPE
// 15, the NUL counted in the length).
class ILumraUIEx : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    // Opens the window the command line asks for ("cmdline" missing: the empty text).
    // 0xE0010004 for a null user, else 0.
    virtual Aldrix::ErrorCode startUI(Aldrix::IAldrixUser* user) = 0;

protected:
    ~ILumraUIEx() = default;
};
ALDRIX_INTERFACE_IDS(ILumraUIEx, "ILumraUIEx", "", "lumra.ILumraUIEx")

}  // namespace lumra
