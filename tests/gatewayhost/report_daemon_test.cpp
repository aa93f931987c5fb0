// The report road across processes: the service daemon staged with the gateway stand-in is the
// master, and this test process joins its tree as a worker (the plug-in host's report manager
// and report cache in the Worker role, over the tree's sockets and its crDATA file).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "StagedDaemon.h"
#include "TestSupport.h"
#include "instruction/CInstructionImpl.h"
#include "packages/aldrix/CAldrix.h"
#include "report/CReportDataMgr.h"
#include "report/CReportImpl.h"
#include "report/CReportMgr.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace Quorvex {
// A worker's report parts without the rest of a worker.
struct CQuorvexImplTestAccess {
    static void setRole(CQuorvexImpl* host, Aldrix::ProcessRole role) { host->m_role.store(role); }
};
}  // namespace Quorvex

namespace fs = std::filesystem;

namespace {

using Quorvex::CReportImpl;

// The host's configuration with one critical report kind, "c"/"t".
const char kConfig[] =
    "<?xml version=\"1.0\"?>\n<quorvex>\n<configs>\n"
    " <config name=\"gatewayPath\" value=\"framework/libcloudgate.dylib\"/>\n"
    " <config name=\"plugconfPath\" value=\"plugins/conf/\"/>\n"
    "</configs>\n<channel_configs/>\n<mod_configs>\n"
    " <mod name=\"base\" desp=\"base\" depends=\"\"/>\n</mod_configs>\n"
    "<report_configs>\n"
    " <config name=\"criticalReport\" value=\"c\" reportType=\"t\"/>\n"
    "</report_configs>\n</quorvex>\n";

std::string reports(const zqtest::TempDir& dir) {
    return zqtest::readFile(dir.file("framework/gateway.reports"));
}

std::string sql(const zqtest::TempDir& dir, const std::string& query) {
    return zqtest::runProcess({"/usr/bin/sqlite3", dir.file("data/crDATA"), query}).output;
}

pid_t startMaster(const zqtest::TempDir& dir, const std::string& exe) {
    const size_t before = gwhost::starts(dir);
    const pid_t pid = zqtest::startProcess({exe, "Korvane"});
    EXPECT_TRUE(
        zqtest::waitFor([&] { return gwhost::starts(dir) > before; }, std::chrono::seconds(30)))
        << gwhost::logs(dir);
    return pid;
}

Quorvex::report::IReportData* criticalAttributes() {
    Quorvex::report::IReportData* a = Quorvex::CReportDataImpl::create();
    a->putBundleValue("reportChannel", Aldrix::VT_UTF8, "c", 2, true);
    a->putBundleValue("reportType", Aldrix::VT_UTF8, "t", 2, true);
    return a;
}

// This process joins the staged tree as a worker: its report manager and report cache over
// the tree's sockets and crDATA file. Whether both opened.
bool joinAsWorker(const zqtest::TempDir& dir, Aldrix::IAldrixUser* user) {
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_dataDir = dir.file("data/");
    root->m_bundleDir = dir.file("worker-bundle");
    fs::create_directories(dir.file("fb"));
    ::chmod(dir.file("fb").c_str(), 0700);
    sys::systemobj::setSocketDirectories(dir.path() + "/", dir.file("fb/"));
    const std::string work =
        fs::relative(dir.path(), fs::read_symlink("/proc/self/exe").parent_path()).string();
    Aldrix::IAldrixPackage* pkg = nullptr;
    if (createPackage("quorvex", &pkg, user, work.c_str()) != 0) {
        return false;
    }
    Quorvex::CQuorvexImpl* host = Quorvex::CQuorvexImpl::instance();
    Quorvex::CQuorvexImplTestAccess::setRole(host, Aldrix::ProcessRole_Worker);
    host->criticalReports = {{"c", {"t"}}};
    return Quorvex::CReportDataMgr::instance()->init() == 0 &&
           Quorvex::CReportMgr::instance()->init() == 0;
}

// The staged daemon with the recording gateway, whose calls follow `script`, started as the
// master (its program in `exe`, its pid in `master`), and this process joined to it as a
// worker. Call it through ASSERT_NO_FATAL_FAILURE.
void startMasterWithWorker(const zqtest::TempDir& dir, const std::string& script, std::string* exe,
                           pid_t* master) {
    *exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    ASSERT_EQ(zqtest::packDataFile(dir.file("config.plain.xml"), kConfig,
                                   dir.file("plugins/libzqQuorvex.xml"), 1)
                  .exitCode,
              0);
    zqtest::writeFile(dir.file("framework/gateway.script"), script);
    *master = startMaster(dir, *exe);
    ASSERT_TRUE(joinAsWorker(dir, zqtest::frameworkUser()));
}

// How many lines of the gateway's record begin with `start`.
size_t recorded(const zqtest::TempDir& dir, const std::string& start) {
    size_t n = 0;
    const std::string all = "\n" + reports(dir);
    for (size_t at = all.find("\n" + start); at != std::string::npos;
         at = all.find("\n" + start, at + 1)) {
        ++n;
    }
    return n;
}

TEST(ReportDaemon, CriticalReportsOfAWorkerOutliveAKilledMaster) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::TempDir dir;
    std::string exe;
    pid_t master = -1;
    // The master's gateway calls hang until the script says otherwise.
    ASSERT_NO_FATAL_FAILURE(startMasterWithWorker(dir, "reportData hang\n", &exe, &master));
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    Quorvex::report::IReportData* attributes = criticalAttributes();
    CReportImpl* service = CReportImpl::instance();

