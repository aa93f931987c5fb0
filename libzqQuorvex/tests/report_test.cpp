// The report road driven in this process with a real framework: the report service objects,
// the report manager in the master (a recording gateway object, the report server on a real
// socket) and in a worker (a report server of the test's own), and the report cache on a real
// SQLite file read back with the sqlite3 tool. The binary is also the child that saves
// reports beside another one ("--saver").
#include <fcntl.h>
#include <spawn.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "FrameworkLogCapture.h"
#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "NamedMutex.h"
#include "ReportTestSupport.h"
#include "TestSupport.h"
#include "instruction/CInstructionImpl.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/ISafeRpc.h"
#include "plugin/CPluginMgr.h"
#include "report/CReportDataMgr.h"
#include "report/CReportImpl.h"
#include "report/CReportMgr.h"
#include "report/ReportJson.h"
#include "system/blockedipc.h"
#include "system/platform/linux/hostpaths_linux.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);
extern char** environ;

namespace Quorvex {
// Puts the host into a role with a gateway without starting the rest of it.
struct CQuorvexImplTestAccess {
    static void setRole(CQuorvexImpl* host, Aldrix::ProcessRole role) { host->m_role.store(role); }
    static void setGateway(CQuorvexImpl* host, gateway::IGateway* gw) { host->m_gateway.store(gw); }
};
}  // namespace Quorvex

namespace fs = std::filesystem;
using Quorvex::CQuorvexImpl;
using Quorvex::CQuorvexImplTestAccess;
using Quorvex::CReportDataMgr;
using Quorvex::CReportImpl;
using Quorvex::CReportMgr;
using Quorvex::report::IReportData;
using reporttest::GatewayCall;

namespace {

constexpr Aldrix::ErrorCode kRefused = 0xE0010016;
constexpr unsigned kTask = 0x10000001;
constexpr uint32_t kNobody = 65534;

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

std::string sha256Of(const zqtest::TempDir& dir, const std::string& text) {
    const std::string file = dir.file("sha-input");
    zqtest::writeFile(file, text);
    return zqtest::runProcess({"/usr/bin/sha256sum", file}).output.substr(0, 64);
}

IReportData* bundle(std::initializer_list<std::pair<const char*, std::string>> texts) {
    IReportData* b = Quorvex::CReportDataImpl::create();
    for (const auto& t : texts) {
        b->putBundleValue(t.first, Aldrix::VT_UTF8, t.second.c_str(), t.second.size() + 1, true);
    }
    return b;
}

IReportData* attrs(const std::string& channel, const std::string& type) {
    return bundle({{"reportChannel", channel}, {"reportType", type}});
}

// The key of the cross-process lock of `name` (as the host names it).
key_t lockKey(const std::string& name) {
    return Aldrix::namedMutexKey(Aldrix::NameMutex<1>::prefixed(name.c_str()).c_str());
}

void removeLock(const std::string& name) {
    const int id = ::semget(lockKey(name), 0, 0);
    if (id >= 0) {
        ::semctl(id, 0, IPC_RMID);
    }
}

// The host is one object per process, so each case that sets it up runs in a process of its
// own (CTest runs each case alone).
bool claimHost() {
    static bool s_used = false;
    const bool first = !s_used;
    s_used = true;
    return first;
}

// Points the framework at `dir` and sets up the host's package there (no role yet).
void prepareHost(const std::string& dir, Aldrix::IAldrixUser* user) {
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_productName = "zqagent";
    root->m_dataDir = dir + "/data/";
    root->m_bundleDir = dir + "/bundle";
    fs::create_directories(dir + "/data");
    fs::create_directories(dir + "/bundle");
    Aldrix::IAldrixPackage* pkg = nullptr;
    const std::string work = fs::relative(dir, exeDir()).string();
    createPackage("quorvex", &pkg, user, work.c_str());
    CQuorvexImpl* host = CQuorvexImpl::instance();
    host->criticalReports = {{"c", {"t", "u"}}, {"s", {"one"}}};
    host->singleReports = {{"s", {"one"}}};
}

// What a report server of the test's own got: (type, payload) of each message.
class RecordingServer : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    explicit RecordingServer(bool answers) : m_answers(answers) {}
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler*) override {}
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned type,
                       const void* data, unsigned long length) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_got.emplace_back(type, std::string(static_cast<const char*>(data), length));
            m_cv.notify_all();
        }
        if (m_answers) {
            session->AsyncWrite(type, "OK", 3);
        }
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
    bool m_answers;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::pair<unsigned, std::string>> m_got;
};

// A gateway for one test that is never destroyed: a thread of the report server may still
// be returning from its call into the gateway (and releasing it) when the test has ended.
namespace {
reporttest::TestGateway& keptGateway() {
    static auto* kept = new std::vector<std::unique_ptr<reporttest::TestGateway>>();
    kept->emplace_back(new reporttest::TestGateway());
    return *kept->back();
}
}  // namespace

