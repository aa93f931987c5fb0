// zqHelper's run from its command line to its exit code: the framework started in the Helper
// role, the shell object built, the command line recorded, the job picked and run.
#pragma once

#include <cstdint>
#include <functional>

#include "IAldrix.h"

namespace zqhelper {

// Starts the framework once for the process: the user (one reference for the caller), or null
// with the code set.
using FrameworkStart = std::function<Aldrix::IAldrixUser*(Aldrix::ErrorCode* error)>;

// The exit code of one run: -1 for a command line the entry cannot use (nothing is set up),
// the framework's or the shell object's failure, or the job's result. `started` runs once the
// start-up is done, before the job. No exception leaves it (one that reaches it ends the run
// with 0xE0010000).
int32_t runHelper(int argc, char** argv, const FrameworkStart& startFramework,
                  const std::function<void()>& started);

}  // namespace zqhelper
