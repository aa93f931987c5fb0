// The master's side of the worker processes run in the test process with the framework's
// objects, against real zqAgent workers started from the shared staged tree.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "AgentTree.h"
#include "AldrixObject.h"
#include "TestSupport.h"
#include "instruction/CInstructionMgr.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "worker/CWorkerProcessMgr.h"

namespace {

using namespace agenttest;
using Quorvex::CWorkerProcessMgr;

// Broadcasts seen by a client of the hub.
class Recorder : public Aldrix::CObjectBaseImpl<Recorder, Aldrix::rpc::IBroadcastReceiver> {
public:
    Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char* text) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.emplace_back(static_cast<int>(type), text != nullptr ? text : "");
        m_changed.notify_all();
        return 0;
    }
    bool waitFor(int type, const std::string& text) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] {
            return std::find(m_seen.begin(), m_seen.end(), std::make_pair(type, text)) !=
                   m_seen.end();
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_seen;
};

CWorkerProcessMgr::Host host(int32_t role, Aldrix::rpc::IBroadcastManager* broadcast = nullptr) {
    // The framework's objects are made once and lent to every manager, as the host lends its.
    static const CWorkerProcessMgr::Host s_common = [] {
        CWorkerProcessMgr::Host h;
        h.user = zqtest::frameworkUser();
        h.os = zqtest::createThrough<Aldrix::os::IOS>("os.IOS");
        h.process =
            zqtest::createThrough<Aldrix::os::IProcessThreadUtilsV2>("os.IProcessThreadUtilsV2");
        h.time = zqtest::createThrough<Aldrix::time::ITime>("time.ITime");
        return h;
    }();
    CWorkerProcessMgr::Host h = s_common;
    h.role = role;
    h.broadcast = broadcast;
    return h;
}

// Names a console user for the query, or none at all.
struct ConsoleUserSeam {
    zqtest::TempDir dir;
    void name(const std::string& name, uint32_t uid) {
        sys::hostpaths::ConsoleUser user;
        user.name = name;
        user.uid = uid;
        user.gid = uid;
        sys::hostpaths::setConsoleUser(&user);
    }
    void nobody() {
        sys::hostpaths::setConsoleUser(nullptr);
        sys::hostpaths::setSeatFilePath(dir.file("no-seat"));
        sys::hostpaths::setUtmpPath(dir.file("no-utmp"));
    }
    ~ConsoleUserSeam() {
        sys::hostpaths::setConsoleUser(nullptr);
        sys::hostpaths::setSeatFilePath("");
        sys::hostpaths::setUtmpPath("");
    }
};

TEST(WorkerMgr, ConsoleUserAndRoles) {
    ConsoleUserSeam console;
    console.name("loginwindow", 0);
    EXPECT_FALSE(CWorkerProcessMgr::_checkUserIsLogon());
    console.name("alice", 1000);
    EXPECT_TRUE(CWorkerProcessMgr::_checkUserIsLogon());
    console.name("", 0);
    EXPECT_TRUE(CWorkerProcessMgr::_checkUserIsLogon());
    console.nobody();
    EXPECT_TRUE(CWorkerProcessMgr::_checkUserIsLogon());

    CWorkerProcessMgr master;
    master.setHost(host(Aldrix::ProcessRole_Master));
    master.setWorkerLists("libSecondTestA;", "libB;");
    EXPECT_EQ(master._createSystemProcessForPlugins(""), 0xE0010004u);
    EXPECT_EQ(master._createUserProcessForPlugins(""), 0xE0010004u);
    console.name("loginwindow", 0);
    EXPECT_EQ(master.startUserWorkersForMaster(), 0xE0011310u);
    // Nothing to stop: no user worker runs, and an empty list stops nothing either.
    EXPECT_EQ(master.stopUserWorkersForMaster(), 0u);
    EXPECT_EQ(master._stopWorkerProcessInMaster(""), 0u);

    CWorkerProcessMgr worker;
    worker.setHost(host(Aldrix::ProcessRole_Worker));
    worker.setWorkerLists("libSecondTestA;", "libB;");
    EXPECT_EQ(worker._stopWorkerProcessInMaster("libSecondTestA;"), 0xE0011307u);
    EXPECT_EQ(worker.startUserWorkersForMaster(), 0xE0011307u);
    EXPECT_EQ(worker.stopUserWorkersForMaster(), 0xE0011307u);
}

