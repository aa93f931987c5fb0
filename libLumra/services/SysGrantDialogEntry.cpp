#include "services/SysGrantDialogEntry.h"

namespace lumra {

Aldrix::ErrorCode createSysGrantDialog(const char* /*name*/, void** /*out*/) {
    // The permission dialog and its service object are not part of the package yet.
    return Aldrix::ERR_NO_INTERFACE;
}

}  // namespace lumra
