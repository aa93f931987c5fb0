// Staged install trees for the agent executable's tests: zqAgent, libAldrix with the patient
// main configuration (PatientMainConfig.h), the plug-in host, a lumra package (the
// recording stand-in, or the real one, as the test binary's ZQ_TREE_LUMRA names) and a
// stand-in daemon, copied into a temporary directory; and one shared tree whose
// broadcast hub runs in the test process.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FrameworkUser.h"
#include "PatientMainConfig.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"
#include "system/proc_info.h"

namespace agenttest {

namespace fs = std::filesystem;

// Stages zqAgent and what it loads into `dir`; the path of the staged zqAgent.
inline std::string stageAgent(const zqtest::TempDir& dir) {
    const std::string exe = zqtest::stageCopy(
        dir.path(), zqtest::testPath("ZQ_STAGED_AGENT"),
        {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::patientMainConfig(),
         zqtest::testPath("ZQ_STAGED_QUORVEX"), zqtest::testPath("ZQ_TREE_LUMRA")});
    fs::create_directories(dir.file("plugins"));
    fs::copy_file(zqtest::testPath("ZQ_STAGED_QUORVEX_CONFIG"),
                  dir.file("plugins/libzqQuorvex.xml"), fs::copy_options::overwrite_existing);
    fs::copy_file(zqtest::testPath("ZQ_FAKE_DAEMON"), dir.file("zqAgentSrv"),
                  fs::copy_options::overwrite_existing);
    zqtest::writeFile(dir.file("logger.dat"), "log_level=5\nis_sync_write=1\n");
    return exe;
}

// How long a staged zqAgent may take to end.
inline constexpr std::chrono::seconds kAgentExit{30};

// Ends every process running the program at `path` (children of ours are reaped).
inline void killAll(const std::string& path) {
    std::vector<pid_t> pids;
    proc_pids_by_path(path.c_str(), pids);
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
    }
}

// The processes running the program at `path` whose command line contains `text`.
inline std::vector<pid_t> processesOf(const std::string& path, const std::string& text) {
    std::vector<pid_t> pids;
    std::vector<pid_t> found;
    proc_pids_by_path(path.c_str(), pids);
    for (pid_t pid : pids) {
        if (proc_cmdline(pid).find(text) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

// The log of zqAgent process `pid` in tree `dir`.
inline std::string agentLog(const std::string& dir, pid_t pid) {
    std::string all;
    std::error_code ec;
    const std::string tail = "_" + std::to_string(pid) + ".log";
    for (const auto& e : fs::recursive_directory_iterator(dir + "/log", ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && e.path().parent_path().filename() == "zqAgent" &&
            name.size() > tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
            all += zqtest::readFile(e.path().string());
        }
    }
    return all;
}

// One tree for the whole test process whose sockets the test process shares: the broadcast
// hub "BROADCAST_zqagent" and a client of it run here, as the master's would.
struct SharedTree {
    zqtest::TempDir dir;
    std::string exe;
    Aldrix::rpc::IBroadcastManager* client = nullptr;
    bool hubRunning = false;
};

inline SharedTree& sharedTree() {
    // Removed when the test process ends; the hub serves until then.
    static SharedTree s_tree;
    static const bool s_ready = [] {
        ::chmod(s_tree.dir.path().c_str(), 0755);
        s_tree.exe = stageAgent(s_tree.dir);
        const std::string fallback = s_tree.dir.file("sockets");
        fs::create_directories(fallback);
        ::chmod(fallback.c_str(), 0700);
        sys::systemobj::setSocketDirectories(s_tree.dir.path() + "/", fallback + "/");
        Aldrix::IAldrixUser* user = zqtest::frameworkUser();
        Aldrix::CAldrix::instance()->m_broadcastOperationTimeoutMs = zqtest::kHubPatienceMs;
        auto* hub = zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>(
            "rpc.IBroadcastMessageCenter");
        s_tree.client =
            zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
        s_tree.hubRunning = hub != nullptr && s_tree.client != nullptr &&
                            hub->start(user, "zqagent") == 0 &&
                            s_tree.client->init(user, true, "zqagent") == 0;
        return true;
    }();
    (void)s_ready;
    return s_tree;
}

}  // namespace agenttest
