// zqHelper's shell in this process: option matching, the job locks across processes, the
// start-up's required and optional services, and the restart of the agent against stand-ins
// of the service daemon's server (and against the staged daemon itself) with the guard's stub.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CCommandLineParser.h"
#include "CHelperImpl.h"
#include "CJsonHelper.h"
#include "CUpdateImpl.h"
#include "CUtil.h"
#include "FrameworkUser.h"
#include "IModule.h"
#include "InstallMethodHandler.h"
#include "NamedMutex.h"
#include "StagedDaemon.h"
#include "TestSupport.h"
#include "UpdateMethodHandler.h"
#include "module/CModuleStates.h"
#include "system/blockedipc.h"

namespace fs = std::filesystem;
using namespace zqhelper;

namespace {

// ---- option matching

TEST(HelperCommandLine, TheFirstOptionTheTextBeginsWithRunsWithoutRegardToCase) {
    CCommandLineParser parser;
    std::string ran;
    auto job = [&ran](const char* name, int32_t result) {
        return [&ran, name, result] {
            ran = name;
            return result;
        };
    };
    parser.RegisterCmdLine({"-modinstall", job("modinstall", 1)});
    parser.RegisterCmdLine({"-update", job("update", 2)});
    parser.RegisterCmdLine({"-updateNow", job("updateNow", 3)});  // never reached: -update first
    parser.RegisterCmdLine({"-nohandler", nullptr});
    struct Case {
        const char* text;
        int32_t result;
        const char* ran;
    };
    for (const Case& c :
         {Case{"-update", 2, "update"}, Case{"-UPDATE", 2, "update"},
          Case{"-updateNow", 2, "update"}, Case{"-MODINSTALLx", 1, "modinstall"},
          Case{"-upd", -1, ""}, Case{"-", -1, ""}, Case{"-nohandler", -1, ""}, Case{"", -1, ""}}) {
        ran.clear();
        EXPECT_EQ(parser.ParseCommandLine(c.text), c.result) << c.text;
        EXPECT_EQ(ran, c.ran) << c.text;
    }
    EXPECT_EQ(parser.ParseCommandLine(nullptr), -1);
    parser.SetDefaultHandler([] { return 7; });
    EXPECT_EQ(parser.ParseCommandLine("-install"), 7);
}

// ---- job locks

TEST(HelperJobLocks, TheThreeFamiliesLockTheirKnownSemaphores) {
    struct Case {
        zqhelper::update::HelperInstanceType type;
        uint32_t key;
    };
    for (const Case& c : {Case{zqhelper::update::HelperInstance_Update, 0x484c1fb9u},
                          Case{zqhelper::update::HelperInstance_BDUpgrade, 0x6ee7ac8du},
                          Case{zqhelper::update::HelperInstance_FirstInstall, 0xf2508f25u}}) {
        const std::string name = Aldrix::NameMutex<1>::prefixed(jobLockName(c.type));
        EXPECT_EQ(static_cast<uint32_t>(Aldrix::namedMutexKey(name.c_str())), c.key) << name;
    }
    EXPECT_EQ(jobLockName(static_cast<zqhelper::update::HelperInstanceType>(1)), nullptr);
    // The plug-in host probes the same lock as the update family takes.
    EXPECT_STREQ(jobLockName(zqhelper::update::HelperInstance_Update),
                 Quorvex::module::kZqHelperJobLock);
}

// A child process that takes the family's lock through the helper and holds it until it is
// killed; whether it took it.
pid_t holdInChild(zqhelper::update::HelperInstanceType type, bool* took) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const char c = CHelperImpl::ProcLock(type) ? '1' : '0';
        if (::write(fds[1], &c, 1) != 1) {
            ::_exit(3);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    *took = ::poll(&p, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c == '1';
    ::close(fds[0]);
    return pid;
}

TEST(HelperJobLocks, AHeldFamilyRefusesAtOnceOtherFamiliesRunAndAKilledHolderFreesIt) {
    bool took = false;
    const pid_t holder = holdInChild(zqhelper::update::HelperInstance_Update, &took);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(took);

    // The plug-in host's probe sees the job running.
    EXPECT_TRUE(Quorvex::module::isModuleJobRunning());
    // One semaphore set under the lock's key, open to its owner only.
    const zqtest::ProcessResult ipcs = zqtest::runProcess({"/usr/bin/ipcs", "-s"});
    ASSERT_EQ(ipcs.exitCode, 0) << ipcs.output;
    std::istringstream sets(ipcs.output);
    std::string line;
    int found = 0;
    while (std::getline(sets, line)) {
        if (line.rfind("0x484c1fb9 ", 0) == 0) {
            ++found;
            EXPECT_NE(line.find(" 600 "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(found, 1) << ipcs.output;
    // Refused without waiting: a lock that waited would wait for the holder, which does not
    // let go. The bound leaves a starved machine its time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CHelperImpl::ProcLock(zqhelper::update::HelperInstance_Update));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(CHelperImpl::ProcLock(zqhelper::update::HelperInstance_FirstInstall));
    EXPECT_TRUE(CHelperImpl::ProcLock(zqhelper::update::HelperInstance_BDUpgrade));
    CHelperImpl::ProcUnLock();

    ::kill(holder, SIGKILL);
    ASSERT_EQ(zqtest::waitExit(holder), 128 + SIGKILL);
    EXPECT_FALSE(Quorvex::module::isModuleJobRunning());
    EXPECT_TRUE(CHelperImpl::ProcLock(zqhelper::update::HelperInstance_Update));
    // Released: a second process takes it again.
    CHelperImpl::ProcUnLock();
    const pid_t next = holdInChild(zqhelper::update::HelperInstance_Update, &took);
    EXPECT_TRUE(took);
    ::kill(next, SIGKILL);
    zqtest::waitExit(next);
    // Unlocking what this process does not hold changes nothing.
    EXPECT_TRUE(CHelperImpl::ProcUnLock());
}

TEST(HelperJobLocks, ALockSquattedByAnotherUserDoesNotStopTheJob) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to squat as another user";
    }
    // Another user makes the set under the lock's key first, open to all, and holds it.
    const key_t key = Aldrix::namedMutexKey(
        Aldrix::NameMutex<1>::prefixed(jobLockName(zqhelper::update::HelperInstance_Update))
            .c_str());
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        sembuf op{0, 0, 0};  // value 0: held
        ::_exit(id >= 0 && ::semop(id, &op, 1) == 0 ? 0 : 3);
    }
    ASSERT_EQ(zqtest::waitExit(squatter), 0);
    EXPECT_TRUE(CHelperImpl::ProcLock(zqhelper::update::HelperInstance_Update));
    CHelperImpl::ProcUnLock();
}

// ---- start-up

// An object that only counts references: what the plug-in host's services are at start-up
// (the start-up only keeps them).
class Placeholder : public Aldrix::IAldrixUnknown {
public:
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char*, void** out) override {
        *out = this;
        return 0;
    }
};

// The test process's user, refusing the identifiers it is told to refuse and answering the
// plug-in host's with placeholders.
class FilteringUser : public Aldrix::IAldrixUser {
public:
    explicit FilteringUser(std::set<std::string> refused) : m_refused(std::move(refused)) {}
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override {
        return zqtest::frameworkUser()->queryInterface(name, out);
    }
    Aldrix::ErrorCode getBusinessName(char* buf, size_t* len) const override {
        return zqtest::frameworkUser()->getBusinessName(buf, len);
    }
    Aldrix::ErrorCode getUserName(char* buf, size_t* len) const override {
        return zqtest::frameworkUser()->getUserName(buf, len);
    }
    Aldrix::ErrorCode createAldrixInterface(const char* id, void** out) const override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_asked.push_back(id);
        if (m_refused.count(id) != 0) {
            *out = nullptr;
            return Aldrix::ERR_NO_PACKAGE;
        }
        if (std::string(id).rfind("quorvex.", 0) == 0) {
            *out = &m_placeholder;
            return 0;
        }
        return zqtest::frameworkUser()->createAldrixInterface(id, out);
    }
    Aldrix::ErrorCode createAldrixUser(const char* business, const char* name,
                                       Aldrix::IAldrixUser** out) const override {
        return zqtest::frameworkUser()->createAldrixUser(business, name, out);
    }
    std::vector<std::string> asked() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }

private:
    std::set<std::string> m_refused;
    mutable std::mutex m_lock;
    mutable std::vector<std::string> m_asked;
    mutable Placeholder m_placeholder;
};

