// The permission dialog service ("lumra.ILumraSysGrantDialog"): a new object per request.
#pragma once

#include "AldrixDefs.h"

namespace lumra {

// A new permission dialog object asked for `name`, with one reference in *out. 0xE0010002
// when none can be made.
Aldrix::ErrorCode createSysGrantDialog(const char* name, void** out);

}  // namespace lumra
