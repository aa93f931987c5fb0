// The action logger ("actionlog.IActionLogger"), an outer package that is not part of the
// agent: when a main configuration names it, the helper hands it one JSON entry per update
// step. Optional: its absence changes nothing else.
#pragma once

#include <cstdint>

#include "AldrixUnknown.h"
#include "IAldrix.h"

namespace ActionLog {

class IActionLogger : public Aldrix::IAldrixUnknown {
public:
    // Called once, right after the object was made, with the caller's user; the result is
    // not looked at.
    virtual Aldrix::ErrorCode init(Aldrix::IAldrixUser* user) = 0;
    // One entry: `kind` (the helper passes 4), the time in milliseconds since the epoch, the
    // entry as JSON text and `flags` (the helper passes 1).
    virtual Aldrix::ErrorCode writeActionLog(Aldrix::IAldrixUser* user, int32_t kind,
                                             int64_t timeMs, const char* json, int32_t flags) = 0;

protected:
    ~IActionLogger() = default;
};
ALDRIX_INTERFACE_IDS(IActionLogger, "IActionLogger", "", "actionlog.IActionLogger")

}  // namespace ActionLog