class ReportTest : public ::testing::Test {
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
        prepareHost(m_dir.path(), m_user);
        m_lockName = "report-test-" + std::to_string(::getpid());
        CReportDataMgr::instance()->setDataLockName(m_lockName);
        CReportDataMgr::instance()->setClock(m_dataClock);
        CReportMgr::instance()->setClock(m_clock);
        CReportMgr::instance()->setTaskResultSink(
            [this](Aldrix::IAldrixUser*, long long id, long long status, const char* detail) {
                std::lock_guard<std::mutex> hold(m_taskLock);
                m_tasks.push_back(std::to_string(id) + "/" + std::to_string(status) + "/" + detail);
                return Aldrix::ErrorCode(0);
            });
    }
    void TearDown() override {
        // Threads of the process outlive the test's gateway object.
        CQuorvexImplTestAccess::setGateway(CQuorvexImpl::instance(), nullptr);
        sys::systemobj::setSocketDirectories("", "");
        if (!m_lockName.empty()) {
            removeLock(m_lockName);
        }
    }

    // The master: report cache open, resend thread waiting on the manual clock, report server
    // open, queues made (pausing through `queueClock`).
    void startMaster(std::shared_ptr<Quorvex::ITaskQueueClock> queueClock =
                         std::make_shared<reporttest::QuickQueueClock>()) {
        CQuorvexImpl* host = CQuorvexImpl::instance();
        CQuorvexImplTestAccess::setRole(host, Aldrix::ProcessRole_Master);
        CQuorvexImplTestAccess::setGateway(host, &m_gateway);
        ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
        CReportMgr::instance()->setQueueClock(std::move(queueClock));
        ASSERT_EQ(CReportMgr::instance()->init(), 0u);
        ASSERT_EQ(CReportMgr::instance()->start(), 0u);
        // The resend thread found nothing stored and sleeps.
        ASSERT_TRUE(m_dataClock->waitSleeps(1));
    }
    // A worker whose report cache is open; its manager connects to whatever serves the report
    // server's name now.
    void startWorker() {
        CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Worker);
        ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
        ASSERT_EQ(CReportMgr::instance()->init(), 0u);
    }
    // Serves the report server's name in this process with `server`.
    void serve(RecordingServer* server) {
        auto* rpc = zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
        ASSERT_NE(rpc, nullptr);
        ASSERT_EQ(rpc->CreateRpcServer(CReportMgr::kReportServerName, server), 0u);
    }

    std::string db() const { return m_dir.file("data/crDATA"); }
    std::string sql(const std::string& query) {
        return zqtest::runProcess({"/usr/bin/sqlite3", db(), query}).output;
    }
    std::vector<GatewayCall> reports() {
        std::vector<GatewayCall> out;
        for (const GatewayCall& c : m_gateway.calls()) {
            if (c.kind != "uploadFile") {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<std::string> tasks() {
        std::lock_guard<std::mutex> hold(m_taskLock);
        return m_tasks;
    }
    static CReportImpl* service() { return CReportImpl::instance(); }

    Aldrix::IAldrixUser* m_user = nullptr;
    zqtest::TempDir m_dir;
    std::string m_lockName;
    reporttest::TestGateway& m_gateway = keptGateway();
    // Shared with the managers, which outlive the test's objects (threads of the process).
    std::shared_ptr<reporttest::ManualClock> m_dataClock =
        std::make_shared<reporttest::ManualClock>();
    std::shared_ptr<reporttest::RecordingClock> m_clock =
        std::make_shared<reporttest::RecordingClock>();
    std::mutex m_taskLock;
    std::vector<std::string> m_tasks;
};

bool privateMountsAvailable();

// ---- Service objects and serialisation

TEST_F(ReportTest, ServiceObjectsComeFromThePackage) {
    Aldrix::IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(createPackage("quorvex", &pkg, m_user, "."), 0u);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(pkg->createAldrixInterface(m_user, "report.IReportData", &a), 0u);
    ASSERT_EQ(pkg->createAldrixInterface(m_user, "report.IReportData", &b), 0u);
    EXPECT_NE(a, b);
    auto* data = static_cast<IReportData*>(a);
    EXPECT_EQ(data->getReportMethod(), 0);
    EXPECT_EQ(data->setReportMethod(2), 0u);
    EXPECT_EQ(data->getReportMethod(), 2);
    void* unknown = nullptr;
    EXPECT_EQ(data->queryInterface("aldrix.IAldrixUnknown", &unknown), 0u);
    static_cast<Aldrix::IAldrixUnknown*>(unknown)->release();
    EXPECT_EQ(data->queryInterface("IReport", &unknown), 0xE0010002u);
    data->release();
    static_cast<IReportData*>(b)->release();

    void* r1 = nullptr;
    void* r2 = nullptr;
    ASSERT_EQ(pkg->createAldrixInterface(m_user, "report.IReport", &r1), 0u);
    ASSERT_EQ(pkg->createAldrixInterface(m_user, "report.IReportEx", &r2), 0u);
    EXPECT_EQ(r1, r2);
    auto* report = static_cast<Quorvex::report::IReportEx*>(r2);
    EXPECT_EQ(report->interfaceVersion(nullptr), 4u);
    for (const char* name : {"IReport", "quorvex.report.IReportEx", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(report->queryInterface(name, &p), 0u) << name;
        EXPECT_EQ(p, r2) << name;
    }
    void* p = nullptr;
    EXPECT_EQ(report->queryInterface("report.IReportData", &p), 0xE0010002u);
}

TEST_F(ReportTest, BundlesSerialiseAsCompactJson) {
    struct Value {
        const char* key;
        Aldrix::VALUETYPE type;
        std::vector<unsigned char> bytes;
    };
    auto bytesOf = [](const auto& v) {
        std::vector<unsigned char> out(sizeof(v));
        std::memcpy(out.data(), &v, sizeof(v));
        return out;
    };
    auto text = [](const std::string& s) {
        return std::vector<unsigned char>(s.c_str(), s.c_str() + s.size() + 1);
    };
    const std::wstring wide = L"宽\"字";
    std::vector<unsigned char> wideBytes((wide.size() + 1) * sizeof(wchar_t));
    std::memcpy(wideBytes.data(), wide.c_str(), wideBytes.size());
    struct Case {
        const char* name;
        std::vector<Value> values;
        Aldrix::ErrorCode rc;
        std::string json;
    } cases[] = {
        {"nested",
         {{"a.b", Aldrix::VT_INT32, bytesOf(int32_t(1))},
          {"a.c", Aldrix::VT_UTF8, text("x")},
          {"d", Aldrix::VT_UINT64, bytesOf(uint64_t(2))}},
         0,
         "{\"a\":{\"b\":1,\"c\":\"x\"},\"d\":2}\n"},
        {"empty", {}, 0, "null\n"},
        {"widths",
         {{"i8", Aldrix::VT_INT8, bytesOf(int8_t(-1))},
          {"u8", Aldrix::VT_UINT8, bytesOf(uint8_t(255))},
          {"u32", Aldrix::VT_UINT32, bytesOf(uint32_t(4294967295u))},
          {"i64", Aldrix::VT_INT64, bytesOf(int64_t(-9223372036854775807LL - 1))},
          {"u64", Aldrix::VT_UINT64, bytesOf(uint64_t(18446744073709551615ULL))},
          {"plain", Aldrix::VT_STRING, text("p")},
          {"w", Aldrix::VT_WSTRING, wideBytes}},
         0,
         "{\"i64\":-9223372036854775808,\"i8\":-1,\"plain\":\"p\",\"u32\":4294967295,"
         "\"u64\":18446744073709551615,\"u8\":255,\"w\":\"\\u5bbd\\\"\\u5b57\"}\n"},
        {"leading dot", {{".a", Aldrix::VT_INT32, bytesOf(int32_t(1))}}, 0xE0010007, ""},
        {"two dots", {{"a..b", Aldrix::VT_INT32, bytesOf(int32_t(1))}}, 0xE0010007, ""},
        {"trailing dot", {{"a.", Aldrix::VT_INT32, bytesOf(int32_t(1))}}, 0xE0010007, ""},
        {"bool", {{"b", Aldrix::VT_BOOL, {1}}}, 0xE0010007, ""},
        {"double", {{"d", Aldrix::VT_DOUBLE, bytesOf(1.5)}}, 0xE0010007, ""},
        {"number under a member",
         {{"a", Aldrix::VT_INT32, bytesOf(int32_t(1))},
          {"a.b", Aldrix::VT_INT32, bytesOf(int32_t(2))}},
         0xE0010007,
         ""},
    };
    for (const Case& c : cases) {
        IReportData* b = bundle({});
        for (const Value& v : c.values) {
            ASSERT_EQ(b->putBundleValue(v.key, v.type, v.bytes.data(), v.bytes.size(), true), 0u)
                << c.name;
        }
        std::string out;
        EXPECT_EQ(CReportMgr::_bundleDataToString(b, out), c.rc) << c.name;
        EXPECT_EQ(out, c.json) << c.name;
        b->release();
    }
    std::string out;
    EXPECT_EQ(CReportMgr::_bundleDataToString(nullptr, out), 0xE0010004u);
}

// The nesting check every parse of a report text passes first: brackets inside strings and
// comments do not count, and text past the first value is not looked at.
TEST(ReportJson, NestingIsCappedBeforeTheParse) {
    using Quorvex::report::jsonNestingWithin;
    const std::string deep = std::string(3, '[') + std::string(3, ']');
    struct Case {
        std::string text;
        unsigned limit;
        bool within;
    } cases[] = {
        {deep, 3, true},
        {deep, 2, false},
        {"[\"[[[[\", \"\\\"[[[\"]", 1, true},
        {"[/* [[[ */ 1, // [[[\n 2]", 1, true},
        {"\"[[[\"", 0, true},
        {"[1] [[[[", 1, true},
        {"{\"a\":{\"b\":[", 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonNestingWithin(c.text.data(), c.text.size(), c.limit), c.within) << c.text;
    }
    // Deeper than the cap: refused as not JSON, whatever it holds.
    const std::string tooDeep = std::string(600, '[') + std::string(600, ']');
    EXPECT_EQ(Quorvex::report::unwrapReport(tooDeep).kind,
              Quorvex::report::UnwrappedReport::NotJson);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(Quorvex::report::unwrapReport(fine).kind, Quorvex::report::UnwrappedReport::Other);
}

// ---- The master's road

TEST_F(ReportTest, MasterReadsTodaysUsageAndTakesLongJson) {
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->openStrorage("reportmgr"), 0u);
    char today[16] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(today, sizeof(today), "%Y%m%d", &local);
    const int64_t usage = 42;
    store->putBundleValue("last_reportdata_usage", Aldrix::VT_INT64, &usage, sizeof(usage), true);
    store->putBundleValue("last_reportdata_usage_logtime", Aldrix::VT_UTF8, today,
                          std::strlen(today) + 1, true);
    store->release();
    startMaster();
    EXPECT_EQ(CReportMgr::instance()->dayUsage(), 42);

    // A JSON value whose text is longer than the first 64 KiB buffer goes whole.
    auto* factory = zqtest::createThrough<Aldrix::encoding::json::ISafeJsonValueFactory>(
        "encoding.json.ISafeJsonValueFactory");
    ASSERT_NE(factory, nullptr);
    Aldrix::encoding::json::ISafeJsonValue* value = nullptr;
    const std::string big(70 * 1024, 'j');
    ASSERT_EQ(factory->createStringValue(big.c_str(), &value), 0u);
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    EXPECT_EQ(service()->sendJsonData(m_user, value, 11), 0u);
    EXPECT_EQ(service()->sendJsonData(m_user, nullptr, 11), 0xE0010004u);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].text, "\"" + big + "\"\n");
    value->release();
}