// The optional services of the plug-in host that would open its report cache here.
const std::set<std::string> kNoCache = {"quorvex.misc.IQuorvexMisc", "quorvex.report.IReportEx"};

TEST(HelperStartUp, ARequiredServiceEndsTheStartUpAnOptionalOneDoesNot) {
    zqtest::TempDir dir;
    {
        FilteringUser user(kNoCache);
        CHelperImpl helper;
        helper.setSeams({nullptr, dir.path()});
        ASSERT_EQ(helper.CreateUsefulInterface(&user), 0u);
        EXPECT_EQ(helper.m_strGuardPath, dir.path() + "/zqGuard");
        EXPECT_EQ(helper.installDirectory(), dir.path() + "/");
        EXPECT_EQ(helper.actionLogger(), nullptr);
        // Every row was asked for, in order, and the lookup went on past the optional ones.
        const std::vector<std::string> asked = user.asked();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "crypto.IDigest");
        EXPECT_EQ(asked.back(), "him.41F98889-67E1-4A1F-BDA8-DB79087230EC");
        // 26 rows (the RPC client makes a manager of its own besides).
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), 26u);
        EXPECT_EQ(helper.m_strUpdateCheckUrl, "");
    }
    struct Case {
        const char* refused;
        Aldrix::ErrorCode code;
        bool toStdout;
    };
    for (const Case& c : {Case{"os.IEnvVariable", Aldrix::ERR_NO_INTERFACE, false},
                          Case{"encoding.json.ISafeJsonReader", Aldrix::ERR_NO_INTERFACE, true},
                          Case{"rpc.ISafeRpcManager", Aldrix::ERR_NO_PACKAGE, false},
                          Case{"quorvex.IQuorvex", Aldrix::ERR_NO_INTERFACE, false}}) {
        std::set<std::string> refused = kNoCache;
        refused.insert(c.refused);
        FilteringUser user(refused);
        CHelperImpl helper;
        helper.setSeams({nullptr, dir.path()});
        testing::internal::CaptureStdout();
        EXPECT_EQ(helper.CreateUsefulInterface(&user), c.code) << c.refused;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("获取接口[json.ISafeJsonReader]失败！") != std::string::npos, c.toStdout)
            << c.refused << ": " << out;
        // Nothing after the failing row was asked for.
        EXPECT_EQ(user.asked().back(), c.refused);
    }
}

