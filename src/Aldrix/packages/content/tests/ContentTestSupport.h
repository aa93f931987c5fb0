// Shared pieces of the content tests: the framework pointed at a temp content directory with
// short time-outs, and the child-process modes (writers, the center) of this test binary.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace contenttest {

// The process's temp directory: "content/" is the content directory, "exe/" and "fb/" the
// socket directories. Made once per process.
const std::string& baseDir();
std::string contentDir();
// Removes baseDir() when this process made it (not when a parent handed it down). The test
// binary ends through _Exit, past every destructor, so it calls this before.
void removeOwnBaseDir();
// Starts the framework and points it at baseDir() with the given file time-out.
void setUpFramework(int fileTimeoutMs = 1000);

// The test binary run again in a child mode; `env` are NAME=VALUE pairs.
pid_t spawnSelf(const std::vector<std::string>& env);
// The same, run through `prefix` (a program and its arguments, e.g. setpriv).
pid_t spawnSelfThrough(const std::vector<std::string>& prefix, const std::vector<std::string>& env);
// Waits for the child's exit with a time-out; its exit code, 128 + signal, or -1.
int waitChild(pid_t pid, int timeoutMs = 60000);

// Runs the child mode this process was started for, if any (called first thing in main).
void runChildModeIfAsked();

}  // namespace contenttest