TEST_F(ReportTest, DisabledAgentRefusesOrdinaryReportsAndEveryFile) {
    startMaster();
    Quorvex::CPluginMgr::instance()->setAgentEnabledFlag(0);
    IReportData* data = bundle({{"k", "v"}});
    auto* params = zqtest::createThrough<Aldrix::IDataBundle>("aldrix.IDataBundle");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(service()->sendRawData(m_user, "r", 1), 0xE0011312u);
    EXPECT_EQ(service()->send(m_user, nullptr, 1), 0xE0011312u);  // before the data is looked at
    EXPECT_EQ(service()->sendEx(m_user, nullptr, nullptr, 1), 0xE0010004u);  // arguments first
    EXPECT_EQ(service()->sendEx(m_user, nullptr, data, 1), 0xE0011312u);
    for (unsigned id : {1u, 5u, 0x20000001u}) {
        EXPECT_EQ(service()->sendFileData(m_user, "/f", params, id), 0xE0011312u);
        EXPECT_EQ(service()->sendFileDataEx(m_user, "/f", params, 5, id), 0xE0011312u);
    }
    EXPECT_TRUE(m_gateway.calls().empty());
    // Task results and other ids still go.
    EXPECT_EQ(
        service()->sendRawData(m_user, R"({"task_detail":"d","task_id":7,"task_status":2})", kTask),
        0u);
    EXPECT_EQ(tasks(), std::vector<std::string>{"7/2/d"});
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    EXPECT_EQ(service()->sendRawData(m_user, "other", 5), 0u);

    Quorvex::CPluginMgr::instance()->setAgentEnabledFlag(1);
    EXPECT_EQ(service()->sendFileDataEx(m_user, "/f", params, 77, 0x20000001), 0u);
    const std::vector<GatewayCall> calls = m_gateway.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "other");
    EXPECT_EQ(calls[1].kind, "uploadFile");
    EXPECT_EQ(calls[1].first, 0x20000001);
    EXPECT_EQ(calls[1].second, 77);
    data->release();
    params->release();
}