// ---- restart

// A clock that records every wait and passes a tenth of it. A case that awaits an answer
// names it (`endWaitsWhen`): each wait then lasts until the answer came, ten times its time at
// most (stretched by zqtest::patience), since a loaded machine may not run the stand-in within
// a tenth of the product's three seconds.
class RecordingClock : public HelperClock {
public:
    void sleepMs(uint32_t ms) override {
        std::function<bool()> done;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_sleeps.push_back(ms);
            done = m_done;
        }
        if (done) {
            zqtest::waitFor(done, std::chrono::milliseconds(ms) * 10, std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
        }
    }
    int64_t nowSeconds() override { return 1765000000; }
    std::vector<uint32_t> sleeps() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sleeps;
    }
    void endWaitsWhen(std::function<bool()> done) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = std::move(done);
    }

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_sleeps;
    std::function<bool()> m_done;
};

size_t linesStarting(const std::string& text, const std::string& start) {
    size_t n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        n += line.rfind(start, 0) == 0 ? 1 : 0;
    }
    return n;
}

// A tree whose sockets this process uses, with the guard's stub as zqGuard, and a helper in
// it on a recording clock.
class RestartTree : public testing::Test {
protected:
    void SetUp() override {
        ::chmod(m_dir.path().c_str(), 0755);
        fs::create_directories(m_dir.file("data/rpc"));
        fs::create_directories(m_dir.file("fallback"));
        ::chmod(m_dir.file("fallback").c_str(), 0700);
        sys::systemobj::setSocketDirectories(m_dir.path() + "/", m_dir.file("fallback/"));
        fs::copy_file(zqtest::testPath("ZQ_GUARD_STUB"), m_dir.file("zqGuard"));
        m_helper.setSeams({m_clock, m_dir.path()});
        ASSERT_EQ(m_helper.CreateUsefulInterface(&m_user), 0u);
    }
    void TearDown() override {
        if (m_server > 0) {
            ::kill(m_server, SIGKILL);
            zqtest::waitExit(m_server);
        }
        sys::systemobj::setSocketDirectories("", "");
    }

    std::string record() const { return m_dir.file("data/rpc/record.txt"); }

    // Each wait of the clock lasts until the stop request was answered.
    void waitForTheAnswer() {
        m_clock->endWaitsWhen([this] { return m_helper.m_rpcClient->IsSendSucceed(); });
    }

