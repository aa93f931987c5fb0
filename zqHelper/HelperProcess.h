// The process life of zqHelper around its one job: what is set up before anything starts a
// thread, and the one way the process ends.
#pragma once

namespace zqhelper {
namespace life {

// First thing in main, before any thread exists.
void begin();
// Once the start-up has written what it writes to standard output (before the job runs).
void settle();
// Hands the log its lines (when the framework was started) and ends the process with
// `status`, without destructors running under threads the framework and the plug-in host
// still run.
[[noreturn]] void end(int status, bool frameworkStarted);

}  // namespace life
}  // namespace zqhelper
