// Saved tasks and task feedback driven in this process with a real framework: the task table
// of a real crDATA file (read back and filled with the sqlite3 tool), the instruction service
// in the master (a recording gateway object, the resend thread on a manual clock) and in a
// worker (a report server of the test's own, or none at all).
#include <sys/sem.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "FrameworkUser.h"
#include "NamedMutex.h"
#include "ReportTestSupport.h"
#include "TestSupport.h"
#include "instruction/CInstructionDataImpl.h"
#include "instruction/CInstructionImpl.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/ISafeRpc.h"
#include "report/CReportDataMgr.h"
#include "report/CReportMgr.h"
#include "report/ReportJson.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace Quorvex {
struct CQuorvexImplTestAccess {
    static void setRole(CQuorvexImpl* host, Aldrix::ProcessRole role) { host->m_role.store(role); }
    static void setGateway(CQuorvexImpl* host, gateway::IGateway* gw) { host->m_gateway.store(gw); }
};
}  // namespace Quorvex

namespace fs = std::filesystem;
using Quorvex::CInstructionImpl;
using Quorvex::CQuorvexImpl;
using Quorvex::CQuorvexImplTestAccess;
using Quorvex::CReportDataMgr;
using Quorvex::CReportMgr;
using reporttest::GatewayCall;

namespace {

constexpr Aldrix::ErrorCode kRefused = 0xE0010016;
constexpr unsigned kTask = 0x10000001;

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// The host is one object per process, so each case runs in a process of its own.
bool claimHost() {
    static bool s_used = false;
    const bool first = !s_used;
    s_used = true;
    return first;
}

// The gateway the host's queue calls. It lives as long as the process (one case a process): the
// queue's thread still lets go of it after the call a case waited for, possibly once the case
// has ended.
reporttest::TestGateway& processGateway() {
    static reporttest::TestGateway* const s_gateway = new reporttest::TestGateway();
    return *s_gateway;
}

class RecordingServer : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler*) override {}
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned type,
                       const void* data, unsigned long length) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_got.emplace_back(type, std::string(static_cast<const char*>(data), length));
            m_cv.notify_all();
        }
        session->AsyncWrite(type, "OK", 3);
    }
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, Aldrix::ErrorCode) override {}
    std::vector<std::pair<unsigned, std::string>> got() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_got;
    }
    bool waitGot(size_t n) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_cv.wait_for(hold, std::chrono::seconds(10), [&] { return m_got.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::pair<unsigned, std::string>> m_got;
};

class TaskFeedback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!claimHost()) {
            GTEST_SKIP() << "the plug-in host of this process is used already; run alone";
        }
        m_user = zqtest::frameworkUser();
        ASSERT_NE(m_user, nullptr);
        fs::create_directories(m_dir.file("exe"));
        fs::create_directories(m_dir.file("fb"));
        ::chmod(m_dir.file("fb").c_str(), 0700);
        sys::systemobj::setSocketDirectories(m_dir.file("exe/"), m_dir.file("fb/"));
        Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
        root->m_productName = "zqagent";
        root->m_dataDir = m_dir.file("data/");
        root->m_bundleDir = m_dir.file("bundle");
        fs::create_directories(m_dir.file("data"));
        fs::create_directories(m_dir.file("bundle"));
        Aldrix::IAldrixPackage* pkg = nullptr;
        const std::string work = fs::relative(m_dir.path(), exeDir()).string();
        ASSERT_EQ(createPackage("quorvex", &pkg, m_user, work.c_str()), 0u);
        m_lockName = "task-test-" + std::to_string(::getpid());
        CReportDataMgr::instance()->setDataLockName(m_lockName);
        CReportDataMgr::instance()->setClock(m_dataClock);
        CReportMgr::instance()->setClock(std::make_shared<reporttest::RecordingClock>());
        CInstructionImpl::instance()->setQueueClock(m_queueClock);
    }
    void TearDown() override {
        CQuorvexImplTestAccess::setGateway(CQuorvexImpl::instance(), nullptr);
        sys::systemobj::setSocketDirectories("", "");
        if (!m_lockName.empty()) {
            const key_t key =
                Aldrix::namedMutexKey(Aldrix::NameMutex<1>::prefixed(m_lockName.c_str()).c_str());
            const int id = ::semget(key, 0, 0);
            if (id >= 0) {
                ::semctl(id, 0, IPC_RMID);
            }
        }
    }

    void openAs(Aldrix::ProcessRole role) {
        CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), role);
        ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
    }
    // The master with its gateway and its resend thread, which found nothing and sleeps.
    void startMaster() {
        CQuorvexImplTestAccess::setGateway(CQuorvexImpl::instance(), &m_gateway);
        openAs(Aldrix::ProcessRole_Master);
        ASSERT_EQ(CReportDataMgr::instance()->start(), 0u);
        ASSERT_TRUE(m_dataClock->waitSleeps(1));
    }
    // One turn of the resend thread: it wakes, works and sleeps again.
    bool resendTurn() {
        const size_t sleeps = m_dataClock->sleepCount();
        m_dataClock->advance(30000);
        return m_dataClock->waitSleeps(sleeps + 1);
    }

    std::string db() const { return m_dir.file("data/crDATA"); }
    std::string sql(const std::string& query) {
        return zqtest::runProcess({"/usr/bin/sqlite3", db(), query}).output;
    }
    std::vector<GatewayCall> finishes() {
        std::vector<GatewayCall> out;
        for (const GatewayCall& c : m_gateway.calls()) {
            if (c.kind == "finishTask") {
                out.push_back(c);
            }
        }
        return out;
    }
    static Quorvex::instruction::IInstructionEx* service() { return CInstructionImpl::instance(); }
    // The gateway's first call, which stays in the gateway until the test lets it go. Its flags
    // are shared with the queue's thread, which may outlive a failed test.
    struct HeldCall {
        std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> letGo = std::make_shared<std::atomic<bool>>(false);
    };
    HeldCall holdFirstCall() {
        HeldCall held;
        m_gateway.setAnswer([entered = held.entered, letGo = held.letGo](const GatewayCall&) {
            if (!entered->exchange(true)) {
                zqtest::waitFor([&] { return letGo->load(); }, std::chrono::seconds(30));
            }
            return Aldrix::ErrorCode(0);
        });
        return held;
    }

    Aldrix::IAldrixUser* m_user = nullptr;
    zqtest::TempDir m_dir;
    std::string m_lockName;
    reporttest::TestGateway& m_gateway = processGateway();
    std::shared_ptr<reporttest::ManualClock> m_dataClock =
        std::make_shared<reporttest::ManualClock>();
    std::shared_ptr<reporttest::QuickQueueClock> m_queueClock =
        std::make_shared<reporttest::QuickQueueClock>();
};