    // The master takes the first report and hangs in the gateway with it; the second is never
    // answered, and the master is killed while the worker waits for its answer.
    EXPECT_EQ(service->sendRawDataEx(user, attributes, "first", 0x31), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return reports(dir).find("hang reportData") == 0; }))
        << reports(dir);
    Aldrix::ErrorCode second = 1;
    std::thread sender([&] { second = service->sendRawDataEx(user, attributes, "second", 0x32); });
    ASSERT_EQ(::kill(master, SIGKILL), 0);
    EXPECT_EQ(zqtest::waitExit(master), 128 + SIGKILL);
    sender.join();
    // Kept in the shared cache by the worker itself.
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(sql(dir, "SELECT type, detail FROM crDATA;"), "50|second\n");
    // With the master gone, a report that is not critical fails with the connect's error.
    EXPECT_EQ(service->sendRawData(user, "not kept", 0x33), 0xE0010016u);

    // A task result another process stored for later.
    ASSERT_EQ(zqtest::runProcess({"/usr/bin/sqlite3", dir.file("data/crDATA"),
                                  "INSERT INTO crDATA VALUES(1,268435457,'k-task','{\"taskDetail\":"
                                  "\"done\",\"taskId\":55,\"taskStatus\":1}');"})
                  .exitCode,
              0);

    // The next master delivers what the worker kept and the task result, and the rows go.
    zqtest::writeFile(dir.file("framework/gateway.script"), "reportData ok\nfinishTask ok\n");
    master = startMaster(dir, exe);
    EXPECT_TRUE(zqtest::waitFor([&] {
        return reports(dir).find("reportData 50 0 ") != std::string::npos &&
               reports(dir).find("finishTask 55 1 0 ") != std::string::npos;
    })) << reports(dir);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql(dir, "SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    EXPECT_EQ(reports(dir).find("not kept"), std::string::npos);

    // The worker reaches the new master: an ordinary report goes through its queue.
    EXPECT_EQ(service->sendRawDataEx(user, attributes, "third", 1), 0u);
    EXPECT_TRUE(
        zqtest::waitFor([&] { return reports(dir).find("reportData 1 0 ") != std::string::npos; },
                        std::chrono::seconds(20)))
        << reports(dir);
    attributes->release();
    ::kill(master, SIGKILL);
    zqtest::waitExit(master);
    sys::systemobj::setSocketDirectories("", "");
}

