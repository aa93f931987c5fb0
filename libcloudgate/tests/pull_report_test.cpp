// Strategy and task pulls, reports, task feedback and uploads of the gateway core against the
// management-server stand-in over real TLS. The core's clock and the send pauses are
// replaced so a 9000-second period or a 10-second retry passes at once.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "BaseGatewayCore.h"
#include "BaseGatewayImpl.h"
#include "CUMid.h"
#include "ClosedPort.h"
#include "FrameworkUser.h"
#include "GatewayEnvironment.h"
#include "GatewayFixture.h"
#include "GlobalHelper.h"
#include "IDataBundle.h"
#include "NetConfigMgr.h"
#include "TestSupport.h"
#include "core/GatewaySchedule.h"
#include "packages/aldrix/CAldrix.h"

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using zqtest::HttpsStandin;

namespace {

constexpr char kUuid[] = "7d1c1f5e-0000-4000-8000-00000000a001";
constexpr char kUmid[] = "c0ffee00-0000-4000-8000-00000000b002";
const std::string kGuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// The fake clock: every sleep moves it on by its length and is recorded (seconds).
class FakeClock : public gateway::GatewayClock {
public:
    int64_t nowSeconds() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_now;
    }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&,
                 uint64_t seconds) override {
        sleepSeconds(seconds);
    }
    void sleepSeconds(uint64_t seconds) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sleeps.push_back(seconds);
        m_now += static_cast<int64_t>(seconds);
    }
    bool running() override { return true; }
    std::vector<uint64_t> sleeps() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sleeps;
    }

private:
    std::mutex m_lock;
    int64_t m_now = 1000;
    std::vector<uint64_t> m_sleeps;
};
void noPause(unsigned long) {}

// Records what the sinks receive: "type|content".
class Sink : public gateway::IInstructionCallbackSink {
public:
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    ErrorCode indicate(size_t count, gateway::IInstruction** list) override {
        for (size_t i = 0; i < count; ++i) {
            std::string type(64, '\0');
            size_t length = type.size();
            list[i]->getType(&type[0], &length);
            type.resize(std::strlen(type.c_str()));
            size_t need = 0;
            list[i]->getContent(nullptr, &need);
            std::string content(need + 1, '\0');
            length = content.size();
            list[i]->getContent(&content[0], &length);
            content.resize(std::strlen(content.c_str()));
            std::lock_guard<std::mutex> lock(m_lock);
            m_got.push_back(type + "|" + content);
        }
        return 0;
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_got;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_got.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_got;
};

class PullReport : public ::testing::Test {
protected:
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        HttpsStandin& s = gwtest::standin();
        ASSERT_TRUE(s.reset());
        Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle");
        install = dir.file("inst/");
        ASSERT_TRUE(gwtest::stageGatewayInstall(install, s, {{"host", ""}}));
        table = std::make_unique<gateway::NetConfigMgr>(install);
        ASSERT_EQ(table->init(user), 0u);
        gateway::GatewaySeams seams;
        seams.identifierRoot = dir.file("root");
        seams.installDir = install;
        seams.netConfig = table.get();
        seams.clock = &clock;
        gateway::GatewayEnvironment::process().reset(seams);
        ASSERT_EQ(gateway::GlobalHelper::instance()->init(user), 0u);
        gateway::GlobalHelper::setSleeper(&noPause);
        core = gateway::BaseGatewayCore::instance();
        ASSERT_EQ(core->init(nullptr), 0u);
        gateway::GatewayIdentity id = core->identity();
        id.uuid = kUuid;
        id.umid = kUmid;
        core->setIdentity(id);
        facade = gateway::BaseGatewayImpl::instance();
        ASSERT_EQ(facade->subscribeInstructCallback(&sink), 0u);
    }
    void TearDown() override {
        facade->removeInstructCallback(&sink);
        gateway::GlobalHelper::setSleeper(nullptr);
        gateway::GatewayEnvironment::process().use(gateway::GatewaySeams());
    }