    // The daemon's server stand-in in `mode`, as `uid` when given; waits until it listens.
    void serve(const std::string& mode, const std::string& uid = "") {
        std::vector<std::string> argv = {zqtest::testPath("ZQ_AGENTSRV_STANDIN"),
                                         m_dir.file("data/rpc/pipe.process.agent.srv"), mode,
                                         record()};
        if (!uid.empty()) {
            argv.push_back(uid);
        }
        m_server = zqtest::startProcess(argv);
        ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(record() + ".ready"); }));
    }

    // The guard stub's record once it holds a whole line: the file exists before its first
    // line is written.
    std::string guardCalls() {
        const std::string calls = m_dir.file("zqGuard.calls");
        zqtest::waitFor(
            [&] {
                return fs::exists(calls) && zqtest::readFile(calls).find('\n') != std::string::npos;
            },
            std::chrono::seconds(15));
        return fs::exists(calls) ? zqtest::readFile(calls) : std::string();
    }

    zqtest::TempDir m_dir;
    std::shared_ptr<RecordingClock> m_clock = std::make_shared<RecordingClock>();
    FilteringUser m_user{kNoCache};
    CHelperImpl m_helper;
    pid_t m_server = -1;
};

TEST_F(RestartTree, ADaemonThatAnswersStopsOnOneRequestThenTheGuardRestarts) {
    serve("answer");
    waitForTheAnswer();
    m_helper.RestartAgent();
    EXPECT_EQ(guardCalls(), "-restart\n");
    EXPECT_EQ(zqtest::waitExit(m_server), 0);
    m_server = -1;
    const std::string seen = zqtest::readFile(record());
    EXPECT_EQ(seen, "connect\n0x10010002 5 exit.\nexited\n");
    // One request (the record above), answered on the first attempt: only the looks for its
    // answer were waited for, no pause before a second attempt.
    const std::vector<uint32_t> sleeps = m_clock->sleeps();
    EXPECT_LE(sleeps.size(), 3u);
    for (uint32_t ms : sleeps) {
        EXPECT_EQ(ms, 1000u);
    }
}

TEST_F(RestartTree, AnAnswerOfAnotherTypeLateOrNoneFailsBothAttemptsAndStillStartsTheGuard) {
    for (const std::string mode : {"other", "never", "late"}) {
        SCOPED_TRACE(mode);
        fs::remove(record());
        fs::remove(record() + ".ready");
        fs::remove(m_dir.file("zqGuard.calls"));
        serve(mode);
        const size_t before = m_clock->sleeps().size();
        m_helper.RestartAgent();
        EXPECT_EQ(guardCalls(), "-restart\n");
        const std::vector<uint32_t> all = m_clock->sleeps();
        const std::vector<uint32_t> sleeps(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(sleeps, std::vector<uint32_t>({1000, 1000, 1000, 500, 1000, 1000, 1000}));
        const std::string seen = zqtest::readFile(record());
        if (mode != "late") {
            EXPECT_EQ(linesStarting(seen, "connect"), 2u) << seen;
            EXPECT_EQ(linesStarting(seen, "0x10010002 5 exit."), 2u) << seen;
        }
        ::kill(m_server, SIGKILL);
        zqtest::waitExit(m_server);
        m_server = -1;
    }
}

TEST_F(RestartTree, WithoutADaemonBothConnectsFailHalfASecondApart) {
    m_helper.RestartAgent();
    EXPECT_EQ(guardCalls(), "-restart\n");
    EXPECT_EQ(m_clock->sleeps(), std::vector<uint32_t>({500}));
}

TEST_F(RestartTree, AServerOfAnotherUserNeverGetsTheStopRequest) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to run the squatter as another user";
    }
    ::chmod(m_dir.file("data/rpc").c_str(), 0777);
    serve("answer", "65534");
    EXPECT_FALSE(m_helper._exitMasterByRpc());
    EXPECT_EQ(linesStarting(zqtest::readFile(record()), "0x"), 0u);
    // No wait for an answer was even started.
    EXPECT_TRUE(m_clock->sleeps().empty());
}

TEST_F(RestartTree, AnEmptyTextIsNeverSent) {
    serve("answer");
    waitForTheAnswer();
    ASSERT_TRUE(m_helper.m_rpcClient->ConnectToServer("pipe.process.agent.srv", 3));
    EXPECT_FALSE(m_helper.m_rpcClient->SendRpcData(0x10010002, "", 3));
    EXPECT_FALSE(m_helper.m_rpcClient->SendRpcData(0x10010002, nullptr, 3));
    EXPECT_TRUE(m_clock->sleeps().empty());
    // Only what was sent afterwards reached the server.
    EXPECT_TRUE(m_helper.m_rpcClient->SendRpcData(0x10010002, "exit", 3));
    EXPECT_EQ(zqtest::waitExit(m_server), 0);
    m_server = -1;
    EXPECT_EQ(zqtest::readFile(record()), "connect\n0x10010002 5 exit.\nexited\n");
}

