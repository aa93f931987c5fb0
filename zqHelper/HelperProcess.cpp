#include "HelperProcess.h"

#include <unistd.h>

#include <cstdio>

#include "agent_process.h"

namespace zqhelper {
namespace life {

void begin() {
    agent::ProcessLife::blockHandledSignals();
}

void settle() {
    // From here on everything goes to the log: standard output was the start-up's only.
    // A handled signal ends the job the way it ends every agent process (-1); the job locks
    // go back with the process.
    agent::ProcessLife::setUp(nullptr);
}

void end(int status, bool frameworkStarted) {
    std::fflush(stdout);
    if (frameworkStarted) {
        agent::ProcessLife::end(status);
    }
    ::_exit(status);
}

}  // namespace life
}  // namespace zqhelper