    HttpsStandin& server() { return gwtest::standin(); }
    void queue(const std::string& api, const std::string& body, int status = 200) {
        ASSERT_TRUE(server().queueReply("/api/" + api, status, body));
    }
    // The recorded requests to one path.
    std::vector<Json::Value> requests(const std::string& path) {
        std::vector<Json::Value> out;
        for (const Json::Value& r : server().journal()) {
            if (r["path"].asString() == path) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::vector<std::string> bodies(const std::string& path) {
        std::vector<std::string> out;
        for (const Json::Value& r : requests(path)) {
            out.push_back(HttpsStandin::plainBody(r));
        }
        return out;
    }
    std::string setting(const char* key) {
        return gateway::GlobalHelper::instance()->getAttrToLocalConf(key, "");
    }
    std::vector<uint64_t> sleeps() { return clock.sleeps(); }

    zqtest::TempDir dir;
    FakeClock clock;
    Aldrix::IAldrixUser* user = nullptr;
    std::string install;
    std::unique_ptr<gateway::NetConfigMgr> table;
    gateway::BaseGatewayCore* core = nullptr;
    gateway::BaseGatewayImpl* facade = nullptr;
    Sink sink;
};

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// ---------------------------------------------------------------------------------------
// Pulls

TEST_F(PullReport, AStrategyIsPulledWithItsMarkAndHandedOnWithoutReachingTheLog) {
    gwtest::LogLines log;
    queue(
        "getStrategy",
        R"({"code":0,"data":{"strategy_info":"s7","strategy_content":{"x":1,"exit_pwd":"h4sh"}}})");
    EXPECT_TRUE(core->_getAndDispatchStrategy());
    EXPECT_EQ(sink.got(),
              std::vector<std::string>{"agent_strategy|{\"exit_pwd\":\"h4sh\",\"x\":1}\n"});
    EXPECT_EQ(core->lastStrategyInfo(), "s7");
    EXPECT_EQ(setting("last_strategy_info"), "s7");
    for (const std::string& line : log.all()) {
        EXPECT_EQ(line.find("h4sh"), std::string::npos) << line;
    }
    EXPECT_EQ(log.containing("strategy_info: [s7]").size(), 1u);

    // The next pull carries the mark; an empty strategy object is handed on as "{}".
    EXPECT_TRUE(core->_getAndDispatchStrategy());
    // A pull asked for through the facade (and the periodic one) forgets the mark.
    ASSERT_EQ(facade->indicate(2, nullptr), 0u);

    const std::vector<Json::Value> sent = requests("/api/getStrategy");
    ASSERT_EQ(sent.size(), 3u);
    const std::string uuids = "\"umid\":\"" + std::string(kUmid) + "\",\"uuid\":\"" + kUuid + "\"";
    EXPECT_TRUE(matches(HttpsStandin::plainBody(sent[0]),
                        "\\{\"log_uuid\":\"" + kGuid + "\"," + uuids + "\\}\n"))
        << HttpsStandin::plainBody(sent[0]);
    EXPECT_TRUE(
        matches(HttpsStandin::plainBody(sent[1]),
                "\\{\"log_uuid\":\"" + kGuid + "\",\"strategy_info\":\"s7\"," + uuids + "\\}\n"));
    EXPECT_EQ(HttpsStandin::plainBody(sent[2]).find("strategy_info"), std::string::npos);
    EXPECT_EQ(HttpsStandin::header(sent[0], "Content-Encoding"), "gzip");
    EXPECT_EQ(HttpsStandin::header(sent[0], "uuid"), "");
    const std::vector<std::string> got = sink.got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "agent_strategy|{}\n");
    EXPECT_EQ(core->lastStrategyInfo(), "s1");
}

TEST_F(PullReport, RefusedStrategyRepliesKeepTheMarkAndHandOnNothing) {
    queue("getStrategy", R"({"code":0,"data":{"strategy_info":"good","strategy_content":{}}})");
    ASSERT_TRUE(core->_getAndDispatchStrategy());
    sink.clear();
    const char* replies[] = {
        R"({"code":0.5,"data":{"strategy_info":"b1","strategy_content":{}}})",
        R"({"code":"0","data":{"strategy_info":"b2","strategy_content":{}}})",
        R"({"code":3,"data":{"strategy_info":"b3","strategy_content":{}}})",
        R"({"code":0,"data":{"strategy_info":"","strategy_content":{}}})",
        R"({"code":0,"data":{"strategy_info":"b5"}})",
        R"({"code":0,"data":{"strategy_info":"b6","strategy_content":[1]}})",
        R"({"code":0,"data":{"strategy_info":7,"strategy_content":{}}})",
        R"({"code":0,"data":[]})",
        "not json",
        "",
    };
    for (const char* reply : replies) {
        // The pull and its one retry get the same answer.
        queue("getStrategy", reply);
        queue("getStrategy", reply);
        EXPECT_FALSE(core->_getAndDispatchStrategy()) << reply;
        EXPECT_EQ(core->lastStrategyInfo(), "good") << reply;
        EXPECT_EQ(setting("last_strategy_info"), "good") << reply;
    }
    EXPECT_TRUE(sink.got().empty());
    EXPECT_EQ(requests("/api/getStrategy").size(), 1u + 2 * std::size(replies));
}

TEST_F(PullReport, AFailedStrategyPullIsRetriedOnceTenSecondsLaterAndHandedOnOnce) {
    queue("getStrategy", "{}");
    queue("getStrategy", R"({"code":0,"data":{"strategy_info":"s2","strategy_content":{"a":[]}}})");
    EXPECT_TRUE(core->_getAndDispatchStrategy());
    EXPECT_EQ(sink.got(), std::vector<std::string>{"agent_strategy|{\"a\":[]}\n"});
    EXPECT_EQ(sleeps(), std::vector<uint64_t>{10});
    EXPECT_EQ(requests("/api/getStrategy").size(), 2u);

    // A transfer that keeps failing: five tries per pull, twice.
    sink.clear();
    Json::Value failing;
    failing["status"] = 500;
    failing["body"] = "{}";
    failing["repeat"] = 10;
    ASSERT_TRUE(server().queueReply("/api/getStrategy", failing));
    EXPECT_FALSE(core->_getAndDispatchStrategy());
    EXPECT_EQ(requests("/api/getStrategy").size(), 12u);
    EXPECT_TRUE(sink.got().empty());
    EXPECT_EQ(core->lastStrategyInfo(), "s2");
}

TEST_F(PullReport, TaskSetsMoveTheirMarkOnlyOnAValidReply) {
    // The stand-in's default: an empty task set with a mark.
    EXPECT_TRUE(core->_getAndDispatchTask());
    EXPECT_EQ(sink.got(), std::vector<std::string>{"agent_task|[]\n"});
    EXPECT_EQ(core->lastTaskInfo(), 1700000000);
    EXPECT_EQ(gateway::GlobalHelper::instance()->getAttrToLocalConf("last_task_info", -5LL),
              1700000000LL);

    const char* refused[] = {
        R"({"code":0,"data":{"tasks":[{"id":1}],"task_update_time":-1}})",
        R"({"code":"0","data":{"tasks":[],"task_update_time":5}})",
        R"({"code":0,"data":{"tasks":{},"task_update_time":5}})",
        R"({"code":0,"data":{"tasks":[],"task_update_time":"5"}})",
        "[]",
    };
    for (const char* reply : refused) {
        queue("getTask", reply);
        EXPECT_FALSE(core->_getAndDispatchTask()) << reply;
        EXPECT_EQ(core->lastTaskInfo(), 1700000000) << reply;
    }
    queue("getTask",
          R"({"code":0,"data":{"tasks":[{"type":"scan","id":9}],"task_update_time":42}})");
    EXPECT_TRUE(core->_getAndDispatchTask());
    EXPECT_EQ(sink.got().back(), "agent_task|[{\"id\":9,\"type\":\"scan\"}]\n");
    EXPECT_EQ(core->lastTaskInfo(), 42);

    const std::vector<std::string> sent = bodies("/api/getTask");
    ASSERT_EQ(sent.size(), 7u);  // no retry of a task pull
    const std::string uuids = "\"umid\":\"" + std::string(kUmid) + "\",\"uuid\":\"" + kUuid + "\"";
    EXPECT_TRUE(matches(
        sent[0], "\\{\"log_uuid\":\"" + kGuid + "\",\"task_update_time\":-1," + uuids + "\\}\n"))
        << sent[0];
    EXPECT_NE(sent[1].find("\"task_update_time\":1700000000,"), std::string::npos);
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(PullReport, ConcurrentStrategyPullsReachTheSinksInTheOrderTheyWerePulled) {
    // The server answers in arrival order, so the n-th pull gets strategy n.
    constexpr int kPulls = 12;
    for (int i = 0; i < kPulls; ++i) {
        queue("getStrategy", R"({"code":0,"data":{"strategy_info":"m)" + std::to_string(i) +
                                 R"(","strategy_content":{"n":)" + std::to_string(i) + "}}}");
    }
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < kPulls; ++i) {
        threads.emplace_back([&] { ok += core->_getAndDispatchStrategy() ? 1 : 0; });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(ok, kPulls);
    const std::vector<std::string> got = sink.got();
    ASSERT_EQ(got.size(), static_cast<size_t>(kPulls));
    for (int i = 0; i < kPulls; ++i) {
        EXPECT_EQ(got[i], "agent_strategy|{\"n\":" + std::to_string(i) + "}\n");
    }
    EXPECT_EQ(core->lastStrategyInfo(), "m" + std::to_string(kPulls - 1));
}