Aldrix::IDataBundle* taskBundle(Aldrix::IAldrixUser* user) {
    void* made = nullptr;
    EXPECT_EQ(user->createAldrixInterface("aldrix.IDataBundle", &made), 0u);
    return static_cast<Aldrix::IDataBundle*>(made);
}

// ---- The task table

TEST_F(TaskFeedback, TaskTableSavesTrimsListsAndRemoves) {
    openAs(Aldrix::ProcessRole_Worker);
    CReportDataMgr* data = CReportDataMgr::instance();
    // Never counted in this process: nothing to refresh from.
    EXPECT_EQ(data->savedTaskCount(), -1);
    EXPECT_EQ(data->refreshTaskInfo(), 0xE0010000u);

    // An empty table lists nothing.
    Aldrix::IDataBundleList* list = nullptr;
    ASSERT_EQ(data->genTaskContent(m_user, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0u);
    list->release();

    // A worker's first save brings the count from -1 to 0, and the refresh still has nothing.
    data->saveTaskContent(5, 10030, "{\"first\":1}");
    EXPECT_EQ(data->savedTaskCount(), 0);
    EXPECT_EQ(data->refreshTaskInfo(), 0xE0010000u);
    // The same id again replaces its row, and counts.
    data->saveTaskContent(5, 7000, "{\"second\":\"二\"}");
    EXPECT_EQ(data->savedTaskCount(), 1);
    EXPECT_EQ(sql("SELECT id, type, detail FROM task;"), "5|7000|{\"second\":\"二\"}\n");

    ASSERT_EQ(data->genTaskContent(m_user, &list), 0u);
    ASSERT_EQ(list->getCount(), 1u);
    Aldrix::IDataBundle* item = nullptr;
    ASSERT_EQ(list->getInstanceByIndex(0, &item), 0u);
    EXPECT_EQ((item->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>("taskID", 0)), 5);
    EXPECT_EQ((item->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>("taskType", 0)), 7000);
    EXPECT_GT((item->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>("time", 0)), 1600000000);
    EXPECT_EQ((item->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("taskContent", "")),
              "{\"second\":\"二\"}");
    item->release();
    list->release();

    // Removal: a bundle without "taskID" is the bundle's error; an unknown id is no error.
    Aldrix::IDataBundle* none = taskBundle(m_user);
    EXPECT_EQ(data->removeTaskContent(m_user, none), 0xE0011030u);
    none->release();
    EXPECT_EQ(data->removeTask(m_user, 99), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM task;"), "1\n");
    EXPECT_EQ(data->removeTask(m_user, 5), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM task;"), "0\n");

    // A trim at the limit keeps the highest ids, one fewer than the limit.
    std::string fill = "BEGIN;";
    for (int id = 60; id >= 1; --id) {
        fill += "INSERT INTO task VALUES(1," + std::to_string(id) + ",1,'t');";
    }
    ASSERT_EQ(zqtest::runProcess({"/usr/bin/sqlite3", db(), fill + "COMMIT;"}).exitCode, 0);
    CQuorvexImpl::instance()->maxCacheTaskCountInDB = 50;
    ASSERT_EQ(data->makeupTaskInfoInDB(), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*), MIN(id), MAX(id) FROM task;"), "49|12|60\n");
    EXPECT_EQ(data->savedTaskCount(), 49);
    // 49 rows stay as they are.
    ASSERT_EQ(data->makeupTaskInfoInDB(), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*), MIN(id), MAX(id) FROM task;"), "49|12|60\n");
    // Saves past the limit trim through the refresh.
    data->saveTaskContent(100, 1, "a");
    EXPECT_EQ(data->refreshTaskInfo(), 0u);
    data->saveTaskContent(101, 1, "b");
    EXPECT_EQ(data->refreshTaskInfo(), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*), MIN(id), MAX(id) FROM task;"), "49|14|101\n");
    EXPECT_EQ(data->savedTaskCount(), 49);
}

TEST(TaskTrim, TheStatementCarriesOnlyTheClampedLimit) {
    const std::string fifty = CReportDataMgr::taskTrimStatement(50);
    EXPECT_NE(fifty.find(">= 50 AND"), std::string::npos);
    EXPECT_NE(fifty.find("OFFSET 49)"), std::string::npos);
    // No limit below one: a negative offset would not keep anything either, but a clamped one
    // is what the statement says.
    for (int32_t limit : {0, -5, INT32_MIN}) {
        EXPECT_EQ(CReportDataMgr::taskTrimStatement(limit), CReportDataMgr::taskTrimStatement(1))
            << limit;
    }
    EXPECT_NE(CReportDataMgr::taskTrimStatement(1).find("OFFSET 0)"), std::string::npos);
}

TEST_F(TaskFeedback, ClosedDatabaseAnswersWithoutTouchingAnything) {
    CReportDataMgr* data = CReportDataMgr::instance();
    Aldrix::IDataBundleList* list = nullptr;
    EXPECT_EQ(data->makeupTaskInfoInDB(), 0xE0010017u);
    EXPECT_EQ(data->genTaskContent(m_user, &list), 0xE0010017u);
    EXPECT_EQ(data->removeTask(m_user, 1), 0xE0010017u);
    EXPECT_EQ(data->saveReportTaskData(1, 1, "x"), 0x80000000u);
    data->saveTaskContent(1, 1, "x");
    EXPECT_EQ(data->savedTaskCount(), -1);
}

// ---- Stored task results

TEST_F(TaskFeedback, StoredResultIsSentByTheResendThreadAndDeleted) {
    startMaster();
    CReportDataMgr* data = CReportDataMgr::instance();
    data->saveTaskContent(7, 10030, "{}");
    data->saveTaskContent(8, 10030, "{}");
    EXPECT_EQ(service()->finishTaskToLocalDB(m_user, 0, 1, "no"), 0xE0010004u);
    EXPECT_EQ(service()->finishTaskToLocalDB(nullptr, 8, 1, "no"), 0xE0010004u);
    EXPECT_EQ(sql("SELECT id FROM task;"), "7\n8\n");
    EXPECT_EQ(service()->finishTaskToLocalDB(m_user, 7, 1, "ok"), 0u);
    EXPECT_EQ(sql("SELECT id FROM task;"), "8\n");
    EXPECT_EQ(sql("SELECT type FROM crDATA;"), "268435457\n");
    Json::Value stored;
    ASSERT_TRUE(Quorvex::report::loadJson(sql("SELECT detail FROM crDATA;"), stored));
    Json::Value expected;
    ASSERT_TRUE(
        Quorvex::report::loadJson(R"({"taskDetail":"ok","taskId":7,"taskStatus":1})", expected));
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(finishes().empty());

    ASSERT_TRUE(resendTurn());
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].first, 7);
    EXPECT_EQ(finishes()[0].second, 1);
    EXPECT_EQ(finishes()[0].text, "ok");
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
}

// ---- The service object

TEST_F(TaskFeedback, ServiceIdentityAndInstructionReplies) {
    startMaster();
    Aldrix::IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(createPackage("quorvex", &pkg, m_user, "."), 0u);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(pkg->createAldrixInterface(m_user, "instruction.IInstruction", &a), 0u);
    ASSERT_EQ(pkg->createAldrixInterface(m_user, "instruction.IInstructionEx", &b), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, static_cast<void*>(service()));
    for (const char* name :
         {"IInstruction", "quorvex.instruction.IInstructionEx", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(service()->queryInterface(name, &p), 0u) << name;
        EXPECT_EQ(p, b) << name;
    }
    void* p = nullptr;
    EXPECT_EQ(service()->queryInterface("report.IReport", &p), 0xE0010002u);
    EXPECT_EQ(service()->interfaceVersion(m_user), 2u);
    EXPECT_EQ(service()->getInstructionFileByDownloadId(m_user, "id", "/tmp/x"), 0xE0010001u);
    EXPECT_EQ(service()->finishTask(nullptr, 1, 0, "x"), 0xE0010004u);
    EXPECT_EQ(service()->finishTask(m_user, 1, 0, nullptr), 0xE0010004u);
    EXPECT_EQ(service()->getInstructionFile(m_user, "u", ""), 0xE0010004u);

    // finishInstruction(Ex) report through the report service (the master's gateway here).
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    EXPECT_EQ(service()->finishInstruction(m_user, 31, "{\"r\":1}"), 0u);
    auto instruction = [&](const std::string& raw) {
        Quorvex::instruction::IInstructionData* d = nullptr;
        EXPECT_EQ(Quorvex::instruction::jsonObjectToInstruction(
                      m_user, Json::Value(Json::objectValue), "10030", &d),
                  0u);
        d->putBundleValue("rawContent", Aldrix::VT_UTF8, raw.c_str(), raw.size() + 1, true);
        return d;
    };
    auto* withContent = instruction(R"({"task_id":3, "content": {"z": [1, 2], "a": "文"}})");
    EXPECT_EQ(service()->finishInstructionEx(m_user, withContent, 32, 0), 0u);
    auto* withoutContent = instruction(R"({"task_id":3,"content":"text"})");
    EXPECT_EQ(service()->finishInstructionEx(m_user, withoutContent, 33, 0), 0xE0010009u);
    auto* notJson = instruction("{");
    EXPECT_EQ(service()->finishInstructionEx(m_user, notJson, 34, 0), 0xE0010009u);
    withContent->release();
    withoutContent->release();
    notJson->release();
    const auto calls = m_gateway.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 31);
    EXPECT_EQ(calls[0].text, "{\"r\":1}");
    EXPECT_EQ(calls[1].first, 32);
    EXPECT_EQ(calls[1].text, "{\"a\":\"\\u6587\",\"z\":[1,2]}\n");

    // Without a gateway there is nothing to fetch with.
    CQuorvexImplTestAccess::setGateway(CQuorvexImpl::instance(), nullptr);
    EXPECT_EQ(service()->getInstructionFile(m_user, "https://x/y", m_dir.file("y").c_str()),
              0xE0010002u);
}

// ---- Feedback in the master

TEST_F(TaskFeedback, RefusedFeedbackWaitsOnDiskUntilTheGatewayTakesIt) {
    startMaster();
    int refusals = 2;
    m_gateway.setAnswer([&](const GatewayCall& c) {
        return c.kind == "finishTask" && refusals-- > 0 ? kRefused : Aldrix::ErrorCode(0);
    });
    CReportDataMgr::instance()->saveTaskContent(11, 10030, "{}");
    EXPECT_EQ(service()->finishTask(m_user, 11, 0, "done"), 0u);
    // The saved task goes at once; the first refusal puts the feedback on disk.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM task;"), "0\n");
    ASSERT_TRUE(m_gateway.waitCalls(1));
    ASSERT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "1\n"; }));
    EXPECT_TRUE(
        zqtest::waitFor([] { return CInstructionImpl::instance()->pendingFeedback() == 0; }));
    // The resend thread tries it on its turns: refused once more, then taken and deleted.
    ASSERT_TRUE(resendTurn());
    EXPECT_EQ(finishes().size(), 2u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "1\n");
    ASSERT_TRUE(resendTurn());
    ASSERT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    ASSERT_TRUE(resendTurn());
    const auto calls = finishes();
    ASSERT_EQ(calls.size(), 3u);
    for (const GatewayCall& c : calls) {
        EXPECT_EQ(c.first, 11);
        EXPECT_EQ(c.second, 0);
        EXPECT_EQ(c.text, "done");
    }
    // Each later try came after a full pause of the resend thread.
    for (uint32_t s : m_dataClock->sleeps()) {
        EXPECT_GE(s, 3300u);
    }
}

