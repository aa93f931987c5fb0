// The update core's interfaces, as the outer package "update" (libpatchCore) hands them out:
// "update.IPatchCoreService" and "update.IPatchCoreServiceEx" name one process-wide service
// that prepares and runs one channel update or one module install per initialisation, and
// "IUpdateControl" is the progress sink a caller may hand it. The slot order below is the
// contract between the update core and its callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"
#include "IModule.h"

namespace update {

using Aldrix::ErrorCode;

inline constexpr char PACKAGE_NAME_UPDATE[] = "update";

// The service was asked to start a run before an init prepared one.
inline constexpr ErrorCode ERR_UPDATE_NOT_INITIALISED = 0xE0010017;
// A run is in progress: it cannot be started again, and no init may replace it.
inline constexpr ErrorCode ERR_UPDATE_IN_PROGRESS = 0xE0011301;

// Keys of the bundle handed to initEx: the caller's command line (read, VALUETYPE 15), and the
// command line a second stage must start with (written, VALUETYPE 15, NUL counted).
inline constexpr char UPDATE_BUNDLE_CMDLINE[] = "cmdLine";
inline constexpr char UPDATE_BUNDLE_SECOND_STAGE_CMDLINE[] = "NoNeedUpdateSomeModuleCmdLine";
// The command-line option that carries the version of the update module "pchcore" a first
// stage has already placed.
inline constexpr char UPDATE_NOPCHCORE_OPTION[] = "-nopchcore:";

// The update core's state directory below its work directory, and in it the journal of a run
// that was replacing files and has not been finished or undone yet. While such a journal
// exists the old files it kept (in the state directory, or beside their targets as
// "<target>.updtemp") are what the next init puts back: nobody may delete them before.
inline constexpr char UPDATE_STATE_DIR_NAME[] = "zqagent_update";
inline constexpr char UPDATE_REPLACE_JOURNAL_NAME[] = "replace.journal";
inline constexpr char UPDATE_KEPT_BESIDE_SUFFIX[] = ".updtemp";

// The outcome of one run, as getUpdateErrorCode answers it. No other value is produced.
enum RawUpdErr : int32_t {
    RawUpdErr_None = 0,              // no run has ended yet (not started, or still going)
    RawUpdErr_Success = 1,           // the run succeeded
    RawUpdErr_ModuleIndex = 3,       // a module index could not be fetched, verified or read
    RawUpdErr_Versions = 5,          // recording versions failed (other than 15 and 16)
    RawUpdErr_Download = 7,          // a file could not be downloaded or verified
    RawUpdErr_Replace = 10,          // a file could not be replaced
    RawUpdErr_NoFiles = 11,          // passing value: no file needed work
    RawUpdErr_NoModules = 12,        // passing value: no module needed work
    RawUpdErr_ChannelNotLower = 13,  // channel update: the local channel is not older
    RawUpdErr_SecondStage = 14,      // channel update: "pchcore" was placed; start again
                                     // with the command line the bundle now carries
    RawUpdErr_ModuleAction = 15,     // a module action failed
    RawUpdErr_ModuleVersion = 16,    // a module version could not be recorded
};

// The caller's progress sink. Every call names the run's channel (empty for a module install)
// and arrives on the run's own thread; results are ignored. The service keeps one reference
// for as long as the run it was given to is kept.
class IUpdateControl : public Aldrix::IAldrixUnknown {
public:
    virtual ErrorCode OnBeginUpdate(const char* channel) = 0;
    virtual ErrorCode OnBeginCheckChannelIndex(const char* channel) = 0;
    virtual ErrorCode OnEndCheckChannelIndex(const char* channel, unsigned long moduleCount,
                                             bool ok) = 0;
    virtual ErrorCode OnBeginGetRemoteFileConfigs(const char* channel) = 0;
    virtual ErrorCode OnEndGetRemoteFileConfigs(const char* channel, bool ok) = 0;
    virtual ErrorCode OnBeginCheckUpdateFiles(const char* channel) = 0;
    virtual ErrorCode OnEndCheckUpdateFiles(const char* channel, unsigned long fileCount) = 0;
    virtual ErrorCode OnBeginDownloadUpdateFiles(const char* channel) = 0;
    virtual ErrorCode OnEndDownloadUpdateFiles(const char* channel, bool ok) = 0;
    virtual ErrorCode OnBeginReplaceUpdateFiles(const char* channel) = 0;
    virtual ErrorCode OnEndReplaceUpdateFiles(const char* channel, bool ok) = 0;
    virtual ErrorCode OnBeginUpdateModVersion(const char* channel) = 0;
    // `modules` (one record per module of the run, "name" and "version") is lent for the call
    // only; null when it could not be made.
    virtual ErrorCode OnEndUpdateModVersion(const char* channel,
                                            Quorvex::module::IModuleDataArray* modules,
                                            bool ok) = 0;
    virtual ErrorCode OnEndUpdate(const char* channel, bool ok) = 0;

protected:
    ~IUpdateControl() = default;
};
ALDRIX_INTERFACE_IDS(IUpdateControl, "IUpdateControl", "", "net.IUpdateControl")

// The update service. It is one object for the whole process: addRef and release change
// nothing (both answer 20000), and queryInterface answers "IPatchCoreService",
// "IPatchCoreServiceEx", their "update." forms and "IAldrixUnknown" with this same interface.
class IPatchCoreService : public Aldrix::IAldrixUnknown {
public:
    // Prepares one run from the channel configuration `json` (JSON text): a channel update
    // when it names its channel in "update_channel", else a module install. Empties the
    // temporary directory, reads the gateway's deployment mode and the local state, and
    // replaces the previous run's data. `control` may be null; one reference is kept.
    // 0xE0010004 null, empty or unreadable JSON; 0xE0010003 out of memory; 0xE0010002 a
    // framework interface could not be made; 0xE0010000 the work directories are missing;
    // 0xE0011301 a run is in progress (nothing is changed); 0xE0010009 a configuration of the
    // wrong shape; or the failing step's code.
    virtual ErrorCode init(const char* json, IUpdateControl* control) = 0;
    // Starts the prepared run on a thread of its own. 0xE0010017 before any init; 0xE0011301
    // while a run is in progress.
    virtual ErrorCode startUpdate() = 0;
    // Whether the run is in progress; false (and an error logged) before any init.
    virtual bool isInUpdate() = 0;
    // Whether the last run ended with RawUpdErr_Success; false before any init.
    virtual bool isUpdateSucceed() = 0;
    // The run's RawUpdErr as decimal text into `code` and its error text into `text`, each
    // with its NUL. 0xE0010004 for a null buffer or a size of 0; 0xE0010005 when a buffer is
    // too small (the code is checked and copied first, so it may already be written).
    virtual ErrorCode getUpdateError(char* code, size_t codeSize, char* text, size_t textSize) = 0;
    // 2.
    virtual uint32_t interfaceVersion(Aldrix::IAldrixUser* user) = 0;

protected:
    ~IPatchCoreService() = default;
};
ALDRIX_INTERFACE_IDS(IPatchCoreService, "IPatchCoreService", "", "update.IPatchCoreService")

class IPatchCoreServiceEx : public IPatchCoreService {
public:
    // As init, after keeping `bundle` (one reference; null keeps none) and taking the
    // caller's command line from its "cmdLine". A run that must end in a second stage writes
    // the command line to start again with into the bundle. `user` must not be null.
    // 0xE0010004 null user or null or empty JSON; 0xE0011301 a run is in progress (nothing is
    // changed); otherwise init's result.
    virtual ErrorCode initEx(Aldrix::IAldrixUser* user, const char* json, IUpdateControl* control,
                             Aldrix::IDataBundle* bundle) = 0;
    // The last run's outcome; RawUpdErr_None before any init and while a run goes on.
    virtual RawUpdErr getUpdateErrorCode() = 0;

protected:
    ~IPatchCoreServiceEx() = default;
};
ALDRIX_INTERFACE_IDS(IPatchCoreServiceEx, "IPatchCoreServiceEx", "", "update.IPatchCoreServiceEx")

}  // namespace update