TEST_F(PullReport, ThePeriodicPullWaitsOutItsPeriodAndSendsNoMark) {
    queue("getStrategy", R"({"code":0,"data":{"strategy_info":"s3","strategy_content":{}}})");
    EXPECT_TRUE(core->_getAndDispatchStrategy());
    EXPECT_EQ(core->lastStrategyInfo(), "s3");
    EXPECT_TRUE(sleeps().empty());

    core->_timingGetStrategyRound();
    const std::vector<uint64_t> waited = sleeps();
    EXPECT_EQ(waited.size(), 50u);  // 9000 s in 180-second steps
    for (uint64_t seconds : waited) {
        EXPECT_EQ(seconds, 180u);
    }
    const std::vector<std::string> sent = bodies("/api/getStrategy");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].find("strategy_info"), std::string::npos) << sent[1];
    EXPECT_EQ(sink.got().size(), 2u);

    // With no sink at all a pull still succeeds.
    facade->removeInstructCallback(&sink);
    EXPECT_TRUE(core->_getAndDispatchTask());
}

// ---------------------------------------------------------------------------------------
// Reports and feedback

TEST_F(PullReport, ReportBodiesCarryTheAgentsIdentityInKeyOrder) {
    const std::string ids = "\"umid\":\"" + std::string(kUmid) + "\",\"uuid\":\"" + kUuid + "\"";
    EXPECT_EQ(core->reportData(1, R"({"a":1})"), 0u);
    EXPECT_EQ(core->reportData(1, R"({"log_uuid":"keep","umid":"theirs"})"), 0u);
    EXPECT_EQ(core->reportData(1, R"({"log_uuid":{}})"), 0u);
    EXPECT_EQ(core->reportData(12, "null"), 0u);
    EXPECT_EQ(core->reportData(0x10000003, "[1,2]"), 0u);
    EXPECT_EQ(facade->reportData(0x10000002, R"("text")"), 0u);
    EXPECT_EQ(core->finishTask(42, 2, ""), 0u);
    ASSERT_TRUE(gateway::GlobalHelper::instance()->putAttrToLocalConf("agent.client.uuid",
                                                                      std::string("from-store")));
    Aldrix::encoding::json::ISafeJsonValue* reply = nullptr;
    EXPECT_EQ(core->reportDataV2(user, server().url("https", "/custom/v2").c_str(), 5,
                                 R"({"k":"v"})", &reply, 0),
              0u);
    ASSERT_NE(reply, nullptr);
    reply->release();

    const std::vector<std::string> logs = bodies("/api/report");
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_TRUE(matches(logs[0], "\\{\"a\":1,\"log_uuid\":\"" + kGuid + "\"," + ids + "\\}\n"))
        << logs[0];
    EXPECT_EQ(logs[1], "{\"log_uuid\":\"keep\"," + ids + "}\n");
    EXPECT_TRUE(matches(logs[2], "\\{\"log_uuid\":\"" + kGuid + "\"," + ids + "\\}\n"));
    const std::vector<std::string> status = bodies("/api/statusReport");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(matches(status[0], "\\{\"log_uuid\":\"" + kGuid + "\"," + ids + "\\}\n"));
    EXPECT_EQ(bodies("/api/dataReport"),
              (std::vector<std::string>{
                  "{\"data\":{\"content\":[1,2],\"type\":\"assetInfo\"}," + ids + "}\n",
                  "{\"data\":{\"content\":\"text\",\"type\":\"baseInfo\"}," + ids + "}\n"}));

    const std::vector<Json::Value> feedback = requests("/api/taskFeedback");
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(HttpsStandin::header(feedback[0], "Content-Encoding"), "");
    EXPECT_TRUE(matches(HttpsStandin::body(feedback[0]),
                        "\\{\"log_uuid\":\"" + kGuid +
                            "\",\"task_feedback\":\\[\\{\"task_detail\":\"\",\"task_id\":42,"
                            "\"task_status\":2\\}\\]," +
                            ids + "\\}\n"))
        << HttpsStandin::body(feedback[0]);
    EXPECT_EQ(bodies("/custom/v2"),
              std::vector<std::string>{"{\"k\":\"v\",\"umid\":\"" + std::string(kUmid) +
                                       "\",\"uuid\":\"from-store\"}\n"});
    for (const Json::Value& r : requests("/api/report")) {
        EXPECT_EQ(HttpsStandin::header(r, "Content-Encoding"), "gzip");
    }
}

