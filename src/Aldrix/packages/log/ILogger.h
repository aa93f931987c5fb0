// Named loggers: one logger writes one log file for one module in one process.
#pragma once

#include "AldrixUnknown.h"

namespace Aldrix {
namespace log {

class ILogger : public IAldrixUnknown {
public:
    // Reads "logger.dat" beside the executable (its values replace all nine settings),
    // prepares the module's directory under the configured log root, removes its oldest log
    // files, and opens the log file for appending. `processLog` picks the process log root.
    // 0xE0010004 for a null or empty module, 0xE0010000 when the log root is not configured,
    // else 0 (also when the file itself cannot be opened). Call on an unopened logger.
    virtual ErrorCode open(const char* module, bool processLog) = 0;
    // Sets the threshold: messages below it are dropped. 0.
    virtual ErrorCode setLevel(LOG_LEVEL level) = 0;
    // Gives the threshold. 0.
    virtual ErrorCode getLevel(LOG_LEVEL& level) = 0;
    // Changes one setting by its exact key ("log_level", "is_sync_write", ...);
    // 0xE0010004 for a null key, 0xE0010001 for an unknown one.
    virtual ErrorCode setParam(const char* key, unsigned value) = 0;
    // Writes one message when `level` passes the threshold, at once or queued.
    // 0xE0010004 for a null or empty text, 0xE0011010 before open or after close,
    // 0xE0010000 when no file is open (synchronous mode), else 0.
    virtual ErrorCode write(const char* text, LOG_LEVEL level) = 0;
    // Hands buffered lines to the file. 0.
    virtual ErrorCode flush() = 0;
    // Closes the file; the logger is unopened until the next open. 0.
    virtual ErrorCode close() = 0;

protected:
    ~ILogger() = default;
};
ALDRIX_INTERFACE_IDS(ILogger, "ILogger", "", "log.ILogger")

}  // namespace log
}  // namespace Aldrix
