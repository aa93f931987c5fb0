// The values an update job of zqHelper works with: the kind of a channel run, its results,
// the events it tells the manual-update listener and the action log, and the outcome record a
// channel's report carries.
#pragma once

#include <cstdint>
#include <string>

namespace zqhelper {
namespace update {

// The kind of a channel update run (also sent in the update check).
enum UpdateType : int32_t {
    UpdateType_Auto = 1,    // "-update"
    UpdateType_Manual = 2,  // "-manualUpdate": the only kind that sends manual-update events
    UpdateType_Task = 3,    // "-taskUpdate"
};

// The result of every update job.
enum UpdateError : int32_t {
    UpdateError_Success = 0,
    UpdateError_Locked = 4,         // another update or module install holds the job lock
    UpdateError_Latest = 5,         // already the latest version
    UpdateError_Request = 6,        // a request to the server failed or its reply was unusable
    UpdateError_ModuleIndex = 7,    // a module index could not be fetched, unpacked or verified
    UpdateError_Versions = 8,       // the version information could not be updated
    UpdateError_Download = 9,       // a file could not be downloaded
    UpdateError_Replace = 10,       // a file could not be replaced
    UpdateError_Failed = 11,        // any other failure
    UpdateError_LockLost = 14,      // the job lock went to another process during the run
    UpdateError_SecondStage = 100,  // a second helper stage goes on and reports
};

// How a channel's run ended with respect to a second stage.
enum FirstUpdateResult : int32_t {
    FirstUpdate_None = 0,       // the core's run ended here and is reported here
    FirstUpdate_Started = 1,    // a second stage was started and will report
    FirstUpdate_NotStarted = 2  // a second stage was asked for but could not be started
};

// Kinds of update events (manual-update events and action-log entries).
enum UpdateEventType : int32_t {
    UpdateEvent_CheckUpdate = 1,
    UpdateEvent_CheckVersion = 2,
    UpdateEvent_ModuleUpdated = 8,
    UpdateEvent_ChannelUpdated = 9,
    UpdateEvent_UpdateFinished = 15,
    UpdateEvent_SignatureDatabase = 40,
};

enum UpdateEventResult : int32_t {
    UpdateEventResult_Success = 0,
    UpdateEventResult_Failure = 1,
};

}  // namespace update

// The outcome of one channel update (or module install) as its report carries it.
struct SUpdateResult {
    int32_t state = 0;  // 0 not decided, 1 success, 2 failure
    std::string errorCode;
    std::string errorMessage;
};

}  // namespace zqhelper