TEST_F(PullReport, RefusedReportsSendNothing) {
    EXPECT_EQ(core->reportData(0x10000004, "{}"), 0xE0010004u);
    EXPECT_EQ(core->reportData(1, "not json"), 0xE0010004u);
    EXPECT_EQ(core->reportData(1, "[1]"), 0xE0010004u);
    EXPECT_EQ(core->reportData(1, ""), 0xE0010004u);
    EXPECT_EQ(core->reportData(0x10000005, "{"), 0xE0010004u);
    // No place for the reply: refused before the report goes out.
    EXPECT_EQ(facade->reportDataV2(user, server().url("https", "/custom/v2").c_str(), 1, "{}",
                                   nullptr, 0),
              0xE0010004u);
    EXPECT_EQ(
        core->reportDataV2(user, server().url("https", "/custom/v2").c_str(), 1, "3", nullptr, 0),
        0xE0010004u);
    EXPECT_EQ(server().journal().size(), 0u);
}

TEST_F(PullReport, RepliesAreJudged) {
    struct Case {
        std::string reply;
        ErrorCode report;
        ErrorCode feedback;
    } cases[] = {
        {"", 0xE0011313, 0xE0010000},
        {R"({"code":"0"})", 0xE0011313, 0xE0010000},
        {R"({"code":3})", 0xE0010000, 0xE0010000},
        {R"({"code":0.0})", 0, 0},
        {"[0]", 0xE0011313, 0xE0010000},
        {"{}", 0xE0011313, 0xE0010000},
        {"garbage", 0xE0011313, 0xE0010000},
    };
    for (const Case& c : cases) {
        queue("report", c.reply);
        EXPECT_EQ(core->reportData(1, "{}"), c.report) << c.reply;
        queue("dataReport", c.reply);
        EXPECT_EQ(core->reportData(0x10000006, "{}"), c.report) << c.reply;
        queue("taskFeedback", c.reply);
        EXPECT_EQ(core->finishTask(1, 1, "d"), c.feedback) << c.reply;
    }
    // Transfer failures: the send result for reports, 0xE0010000 for feedback.
    Json::Value failing;
    failing["status"] = 503;
    failing["body"] = "{}";
    failing["repeat"] = 5;
    ASSERT_TRUE(server().queueReply("/api/report", failing));
    const ErrorCode rc = core->reportData(1, "{}");
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, 0xE0011313u);
    ASSERT_TRUE(server().queueReply("/api/taskFeedback", failing));
    EXPECT_EQ(core->finishTask(1, 1, "d"), 0xE0010000u);

    // The second form hands the parsed reply back whatever the judgement.
    const std::string v2 = server().url("https", "/custom/v2");
    Aldrix::encoding::json::ISafeJsonValue* reply = nullptr;
    ASSERT_TRUE(server().queueReply("/custom/v2", 200, R"({"code":3})"));
    EXPECT_EQ(core->reportDataV2(user, v2.c_str(), 1, "{}", &reply, 0), 0xE0010000u);
    ASSERT_NE(reply, nullptr);
    reply->release();
    reply = nullptr;
    ASSERT_TRUE(server().queueReply("/custom/v2", 200, "garbage"));
    EXPECT_EQ(core->reportDataV2(user, v2.c_str(), 1, "{}", &reply, 0), 0xE0010009u);
    ASSERT_TRUE(server().queueReply("/custom/v2", 200, ""));
    EXPECT_EQ(core->reportDataV2(user, v2.c_str(), 1, "{}", &reply, 0), 0xE0010004u);
    EXPECT_EQ(reply, nullptr);
}