TEST_F(TaskFeedback, StatusMinusOneRemovesTheSavedTaskAndSendsNothing) {
    startMaster();
    CReportDataMgr::instance()->saveTaskContent(12, 10030, "{}");
    EXPECT_EQ(service()->finishTask(m_user, 12, -1, "dropped"), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM task;"), "0\n");
    // Followed by one that is sent: the queue handled the first before it.
    EXPECT_EQ(service()->finishTask(m_user, 13, 0, "sent"), 0u);
    ASSERT_TRUE(m_gateway.waitCalls(1));
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].first, 13);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
}

TEST_F(TaskFeedback, QueuedFeedbackWaitsOnDiskAndOnlyTheQueueSendsIt) {
    startMaster();
    const HeldCall held = holdFirstCall();
    CReportDataMgr::instance()->saveTaskContent(14, 10030, "{}");
    EXPECT_EQ(service()->finishTask(m_user, 14, 0, "held"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return held.entered->load(); }));
    // While the gateway has it, the result is on disk and the saved task is gone.
    EXPECT_EQ(sql("SELECT type FROM crDATA;"), "268435457\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM task;"), "0\n");
    // The resend thread reads the row but leaves it to the queue.
    ASSERT_TRUE(resendTurn());
    ASSERT_TRUE(resendTurn());
    held.letGo->store(true);
    ASSERT_TRUE(m_gateway.waitCalls(1));
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    ASSERT_TRUE(resendTurn());
    EXPECT_EQ(finishes().size(), 1u);
}

