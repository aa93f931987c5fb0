// Process control and process facts.
#pragma once

#include <string>

#include "lowoutput.h"

namespace sys {

// Path of the running executable (computed once, cached; empty when unknown).
std::string getCurrentProcPath();
// Pid of the calling process.
int64_t getCurrentPid();
// Kernel id of the calling thread.
int64_t getCurrentTid();

}  // namespace sys