TEST(WorkerMgr, LivenessLockOfAList) {
    const std::string list = "libLock" + std::to_string(::getpid()) + ";";
    const std::string other = "libOther" + std::to_string(::getpid()) + ";";
    CWorkerProcessMgr master;
    master.setHost(host(Aldrix::ProcessRole_Master));
    CWorkerProcessMgr first;
    CWorkerProcessMgr second;
    EXPECT_EQ(master._checkWorkerProcessMutex(list), 0u);
    EXPECT_EQ(first._createWorkerProcessMutexInWorker(list), 0u);
    EXPECT_EQ(master._checkWorkerProcessMutex(list), 0xE0011304u);
    EXPECT_EQ(second._createWorkerProcessMutexInWorker(list), 0xE0011304u);
    // Claiming again gives the earlier hold back first.
    EXPECT_EQ(first._createWorkerProcessMutexInWorker(list), 0u);
    EXPECT_EQ(first._createWorkerProcessMutexInWorker(other), 0u);
    EXPECT_EQ(master._checkWorkerProcessMutex(list), 0u);
    EXPECT_EQ(master._checkWorkerProcessMutex(other), 0xE0011304u);
    // A running worker is not started twice.
    EXPECT_EQ(master._createSystemProcessForPlugins(other), 0xE0011304u);
    ConsoleUserSeam console;
    console.name("alice", 1000);
    EXPECT_EQ(master._createUserProcessForPlugins(other), 0xE0011304u);
}

// Objects that threads of the test process may still reach after their test.
struct Kept {
    std::vector<Recorder*> recorders;
    std::vector<CWorkerProcessMgr*> managers;
};
Kept& kept() {
    static Kept* s_kept = new Kept;
    return *s_kept;
}

class WorkerProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sharedTree().hubRunning);
        m_recorder = new Recorder;
        m_recorder->addRef();  // kept for the process: the hub may still call it
        kept().recorders.push_back(m_recorder);
        Aldrix::rpc::BroadcastType types[] = {static_cast<Aldrix::rpc::BroadcastType>(2),
                                              Aldrix::rpc::MSG_WORKER_PROCESS_EXIT};
        ASSERT_EQ(
            sharedTree().client->registerReceiver(zqtest::frameworkUser(), types, 2, m_recorder),
            0u);
    }
    void TearDown() override {
        sharedTree().client->unregisterReceiver(zqtest::frameworkUser(), m_recorder);
        // The guard may have one start under way when it is disabled: end workers until none
        // is left.
        m_enabled->store(0);
        zqtest::waitFor(
            [] {
                killAll(sharedTree().exe);
                return processesOf(sharedTree().exe, "").empty();
            },
            std::chrono::seconds(10), std::chrono::milliseconds(200));
    }

    // A master's manager for the shared tree; kept for the process, as its guard thread is.
    CWorkerProcessMgr* master() {
        auto* mgr = new CWorkerProcessMgr;
        kept().managers.push_back(mgr);
        CWorkerProcessMgr::Host h = host(Aldrix::ProcessRole_Master, sharedTree().client);
        h.consoleUserFlag = [] { return true; };
        mgr->setAgentEnabledSource([enabled = m_enabled] { return enabled->load(); });
        mgr->setHost(h);
        mgr->setWorkerProgramDir(sharedTree().dir.path());
        return mgr;
    }

    Recorder* m_recorder = nullptr;
    std::shared_ptr<std::atomic<int32_t>> m_enabled = std::make_shared<std::atomic<int32_t>>(1);
};