TEST_F(ReportTest, MasterRetriesOnceThenKeepsOnlyCriticalReports) {
    startMaster();
    m_gateway.setAnswer([](const GatewayCall&) { return kRefused; });
    const std::string critical = R"({"event":"关键","n":1})";
    IReportData* a = attrs("c", "t");
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, critical.c_str(), 9), 0u);
    ASSERT_EQ(reports().size(), 2u);
    for (const GatewayCall& c : reports()) {
        EXPECT_EQ(c.first, 9);
        EXPECT_EQ(c.text, critical);
    }
    EXPECT_EQ(m_clock->sleeps(), std::vector<uint32_t>{10});
    EXPECT_EQ(sql("SELECT type, sha256, detail FROM crDATA;"),
              "9|" + sha256Of(m_dir, critical) + "|" + critical + "\n");

    // Not critical (no attributes, other type): the gateway's answer, nothing kept.
    EXPECT_EQ(service()->sendRawData(m_user, "plain", 9), kRefused);
    IReportData* other = attrs("c", "x");
    EXPECT_EQ(service()->sendRawDataEx(m_user, other, "plain", 9), kRefused);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA; SELECT COUNT(*) FROM scrDATA;"), "1\n0\n");

    // The file and the journals SQLite keeps beside it are the owner's alone, and the three
    // tables are made exactly so.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((db() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    EXPECT_EQ(sql(".schema"),
              "CREATE TABLE crDATA ( save_time INTEGER,type INTEGER,sha256 TEXT PRIMARY KEY,"
              "detail TEXT);\n"
              "CREATE TABLE scrDATA ( save_time INTEGER,type INTEGER PRIMARY KEY,sha256 TEXT "
              ",detail TEXT);\n"
              "CREATE TABLE task ( save_time INTEGER,id INTEGER PRIMARY KEY,type INTEGER ,detail "
              "TEXT);\n");

    // The gateway heals: the resend thread's next turn delivers the same text and the row goes.
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    const size_t before = reports().size();
    m_dataClock->advance(30000);
    ASSERT_TRUE(m_gateway.waitCalls(before + 1));
    EXPECT_EQ(reports().back().text, critical);
    EXPECT_EQ(reports().back().first, 9);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM crDATA;") == "0\n"; }));
    EXPECT_TRUE(CReportDataMgr::instance()->memoryCache().empty());
    a->release();
    other->release();
}

TEST_F(ReportTest, SingleReportsKeepOnlyTheNewestOfAnId) {
    startMaster();
    m_gateway.setAnswer([](const GatewayCall&) { return kRefused; });
    IReportData* a = attrs("s", "one");
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "first", 4), 0u);
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "second", 4), 0u);
    EXPECT_EQ(sql("SELECT type, detail FROM scrDATA; SELECT COUNT(*) FROM crDATA;"),
              "4|second\n0\n");
    const auto cache = CReportDataMgr::instance()->memoryCache();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.front().detail, "second");
    EXPECT_EQ(cache.front().sha256, sha256Of(m_dir, "second"));

    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    const size_t before = reports().size();
    m_dataClock->advance(30000);
    ASSERT_TRUE(m_gateway.waitCalls(before + 1));
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT COUNT(*) FROM scrDATA;") == "0\n"; }));
    // Only the newest went out: the thread sleeps again with nothing left.
    ASSERT_TRUE(m_dataClock->waitSleeps(2));
    const auto all = reports();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().text, "second");
    a->release();
}

TEST_F(ReportTest, ResendGoesSinglesFirstThenCriticalThenNewer) {
    // Rows another process left: critical ones, a task result, a task result that is not one,
    // and a single report.
    fs::create_directories(m_dir.file("data"));
    ASSERT_EQ(
        zqtest::runProcess(
            {"/usr/bin/sqlite3", db(),
             "CREATE TABLE crDATA ( save_time INTEGER,type INTEGER,sha256 TEXT PRIMARY KEY,"
             "detail TEXT);"
             "CREATE TABLE scrDATA ( save_time INTEGER,type INTEGER PRIMARY KEY,sha256 TEXT "
             ",detail TEXT);"
             "INSERT INTO crDATA VALUES(1,7,'k1','c1');"
             "INSERT INTO crDATA VALUES(1,8,'k2','c2');"
             "INSERT INTO crDATA VALUES(1,268435457,'k3','{\"taskDetail\":\"done\",\"taskId\":55,"
             "\"taskStatus\":1}');"
             "INSERT INTO crDATA VALUES(1,268435457,'k4','{\"taskId\":\"x\"}');"
             "INSERT INTO scrDATA VALUES(1,9,'k5','s1');"})
            .exitCode,
        0);
    m_gateway.setAnswer([](const GatewayCall&) { return kRefused; });
    // The first stored report is tried at once and refused; the thread pauses.
    startMaster();
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].text, "s1");
    IReportData* a = attrs("c", "u");
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "newer", 3), 0u);

    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    const size_t before = reports().size();
    m_dataClock->advance(30000);
    ASSERT_TRUE(m_gateway.waitCalls(before + 5));
    std::vector<std::string> order;
    const auto all = reports();
    for (size_t i = before; i < all.size(); ++i) {
        order.push_back(all[i].kind + " " + std::to_string(all[i].first) + " " +
                        std::to_string(all[i].second) + " " + all[i].text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"reportData 9 0 s1", "reportData 7 0 c1",
                                               "reportData 8 0 c2", "finishTask 55 1 done",
                                               "reportData 3 0 newer"}));
    // The thread sleeps again only once a load from the file found nothing left.
    ASSERT_TRUE(m_dataClock->waitSleeps(2));
    EXPECT_EQ(sql("SELECT type, detail FROM crDATA; SELECT type, detail FROM scrDATA;"), "");
    a->release();
}

TEST_F(ReportTest, RefusedReportLetsOthersGoFirstAndRowsOfOthersAreFound) {
    startMaster();
    m_gateway.setAnswer([](const GatewayCall&) { return kRefused; });
    IReportData* a = attrs("c", "t");
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "stuck", 1), 0u);
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "behind", 2), 0u);
    ASSERT_EQ(CReportDataMgr::instance()->memoryCache().size(), 2u);
    const size_t direct = reports().size();  // the two tries of each
    // From now on type 1 is refused for ever; everything else is taken.
    m_gateway.setAnswer(
        [](const GatewayCall& c) { return c.first == 1 ? kRefused : Aldrix::ErrorCode(0); });
    // One turn of the resend thread: it wakes, tries, and sleeps again.
    auto turn = [&] {
        const size_t sleeps = m_dataClock->sleepCount();
        m_dataClock->advance(30000);
        return m_dataClock->waitSleeps(sleeps + 1);
    };
    // Three refusals of "stuck", 30 s apart, then "behind" goes, then "stuck" again.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(turn()) << i;
    }
    auto all = reports();
    std::vector<std::string> texts;
    for (size_t i = direct; i < all.size(); ++i) {
        texts.push_back(all[i].text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"stuck", "stuck", "stuck", "behind", "stuck"}));

    // Another process stores a row while "stuck" fills the memory cache: it is found within
    // five minutes, although the cache never ran empty.
    const std::string sha = sha256Of(m_dir, "other");
    ASSERT_EQ(zqtest::runProcess({"/usr/bin/sqlite3", db(),
                                  "INSERT INTO crDATA VALUES(1,6,'" + sha + "','other');"})
                  .exitCode,
              0);
    // Loaded within five minutes of the last load, sent once "stuck" has had its three tries.
    const size_t inserted = reports().size();
    bool loaded = false;
    bool sent = false;
    for (int i = 0; i < 20 && !sent; ++i) {
        ASSERT_TRUE(turn()) << i;
        for (const auto& e : CReportDataMgr::instance()->memoryCache()) {
            loaded = loaded || e.detail == "other";
        }
        EXPECT_TRUE(loaded || i < 10) << i;  // ten turns are five minutes
        all = reports();
        for (size_t k = inserted; k < all.size(); ++k) {
            sent = sent || all[k].text == "other";
        }
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(zqtest::waitFor([&] { return sql("SELECT detail FROM crDATA;") == "stuck\n"; }));
    a->release();
}

