// The agent executable's rules: its command line, the mode that selects, and when it starts
// the service daemon itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace agent {

struct AgentArgs {
    std::string commandLine;  // every argument after the program name, joined by spaces
    std::string pluginList;   // value of "-pluginId="
    std::string workMode;     // value of "-workMode="
    bool startedByLauncher = false;
};

struct AgentModes {
    bool workerMode = false;            // the work mode is exactly "worker"
    bool handsOverCommandLine = false;  // user-interface process
    bool displayListed = false;         // the plug-in list names libPlugShow
    bool runsUILoop = false;            // the main thread runs the event loop
};

// Prefixes are case-sensitive; the first that matches decides, a later argument of the same
// kind replaces an earlier value, and every argument joins the command line.
AgentArgs parseAgentArgs(int argc, const char* const argv[]);
AgentModes agentModes(const AgentArgs& args);

// Whether the daemon must be started, given the pid its pid file names: true for no pid or a
// dead one; false when `workDir` is empty; otherwise true unless the process's executable is
// exactly `daemonPath`.
bool daemonNeedsStart(pid_t pid, const std::string& workDir, const std::string& daemonPath);

}  // namespace agent