TEST_F(RestartTree, TheStagedDaemonStopsOnTheRequestAndTheGuardIsStarted) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    const std::string exe = gwhost::stageDaemon(m_dir, zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    const pid_t daemon = gwhost::startWithPrivateEtc(m_dir, exe);
    ASSERT_GT(daemon, 0);
    const bool up = zqtest::waitFor([&] { return gwhost::answers(m_dir); },
                                    std::chrono::seconds(30), std::chrono::milliseconds(100));
    if (!up) {
        ::kill(daemon, SIGKILL);
        zqtest::waitExit(daemon);
        FAIL() << gwhost::logs(m_dir);
    }
    m_helper.RestartAgent();
    EXPECT_EQ(guardCalls(), "-restart\n");
    const int status = zqtest::waitExit(daemon, std::chrono::seconds(30));
    // Whether the first request was answered within its three seconds depends on the load of
    // the machine; a retry half a second later is the product's own answer to that, so only
    // the outcome is asserted.
    EXPECT_NE(status, -1000) << gwhost::logs(m_dir);
}

}  // namespace

namespace {

TEST(HelperJson, MembersAreReadOnlyWhenTheyHaveTheAskedShape) {
    Json::Value v;
    ASSERT_TRUE(CJsonHelper::LoadJson(
        "// a reply\n{\"code\":0,\"big\":2147483648,\"whole\":3.0,\"half\":1.5,\"text\":\"7\","
        "\"list\":[1],\"none\":null,\"obj\":{\"k\":\"v\"}}",
        v));
    struct IntCase {
        const char* key;
        int expected;
    };
    for (const IntCase& c : {IntCase{"code", 0}, IntCase{"big", -1}, IntCase{"whole", 3},
                             IntCase{"half", -1}, IntCase{"text", -1}, IntCase{"missing", -1}}) {
        EXPECT_EQ(CJsonHelper::GetJsonValueINT(c.key, v, -1), c.expected) << c.key;
    }
    EXPECT_EQ(CJsonHelper::GetJsonValueINT(nullptr, v, -1), -1);
    EXPECT_EQ(CJsonHelper::GetJsonValueString("text", v, "f"), "7");
    EXPECT_EQ(CJsonHelper::GetJsonValueString("code", v, "f"), "f");
    Json::Value out;
    EXPECT_TRUE(CJsonHelper::GetJsonValueArray("list", v, out));
    EXPECT_FALSE(CJsonHelper::GetJsonValueArray("obj", v, out));
    EXPECT_FALSE(CJsonHelper::GetJsonValueArray("none", v, out));
    Json::Value member;
    EXPECT_TRUE(CJsonHelper::GetJsonObject(v, "obj", member));
    EXPECT_EQ(member["k"].asString(), "v");
    Json::Value nullMember;
    EXPECT_FALSE(CJsonHelper::GetJsonObject(v, "none", nullMember));
    EXPECT_FALSE(CJsonHelper::GetJsonObject(Json::Value(3), "obj", member));

    std::string text;
    EXPECT_TRUE(CJsonHelper::WriteJson(member, text));
    EXPECT_EQ(text, "{\"k\":\"v\"}\n");
    // Text that is not JSON, nothing at all, and nesting past the parser's limit are refused
    // without an exception.
    for (const std::string& bad :
         {std::string("{\"a\":"), std::string(), std::string(5000, '[') + std::string(5000, ']')}) {
        Json::Value r;
        EXPECT_FALSE(CJsonHelper::LoadJson(bad, r)) << bad.size();
    }
}

}  // namespace