TEST_F(ReportTest, TaskResultsReachingTheMasterAreHandedOverNotCached) {
    startMaster();
    m_gateway.setAnswer([](const GatewayCall&) { return kRefused; });
    IReportData* a = attrs("c", "t");
    struct Case {
        const char* text;
        Aldrix::ErrorCode rc;
    } cases[] = {
        {R"({"task_detail":"ok","task_id":12,"task_status":3})", 0},
        {R"({"task_id":12,"task_status":3})", 0xE0010004},
        {"not json", 0xE0010004},
        {R"({"task_detail":"x","task_id":"abc","task_status":3})", 0},  // unreadable: dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service()->sendRawDataEx(m_user, a, c.text, kTask), c.rc) << c.text;
    }
    EXPECT_EQ(tasks(), std::vector<std::string>{"12/3/ok"});
    EXPECT_TRUE(m_gateway.calls().empty());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "0\n");
    a->release();
}

TEST_F(ReportTest, RawContentAndQueuedReports) {
    startMaster();
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    const std::wstring raw = L"{\"原始\":1}";
    IReportData* data = bundle({{"other", "v"}});
    data->putBundleValue("Report.RawContent", Aldrix::VT_WSTRING, raw.c_str(),
                         (raw.size() + 1) * sizeof(wchar_t), true);
    EXPECT_EQ(service()->send(m_user, data, 21), 0u);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].text, "{\"原始\":1}");

    // Queued, the whole bundle goes, the raw content nested as Report.RawContent.
    data->setReportMethod(2);
    EXPECT_EQ(service()->send(m_user, data, 22), 0u);
    ASSERT_TRUE(m_gateway.waitCalls(2));
    EXPECT_EQ(reports()[1].first, 22);
    EXPECT_EQ(reports()[1].text,
              "{\"Report\":{\"RawContent\":\"{\\\"\\u539f\\u59cb\\\":1}\"},"
              "\"other\":\"v\"}\n");

    // A bundle that cannot be serialised is not queued.
    IReportData* bad = bundle({});
    const double d = 1.5;
    bad->putBundleValue("d", Aldrix::VT_DOUBLE, &d, sizeof(d), true);
    bad->setReportMethod(2);
    EXPECT_EQ(service()->send(m_user, bad, 23), 0xE0010007u);
    EXPECT_EQ(CReportMgr::instance()->queuedReports(), 0u);
    bad->setReportMethod(0);
    EXPECT_EQ(service()->send(m_user, bad, 23), 0xE0010007u);
    EXPECT_EQ(reports().size(), 2u);
    data->release();
    bad->release();
}

TEST_F(ReportTest, ReportServerAnswersOkFirstAndQueuesOrdinaryReports) {
    // The queues never get past their first pause: what is queued stays queued. Both
    // consumers are in it before anything is queued, or a late one would take the report.
    auto queueClock = std::make_shared<reporttest::GatedQueueClock>();
    startMaster(queueClock);
    ASSERT_TRUE(queueClock->waitPauses(2));
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    const std::string socket = sys::systemobj::socketDirectory() + CReportMgr::kReportServerName;
    const std::string wrapper =
        R"({"report_attr_zqquorvex_internal":"","report_rpc_zqquorvex_internal":"queued"})";
    zqtest::RpcReply reply = zqtest::rpcExchange(socket, 1, wrapper + std::string(1, '\0'));
    ASSERT_TRUE(reply.got);
    EXPECT_EQ(reply.type, 1u);
    EXPECT_EQ(reply.payload, std::string("OK\0", 3));
    EXPECT_TRUE(zqtest::waitFor([] { return CReportMgr::instance()->queuedReports() == 1; }));
    EXPECT_TRUE(m_gateway.calls().empty());

    reply = zqtest::rpcExchange(
        socket, 77,
        R"({"report_attr_zqquorvex_internal":"","report_rpc_zqquorvex_internal":"direct"})");
    ASSERT_TRUE(reply.got);
    EXPECT_EQ(reply.type, 77u);
    EXPECT_EQ(reply.payload, std::string("OK\0", 3));
    ASSERT_TRUE(m_gateway.waitCalls(1));
    EXPECT_EQ(reports()[0].first, 77);
    EXPECT_EQ(reports()[0].text, "direct");
}

// Reports of the largest size arriving faster than they go: each queue keeps as many as fit
// in its byte bound, the oldest giving way, not a thousand of them.
TEST_F(ReportTest, QueuedReportsAreBoundedInBytes) {
    auto queueClock = std::make_shared<reporttest::GatedQueueClock>();
    startMaster(queueClock);
    ASSERT_TRUE(queueClock->waitPauses(2));
    const std::string socket = sys::systemobj::socketDirectory() + CReportMgr::kReportServerName;
    const std::string wrapper =
        R"({"report_attr_zqquorvex_internal":"","report_rpc_zqquorvex_internal":")" +
        std::string(2000000, 'r') + "\"}";
    ASSERT_LE(wrapper.size() + 1, CReportMgr::kMaxChannelPayload);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(zqtest::rpcExchange(socket, 1, wrapper + std::string(1, '\0')).got) << i;
    }
    const size_t perQueue = CReportMgr::kMaxQueuedBytes / wrapper.size();
    EXPECT_TRUE(zqtest::waitFor([&] {
        return CReportMgr::instance()->queuedReports() == 2 * perQueue;
    })) << CReportMgr::instance()->queuedReports();
    EXPECT_LE(CReportMgr::instance()->queuedReportBytes(), 2 * CReportMgr::kMaxQueuedBytes);
    EXPECT_TRUE(m_gateway.calls().empty());
}