TEST_F(TaskFeedback, TaskResultsFromWorkersReachTheGatewayOnce) {
    startMaster();
    // The report manager's road for report 0x10000001 ends in the instruction service. A
    // worker whose wait for the answer ran out sends the same result again: it is not queued
    // a second time, while another result of the same task still goes.
    const char* result = "{\"task_detail\":\"ok\",\"task_id\":42,\"task_status\":0}\n";
    EXPECT_EQ(CReportMgr::instance()->sendRawData(result, kTask, nullptr), 0u);
    EXPECT_EQ(CReportMgr::instance()->sendRawData(result, kTask, nullptr), 0u);
    EXPECT_EQ(CReportMgr::instance()->sendRawData(
                  "{\"task_detail\":\"again\",\"task_id\":42,\"task_status\":1}\n", kTask,
                  nullptr),
              0u);
    ASSERT_TRUE(m_gateway.waitCalls(2));
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    // Delivered, it is not sent again either, nor kept for the resend thread.
    EXPECT_EQ(CReportMgr::instance()->sendRawData(result, kTask, nullptr), 0u);
    EXPECT_EQ(service()->finishTaskToLocalDB(m_user, 42, 0, "ok"), 0u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "0\n");
    ASSERT_TRUE(resendTurn());
    const auto calls = finishes();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 42);
    EXPECT_EQ(calls[0].second, 0);
    EXPECT_EQ(calls[0].text, "ok");
    EXPECT_EQ(calls[1].second, 1);
    EXPECT_EQ(calls[1].text, "again");
}