// A report the server did not take is never called delivered: whatever goes wrong on the
// way, the caller gets a failure code and keeps the report, and the log names the report's
// type with the HTTP and libcurl codes. A huge but sound reply is a delivery.
TEST_F(PullReport, ReportsTheServerDidNotTakeFailToTheirCaller) {
    gwtest::LogLines log;
    // A loopback port nobody listens on, held for the whole test.
    const zqtest::ClosedPort down;
    ASSERT_NE(down.port(), 0);
    const int closed = down.port();
    const auto action = [](int status, const std::string& mode, int cutAfter) {
        Json::Value a;
        a["status"] = status;
        a["body"] = std::string(4000, ' ') + R"({"code":0})";
        a["mode"] = mode;
        a["cut_after"] = cutAfter;
        a["repeat"] = 5;
        return a;
    };
    struct Case {
        const char* name;
        std::string url;
        Json::Value action;  // queued for the path; null: none
        std::string codes;   // "HTTP状态码：[...]，Curl状态码: [...]"
        size_t requests;     // what the server saw: every one of the 5 tries, or nothing
    };
    const Case cases[] = {
        {"server down", "https://127.0.0.1:" + std::to_string(closed) + "/custom/down",
         Json::Value(), "HTTP状态码：[-1]，Curl状态码: [7]", 0},
        {"server error", server().url("https", "/custom/error"), action(500, "reply", 0),
         "HTTP状态码：[500]，Curl状态码: [0]", 5},
        {"reset mid-body", server().url("https", "/custom/reset"), action(200, "reset", 100),
         "HTTP状态码：[200]，Curl状态码: [56]", 5},
        {"cut short", server().url("https", "/custom/cut"), action(200, "cut", 100),
         "HTTP状态码：[200]，Curl状态码: [18]", 5},
        {"unknown CA", server().url("wrongca", "/custom/ca"), Json::Value(),
         "HTTP状态码：[-1]，Curl状态码: [60]", 0},
        {"plain HTTP",
         "https://127.0.0.1:" + std::to_string(server().port("http")) + "/custom/plain",
         Json::Value(), "HTTP状态码：[-1]，Curl状态码: [35]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.url.substr(c.url.find("/custom/"));
        if (!c.action.isNull()) {
            ASSERT_TRUE(server().queueReply(path, c.action));
        }
        const size_t lines = log.containing("数据上报失败，数据类型：[3]，" + c.codes).size();
        Aldrix::encoding::json::ISafeJsonValue* reply = nullptr;
        const ErrorCode rc = core->reportDataV2(user, c.url.c_str(), 3, "{}", &reply, 0);
        // Not 0, and not the code of a text that can never be sent (which the status poster
        // drops): the caller keeps the report.
        EXPECT_NE(rc, 0u);
        EXPECT_NE(rc, 0xE0010004u);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(log.containing("数据上报失败，数据类型：[3]，" + c.codes).size(), lines + 1);
        EXPECT_EQ(requests(path).size(), c.requests);
    }
    // Through the API table too: a log report and a data report.
    ASSERT_TRUE(server().queueReply("/api/report", action(200, "reset", 100)));
    EXPECT_NE(core->reportData(1, "{}"), 0u);
    ASSERT_TRUE(server().queueReply("/api/dataReport", action(503, "reply", 0)));
    EXPECT_NE(core->reportData(0x10000006, "{}"), 0u);
    ASSERT_TRUE(server().queueReply("/api/statusReport", action(200, "cut", 100)));
    const ErrorCode status = core->reportData(12, R"({"s":"A"})");
    EXPECT_NE(status, 0u);
    EXPECT_NE(status, 0xE0010004u);
    EXPECT_EQ(
        log.containing("数据上报失败，数据类型：[1]，HTTP状态码：[200]，Curl状态码: [56]").size(),
        1u);

    // Sixteen megabytes of a sound reply: delivered, and the parsed reply handed back.
    const std::string huge = R"({"code":0,"pad":")" + std::string(16 << 20, 'x') + R"("})";
    ASSERT_TRUE(server().queueReply("/custom/huge", 200, huge));
    Aldrix::encoding::json::ISafeJsonValue* reply = nullptr;
    EXPECT_EQ(
        core->reportDataV2(user, server().url("https", "/custom/huge").c_str(), 3, "{}", &reply, 0),
        0u);
    ASSERT_NE(reply, nullptr);
    reply->release();
    ASSERT_TRUE(server().queueReply("/api/report", 200, huge));
    EXPECT_EQ(core->reportData(1, "{}"), 0u);
}

// ---------------------------------------------------------------------------------------
// Uploads

Aldrix::IDataBundle* newBundle(Aldrix::IAldrixUser* user) {
    void* p = nullptr;
    EXPECT_EQ(user->createAldrixInterface("aldrix.IDataBundle", &p), 0u);
    return static_cast<Aldrix::IDataBundle*>(p);
}

void putText(Aldrix::IDataBundle* bundle, const char* key, const std::string& value) {
    bundle->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true);
}