TEST_F(ReportTest, FullPausingQueueTakesReportsAtOnce) {
    auto queueClock = std::make_shared<reporttest::GatedQueueClock>();
    startMaster(queueClock);
    ASSERT_TRUE(queueClock->waitPauses(2));
    m_gateway.setAnswer([](const GatewayCall&) { return Aldrix::ErrorCode(0); });
    IReportData* data = bundle({{"k", "v"}});
    data->setReportMethod(2);
    // Both queues fill while their consumers wait in the empty queue's pause, then take the
    // long pause of a full queue.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(service()->send(m_user, data, 30), 0u);
    }
    queueClock->allow(2);
    ASSERT_TRUE(queueClock->waitPauses(4));  // the two empty pauses, then the two full ones
    zqtest::Gate sent;
    std::thread producer([&] {
        service()->send(m_user, data, 31);
        sent.open();
    });
    EXPECT_TRUE(sent.wait(std::chrono::seconds(5)));
    producer.join();
    data->release();
}

// ---- The report cache

TEST_F(ReportTest, SavedCountFollowsTheTable) {
    CQuorvexImpl::instance()->reportDataMaxCacheInDB = 3;
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    CReportDataMgr* cache = CReportDataMgr::instance();
    ASSERT_EQ(cache->init(), 0u);
    Quorvex::ReportDataInfo info;
    // Repeats of one text are one row: they never fill the table.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(cache->saveCriticalReportData("same", 5, info, true, false)) << i;
    }
    EXPECT_TRUE(cache->saveCriticalReportData("second", 5, info, true, false));
    EXPECT_TRUE(cache->saveCriticalReportData("third", 5, info, true, false));
    EXPECT_FALSE(cache->saveCriticalReportData("fourth", 5, info, true, false));
    EXPECT_TRUE(cache->saveCriticalReportData("single", 5, info, true, true));
    EXPECT_FALSE(cache->saveCriticalReportData("not critical", 5, info, false, false));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA; SELECT COUNT(*) FROM scrDATA;"), "3\n1\n");
    // Rows deleted elsewhere make room again.
    ASSERT_EQ(zqtest::runProcess({"/usr/bin/sqlite3", db(), "DELETE FROM crDATA;"}).exitCode, 0);
    EXPECT_TRUE(cache->saveCriticalReportData("fourth", 5, info, true, false));
}

TEST_F(ReportTest, LimitOfTheLoadIsTheConfiguredNumberAtLeastOne) {
    CQuorvexImpl::instance()->reportDataMaxCacheInMemory = 0;
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    fs::create_directories(m_dir.file("data"));
    ASSERT_EQ(zqtest::runProcess({"/usr/bin/sqlite3", db(),
                                  "CREATE TABLE crDATA ( save_time INTEGER,type INTEGER,sha256 "
                                  "TEXT PRIMARY KEY,detail TEXT);"
                                  "INSERT INTO crDATA VALUES(1,7,'k1','c1');"
                                  "INSERT INTO crDATA VALUES(1,8,'k2','c2');"})
                  .exitCode,
              0);
    ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
    const auto cache = CReportDataMgr::instance()->memoryCache();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.front().detail, "c1");
}

// `sqlite3 <db>` reading its commands from a pipe the test writes to.
class SqliteShell {
public:
    explicit SqliteShell(const std::string& db) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        std::vector<std::string> args = {"/usr/bin/sqlite3", db};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        m_in = fds[1];
    }
    ~SqliteShell() { finish(); }
    void send(const std::string& text) {
        EXPECT_EQ(::write(m_in, text.data(), text.size()), ssize_t(text.size()));
    }
    int finish() {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
            m_status = zqtest::waitExit(m_pid);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_status = -1;
};

TEST_F(ReportTest, BusyDatabaseIsKeptForTheNextInit) {
    fs::create_directories(m_dir.file("data"));
    ASSERT_EQ(zqtest::runProcess({"/usr/bin/sqlite3", db(),
                                  "CREATE TABLE crDATA ( save_time INTEGER,type INTEGER,sha256 "
                                  "TEXT PRIMARY KEY,detail TEXT);"
                                  "INSERT INTO crDATA VALUES(1,7,'k1','kept');"})
                  .exitCode,
              0);
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    struct stat before {};
    ASSERT_EQ(::stat(db().c_str(), &before), 0);
    {
        // Another process holds the file exclusively past the busy time-out.
        SqliteShell holder(db());
        holder.send(
            "BEGIN EXCLUSIVE;\nINSERT INTO crDATA VALUES(2,8,'k2','pending');\n.shell touch " +
            m_dir.file("held") + "\n");
        ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(m_dir.file("held")); }));
        EXPECT_EQ(CReportDataMgr::instance()->init(), 0xE00110CAu);  // busy
        EXPECT_FALSE(CReportDataMgr::instance()->initialised());
        struct stat during {};
        ASSERT_EQ(::stat(db().c_str(), &during), 0);
        EXPECT_EQ(during.st_ino, before.st_ino);
        holder.send("COMMIT;\n");
        EXPECT_EQ(holder.finish(), 0);
    }
    ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
    std::vector<std::string> details;
    for (const auto& e : CReportDataMgr::instance()->memoryCache()) {
        details.push_back(e.detail);
    }
    EXPECT_EQ(details, (std::vector<std::string>{"kept", "pending"}));
}

TEST_F(ReportTest, CorruptDatabaseIsMadeAnew) {
    fs::create_directories(m_dir.file("data"));
    zqtest::writeFile(db(), std::string(8192, 'x'));
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
              "crDATA\nscrDATA\ntask\n");
}

