// Named loggers: one logger writes one log file for one module in one process.
#pragma once

#include "../../AldrixUnknown.h"

namespace Aldrix {
namespace log {

class ILogger : public IAldrixUnknown {
public:
    // Reads "logger.dat", prepares the module's directory and file. 0xE0010004 for a null or
    // empty module, 0xE0010000 when the log root is empty, else 0.
    virtual ErrorCode open(const char* module, bool processLog) = 0;
    virtual ErrorCode setLevel(LOG_LEVEL level) = 0;
    virtual ErrorCode getLevel(LOG_LEVEL& level) = 0;
    // Changes one setting by key; 0xE0010001 for an unknown key.
    virtual ErrorCode setParam(const char* key, unsigned value) = 0;
    // Writes one message when `level` passes the threshold.
    virtual ErrorCode write(const char* text, LOG_LEVEL level) = 0;
    virtual ErrorCode flush() = 0;
    virtual ErrorCode close() = 0;

protected:
    ~ILogger() = default;
};
ALDRIX_INTERFACE_IDS(ILogger, "ILogger", "", "log.ILogger")

}  // namespace log
}  // namespace Aldrix