// A task result that the master was still delivering when it was killed is delivered by the
// next master, once.
TEST(ReportDaemon, TaskFeedbackPendingInAKilledMasterArrivesOnceAfterTheRestart) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::TempDir dir;
    std::string exe;
    pid_t master = -1;
    ASSERT_NO_FATAL_FAILURE(startMasterWithWorker(dir, "finishTask hang\n", &exe, &master));
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();

    // The worker's result reaches the master, whose gateway hangs with it; the master dies.
    Quorvex::CInstructionImpl* instructions = Quorvex::CInstructionImpl::instance();
    EXPECT_EQ(instructions->finishTask(user, 61, 0, "pending"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return recorded(dir, "hang finishTask") == 1; }))
        << reports(dir);
    ASSERT_EQ(::kill(master, SIGKILL), 0);
    EXPECT_EQ(zqtest::waitExit(master), 128 + SIGKILL);
    EXPECT_EQ(recorded(dir, "finishTask 61 "), 0u);

    // The next master delivers it and the row goes.
    zqtest::writeFile(dir.file("framework/gateway.script"), "finishTask ok\n");
    master = startMaster(dir, exe);
    EXPECT_TRUE(zqtest::waitFor([&] { return recorded(dir, "finishTask 61 0 0 ") == 1; },
                                std::chrono::seconds(20)))
        << reports(dir);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql(dir, "SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    // A later result goes the ordinary way, behind it; the first went once.
    EXPECT_EQ(instructions->finishTask(user, 62, 0, "later"), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return recorded(dir, "finishTask 62 0 0 ") == 1; },
                                std::chrono::seconds(20)))
        << reports(dir);
    EXPECT_EQ(recorded(dir, "finishTask 61 "), 1u) << reports(dir);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql(dir, "SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    ::kill(master, SIGKILL);
    zqtest::waitExit(master);
    sys::systemobj::setSocketDirectories("", "");
}

// A worker's task result whose answer comes after the worker stopped waiting (the master is
// held still meanwhile): the worker sent it twice and kept it for the resend thread, yet the
// server hears of it once.
TEST(ReportDaemon, AResultTheMasterAnswersLateReachesTheServerOnce) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::TempDir dir;
    std::string exe;
    pid_t master = -1;
    ASSERT_NO_FATAL_FAILURE(startMasterWithWorker(dir, "finishTask ok\n", &exe, &master));
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    Quorvex::CInstructionImpl* instructions = Quorvex::CInstructionImpl::instance();

    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    // Both tries time out: the result waits in the shared cache.
    EXPECT_EQ(instructions->finishTask(user, 63, 0, "late"), 0u);
    EXPECT_EQ(sql(dir, "SELECT type FROM crDATA;"), "268435457\n");
    ASSERT_EQ(::kill(master, SIGCONT), 0);

    // A later result on the same session: the master's feedback queue keeps their order, so
    // once it is delivered anything queued before it was too.
    EXPECT_EQ(instructions->finishTask(user, 64, 0, "after"), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return recorded(dir, "finishTask 64 0 0 ") == 1; },
                                std::chrono::seconds(30)))
        << reports(dir);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql(dir, "SELECT COUNT(*) FROM crDATA;") == "0\n"; },
                                std::chrono::seconds(30)))
        << sql(dir, "SELECT detail FROM crDATA;");
    EXPECT_EQ(recorded(dir, "finishTask 63 "), 1u) << reports(dir);
    ::kill(master, SIGKILL);
    zqtest::waitExit(master);
    sys::systemobj::setSocketDirectories("", "");
}