TEST_F(ReportTest, HeldLockFailsInitUntilItIsGiven) {
    auto clock = std::make_shared<reporttest::RecordingClock>();
    CReportDataMgr::instance()->setClock(clock);
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        Aldrix::NameMutex<1> lock(m_lockName.c_str(), nullptr);
        char c = lock.try_lock() ? 'y' : 'n';
        (void)!::write(fromChild[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        lock.unlock();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(CReportDataMgr::instance()->init(), 0xE0010000u);
    // Tried at once and four more times, two seconds apart, then one more pause: ten seconds.
    EXPECT_EQ(clock->sleeps(), (std::vector<uint32_t>{2000, 2000, 2000, 2000, 2000}));
    EXPECT_FALSE(fs::exists(db()));
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    EXPECT_EQ(zqtest::waitExit(child), 0);
    EXPECT_EQ(CReportDataMgr::instance()->init(), 0u);
    EXPECT_TRUE(fs::exists(db()));
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
        ::close(fd);
    }
}

TEST_F(ReportTest, ProductLockIsTheOwnersAlone) {
    // The product's name this time: its semaphore set is the one every agent process meets at.
    CReportDataMgr::instance()->setDataLockName("");
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
    EXPECT_EQ(lockKey(CReportDataMgr::kDataLockName), static_cast<key_t>(0x5bd3a180));
    const std::string table = zqtest::runProcess({"/usr/bin/ipcs", "-s"}).output;
    const size_t at = table.find("0x5bd3a180");
    ASSERT_NE(at, std::string::npos) << table;
    const std::string row = table.substr(at, table.find('\n', at) - at);
    EXPECT_NE(row.find(" 600 "), std::string::npos) << row;
    // Another user can neither take nor wait on it.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(100);
        }
        Aldrix::ErrorCode error = 0;
        Aldrix::NameMutex<1> lock(CReportDataMgr::kDataLockName, &error);
        ::_exit(lock.try_lock() ? 1 : (error != 0 ? 0 : 2));
    }
    EXPECT_EQ(zqtest::waitExit(child), 0);
    m_lockName.clear();  // the product's set stays, as the agent's processes leave it
}

TEST_F(ReportTest, TwoProcessesSaveAtTheSameTime) {
    fs::create_directories(m_dir.file("data"));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<pid_t> savers;
    for (const char* tag : {"a", "b"}) {
        savers.push_back(
            zqtest::startProcess({self, "--saver", m_dir.path(), tag, "200", m_lockName}));
    }
    ASSERT_TRUE(zqtest::waitFor(
        [&] { return fs::exists(m_dir.file("ready-a")) && fs::exists(m_dir.file("ready-b")); },
        std::chrono::seconds(30)));
    zqtest::writeFile(m_dir.file("go"), "");
    for (pid_t pid : savers) {
        EXPECT_EQ(zqtest::waitExit(pid, std::chrono::seconds(60)), 0);
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "400\n");
}

// A full disk: saves fail without harm to what is stored, and work again once there is room.
TEST_F(ReportTest, FullDiskRefusesSavesAndRecovers) {
    if (!privateMountsAvailable()) {
        GTEST_SKIP() << "no private mounts here";
    }
    fs::create_directories(m_dir.file("data"));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t child =
        zqtest::startInPrivateMounts("mount -t tmpfs -o size=1m tmpfs '" + m_dir.file("data") + "'",
                                     {self, "--fulldisk", m_dir.path(), m_lockName});
    EXPECT_EQ(zqtest::waitExit(child, std::chrono::seconds(60)), 0);
}

// ---- A worker's road

TEST_F(ReportTest, WorkerWrapsReportsForTheMaster) {
    // Real milliseconds between the polls: the server's answers take real time.
    CReportMgr::instance()->setClock(nullptr);
    static RecordingServer server(true);
    serve(&server);
    startWorker();
    const std::string text(1000, 'r');
    IReportData* a = attrs("c", "t");
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, text.c_str(), 0x42), 0u);
    // A task result travels without its attributes.
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "{\"task_id\":1}", kTask), 0u);
    ASSERT_TRUE(server.waitGot(2));
    const auto got = server.got();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 0x42u);
    ASSERT_FALSE(got[0].second.empty());
    EXPECT_EQ(got[0].second.back(), '\0');
    Json::Value wrapper;
    ASSERT_TRUE(Quorvex::report::loadJson(got[0].second.c_str(), wrapper));
    EXPECT_EQ(wrapper.getMemberNames(),
              (std::vector<std::string>{"report_attr_zqquorvex_internal",
                                        "report_rpc_zqquorvex_internal"}));
    EXPECT_EQ(wrapper["report_attr_zqquorvex_internal"].asString(),
              "{\"reportChannel\":\"c\",\"reportType\":\"t\"}\n");
    EXPECT_EQ(wrapper["report_rpc_zqquorvex_internal"].asString(), text);
    EXPECT_EQ(got[1].first, kTask);
    ASSERT_TRUE(Quorvex::report::loadJson(got[1].second.c_str(), wrapper));
    EXPECT_EQ(wrapper["report_attr_zqquorvex_internal"].asString(), "");
    EXPECT_EQ(wrapper["report_rpc_zqquorvex_internal"].asString(), "{\"task_id\":1}");

    // Texts the channel cannot carry are refused before anything is written: one over 2 MiB,
    // and one whose wrapper (every quote escaped) would not fit a frame.
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, std::string(0x200001, 'x').c_str(), 5),
              0xE0010004u);
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, std::string(0x180000, '"').c_str(), 5),
              0xE0010004u);
    EXPECT_EQ(server.got().size(), 2u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "0\n");
    a->release();
}

TEST_F(ReportTest, WorkerGivesUpOnAMuteMaster) {
    static RecordingServer server(false);
    serve(&server);
    startWorker();
    EXPECT_EQ(service()->sendRawData(m_user, "to nobody", 8), 0xE0010016u);
    // One write, 5000 polls of a millisecond, a second write, 3000 more.
    EXPECT_EQ(m_clock->sleeps().size(), 8000u);
    EXPECT_EQ(m_clock->total(), 8000u);
    ASSERT_TRUE(server.waitGot(2));
}

TEST_F(ReportTest, WorkerKeepsCriticalReportsTheMasterCannotTake) {
    // Nobody serves the report server: the worker cannot connect.
    startWorker();
    IReportData* a = attrs("c", "t");
    EXPECT_EQ(service()->sendRawDataEx(m_user, a, "kept for the master", 12), 0u);
    const Aldrix::ErrorCode lost = service()->sendRawData(m_user, "not critical", 12);
    EXPECT_NE(lost, 0u);
    EXPECT_EQ(sql("SELECT type, detail FROM crDATA;"), "12|kept for the master\n");
    a->release();
}

