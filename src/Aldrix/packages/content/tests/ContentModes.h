// The child-process modes of the content test binary.
#pragma once

#include <string>

namespace contenttest {

// Runs `mode` with its parameters from the environment; the process's exit code.
int runChildMode(const std::string& mode);

}  // namespace contenttest
