// The user-interface package "lumra" as other deliverables use it: the process-wide executor
// of the user interface's event loop, the object that starts the window a command line asks
// for, and the dialog service any thread of a user-interface process asks for dialogs.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // as the user-interface thread. Later calls only record the calling thread anew. 0;
    // 0xE0010000 when no application could be made.
    virtual Aldrix::ErrorCode initUI(Aldrix::IAldrixUser* user) = 0;
    // Runs the event loop on the user-interface thread until quitUI, a change of the console
    // user, or (with `quitOnLastWindowClosed`) its last window closing; then gives back the
    // window's single-instance locks and releases every dialog request still waiting. 0 once
    // the loop ended; 0xE0010000 before initUI or from another thread.
    virtual Aldrix::ErrorCode execUI(Aldrix::IAldrixUser* user, bool quitOnLastWindowClosed) = 0;
    // Asks the event loop to quit: at once on the user-interface thread; from another thread
    // queued, and with `wait` the caller blocks until the user-interface thread took the
    // request; with no loop running (not yet, or no more) it does not block. 0; 0xE0010000
    // before initUI.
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

// One dialog request. Built and owned by the caller and only borrowed for the call; the
// service copies what it needs before it returns. The layout is shared in memory between
// separately built libraries: field order and widths are binding. Texts are UTF-8.
struct SWarnDialogParam {
    bool wait;                   // the caller blocks until the user answers
    uint32_t type;               // dialog type (5, 6, 8, 9, 10; any other: threat warning)
    uint32_t position;           // screen placement code of the threat warning
    const char* title;           // window title, or the title shown in the dialog
    const char* text;            // main text
    const char** detailKeys;     // detail-row labels
    const char** detailValues;   // detail-row values, as many as labels
    uint64_t detailCount;        // rows; used only when both arrays are given
    const char* tipTitle;        // title of the tip area
    const char* tipText;         // tip text; for the issued notice, the link of its button
    const char* cancelText;      // cancel button; empty hides it
    const char* okText;          // confirm button
    const char* countDownText;   // countdown button
    uint32_t countDown;          // countdown in seconds
    const char* targetPath;      // path of the file concerned
    const char* targetFileName;  // file name of the file concerned
};
static_assert(offsetof(SWarnDialogParam, type) == 4 && offsetof(SWarnDialogParam, title) == 16 &&
                  offsetof(SWarnDialogParam, detailCount) == 48 &&
                  offsetof(SWarnDialogParam, countDown) == 96 &&
                  offsetof(SWarnDialogParam, targetFileName) == 112 &&
                  sizeof(SWarnDialogParam) == 120,
              "the request record's layout is shared between libraries");

// The end of the user interface's event loop cut a request short: nothing failed, the request
// may be made again once an interface runs.
inline constexpr Aldrix::ErrorCode kErrUiLoopEnded = 0xE0010000;
// A request failed inside the user interface (it could not be placed or its dialog could not
// be built): the dialog was not shown and will not answer.
inline constexpr Aldrix::ErrorCode kErrDialogFailed = 0xE0010021;

// Created as "lumra.ILumraWarnDialog"; asked for "ILumraWarnDialog". One process-wide object.
class ILumraWarnDialog : public Aldrix::IAldrixUnknown {
public:
    // Kept for the slot order: 0, without effect.
    virtual Aldrix::ErrorCode reserved() = 0;
    // Shows the dialog `param` describes, from any thread. With `param->wait` the call blocks
    // until the user answers and stores the answer through `answer` (when not null); a
    // request made on the user-interface thread itself, and type 6, never wait. 0 once the
    // request is placed (and, waiting, answered); 0xE0010004 null param; 0xE0010017 when no
    // user interface runs in this process (nothing shown); 0xE0010000 (kErrUiLoopEnded) only
    // when the event loop ended before the answer came; 0xE0010021 (kErrDialogFailed) when the
    // request failed inside the user interface and nothing will answer it. The answer is
    // written only with 0.
    virtual Aldrix::ErrorCode showWarnDialog(SWarnDialogParam* param, int* answer) = 0;

protected:
    ~ILumraWarnDialog() = default;
};
ALDRIX_INTERFACE_IDS(ILumraWarnDialog, "ILumraWarnDialog", "", "lumra.ILumraWarnDialog")

// Keys of the permission dialog's bundle.
inline constexpr long long kSysGrantDialogKeyType = 0;  // VALUETYPE 5: 1 Full Disk Access, 3
                                                        // network filter
inline constexpr long long kSysGrantDialogKeyName = 1;  // VALUETYPE 15: the item to allow, NUL
                                                        // counted in the length

// Created as "lumra.ILumraSysGrantDialog": a new object per creation, one reference for the
// caller. The caller puts the two keys above, then shows the dialog and later closes it or
// drops its reference (through the second base). The first base's nine operations go to the
// object's own bundle (0xE0010000 when it has none).
class ILumraSysGrantDialog : public Aldrix::IIntDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    // Shows the permission dialog the bundle describes, closing this object's earlier one,
    // and returns once it is shown. Never on the user-interface thread. 0; 0xE0010004 type
    // missing or not 1 or 3, or name missing or empty; 0xE0010000 when the user interface's
    // event loop has ended.
    virtual Aldrix::ErrorCode showDialog() = 0;
    // Closes and deletes the object's dialog, if any. 0.
    virtual Aldrix::ErrorCode closeDialog() = 0;

protected:
    ~ILumraSysGrantDialog() = default;
};
ALDRIX_INTERFACE_IDS(ILumraSysGrantDialog, "ILumraSysGrantDialog", "", "lumra.ILumraSysGrantDialog")

}  // namespace lumra
