#include "AgentRules.h"

#include <cstring>

#include "proc_ctrl_posix.h"
#include "system/proc_info.h"

namespace agent {

namespace {

constexpr char kWorkMode[] = "-workMode=";
constexpr char kPluginId[] = "-pluginId=";
constexpr char kStartByLauncher[] = "-startByLanch";
constexpr char kDisplayPlugin[] = "libPlugShow";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

AgentArgs parseAgentArgs(int argc, const char* const argv[]) {
    AgentArgs args;
    if (argc < 2 || argv == nullptr) {
        return args;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const std::string arg = argv[i];
        if (!args.commandLine.empty()) {
            args.commandLine += ' ';
        }
        args.commandLine += arg;
        if (arg.size() < 10) {
            continue;
        }
        if (startsWith(arg, kWorkMode)) {
            args.workMode = arg.substr(std::strlen(kWorkMode));
        } else if (startsWith(arg, kPluginId)) {
            args.pluginList = arg.substr(std::strlen(kPluginId));
        } else if (arg.size() >= 13 && startsWith(arg, kStartByLauncher)) {
            args.startedByLauncher = true;
        }
    }
    return args;
}

AgentModes agentModes(const AgentArgs& args) {
    AgentModes m;
    m.workerMode = args.workMode == "worker";
    m.displayListed = m.workerMode && args.pluginList.find(kDisplayPlugin) != std::string::npos;
    m.handsOverCommandLine = !m.workerMode || args.pluginList.empty();
    m.runsUILoop = m.handsOverCommandLine || m.displayListed;
    return m;
}

bool daemonNeedsStart(pid_t pid, const std::string& workDir, const std::string& daemonPath) {
    if (pid < 1 || proc_not_alive(pid)) {
        return true;
    }
    if (workDir.empty()) {
        return false;
    }
    // Only the daemon itself counts: a reused pid of a worker or helper from the same install
    // directory must not keep the daemon from being started.
    return proc_path(pid) != daemonPath;
}

}  // namespace agent