TEST_F(WorkerProcesses, ASecondWorkerOfAListLoadsNothing) {
    SharedTree& tree = sharedTree();
    CWorkerProcessMgr* mgr = master();
    ASSERT_EQ(mgr->_createSystemProcessForPlugins("libSecondTestA;"), 0u);
    ASSERT_TRUE(
        zqtest::waitFor([&] { return mgr->_checkWorkerProcessMutex("libSecondTestA;") != 0; },
                        std::chrono::seconds(30)));
    const std::vector<pid_t> workers = processesOf(tree.exe, "-pluginId=libSecondTestA;");
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(proc_cmdline(workers[0]), tree.exe + " -workMode=worker -pluginId=libSecondTestA;");
    EXPECT_EQ(mgr->_createSystemProcessForPlugins("libSecondTestA;"), 0xE0011304u);

    const pid_t second =
        zqtest::startProcess({tree.exe, "-workMode=worker", "-pluginId=libSecondTestA;"});
    EXPECT_EQ(zqtest::waitExit(second, kAgentExit), 0);
    const std::string log = agentLog(tree.dir.path(), second);
    EXPECT_NE(log.find("Call: Quorvex::IQuorvexPtr->init() Faild! ErrCode: [e0011304]"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("quorvex 启动成功"), std::string::npos) << log;

    // A list with blanks, quotes and backslashes still reaches the worker as one argument:
    // the worker claims the lock of exactly that list.
    const std::string odd = "lib Second\"Test\\B;";
    ASSERT_EQ(mgr->_createSystemProcessForPlugins(odd), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return mgr->_checkWorkerProcessMutex(odd) != 0; },
                                std::chrono::seconds(30)));

    // The worker that runs is told to exit by its list.
    EXPECT_EQ(mgr->_stopWorkerProcessInMaster("libSecondTestA;"), 0u);
    EXPECT_TRUE(m_recorder->waitFor(3, "libSecondTestA;"));
}

TEST_F(WorkerProcesses, TheGuardRestartsKilledWorkers) {
    SharedTree& tree = sharedTree();
    ConsoleUserSeam console;
    console.name("alice", 1000);
    CWorkerProcessMgr* mgr = master();
    mgr->setWorkerLists("libGuardTestSys;", "libGuardTestUser;");
    mgr->setGuardPeriods(std::chrono::milliseconds(100), std::chrono::milliseconds(1000),
                         std::chrono::milliseconds(2000));
    mgr->startGuardThread();
    auto single = [&](const std::string& list) {
        const std::vector<pid_t> pids = processesOf(tree.exe, "-pluginId=" + list);
        return pids.size() == 1 && mgr->_checkWorkerProcessMutex(list) != 0 ? pids[0] : 0;
    };
    pid_t system = 0;
    pid_t user = 0;
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return (system = single("libGuardTestSys;")) != 0 &&
                   (user = single("libGuardTestUser;")) != 0;
        },
        std::chrono::seconds(30)));

    ::kill(system, SIGKILL);
    ::kill(user, SIGKILL);
    pid_t newSystem = 0;
    pid_t newUser = 0;
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            newSystem = single("libGuardTestSys;");
            newUser = single("libGuardTestUser;");
            return newSystem != 0 && newSystem != system && newUser != 0 && newUser != user;
        },
        // Two instrumented workers started on a starved machine.
        std::chrono::seconds(90)));
    m_enabled->store(0);
}