namespace {

TEST(HelperUpdateResults, RawResultsOfTheUpdateCoreMapToJobResults) {
    struct Case {
        int raw;
        int result;
    };
    // 15 and 16 (a module action or version failed) stay "any other failure".
    for (const Case& c :
         {Case{-1, 11}, Case{0, 11}, Case{2, 11}, Case{3, 7}, Case{4, 11}, Case{5, 8}, Case{6, 11},
          Case{7, 9}, Case{8, 11}, Case{9, 11}, Case{10, 10}, Case{11, 0}, Case{12, 0},
          Case{13, 11}, Case{14, 11}, Case{15, 11}, Case{16, 11}, Case{1000, 11}}) {
        EXPECT_EQ(static_cast<int>(CUpdateImpl::getUpdateErrorFromRawUpdErr(c.raw)), c.result)
            << c.raw;
    }
}

TEST(HelperUpdateResults, ATasksStatusAndTextJoinTheChannelAndSignatureResults) {
    UpdateMethodHandler* jobs = UpdateMethodHandler::instance();
    struct Case {
        int channel;
        int scan;
        int status;
        std::string text;
    };
    const std::string failed = "病毒库升级失败，";
    for (const Case& c : {
             Case{0, 0, 0, "任务执行成功"},
             Case{0, 12, 12, failed + "任务执行失败"},
             Case{9, 12, 9, failed + "Agent下载文件失败，任务执行失败"},
             Case{5, 13, 5, "当前病毒库正在升级，Agent版本已经是最新，无需更新"},
             Case{4, 12, 4, failed + "当前Agent正在升级，任务执行失败"},
             Case{0, 13, 0, "当前病毒库正在升级，任务执行成功"},
             // A code without a text of its own keeps an empty one.
             Case{3, 0, 3, ""},
             Case{3, 12, 3, failed},
         }) {
        std::string text = "stale";
        int32_t status = -1;
        jobs->_getFinalUpgradeErr(static_cast<zqhelper::update::UpdateError>(c.channel), c.scan,
                                  text, status);
        EXPECT_EQ(status, c.status) << c.channel << "/" << c.scan;
        EXPECT_EQ(text, c.text) << c.channel << "/" << c.scan;
    }
    // A second stage's result is never stored; events need a text and a listener.
    EXPECT_EQ(jobs->_sendTaskUpgradeResult(7, zqhelper::update::UpdateError_SecondStage, 0),
              0xE0010016u);
    EXPECT_EQ(jobs->sendManualUpdateMsgToTriger(zqhelper::update::UpdateEvent_CheckUpdate, ""),
              0xE0010004u);
    EXPECT_EQ(jobs->sendManualUpdateMsgToTriger(zqhelper::update::UpdateEvent_CheckUpdate, "{}"),
              0xE0011021u);
}

// The manual-update listener leaving while events are being sent: every send takes its own
// reference under the client's lock, so the close on the reader thread never frees a session
// a send still writes to (run under the sanitizers), and the client ends up without one.
TEST(HelperManualUpdateClient, AListenerThatLeavesWhileEventsAreSentLeavesNoSessionBehind) {
    zqtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(dir.file("data/rpc"));
    fs::create_directories(dir.file("fallback"));
    ::chmod(dir.file("fallback").c_str(), 0700);
    sys::systemobj::setSocketDirectories(dir.path() + "/", dir.file("fallback/"));
    const std::string record = dir.file("data/rpc/manual.txt");
    const pid_t listener =
        zqtest::startProcess({zqtest::testPath("ZQ_AGENTSRV_STANDIN"),
                              dir.file("data/rpc/") + kManualUpdateServer, "close", record});
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(record + ".ready"); }));
    Aldrix::rpc::ISafeRpcManager* manager =
        zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
    ASSERT_NE(manager, nullptr);
    // Clients live until the process ends: a close callback may still be returning when a
    // round is over.
    static std::vector<std::unique_ptr<UpdateMethodHandler::ManualUpdateRpcClient>> s_clients;
    for (int round = 0; round < 20; ++round) {
        s_clients.push_back(std::make_unique<UpdateMethodHandler::ManualUpdateRpcClient>());
        UpdateMethodHandler::ManualUpdateRpcClient& client = *s_clients.back();
        ASSERT_EQ(manager->ConnectToRpcServer(kManualUpdateServer, &client, 3), 0u);
        EXPECT_TRUE(client.connected());
        std::thread sender([&client] {
            const std::string text = "{\"channelName\":\"program\",\"result\":0}";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until) {
                Aldrix::rpc::ISafeRpcSessionHandler* session = client.session();
                if (session == nullptr) {
                    return;
                }
                session->AsyncWrite(2, text.c_str(), text.size() + 1);
                session->release();
            }
        });
        sender.join();
        EXPECT_FALSE(client.connected()) << round;
        EXPECT_EQ(client.session(), nullptr) << round;
    }
    manager->release();
    ::kill(listener, SIGKILL);
    zqtest::waitExit(listener);
    sys::systemobj::setSocketDirectories("", "");
}