// A worker that stopped waiting for the master's answer keeps its result for the resend
// thread; when that row is written after the master delivered the result and deleted its own,
// the resend thread deletes it unsent.
TEST_F(TaskFeedback, AResultStoredAgainAfterItsDeliveryIsNotSentTwice) {
    startMaster();
    const HeldCall held = holdFirstCall();
    EXPECT_EQ(service()->finishTask(m_user, 15, 0, "once"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return held.entered->load(); }));
    // The row exactly as another process stores the same result, kept aside.
    ASSERT_EQ(sql("CREATE TABLE kept AS SELECT * FROM crDATA; SELECT COUNT(*) FROM kept;"), "1\n");
    held.letGo->store(true);
    ASSERT_TRUE(m_gateway.waitCalls(1));
    ASSERT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    ASSERT_EQ(sql("INSERT INTO crDATA SELECT * FROM kept; DROP TABLE kept; "
                  "SELECT COUNT(*) FROM crDATA;"),
              "1\n");
    // The resend thread finds it (its memory cache is empty, so it reads the table) and
    // deletes it without a word to the server.
    ASSERT_TRUE(resendTurn());
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    ASSERT_TRUE(resendTurn());
    EXPECT_EQ(finishes().size(), 1u);
}


// ---- Feedback in a worker

