// The agent executable: its command-line rules, and staged copies run as child processes
// (guard mode, starting the daemon, the user interface and the stop broadcast).
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AgentRules.h"
#include "AgentTree.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CSettingStrorageImpl.h"

namespace {

namespace fs = std::filesystem;
using namespace agenttest;

TEST(AgentRules, ModeTable) {
    struct Case {
        std::vector<const char*> args;
        bool worker, handsOver, display, uiLoop;
        const char* pluginList;
        bool launcher;
    };
    const Case cases[] = {
        {{}, false, true, false, true, "", false},
        {{"-mainUI"}, false, true, false, true, "", false},
        {{"-workMode=worker", "-pluginId=libPlugQuorvex;"},
         true,
         false,
         false,
         false,
         "libPlugQuorvex;",
         false},
        {{"-workMode=worker", "-pluginId=libPlugQuorvex;libPlugShow;"},
         true,
         false,
         true,
         true,
         "libPlugQuorvex;libPlugShow;",
         false},
        {{"-workMode=worker"}, true, true, false, true, "", false},
        {{"-workMode=worker", "-pluginId="}, true, true, false, true, "", false},
        // Exact, case-sensitive work mode.
        {{"-workMode=Worker", "-pluginId=libA;"}, false, true, false, true, "libA;", false},
        {{"-workMode=worker2", "-pluginId=libA;"}, false, true, false, true, "libA;", false},
        // A later value replaces an earlier one.
        {{"-workMode=x", "-pluginId=libA;", "-workMode=worker", "-pluginId=libB;"},
         true,
         false,
         false,
         false,
         "libB;",
         false},
        // Prefixes only at the start of an argument.
        {{"x-workMode=worker", "-pluginId=libA;"}, false, true, false, true, "libA;", false},
        {{"-startByLanch", "-mainUI"}, false, true, false, true, "", true},
        {{"-startByLanchX"}, false, true, false, true, "", true},
        {{"-startByLan"}, false, true, false, true, "", false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"/x/zqAgent"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const agent::AgentArgs args =
            agent::parseAgentArgs(static_cast<int>(argv.size()), argv.data());
        const agent::AgentModes m = agent::agentModes(args);
        std::string joined;
        for (const char* a : c.args) {
            joined += (joined.empty() ? "" : " ") + std::string(a);
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(args.commandLine, joined);
        EXPECT_EQ(args.pluginList, c.pluginList);
        EXPECT_EQ(args.startedByLauncher, c.launcher);
        EXPECT_EQ(m.workerMode, c.worker);
        EXPECT_EQ(m.handsOverCommandLine, c.handsOver);
        EXPECT_EQ(m.displayListed, c.display);
        EXPECT_EQ(m.runsUILoop, c.uiLoop);
    }
}

TEST(AgentRules, DaemonStartsUnlessThePidIsTheDaemonItself) {
    zqtest::TempDir dir;
    const std::string daemon = dir.file("zqAgentSrv");
    const std::string sibling = dir.file("zqAgent");
    fs::copy_file("/bin/sleep", daemon);
    fs::copy_file("/bin/sleep", sibling);
    const pid_t runningDaemon = zqtest::startProcess({daemon, "30"});
    const pid_t runningSibling = zqtest::startProcess({sibling, "30"});
    ASSERT_TRUE(zqtest::waitFor([&] {
        return proc_path(runningDaemon) == daemon && proc_path(runningSibling) == sibling;
    }));
    pid_t dead = zqtest::startProcess({"/bin/true"});
    ASSERT_EQ(zqtest::waitExit(dead, kAgentExit), 0);

    EXPECT_TRUE(agent::daemonNeedsStart(0, dir.path(), daemon));
    EXPECT_TRUE(agent::daemonNeedsStart(-1, dir.path(), daemon));
    EXPECT_TRUE(agent::daemonNeedsStart(dead, dir.path(), daemon));
    EXPECT_FALSE(agent::daemonNeedsStart(runningDaemon, dir.path(), daemon));
    // Another program of the install directory is not the daemon.
    EXPECT_TRUE(agent::daemonNeedsStart(runningSibling, dir.path(), daemon));
    EXPECT_TRUE(agent::daemonNeedsStart(::getpid(), dir.path(), daemon));
    EXPECT_FALSE(agent::daemonNeedsStart(::getpid(), "", daemon));

    ::kill(runningDaemon, SIGKILL);
    ::kill(runningSibling, SIGKILL);
    zqtest::waitExit(runningDaemon, kAgentExit);
    zqtest::waitExit(runningSibling, kAgentExit);
}

// The guard mode recorded in a tree's settings; -1 when none.
int32_t guardMode(const std::string& dir) {
    Aldrix::CAldrix::instance()->m_bundleDir = dir + "/bundle/";
    Aldrix::IAldrixUnknown* unk = nullptr;
    if (Aldrix::CSettingStrorageImpl::InternalCreateInstance(&unk) != 0 || unk == nullptr) {
        return -1;
    }
    void* p = nullptr;
    unk->queryInterface("ISettingStrorage", &p);
    unk->release();
    auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
    int32_t mode = -1;
    size_t len = sizeof(mode);
    if (store == nullptr || store->openStrorage("PlugShow") != 0 ||
        store->getBundleValue("guard.mode", Aldrix::VT_INT32,
                              reinterpret_cast<unsigned char*>(&mode), &len) != 0) {
        mode = -1;
    }
    if (store != nullptr) {
        store->release();
    }
    return mode;
}

std::string lumraRecord(const std::string& dir) {
    std::error_code ec;
    return fs::exists(dir + "/lumra.record", ec) ? zqtest::readFile(dir + "/lumra.record") : "";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ZqAgentProcess, RecordsGuardModeAndHandsItsCommandLineToTheUserInterface) {
    zqtest::TempDir dir;
    const std::string exe = stageAgent(dir);
    const pid_t pid = zqtest::startProcess({exe, "-mainUI", "--x=1"});
    EXPECT_TRUE(
        zqtest::waitFor([&] { return guardMode(dir.path()) == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return contains(lumraRecord(dir.path()), "execUI quitOnLastWindowClosed=1"); },
        std::chrono::seconds(30)));
    // A handled signal stops the interface and ends the process with -1.
    ::kill(pid, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 255);
    EXPECT_EQ(lumraRecord(dir.path()),
              "initUI\n"
              "startUI cmdline type=15 size=14 text=[-mainUI --x=1]\n"
              "execUI quitOnLastWindowClosed=1\n"
              "quitUI wait=1\n"
              "execUI returned\n");
    const std::string log = agentLog(dir.path(), pid);
    EXPECT_TRUE(contains(log, "zqAgent进程启动，命令行: [-mainUI --x=1]")) << log;
    EXPECT_TRUE(contains(log, "Exit SIG: Terminated")) << log;
    // Recorded: the daemon is none of this process's business.
    EXPECT_FALSE(fs::exists(dir.file("daemon.args")));
}

TEST(ZqAgentProcess, StartsTheDaemonWhenGuardModeCannotBeRecorded) {
    zqtest::TempDir dir;
    const std::string exe = stageAgent(dir);
    // The settings directory lies under a regular file: no section can be written, not even
    // by root.
    zqtest::writeFile(dir.file("bundle"), "not a directory");
    // The pid file names a live process that is not the daemon.
    fs::create_directories(dir.file("data/proc"));
    zqtest::writeFile(dir.file("data/proc/zqAgentSrv.pid"), std::to_string(::getpid()));
    const pid_t pid = zqtest::startProcess({exe, "-startByLanch", "-aboutUI"});
    EXPECT_TRUE(zqtest::waitFor([&] { return fs::exists(dir.file("daemon.args")); },
                                std::chrono::seconds(30)));
    EXPECT_EQ(zqtest::readFile(dir.file("daemon.args")),
              dir.file("zqAgentSrv") + "\nKorvane\nzqAgent\n");
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return contains(lumraRecord(dir.path()), "execUI quitOnLastWindowClosed=1"); },
        std::chrono::seconds(30)));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 255);
    // Started by the launcher: no command line handed over, the interface still started.
    EXPECT_TRUE(contains(lumraRecord(dir.path()), "initUI\nstartUI cmdline absent\n"));
    EXPECT_TRUE(contains(agentLog(dir.path(), pid), "通知Guard进程[1]失败"));
}