TEST(HelperUpdateResults, LoggedBodiesKeepOnlyTheLastFourCharactersOfEachIdentifier) {
    EXPECT_EQ(CUtil::MaskIdentifiers("{\"umid\":\"abcdefgh\",\"uuid\":\"U1\",\"x\":\"abcdefgh\"}",
                                     {"U1", "abcdefgh", ""}),
              "{\"umid\":\"****efgh\",\"uuid\":\"**\",\"x\":\"****efgh\"}");
}

// ---- whether a module is installed, against a module list of the case's

// A module record holding a name and, when given, a state (another type on request).
class FakeRecord final : public Quorvex::module::IModuleData {
public:
    FakeRecord(std::string name, const int32_t* state, bool stateAsText = false)
        : m_hasState(state != nullptr), m_stateAsText(stateAsText) {
        texts["name"] = std::move(name);
        if (state != nullptr) {
            m_state = *state;
        }
    }
    // A channel record.
    FakeRecord(const std::string& channel, const std::string& version)
        : m_hasState(false), m_stateAsText(false) {
        texts["channel_name"] = channel;
        texts["channel_version"] = version;
    }
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode clearBundle() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase*, bool) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode hasBundleValue(const char*, bool&) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode eraseBundleValue(const char*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getBundleValueType(const char*, Aldrix::VALUETYPE&) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool) override {
        if (type != Aldrix::VT_UTF8 || length == 0) {
            return Aldrix::ERR_NOT_IMPL;
        }
        texts[key] = std::string(static_cast<const char*>(data), length - 1);
        return 0;
    }
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override {
        const std::string k = key;
        const auto text = texts.find(k);
        if (text != texts.end() && type == Aldrix::VT_UTF8) {
            return copy(text->second.c_str(), text->second.size() + 1, buffer, length);
        }
        if (k == "state" && m_hasState) {
            if (m_stateAsText || type != Aldrix::VT_INT32) {
                return 0xE0011031u;  // stored as another type
            }
            return copy(&m_state, sizeof(m_state), buffer, length);
        }
        return 0xE0011030u;  // absent
    }
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override {
        count = 0;
        return 0;
    }
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList**) override {
        return Aldrix::ERR_NOT_IMPL;
    }

private:
    static Aldrix::ErrorCode copy(const void* data, size_t size, unsigned char* buffer,
                                  size_t* length) {
        if (*length < size) {
            *length = size;
            return Aldrix::ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, data, size);
        *length = size;
        return 0;
    }

public:
    std::map<std::string, std::string> texts;

private:
    bool m_hasState;
    bool m_stateAsText;
    int32_t m_state = 0;
};

class FakeList : public Quorvex::module::IModuleDataArray {
public:
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    unsigned long size() override { return static_cast<unsigned long>(records.size()); }
    Aldrix::ErrorCode get(unsigned long index, Quorvex::module::IModuleData** out) override {
        if (out == nullptr || index >= records.size()) {
            return Aldrix::ERR_INVALID_ARG;
        }
        *out = records[index].get();
        return 0;
    }
    void push(Quorvex::module::IModuleData*) override {}
    void clear() override { records.clear(); }
    std::vector<std::unique_ptr<FakeRecord>> records;
};