// The console user's programs against the daemon's two roads. Every worker runs as root, so
// the console user (here uid 65534, named by logind's files in the daemon's own /run) is no
// worker: it neither receives the cached strategy, which holds the password hashes, nor
// finishes a task in the agent's name.
TEST(ReportDaemon, TheConsoleUserHasNoRoadToTheMaster) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv";
    }
    constexpr uint32_t kConsole = 65534;
    zqtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    ASSERT_EQ(zqtest::packDataFile(dir.file("config.plain.xml"), kConfig,
                                   dir.file("plugins/libzqQuorvex.xml"), 1)
                  .exitCode,
              0);
    zqtest::writeFile(dir.file("framework/gateway.script"), "finishTask ok\n");
    fs::create_directories(dir.file("framework/strategy"));
    zqtest::writeFile(dir.file("framework/strategy/agent_strategy"),
                      R"({"protect":{"exit_pwd":"cafe0123","uninstall_pwd":"beef4567"}})");
    gwhost::stageConsoleSession(dir, kConsole);
    const size_t before = gwhost::starts(dir);
    const pid_t master = zqtest::startInPrivateMounts(
        "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind '" +
            dir.file("logind") + "' /run/systemd",
        {exe, "Korvane"});
    ASSERT_TRUE(
        zqtest::waitFor([&] { return gwhost::starts(dir) > before; }, std::chrono::seconds(30)))
        << gwhost::logs(dir);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGKILL);
            zqtest::waitExit(pid);
        }
    } stop{master};
    const std::string rpc = dir.file("data/rpc/");
    const std::string instruction =
        rpc + "Instruction.rpcserver.{E704FA00-0095-4550-B1B2-54719D7CBE8E}";
    const std::string report = rpc + "Report.rpcserver.{67152966-F0AA-4550-9D33-5AADF339D42F}";
    ASSERT_TRUE(fs::exists(instruction));
    ASSERT_TRUE(fs::exists(report));
    auto peer = [&](uint32_t uid, const std::vector<std::string>& args) {
        return zqtest::runProcess(gwhost::peerAs(uid, args), std::chrono::seconds(60));
    };
    // A task result of `taskId` as a worker's report carries it, in file `name`.
    auto resultFile = [&](const std::string& name, int taskId) {
        zqtest::writeFile(dir.file(name),
                          std::string(R"({"report_attr_zqquorvex_internal":"",)") +
                              R"("report_rpc_zqquorvex_internal":"{\"task_detail\":\"ok\",)" +
                              R"(\"task_id\":)" + std::to_string(taskId) +
                              R"(,\"task_status\":0}\n"})" + std::string(1, '\0'));
        return dir.file(name);
    };

    // Root, as a worker is, gets the cached strategy at once; the console user gets nothing.
    const zqtest::ProcessResult worker = peer(0, {"receive", instruction, "3000"});
    EXPECT_NE(worker.output.find("2 agent_strategy|"), std::string::npos) << worker.output;
    const zqtest::ProcessResult console = peer(kConsole, {"receive", instruction, "3000"});
    EXPECT_EQ(console.output.find("agent_strategy"), std::string::npos) << console.output;
    EXPECT_EQ(console.output.find("cafe0123"), std::string::npos) << console.output;

    // A task result forged by the console user is neither answered nor handed on; root's,
    // sent after it, reaches the gateway (whose feedback queue keeps their order).
    const zqtest::ProcessResult forged =
        peer(kConsole, {"send", report, std::to_string(0x10000001), resultFile("forged", 77), "1"});
    EXPECT_NE(forged.exitCode, 0) << forged.output;
    EXPECT_EQ(forged.output.find("OK"), std::string::npos) << forged.output;
    const zqtest::ProcessResult genuine =
        peer(0, {"send", report, std::to_string(0x10000001), resultFile("genuine", 78), "1"});
    EXPECT_EQ(genuine.output.rfind("OK", 0), 0u) << genuine.exitCode << " " << genuine.output;
    EXPECT_TRUE(zqtest::waitFor([&] { return recorded(dir, "finishTask 78 0 0 ") == 1; },
                                std::chrono::seconds(20)))
        << reports(dir);
    EXPECT_EQ(recorded(dir, "finishTask 77 "), 0u) << reports(dir);
}

}  // namespace