TEST_F(WorkerProcesses, AKilledSystemWorkerIsBackWithinTheRealPeriod) {
    SharedTree& tree = sharedTree();
    CWorkerProcessMgr* mgr = master();
    mgr->setWorkerLists("libGuardTestReal;", "");
    ASSERT_EQ(mgr->_createSystemProcessForPlugins("libGuardTestReal;"), 0u);
    pid_t first = 0;
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            const std::vector<pid_t> pids = processesOf(tree.exe, "-pluginId=libGuardTestReal;");
            first = pids.size() == 1 ? pids[0] : 0;
            return first != 0 && mgr->_checkWorkerProcessMutex("libGuardTestReal;") != 0;
        },
        std::chrono::seconds(30)));
    // One 5-second tick, then the 15-second period: about 20 seconds.
    const auto killed = std::chrono::steady_clock::now();
    mgr->startGuardThread();
    ::kill(first, SIGKILL);
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            const std::vector<pid_t> pids = processesOf(tree.exe, "-pluginId=libGuardTestReal;");
            return pids.size() == 1 && pids[0] != first;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(15));
    m_enabled->store(0);
}

// The guard's rounds share a thread with the module updates': an install that takes its time
// (here a helper start held at a gate) must not hold back the restart of a killed worker.
TEST_F(WorkerProcesses, AModuleInstallUnderWayDoesNotHoldTheGuardBack) {
    SharedTree& tree = sharedTree();
    CWorkerProcessMgr* mgr = master();
    mgr->setWorkerLists("libGuardTestBesideInstall;", "");
    mgr->setGuardPeriods(std::chrono::milliseconds(100), std::chrono::milliseconds(1000),
                         std::chrono::milliseconds(2000));
    mgr->startGuardThread();
    auto single = [&] {
        const std::vector<pid_t> pids =
            processesOf(tree.exe, "-pluginId=libGuardTestBesideInstall;");
        return pids.size() == 1 && mgr->_checkWorkerProcessMutex("libGuardTestBesideInstall;") != 0
                   ? pids[0]
                   : 0;
    };
    pid_t first = 0;
    ASSERT_TRUE(zqtest::waitFor([&] { return (first = single()) != 0; }, std::chrono::seconds(30)));

    // Kept for the process, as its module rounds are; the gates outlive the test with it.
    struct Install {
        zqtest::Gate entered;
        zqtest::Gate release;
    };
    static auto* s_install = new Install;
    auto* modules = new Quorvex::CInstructionMgr;
    Quorvex::CInstructionMgr::Host h;
    h.role = Aldrix::ProcessRole_Master;
    h.user = zqtest::frameworkUser();
    h.programDir = sharedTree().dir.path() + "/";
    h.serverName = "Instr.GuardBesideInstall";
    h.gateway = []() -> gateway::IGateway* { return nullptr; };
    h.gatewayStarted = [] { return false; };
    h.workerCount = [](unsigned long& n) {
        n = 0;
        return Aldrix::ErrorCode(0);
    };
    h.agentEnabled = [] { return 1; };
    h.moduleState = [](const char*, int32_t& state, std::string&, std::string&) {
        state = 0;  // not installed
        return Aldrix::ErrorCode(0);
    };
    h.moduleJobRunning = [] { return false; };
    h.launchHelper = [](const std::string&, const std::string&) {
        s_install->entered.open();
        s_install->release.wait(std::chrono::minutes(5));
        return Aldrix::ErrorCode(0);
    };
    modules->setHost(h);
    modules->start();  // no gateway: only the module rounds matter here
    Json::Value strategy;
    strategy["A"]["enable"] = 1;
    ASSERT_EQ(modules->_handleModularizeStrategyInMaster(strategy), 0u);
    ASSERT_TRUE(s_install->entered.wait(std::chrono::seconds(60)));

    ::kill(first, SIGKILL);
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            const pid_t now = single();
            return now != 0 && now != first;
        },
        std::chrono::seconds(90)));
    EXPECT_TRUE(modules->moduleInstallRunning());
    s_install->release.open();
    EXPECT_TRUE(zqtest::waitFor([&] { return !modules->moduleInstallRunning(); }));
    m_enabled->store(0);
}

}  // namespace