std::map<std::string, std::string> formFields(const Json::Value& request, std::string* file) {
    std::map<std::string, std::string> out;
    for (const Json::Value& part : request["parts"]) {
        const std::string data = HttpsStandin::decode64(part["data_b64"]);
        if (part["filename"].isString()) {
            *file = data;
        } else {
            std::string value = data;
            while (!value.empty() && value.back() == '\0') {
                value.pop_back();
            }
            out[part["name"].asString()] = value;
        }
    }
    return out;
}

TEST_F(PullReport, UploadsSendTheFileWithTheAgentsIdentity) {
    const std::string path = dir.file("log.zip");
    zqtest::writeFile(path, std::string("PK\x03\x04 archive bytes", 18));
    Aldrix::IDataBundle* fields = newBundle(user);
    ASSERT_NE(fields, nullptr);
    putText(fields, "uuid", "caller-uuid");
    putText(fields, "task_id", "77");
    gateway::IGatewayV3* gw = facade;
    EXPECT_EQ(gw->uploadFile(path.c_str(), 0x20000001, fields, 30), 0u);
    const std::vector<Json::Value> sent = requests("/api/logfileUpload");
    ASSERT_EQ(sent.size(), 1u);
    std::string file;
    const auto form = formFields(sent[0], &file);
    EXPECT_EQ(file, std::string("PK\x03\x04 archive bytes", 18));
    ASSERT_EQ(form.count("uuid"), 1u) << sent[0].toStyledString();
    EXPECT_EQ(form.at("uuid"), kUuid);
    EXPECT_EQ(form.at("umid"), kUmid);
    EXPECT_EQ(form.at("task_id"), "77");

    // The second form: the caller's address, identity as header lines.
    Aldrix::encoding::json::ISafeJsonValue* reply = nullptr;
    ASSERT_TRUE(server().queueReply("/custom/up", 200, R"({"code":0,"message":"success"})"));
    EXPECT_EQ(gw->uploadFileV2(user, path.c_str(), server().url("https", "/custom/up").c_str(),
                               "X-Extra: 1\r\n", fields, &reply, 30),
              0u);
    ASSERT_NE(reply, nullptr);
    reply->release();
    const std::vector<Json::Value> second = requests("/custom/up");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(HttpsStandin::header(second[0], "uuid"), kUuid);
    EXPECT_EQ(HttpsStandin::header(second[0], "umid"), kUmid);
    EXPECT_EQ(HttpsStandin::header(second[0], "X-Extra"), "1");
    // The framework's second uploader sends the file's bytes as the whole body.
    EXPECT_EQ(HttpsStandin::body(second[0]), std::string("PK\x03\x04 archive bytes", 18));
    EXPECT_EQ(gw->uploadFile(dir.file("missing").c_str(), 0x20000001, fields, 30) == 0u, false);
    fields->release();
}

}  // namespace