TEST(ZqAgentProcess, ADisplayWorkerRunsTheInterfaceLoopWithItsPlugins) {
    zqtest::TempDir dir;
    const std::string exe = stageAgent(dir);
    const pid_t pid =
        zqtest::startProcess({exe, "-workMode=worker", "-pluginId=libDisplayTest;libPlugShow;"});
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return contains(lumraRecord(dir.path()), "execUI quitOnLastWindowClosed=0"); },
        std::chrono::seconds(30)));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 255);
    // No command line and no window of its own: the display plug-in opens what it shows.
    EXPECT_TRUE(contains(lumraRecord(dir.path()), "initUI\nexecUI quitOnLastWindowClosed=0\n"));
    const std::string log = agentLog(dir.path(), pid);
    EXPECT_TRUE(contains(log, "quorvex 启动成功")) << log;
    EXPECT_TRUE(contains(log, "Worker退出完成")) << log;
}

TEST(ZqAgentProcess, BroadcastOneStopsWorkersAndTheUserInterface) {
    SharedTree& tree = sharedTree();
    ASSERT_TRUE(tree.hubRunning);
    fs::remove(tree.dir.file("lumra.record"));
    const pid_t worker =
        zqtest::startProcess({tree.exe, "-workMode=worker", "-pluginId=libStopTest;"});
    const pid_t ui = zqtest::startProcess({tree.exe, "-mainUI"});
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return contains(agentLog(tree.dir.path(), worker), "quorvex 启动成功") &&
                   contains(lumraRecord(tree.dir.path()), "execUI") &&
                   contains(agentLog(tree.dir.path(), ui), "注册广播成功");
        },
        std::chrono::seconds(30)));
    ASSERT_EQ(tree.client->sendBroadcast(zqtest::frameworkUser(),
                                         static_cast<Aldrix::rpc::BroadcastType>(1), ""),
              0u);
    EXPECT_EQ(zqtest::waitExit(worker, kAgentExit), 0);
    EXPECT_EQ(zqtest::waitExit(ui, kAgentExit), 0);
    const std::string workerLog = agentLog(tree.dir.path(), worker);
    EXPECT_TRUE(contains(workerLog, "收到托盘退出广播")) << workerLog;
    EXPECT_TRUE(contains(workerLog, "Worker退出完成")) << workerLog;
    EXPECT_TRUE(contains(workerLog, "zqAgent进程退出")) << workerLog;
    EXPECT_TRUE(contains(lumraRecord(tree.dir.path()), "quitUI wait=1\nexecUI returned\n"));
    EXPECT_TRUE(contains(agentLog(tree.dir.path(), ui), "退出UI"));
}

}  // namespace