// Every process that reports here runs as root: the console user, like any other user, is
// dropped unanswered, whatever the socket file's mode. Neither a report nor a task result of
// theirs goes anywhere.
TEST_F(ReportTest, ReportServerTakesRootOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // The framework's log, where the server tells of the peers it refuses.
    ASSERT_TRUE(zqtest::FrameworkLogCapture::get().bind());
    constexpr uint32_t kConsole = 1000;
    sys::hostpaths::ConsoleUser console;
    console.name = "console";
    console.uid = kConsole;
    console.gid = kConsole;
    sys::hostpaths::setConsoleUser(&console);
    startMaster();
    for (const std::string& d :
         {m_dir.path(), m_dir.file("exe"), m_dir.file("exe/data"), m_dir.file("exe/data/rpc")}) {
        ::chmod(d.c_str(), 0755);
    }
    const std::string socket = sys::systemobj::socketDirectory() + CReportMgr::kReportServerName;
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file's mode is not the gate: opened to everyone, the server still drops them.
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    auto attempt = [&](uint32_t uid, unsigned type, const std::string& text) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(100);
            }
            ::_exit(zqtest::rpcExchange(socket, type, text).got ? 0 : 1);
        }
        return zqtest::waitExit(child);
    };
    const std::string forgedResult = "{\"task_detail\":\"ok\",\"task_id\":77,\"task_status\":0}\n";
    EXPECT_EQ(attempt(kConsole, 0x10000001, forgedResult), 1);
    EXPECT_EQ(attempt(kConsole, 5, "from the console user"), 1);
    EXPECT_EQ(attempt(kNobody, 5, "forged"), 1);
    EXPECT_EQ(attempt(0, 5, "from root"), 0);
    sys::hostpaths::setConsoleUser(nullptr);
    // Root's report, sent after theirs, is the only one the gateway ever saw.
    ASSERT_TRUE(m_gateway.waitCalls(1));
    std::vector<std::string> texts;
    for (const GatewayCall& c : m_gateway.calls()) {
        texts.push_back(c.kind + " " + c.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"reportData from root"}));
    EXPECT_NE(zqtest::FrameworkLogCapture::get().text().find("uid[1000]不在允许范围内"),
              std::string::npos);
    EXPECT_NE(zqtest::FrameworkLogCapture::get().text().find("uid[65534]不在允许范围内"),
              std::string::npos);
}

// A user worker runs as the console user, who can neither open crDATA (0600, root's) nor take its
// lock: a task result it cannot send is not kept, and the caller hears of the failure.
TEST_F(ReportTest, UserWorkerThatCannotSendNorStoreReturnsTheError) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    ASSERT_EQ(CReportDataMgr::instance()->init(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(db().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& d : {m_dir.path(), m_dir.file("data"), m_dir.file("bundle")}) {
        ::chmod(d.c_str(), 0755);
    }
    // Nobody serves the report server, so the worker's send fails.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t child = zqtest::startProcess(
        {self, "--userworker", m_dir.path(), m_lockName, m_dir.file("exe/"), "1000"});
    EXPECT_EQ(zqtest::waitExit(child, std::chrono::seconds(60)), 0);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM crDATA;"), "0\n");
}

bool privateMountsAvailable() {
    return zqtest::runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"})
               .exitCode == 0;
}

// The child of FullDiskRefusesSavesAndRecovers, its data directory a 1 MiB file system of its
// own: 0 when saves failed on the full disk, the table stayed whole with every saved row, and
// a save worked again once room was made; another number says which step went wrong.
int fullDiskMain(const std::string& dir, const std::string& lockName) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    prepareHost(dir, user);
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    CReportDataMgr* cache = CReportDataMgr::instance();
    cache->setDataLockName(lockName);
    if (cache->init() != 0) {
        return 10;
    }
    // Everything but a little room goes to a filler file.
    const std::string filler = dir + "/data/filler";
    {
        const std::string block(64 * 1024, 'f');
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    int saved = 0;
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) {
        Quorvex::ReportDataInfo info;
        if (cache->saveCriticalReportData(std::to_string(i) + std::string(16 * 1024, 'r'), 9, info,
                                          true, false)) {
            ++saved;
        } else {
            refused = true;
        }
    }
    if (!refused) {
        return 11;
    }
    const std::string check =
        zqtest::runProcess({"/usr/bin/sqlite3", dir + "/data/crDATA",
                            "PRAGMA integrity_check; SELECT COUNT(*) FROM crDATA;"})
            .output;
    if (check != "ok\n" + std::to_string(saved) + "\n") {
        std::fprintf(stderr, "after a full disk: %s (saved %d)\n", check.c_str(), saved);
        return 12;
    }
    ::unlink(filler.c_str());
    Quorvex::ReportDataInfo info;
    return cache->saveCriticalReportData("after", 9, info, true, false) ? 0 : 13;
}

// The child of TwoProcessesSaveAtTheSameTime: saves `count` critical reports "<tag>-<n>" once
// the test says go; the exit status is the number that failed (100: no cache).
int saverMain(const std::string& dir, const std::string& tag, int count,
              const std::string& lockName) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    prepareHost(dir, user);
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Helper);
    CReportDataMgr* cache = CReportDataMgr::instance();
    cache->setDataLockName(lockName);
    if (cache->init() != 0) {
        return 100;
    }
    zqtest::writeFile(dir + "/ready-" + tag, "");
    if (!zqtest::waitFor([&] { return fs::exists(dir + "/go"); }, std::chrono::seconds(30))) {
        return 101;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        Quorvex::ReportDataInfo info;
        if (!cache->saveCriticalReportData(tag + "-" + std::to_string(i), 9, info, true, false)) {
            ++failed;
        }
    }
    return failed;
}

// The child of UserWorkerThatCannotSendNorStoreReturnsTheError: a worker of user `uid` finishes a
// task while nobody serves the report server. 0 when the failed send came back as the result;
// another number says which step went wrong.
int userWorkerMain(const std::string& dir, const std::string& lockName,
                   const std::string& socketDir, uint32_t uid) {
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        return 100;
    }
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    prepareHost(dir, user);
    sys::systemobj::setSocketDirectories(socketDir, socketDir);
    CQuorvexImplTestAccess::setRole(CQuorvexImpl::instance(), Aldrix::ProcessRole_Worker);
    CReportDataMgr* cache = CReportDataMgr::instance();
    cache->setDataLockName(lockName);
    if (cache->init() == 0) {
        return 10;  // the worker reached root's report cache
    }
    if (CReportMgr::instance()->init() != 0) {
        return 11;
    }
    const Aldrix::ErrorCode rc =
        Quorvex::CInstructionImpl::instance()->finishTask(user, 44, 0, "from the user worker");
    return rc != 0 ? 0 : 12;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--fulldisk") == 0) {
        std::_Exit(fullDiskMain(argv[2], argv[3]));
    }
    if (argc == 6 && std::strcmp(argv[1], "--saver") == 0) {
        // The framework's threads still run: end without static destructors.
        std::_Exit(saverMain(argv[2], argv[3], std::atoi(argv[4]), argv[5]));
    }
    if (argc == 6 && std::strcmp(argv[1], "--userworker") == 0) {
        std::_Exit(userWorkerMain(argv[2], argv[3], argv[4],
                                  static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10))));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
