// The update jobs of zqHelper, one process-wide handler: the scan engine's signature-database
// update ("-bdSpecialUpgrade", and the tail of the task and manual updates).
#pragma once

#include <cstdint>

#include "UpdateTypes.h"

namespace zqhelper {

namespace update {
// Results of the signature-database update besides 0 (the update ran to its end).
inline constexpr int32_t UpdateError_BDFailed = 12;  // five attempts failed
inline constexpr int32_t UpdateError_BDLocked = 13;  // another signature update holds the lock
}  // namespace update

class UpdateMethodHandler {
public:
    // The process's single handler (made on first use, never freed).
    static UpdateMethodHandler* instance();

    // An update on demand: 0, 12 or 13.
    int32_t BDUpgrade();
    // A timer update (only while the module "bitdefender" is installed): 0, 12 or 13.
    int32_t AutoBDUpgrade();
    // One signature update under the job lock of its family, in up to five attempts two
    // seconds apart: 0 when one ran to its end, 12 when all five failed, 13 at once when
    // another process runs one. Uses nothing of the handler's state.
    int32_t _bdUpgradeCore(bool isTimerUpd);
};

}  // namespace zqhelper