class FakeModules : public Quorvex::module::IModule {
public:
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode getModulesInfo(Quorvex::module::IModuleDataArray** out) override {
        if (failure != 0) {
            return failure;
        }
        *out = &list;
        return 0;
    }
    Aldrix::ErrorCode setModuleInfo(Quorvex::module::IModuleData*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode getChannelsInfo(Quorvex::module::IModuleDataArray** out) override {
        if (failure != 0) {
            return failure;
        }
        *out = &channels;
        return 0;
    }
    Aldrix::ErrorCode setChannelInfo(Quorvex::module::IModuleData* record) override {
        const auto& texts = static_cast<FakeRecord*>(record)->texts;
        set.emplace_back(texts.at("channel_name"), texts.at("channel_version"));
        return setResult;
    }
    Aldrix::ErrorCode excuteModuleAct(const char*, const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    FakeList list;
    FakeList channels;
    Aldrix::ErrorCode failure = 0;
    Aldrix::ErrorCode setResult = 0;
    std::vector<std::pair<std::string, std::string>> set;  // setChannelInfo's records
};

// The filtering user, with the module service of the case.
class ModulesUser : public FilteringUser {
public:
    explicit ModulesUser(FakeModules* modules) : FilteringUser(kNoCache), m_modules(modules) {}
    Aldrix::ErrorCode createAldrixInterface(const char* id, void** out) const override {
        if (std::string(id) == "quorvex.module.IModule") {
            *out = static_cast<Quorvex::module::IModule*>(m_modules);
            return 0;
        }
        if (std::string(id) == "quorvex.module.IModuleData" && records != Records::Placeholder) {
            if (records == Records::Refused) {
                return Aldrix::ERR_NO_PACKAGE;
            }
            m_made.push_back(std::make_unique<FakeRecord>("", nullptr));
            *out = static_cast<Quorvex::module::IModuleData*>(m_made.back().get());
            return 0;
        }
        return FilteringUser::createAldrixInterface(id, out);
    }

    // What a module record is: the start-up's placeholder (the shell keeps its record as a
    // plain object), a record of the case's, or refused.
    enum class Records { Placeholder, Fake, Refused } records = Records::Placeholder;

private:
    FakeModules* m_modules;
    mutable std::vector<std::unique_ptr<FakeRecord>> m_made;
};

TEST(HelperModules, AModuleCountsAsInstalledWhenAnyOfItsEntriesHasState1) {
    zqtest::TempDir dir;
    FakeModules modules;
    ModulesUser user(&modules);
    CHelperImpl helper;
    helper.setSeams({nullptr, dir.path()});
    ASSERT_EQ(helper.CreateUsefulInterface(&user), 0u);
    const int32_t zero = 0, one = 1, two = 2;
    auto& r = modules.list.records;
    r.push_back(std::make_unique<FakeRecord>("hips", &zero));
    r.push_back(std::make_unique<FakeRecord>("hips", &one));  // listed twice: this one counts
    r.push_back(std::make_unique<FakeRecord>("edr", &two));
    r.push_back(std::make_unique<FakeRecord>("edr", nullptr));
    r.push_back(std::make_unique<FakeRecord>("tool", &one, true));  // state of another type
    r.push_back(std::make_unique<FakeRecord>("bitdefender", &one));
    struct Case {
        const char* name;
        bool installed;
    };
    for (const Case& c :
         {Case{"hips", true}, Case{"edr", false}, Case{"tool", false}, Case{"bitdefender", true},
          Case{"BITDEFENDER", false}, Case{"bitdef", false}, Case{"absent", false}}) {
        EXPECT_EQ(helper.IsModuleInstalled(c.name), c.installed) << c.name;
    }
    modules.failure = Aldrix::ERR_GENERAL;
    EXPECT_FALSE(helper.IsModuleInstalled("hips"));
}

TEST(HelperModules, FirstInstallHandlesOnlyTheFirstProgramChannelAndKeepsItsResult) {
    // The job works with the process's helper: it gets this case's module service, kept for
    // the rest of the process.
    static zqtest::TempDir s_dir;
    static FakeModules s_modules;
    static ModulesUser s_user(&s_modules);
    CHelperImpl* helper = CHelperImpl::instance();
    helper->setSeams({nullptr, s_dir.path()});
    ASSERT_EQ(helper->CreateUsefulInterface(&s_user), 0u);
    s_user.records = ModulesUser::Records::Fake;
    // Real versions only: the first install time is not looked at.
    auto& channels = s_modules.channels.records;
    channels.push_back(std::make_unique<FakeRecord>("virus", "1.0"));
    channels.push_back(std::make_unique<FakeRecord>("program", "1.5"));
    channels.push_back(std::make_unique<FakeRecord>("program", "1.6"));
    InstallMethodHandler* job = InstallMethodHandler::instance();
    std::string version = "2.0";
    EXPECT_EQ(job->FirstAgentInstall(1765000000, version), 0);
    using Set = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(s_modules.set, Set({{"program", "2.0"}}));
    // The host refusing the version changes nothing of the result.
    s_modules.setResult = Aldrix::ERR_GENERAL;
    EXPECT_EQ(job->FirstAgentInstall(1765000000, version), 0);
    EXPECT_EQ(s_modules.set.size(), 2u);
    // No module record: 0xE0010002; no channel list: the host's code.
    s_user.records = ModulesUser::Records::Refused;
    EXPECT_EQ(static_cast<uint32_t>(job->FirstAgentInstall(1765000000, version)),
              Aldrix::ERR_NO_INTERFACE);
    s_user.records = ModulesUser::Records::Fake;
    s_modules.failure = 0xE0011234u;
    EXPECT_EQ(static_cast<uint32_t>(job->FirstAgentInstall(1765000000, version)), 0xE0011234u);
    EXPECT_EQ(s_modules.set.size(), 2u);
    s_modules.failure = 0;
    CHelperImpl::ProcUnLock();
}

}  // namespace