TEST_F(TaskFeedback, WorkerSendsTheResultToTheMaster) {
    CReportMgr::instance()->setClock(nullptr);
    static RecordingServer server;
    auto* rpc = zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
    ASSERT_NE(rpc, nullptr);
    ASSERT_EQ(rpc->CreateRpcServer(CReportMgr::kReportServerName, &server), 0u);
    openAs(Aldrix::ProcessRole_Worker);
    ASSERT_EQ(CReportMgr::instance()->init(), 0u);
    CReportDataMgr::instance()->saveTaskContent(42, 10030, "{}");
    EXPECT_EQ(service()->finishTask(m_user, 42, 0, "ok"), 0u);
    ASSERT_TRUE(server.waitGot(1));
    const auto got = server.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, kTask);
    Json::Value wrapper;
    ASSERT_TRUE(Quorvex::report::loadJson(got[0].second.c_str(), wrapper));
    EXPECT_EQ(wrapper["report_rpc_zqquorvex_internal"].asString(),
              "{\"task_detail\":\"ok\",\"task_id\":42,\"task_status\":0}\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM task;"), "0\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "0\n");
}

TEST_F(TaskFeedback, WorkerKeepsTheResultWhenTheMasterCannotBeReached) {
    // Nobody serves the report server.
    openAs(Aldrix::ProcessRole_Worker);
    ASSERT_EQ(CReportMgr::instance()->init(), 0u);
    EXPECT_EQ(service()->finishTask(m_user, 43, 2, "later"), 0u);
    EXPECT_EQ(sql("SELECT type FROM crDATA;"), "268435457\n");
    Json::Value stored;
    ASSERT_TRUE(Quorvex::report::loadJson(sql("SELECT detail FROM crDATA;"), stored));
    EXPECT_EQ(stored["taskId"].asInt64(), 43);
    EXPECT_EQ(stored["taskStatus"].asInt64(), 2);
    EXPECT_EQ(stored["taskDetail"].asString(), "later");
}

}  // namespace
