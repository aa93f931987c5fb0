// Loading of outer packages (shared libraries named by the main configuration).
#pragma once

#include <string>

#include "IAldrix.h"

namespace Aldrix {

// Loads the library at `path`, resolves its createPackage export and asks it for the
// package `name` with a user of its own; *out gets one reference.
ErrorCode loadOuterPackage(const char* name, const std::string& path, const std::string& workdir,
                           IAldrixPackage** out);

}  // namespace Aldrix
