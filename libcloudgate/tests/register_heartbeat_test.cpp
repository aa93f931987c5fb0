// Registration, enrolment and heartbeat against the management-server stand-in, with the
// threads' schedules checked as tables and the threads themselves run under a clock of the
// test's own (no test waits out a real pause).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "BaseGatewayCore.h"
#include "CJsonHelper.h"
#include "CUMid.h"
#include "FrameworkUser.h"
#include "GatewayEnvironment.h"
#include "GatewayFixture.h"
#include "GlobalHelper.h"
#include "IGateway.h"
#include "NetConfigMgr.h"
#include "NoticeStandin.h"
#include "TestSupport.h"
#include "core/GatewaySchedule.h"
#include "core/IdentityTexts.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/content/IContent.h"

namespace fs = std::filesystem;

extern "C" Aldrix::ErrorCode createGateway(Aldrix::IAldrixUser* user, gateway::IGatewayV3** out);

namespace {

// ---------------------------------------------------------------------------------------
// Schedules

TEST(GatewaySchedule, RegisterWaitsFiveTimesThenAddsTheRandomPartAndStartsAgain) {
    uint64_t failures = 0;
    uint64_t draws = 0;
    auto random = [&draws] { return 4000 + 1000 * ++draws; };  // 5000, 6000: % 3000 = 2000, 0
    const uint64_t expected[] = {600, 600, 600, 600, 600, 2600, 600, 600, 600, 600, 600, 600};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        EXPECT_EQ(gateway::nextRegisterWait(false, failures, 10800, 600, 6, 3000, random),
                  expected[i])
            << "failure " << i + 1;
    }
    EXPECT_EQ(draws, 2u);
    EXPECT_EQ(gateway::nextRegisterWait(true, failures, 10800, 600, 6, 3000, random), 10800u);
    EXPECT_EQ(failures, 0u);
    // A large draw stays below 600 + 3000.
    failures = 5;
    EXPECT_EQ(gateway::nextRegisterWait(false, failures, 10800, 600, 6, 3000,
                                        [] { return uint64_t{2999 + 3000 * 7}; }),
              3599u);
}

TEST(GatewaySchedule, HeartbeatPausesGrowToTheCapAndStatusFollowsTheFailures) {
    const uint64_t pauses[] = {90, 120, 150, 180, 180, 180};
    for (uint64_t n = 1; n <= 6; ++n) {
        EXPECT_EQ(gateway::heartbeatPauseAfterFailures(n, 60, 30, 180), pauses[n - 1]) << n;
    }
    // Never below 30 seconds.
    EXPECT_EQ(gateway::heartbeatPauseAfterFailures(1, 0, 15, 60), 30u);
    struct Case {
        bool registered, success;
        uint64_t failures;
        int status;
    };
    for (const Case& c : {Case{false, false, 0, 0}, Case{false, true, 0, 0}, Case{true, true, 0, 1},
                          Case{true, false, 1, -1}, Case{true, false, 2, -1},
                          Case{true, false, 3, 0}, Case{true, false, 4, -1}}) {
        EXPECT_EQ(gateway::heartbeatStatusToPublish(c.registered, c.success, c.failures), c.status)
            << c.registered << c.success << c.failures;
    }
}

TEST(GatewaySchedule, IdentityTextsAreCheckedBeforeUse) {
    for (const char* good : {"a", "5b0c7b52-4a36-4cf4-9d3e-7f0a8f1d2c11", "A_b-9"}) {
        EXPECT_TRUE(gateway::isValidUuidText(good)) << good;
    }
    for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a\r\nb: c"),
                                   std::string("a b"), std::string("a/b"), std::string("é")}) {
        EXPECT_FALSE(gateway::isValidUuidText(bad)) << bad;
    }
    EXPECT_TRUE(gateway::isValidNameText("租户 Tenant (1)"));
    EXPECT_TRUE(gateway::isValidNameText(std::string(256, 'n')));
    EXPECT_FALSE(gateway::isValidNameText(std::string(257, 'n')));
    EXPECT_FALSE(gateway::isValidNameText("a\nb"));
    EXPECT_FALSE(gateway::isValidNameText(std::string("a\0b", 3)));
    EXPECT_FALSE(gateway::isValidNameText("a\x7f"));
    for (const char* ip : {"192.0.2.10", "2001:db8::1"}) {
        EXPECT_TRUE(gateway::isValidIpText(ip)) << ip;
    }
    for (const char* ip : {"", "192.0.2.256", "host.example", "1.2.3.4\r\nX: y"}) {
        EXPECT_FALSE(gateway::isValidIpText(ip)) << ip;
    }
    EXPECT_EQ(gateway::maskedKey("ENROL-KEY-12345678"), "****5678");
    EXPECT_EQ(gateway::maskedKey("abc"), "****");
}

// ---------------------------------------------------------------------------------------
// A clock of the test's own: waits pass at once and move the time on; the thread under test
// ends when the test says so.

class TestClock final : public gateway::GatewayClock {
public:
    int64_t nowSeconds() override { return m_now; }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                 uint64_t seconds) override {
        lock.unlock();
        pass(seconds);
        lock.lock();
    }
    void sleepSeconds(uint64_t seconds) override { pass(seconds); }
    bool running() override { return !m_stop; }
    void stop() { m_stop = true; }
    int64_t now() const { return m_now; }

    // Whatever the thread under test did, it did before its next pause or its end, so `done`
    // is looked at again after each of those, until it holds or `limit` has passed. It is
    // looked at without the clock's lock: it may take locks the thread holds while it pauses.
    template <class Done>
    bool waitUntil(Done done, std::chrono::steady_clock::duration limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            const uint64_t seen = m_events;
            lock.unlock();
            if (done()) {
                return true;
            }
            lock.lock();
            if (!m_changed.wait_until(lock, deadline, [&] { return m_events != seen; })) {
                lock.unlock();
                return done();
            }
        }
    }
    // The thread under test has returned.
    void ended() { signal(); }

private:
    void pass(uint64_t seconds) {
        m_now += static_cast<int64_t>(seconds);
        signal();
        // Let the test's thread look in between, as a real pause would.
        std::this_thread::yield();
    }
    void signal() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_events;
        }
        m_changed.notify_all();
    }
    std::atomic<int64_t> m_now{1000000};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_events = 0;
};

// Virtual times of log lines that start with a given text.
struct LineTimes {
    static LineTimes& get() {
        static LineTimes s;
        return s;
    }
    std::mutex lock;
    std::string prefix;
    TestClock* clock = nullptr;
    std::vector<int64_t> times;
    std::vector<std::string> lines;
    static void observe(int, const std::string& line) {
        LineTimes& s = get();
        std::lock_guard<std::mutex> guard(s.lock);
        s.lines.push_back(line);
        if (s.clock != nullptr && line.find(s.prefix) != std::string::npos) {
            s.times.push_back(s.clock->now());
        }
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return times.size();
    }
};

std::vector<std::string> s_pulls;
std::mutex s_pullLock;
void recordPull(const char* what) {
    std::lock_guard<std::mutex> guard(s_pullLock);
    s_pulls.push_back(what);
}

// ---------------------------------------------------------------------------------------
// The gateway in this process, aimed at the stand-in.

class GatewayExchange : public ::testing::Test {
protected:
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle");
        install = dir.file("inst/");
        fs::create_directories(install + "framework");
        seams.identifierRoot = dir.file("root");
        seams.installDir = install;
        seams.pullObserver = &recordPull;
        gateway::GatewayEnvironment::process().reset(seams);
        core = gateway::BaseGatewayCore::instance();
        ASSERT_EQ(gateway::GlobalHelper::instance()->init(user), 0u);
        gateway::GlobalHelper::setSleeper([](unsigned long) {});
        for (const char* key :
             {gateway::kKeyClientUuid, gateway::kKeyClientName, gateway::kKeyPublicIp}) {
            gateway::GlobalHelper::instance()->putAttrToLocalConf(key, std::string());
        }
        gateway::GlobalHelper::instance()->putAttrToLocalConf(gateway::kKeyReportGidOnInstallDone,
                                                              std::string("1"));
        gateway::GlobalHelper::instance()->putAttrToLocalConf("key_mapped_attempted", 0LL);
        ASSERT_TRUE(gwtest::standin().reset());
        s_pulls.clear();
    }
    void TearDown() override {
        gateway::setLogObserver(nullptr);
        gateway::GatewayEnvironment::process().use(gateway::GatewaySeams());
        gateway::GlobalHelper::setSleeper(nullptr);
    }
    // Puts `clock` in force for the gateway's threads from now on.
    void useClock(gateway::GatewayClock* clock) {
        seams.clock = clock;
        gateway::GatewayEnvironment::process().use(seams);
    }

    // gateway.xml with `configs`, the API table at the stand-in, its CA (or `ca`), init.
    void stage(std::vector<std::pair<std::string, std::string>> configs,
               const std::string& ca = "") {
        configs.insert(configs.begin(), {"host", "127.0.0.1"});
        zqtest::writeFile(install + "framework/gateway.xml", gwtest::gatewayXml(configs));
        fs::copy_file(ca.empty() ? gwtest::standin().caFile() : ca,
                      install + "framework/cacert.pem", fs::copy_options::overwrite_existing);
        fs::create_directories(dir.file("table/framework"));
        ASSERT_TRUE(gwtest::writeNetConfig(
            dir.file("table"),
            gwtest::netConfigFor("127.0.0.1:" + std::to_string(gwtest::standin().port("https")))));
        table = std::make_unique<gateway::NetConfigMgr>(dir.file("table/"));
        ASSERT_EQ(table->init(user), 0u);
        seams.netConfig = table.get();
        gateway::GatewayEnvironment::process().use(seams);
        ASSERT_EQ(core->init(nullptr), 0u);
    }

    std::string setting(const char* key) {
        return gateway::GlobalHelper::instance()->getAttrToLocalConf(key, "");
    }
    // The recorded requests to one API.
    std::vector<Json::Value> requests(const std::string& api) {
        std::vector<Json::Value> out;
        const Json::Value journal = gwtest::standin().journal();
        for (const Json::Value& r : journal) {
            if (r["path"].asString() == "/api/" + api) {
                out.push_back(r);
            }
        }
        return out;
    }
    Json::Value bodyOf(const Json::Value& request) {
        Json::Value v;
        Json::Reader().parse(zqtest::HttpsStandin::plainBody(request), v);
        return v;
    }
    void reply(const std::string& api, const std::string& body, int repeat = 1) {
        Json::Value action;
        action["status"] = 200;
        action["body"] = body;
        action["repeat"] = repeat;
        ASSERT_TRUE(gwtest::standin().queueReply("/api/" + api, action));
    }
    // Runs `body` on a thread of its own under `clock` until `done` holds (at most 60 s).
    template <class Done>
    void runThreadUntil(void (gateway::BaseGatewayCore::*body)(), TestClock& clock, Done done) {
        useClock(&clock);
        std::thread worker([&] {
            (core->*body)();
            clock.ended();
        });
        clock.waitUntil(done, std::chrono::seconds(60));
        clock.stop();
        worker.join();
        EXPECT_TRUE(done());
    }

    // The test-clock times of the lines holding `prefix` that `body` logged, run under a clock
    // of its own until `count` of them came; `start` gets the clock's time before it ran.
    std::vector<int64_t> timesOfLines(void (gateway::BaseGatewayCore::*body)(),
                                      const std::string& prefix, size_t count,
                                      int64_t* start = nullptr) {
        TestClock clock;
        LineTimes& times = LineTimes::get();
        {
            std::lock_guard<std::mutex> guard(times.lock);
            times.prefix = prefix;
            times.clock = &clock;
            times.times.clear();
        }
        gateway::setLogObserver(&LineTimes::observe);
        if (start != nullptr) {
            *start = clock.now();
        }
        runThreadUntil(body, clock, [&] { return times.count() >= count; });
        gateway::setLogObserver(nullptr);
        std::lock_guard<std::mutex> guard(times.lock);
        times.clock = nullptr;
        return times.times;
    }

    zqtest::TempDir dir;
    Aldrix::IAldrixUser* user = nullptr;
    std::string install;
    gateway::BaseGatewayCore* core = nullptr;
    std::unique_ptr<gateway::NetConfigMgr> table;
    gateway::GatewaySeams seams;
};

using GatewayRegister = GatewayExchange;

TEST_F(GatewayRegister, FirstRegistrationAtOnceSendsGroupUntilAcceptedThenEveryInterval) {
    stage({{"initial_groupid", "7"}, {"initial_workspaceid", "-10000"}});
    ASSERT_TRUE(core->isFirstInstall());
    reply("register", "{\"code\":2,\"data\":{\"public_ip\":\"192.0.2.77\"}}");
    int64_t start = 0;
    const std::vector<int64_t> lineTimes =
        timesOfLines(&gateway::BaseGatewayCore::_registerThreadFunc, "注册参数: ", 3, &start);

    // At once; after the refused one 600 s; after the accepted one 10800 s.
    ASSERT_GE(lineTimes.size(), 3u);
    EXPECT_EQ(lineTimes[0], start);
    EXPECT_EQ(lineTimes[1] - lineTimes[0], 600);
    EXPECT_EQ(lineTimes[2] - lineTimes[1], 10800);
    EXPECT_TRUE(core->isRegistered());
    EXPECT_EQ(setting(gateway::kKeyReportGidOnInstallDone), "0");
    EXPECT_EQ(setting(gateway::kKeyPublicIp), "192.0.2.10");

    const std::vector<Json::Value> sent = requests("register");
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(zqtest::HttpsStandin::header(sent[0], "Content-Encoding"), "gzip");
    EXPECT_EQ(zqtest::HttpsStandin::header(sent[0], "uuid"), "");
    const Json::Value first = bodyOf(sent[0]);
    const std::set<std::string> keys = {"agent_version",
                                        "avdb_version",
                                        "group_id",
                                        "host_ip",
                                        "host_mac",
                                        "host_name",
                                        "last_boot_up_time",
                                        "last_logon_time",
                                        "last_shutdown_time",
                                        "log_uuid",
                                        "os_info",
                                        "os_platform",
                                        "os_sub_version",
                                        "os_version",
                                        "umid",
                                        "user_name",
                                        "uuid"};
    std::set<std::string> got;
    for (const std::string& k : first.getMemberNames()) {
        if (k != "module") {
            got.insert(k);
        }
    }
    EXPECT_EQ(got, keys);
    EXPECT_EQ(first["group_id"].asInt(), 7);
    EXPECT_EQ(first["uuid"].asString(), "");
    EXPECT_EQ(first["umid"].asString(), core->identity().umid);
    // Compact, keys in byte order, one line feed.
    const std::string raw = zqtest::HttpsStandin::plainBody(sent[0]);
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(raw.compare(0, 17, "{\"agent_version\":"), 0);
    EXPECT_NE(bodyOf(sent[1])["log_uuid"], first["log_uuid"]);
    EXPECT_TRUE(bodyOf(sent[1]).isMember("group_id"));
    EXPECT_FALSE(bodyOf(sent[2]).isMember("group_id"));
    EXPECT_FALSE(bodyOf(sent[2]).isMember("workplace_id"));

    // The urgent-hotfix file keeps what others put there.
    Json::Value hotfix;
    ASSERT_TRUE(
        gateway::CJsonHelper::LoadJson((install + "data/param/urgentHotfixParam").c_str(), hotfix));
    EXPECT_EQ(hotfix["umid"].asString(), core->identity().umid);
    EXPECT_TRUE(hotfix.isMember("os_bit"));
}

TEST_F(GatewayRegister, ANewUuidRegistersAgainAtOnce) {
    stage({});
    reply("register", "{\"code\":1,\"data\":{\"new_uuid\":\"fresh-uuid_01\"}}");
    const std::vector<int64_t> lineTimes =
        timesOfLines(&gateway::BaseGatewayCore::_registerThreadFunc, "注册参数: ", 2);
    ASSERT_GE(lineTimes.size(), 2u);
    EXPECT_EQ(lineTimes[1], lineTimes[0]);
    EXPECT_EQ(core->identity().uuid, "fresh-uuid_01");
    EXPECT_EQ(setting(gateway::kKeyClientUuid), "fresh-uuid_01");
    const std::vector<Json::Value> sent = requests("register");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(bodyOf(sent[1])["uuid"].asString(), "fresh-uuid_01");
}

TEST_F(GatewayRegister, RepliesAreJudgedAndIdentityTextsCheckedBeforeUse) {
    stage({{"clientName", "Tenant"}});
    gateway::GatewayIdentity id = core->identity();
    id.uuid = "old-uuid";
    core->setIdentity(id);
    struct Case {
        const char* reply;
        bool accepted;
        const char* uuid;
        const char* publicIp;
        const char* clientName;
    };
    const Case cases[] = {
        // Another letter case of the same name changes nothing.
        {"{\"code\":0,\"data\":{\"client_name\":\"TENANT\"}}", true, "old-uuid", "", "Tenant"},
        {"{\"code\":0,\"data\":{\"client_name\":\"Other\"}}", true, "old-uuid", "", "Other"},
        {"{\"code\":2,\"data\":{\"public_ip\":\"192.0.2.5\"}}", false, "old-uuid", "192.0.2.5",
         "Other"},
        // No numeric code: a proxy's empty object is no acceptance.
        {"{}", false, "old-uuid", "192.0.2.5", "Other"},
        {"{\"code\":\"0\"}", false, "old-uuid", "192.0.2.5", "Other"},
        // Whole numbers past the 64-bit range: reading them as such would throw.
        {"{\"code\":9223372036854775808}", false, "old-uuid", "192.0.2.5", "Other"},
        {"{\"code\":18446744073709551615}", false, "old-uuid", "192.0.2.5", "Other"},
        {"{\"code\":1e19}", false, "old-uuid", "192.0.2.5", "Other"},
        {"[0]", false, "old-uuid", "192.0.2.5", "Other"},
        {"", false, "old-uuid", "192.0.2.5", "Other"},
        // Texts that would break a header line or a file are not taken.
        {"{\"code\":2,\"data\":{\"public_ip\":\"1.2.3.4\\r\\nX: y\"}}", false, "old-uuid",
         "192.0.2.5", "Other"},
        {"{\"code\":0,\"data\":{\"client_name\":\"a\\r\\nb\"}}", false, "old-uuid", "192.0.2.5",
         "Other"},
        {"{\"code\":1,\"data\":{\"new_uuid\":\"\"}}", false, "old-uuid", "192.0.2.5", "Other"},
        {"{\"code\":1,\"data\":{\"new_uuid\":\"x\\r\\nHost: evil\"}}", false, "old-uuid",
         "192.0.2.5", "Other"},
        {"{\"code\":1,\"data\":{\"new_uuid\":\"new-1\"}}", false, "new-1", "192.0.2.5", "Other"},
    };
    for (const Case& c : cases) {
        reply("register", c.reply);
        EXPECT_EQ(core->_register(), c.accepted) << c.reply;
        EXPECT_EQ(core->identity().uuid, c.uuid) << c.reply;
        EXPECT_EQ(setting(gateway::kKeyPublicIp), c.publicIp) << c.reply;
        EXPECT_EQ(core->identity().clientName, c.clientName) << c.reply;
    }
    EXPECT_EQ(setting(gateway::kKeyClientUuid), "new-1");
    EXPECT_TRUE(core->registerNowFlag());
}

using GatewayEnrolment = GatewayExchange;

const char kKey[] = "ENROL-KEY-12345678";

TEST_F(GatewayEnrolment, TradesTheKeyForTheIdentityStoresItAndRegistersWithIt) {
    stage({{"key", kKey},
           {"uuid", ""},
           {"clientName", ""},
           {"productName", ""},
           {"initial_groupid", "-1"},
           {"initial_workspaceid", "-10000"}});
    reply("keyMapped",
          "{\"code\":0,\"data\":{\"client_name\":\"Tenant A\",\"group_id\":\"7\","
          "\"workplace_id\":3,\"uuid\":\"tenant-uuid-1\",\"product_name\":\"Korvane Agent\"}}");
    gwtest::LogLines logs;
    EXPECT_TRUE(core->_register());
    const std::vector<Json::Value> keyed = requests("keyMapped");
    ASSERT_EQ(keyed.size(), 1u);
    EXPECT_EQ(zqtest::HttpsStandin::body(keyed[0]),
              std::string("{\n   \"key\" : \"") + kKey + "\"\n}\n");
    EXPECT_EQ(zqtest::HttpsStandin::header(keyed[0], "Content-Type"), "application/json");
    EXPECT_EQ(zqtest::HttpsStandin::header(keyed[0], "Content-Encoding"), "");
    const gateway::GatewayIdentity id = core->identity();
    EXPECT_EQ(id.uuid, "tenant-uuid-1");
    // The registration's reply names the tenant anew.
    EXPECT_EQ(id.clientName, "Tenant");
    EXPECT_EQ(id.productName, "Korvane Agent");
    EXPECT_EQ(core->initialGroupId(), 7);
    EXPECT_EQ(core->initialWorkspaceId(), 3);
    EXPECT_EQ(setting(gateway::kKeyClientUuid), "tenant-uuid-1");
    EXPECT_EQ(setting(gateway::kKeyProductName), "Korvane Agent");
    const std::string xml = zqtest::readFile(install + "framework/gateway.xml");
    for (const char* part : {"value=\"tenant-uuid-1\"", "value=\"Tenant A\"",
                             "value=\"Korvane Agent\"", "value=\"7\"", "value=\"3\""}) {
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    }
    // The registration that follows carries the new identity.
    const std::vector<Json::Value> sent = requests("register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bodyOf(sent[0])["uuid"].asString(), "tenant-uuid-1");
    EXPECT_EQ(bodyOf(sent[0])["workplace_id"].asInt(), 3);
    // The key itself never reaches the log.
    for (const std::string& line : logs.all()) {
        EXPECT_EQ(line.find("12345678"), std::string::npos) << line;
    }
    EXPECT_FALSE(logs.containing("****5678").empty());
}

TEST_F(GatewayEnrolment, AnIncompleteOrUnsafeReplyStoresNothing) {
    stage({{"key", kKey}, {"uuid", ""}, {"clientName", "Before"}});
    const std::string xmlBefore = zqtest::readFile(install + "framework/gateway.xml");
    const gateway::GatewayIdentity before = core->identity();
    auto checkNothingTaken = [&](const char* what) {
        const gateway::GatewayIdentity id = core->identity();
        EXPECT_EQ(id.uuid, before.uuid) << what;
        EXPECT_EQ(id.clientName, before.clientName) << what;
        EXPECT_EQ(id.productName, before.productName) << what;
        EXPECT_EQ(core->initialGroupId(), -1) << what;
        EXPECT_EQ(setting(gateway::kKeyClientUuid), "") << what;
    };
    for (const char* data :
         {"{\"client_name\":\"T\",\"group_id\":1,\"workplace_id\":2,\"uuid\":\"u-1\"}",
          "{\"client_name\":\"T\",\"group_id\":1,\"workplace_id\":2,\"uuid\":\"u-1\","
          "\"product_name\":\"\"}",
          "{\"client_name\":\"T\",\"group_id\":1,\"workplace_id\":2,\"uuid\":\"u 1\\r\\n\","
          "\"product_name\":\"P\"}",
          "{\"client_name\":\"T\",\"group_id\":[1],\"workplace_id\":2,\"uuid\":\"u-1\","
          "\"product_name\":\"P\"}"}) {
        reply("keyMapped", std::string("{\"code\":0,\"data\":") + data + "}");
        EXPECT_FALSE(core->_register()) << data;
        checkNothingTaken(data);
    }
    // A complete identity under a code past the 64-bit range is no answer either.
    const std::string complete =
        "{\"client_name\":\"T\",\"group_id\":1,\"workplace_id\":2,\"uuid\":\"u-1\","
        "\"product_name\":\"P\"}";
    for (const char* code : {"9223372036854775808", "1e19", "-1e19"}) {
        reply("keyMapped", std::string("{\"code\":") + code + ",\"data\":" + complete + "}");
        EXPECT_FALSE(core->_register()) << code;
        checkNothingTaken(code);
    }
    EXPECT_EQ(zqtest::readFile(install + "framework/gateway.xml"), xmlBefore);
    EXPECT_TRUE(requests("register").empty());
}

TEST_F(GatewayEnrolment, AnUnreachableServerSendsTheNoticeOnTheFirstAttemptOnly) {
    gwtest::NoticeStandin* notice = gwtest::NoticeStandin::instance();
    ASSERT_NE(notice, nullptr);
    notice->clear();
    stage({{"key", kKey}, {"uuid", ""}});
    Json::Value drop;
    drop["mode"] = "close";
    drop["repeat"] = 20;
    ASSERT_TRUE(gwtest::standin().queueReply("/api/keyMapped", drop));
    EXPECT_FALSE(core->_register());
    ASSERT_TRUE(
        zqtest::waitFor([&] { return !notice->messages().empty(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(core->_register());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<gwtest::NoticeStandin::Message> got = notice->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 2u);
    EXPECT_EQ(got[0].payload, std::string(1, '\0'));
    EXPECT_TRUE(requests("register").empty());
}

TEST_F(GatewayEnrolment, AServerWithoutTheRightCertificateNeverSeesTheKey) {
    stage({{"key", kKey}, {"uuid", ""}}, gwtest::standin().otherCaFile());
    // Not the first attempt: the notice (a socket other test processes share) stays unsent.
    gateway::GlobalHelper::instance()->putAttrToLocalConf("key_mapped_attempted", 1LL);
    EXPECT_FALSE(core->_register());
    EXPECT_TRUE(requests("keyMapped").empty());
    EXPECT_TRUE(requests("register").empty());
    EXPECT_EQ(core->identity().uuid, "");

    // The heartbeat, whose reply drives pulls, is verified the same way.
    gateway::GatewayIdentity id = core->identity();
    id.uuid = "hb-uuid";
    core->setIdentity(id);
    core->setRegistered();
    gwtest::LogLines logs;
    TestClock clock;
    runThreadUntil(&gateway::BaseGatewayCore::_heartBeatThreadFunc, clock,
                   [&] { return !logs.containing("心跳已经连续失败[1]次").empty(); });
    EXPECT_TRUE(requests("heart").empty());
}

using GatewayHeartbeat = GatewayExchange;

// A sink that runs `onCall` with the type of every instruction it is handed.
class CallingSink : public gateway::IInstructionCallbackSink {
public:
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode indicate(size_t count, gateway::IInstruction** list) override {
        for (size_t i = 0; i < count; ++i) {
            char type[64] = {};
            size_t length = sizeof(type);
            list[i]->getType(type, &length);
            onCall(type);
        }
        return 0;
    }
    std::function<void(const std::string&)> onCall;
};

// A clock that stands still: only a request (the heartbeat-now flag) ends a pause. Its
// slices are short real waits so the flag is seen at once.
class FrozenClock : public gateway::GatewayClock {
public:
    int64_t nowSeconds() override { return 5000; }
    void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint64_t) override {
        cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    void sleepSeconds(uint64_t) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool running() override { return !m_stop; }
    void stop() { m_stop = true; }

private:
    std::atomic<bool> m_stop{false};
};

// Heartbeats asked for one after another through the facade (a session change) go out over
// the one kept connection.
TEST_F(GatewayHeartbeat, HeartbeatsAskedForInARowShareOneConnection) {
    // Not a first install: no strategy pull (a connection of its own) follows the first one.
    gateway::GlobalHelper::instance()->putAttrToLocalConf(gateway::kKeyReportGidOnInstallDone,
                                                          std::string("0"));
    stage({});
    gateway::IGatewayV3* gw = nullptr;
    ASSERT_EQ(createGateway(user, &gw), 0u);
    ASSERT_EQ(gw->init(), 0u);
    ASSERT_TRUE(gwtest::standin().reset());
    core->setRegistered();
    FrozenClock clock;
    useClock(&clock);
    std::thread worker(&gateway::BaseGatewayCore::_heartBeatThreadFunc, core);
    auto heartbeats = [&] { return requests("heart").size(); };
    // The first goes out at once, each later one only when asked for.
    EXPECT_TRUE(zqtest::waitFor([&] { return heartbeats() == 1; }, std::chrono::seconds(20)));
    for (size_t n = 2; n <= 4; ++n) {
        EXPECT_EQ(gw->indicate(1, nullptr), 0u);
        EXPECT_TRUE(zqtest::waitFor([&] { return heartbeats() == n; }, std::chrono::seconds(20)))
            << n;
    }
    clock.stop();
    worker.join();
    const std::vector<Json::Value> sent = requests("heart");
    ASSERT_EQ(sent.size(), 4u);
    for (const Json::Value& r : sent) {
        EXPECT_EQ(r["conn_id"], sent[0]["conn_id"]);
    }
    // One (none when an earlier case of this binary left its kept connection standing).
    EXPECT_LE(gwtest::standin().stats()["https"]["connections"].asUInt(), 1u);
}

// The wall clock with real waits that the test can end: a pause lasts its whole length
// unless something wakes it.
class RealClock : public gateway::GatewayClock {
public:
    int64_t nowSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint64_t seconds) override {
        cv.wait_for(lock, std::chrono::seconds(seconds));
    }
    void sleepSeconds(uint64_t seconds) override {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    bool running() override { return !m_stop; }
    void stop() { m_stop = true; }

private:
    std::atomic<bool> m_stop{false};
};

// A heartbeat asked for during the pause after one goes out at once, not when the pause (a
// minute) would have ended.
TEST_F(GatewayHeartbeat, RequestEndsThePauseAtOnce) {
    gateway::GlobalHelper::instance()->putAttrToLocalConf(gateway::kKeyReportGidOnInstallDone,
                                                          std::string("0"));
    stage({});
    core->setRegistered();
    RealClock clock;
    useClock(&clock);
    std::thread worker(&gateway::BaseGatewayCore::_heartBeatThreadFunc, core);
    auto heartbeats = [&] { return requests("heart").size(); };
    EXPECT_TRUE(zqtest::waitFor([&] { return heartbeats() == 1; }, std::chrono::seconds(20)));
    core->notifyHeartBeat();
    EXPECT_TRUE(zqtest::waitFor([&] { return heartbeats() == 2; }, std::chrono::seconds(20)));
    clock.stop();
    core->notifyHeartBeat();  // ends the pause after the second
    worker.join();
}

TEST_F(GatewayHeartbeat, BodyRepliesAndPullsInTheirOrderOverOneConnection) {
    stage({});
    gateway::GatewayIdentity id = core->identity();
    id.uuid = "hb-uuid";
    core->setIdentity(id);
    // The thread sets up its request once; run it for one round to do so.
    core->setRegistered();
    {
        TestClock clock;
        runThreadUntil(&gateway::BaseGatewayCore::_heartBeatThreadFunc, clock,
                       [&] { return requests("heart").size() >= 1; });
    }
    const size_t earlier = requests("heart").size();
    struct Case {
        const char* reply;
        bool ok;
        std::vector<std::string> pulls;
    };
    const Case cases[] = {
        {"{\"code\":0,\"data\":{\"strategy_update\":1,\"task_update\":1}}",
         true,
         {"strategy", "task"}},
        {"{\"code\":0,\"data\":{\"strategy_update\":\"1\",\"task_update\":\"1\"}}", true, {}},
        {"{\"code\":0,\"data\":{\"task_update\":1.0}}", true, {"task"}},
        {"{\"code\":0,\"data\":{}}", true, {}},
        {"{\"code\":3,\"data\":{\"strategy_update\":1}}", false, {}},
        {"{\"code\":\"0\",\"data\":{}}", false, {}},
        {"{\"code\":0}", false, {}},
        {"{\"code\":0,\"data\":[]}", false, {}},
        {"not json", false, {}},
    };
    for (const Case& c : cases) {
        s_pulls.clear();
        reply("heart", c.reply);
        EXPECT_EQ(core->_heartBeat(), c.ok) << c.reply;
        EXPECT_EQ(s_pulls, c.pulls) << c.reply;
    }
    // One kept connection carried every heartbeat (none at all when a kept connection of an
    // earlier test of this binary still stood); each pull may open its own.
    const Json::Value stats = gwtest::standin().stats();
    const size_t pulls = requests("getStrategy").size() + requests("getTask").size();
    EXPECT_LE(stats["https"]["connections"].asUInt(), 1 + pulls) << stats.toStyledString();
    std::vector<Json::Value> sent = requests("heart");
    ASSERT_EQ(sent.size(), earlier + sizeof(cases) / sizeof(cases[0]));
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(earlier));
    const Json::Value body = bodyOf(sent[0]);
    EXPECT_EQ(body["uuid"].asString(), "hb-uuid");
    EXPECT_EQ(body["task_update_time"].asInt64(), -1);
    // The strategy mark goes along once a pull (the thread's first-install one) stored it.
    EXPECT_EQ(body.getMemberNames().size(), body.isMember("strategy_info") ? 5u : 4u);
    EXPECT_EQ(zqtest::HttpsStandin::header(sent[0], "Content-Encoding"), "gzip");
    EXPECT_EQ(zqtest::HttpsStandin::header(sent[0], "uuid"), "");
}

TEST_F(GatewayHeartbeat, ThreadWaitsItsPausesAndPullsOnceOnAFirstInstall) {
    stage({});
    ASSERT_TRUE(core->isFirstInstall());
    core->setRegistered();
    reply("heart", "{\"code\":0,\"data\":{}}");
    reply("heart", "{\"code\":5,\"data\":{}}", 4);
    const std::vector<int64_t> lineTimes =
        timesOfLines(&gateway::BaseGatewayCore::_heartBeatThreadFunc, "心跳参数: ", 7);
    ASSERT_GE(lineTimes.size(), 7u);
    // At once; 60 after the success; then 90, 120, 150, 180 after failures.
    const int64_t gaps[] = {60, 90, 120, 150, 180, 60};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lineTimes[i + 1] - lineTimes[i], gaps[i]) << i;
    }
    // The first success of a first install pulled the strategy once, and only then.
    EXPECT_EQ(s_pulls, std::vector<std::string>{"strategy"});
    EXPECT_EQ(core->firstStrategyPullMark(), 1);
}

// "heartbeat_status" as the desktop sees it: published through the facade's content resolver
// by the heartbeat thread and read back through a resolver of the reader's own. (Resolvers are
// made under their package's id only; and outside the daemon the test names the content
// directory that the main configuration names there.)
TEST_F(GatewayHeartbeat, StatusIsReadBackThroughTheContentResolver) {
    Aldrix::CAldrix::instance()->m_contentDir = dir.file("content/");
    stage({});
    gateway::IGatewayV3* gw = nullptr;
    ASSERT_EQ(createGateway(user, &gw), 0u);
    ASSERT_EQ(gw->init(), 0u);
    auto* reader = zqtest::createThrough<Aldrix::content::IBundleContentResolver>(
        Aldrix::content::ALDRIXInterface_package_IBundleContentResolver);
    ASSERT_NE(reader, nullptr);
    auto status = [&]() -> int32_t {
        int32_t value = -1;
        size_t length = sizeof(value);
        EXPECT_EQ(reader->getContent(user, "quorvex", "heartbeat_status", Aldrix::VT_INT32,
                                     reinterpret_cast<uint8_t*>(&value), &length),
                  0u);
        EXPECT_EQ(length, sizeof(value));
        return value;
    };
    auto heartbeats = [&] { return requests("heart").size(); };
    // The published value without judging the read: the thread may still be publishing.
    auto published = [&]() -> int32_t {
        int32_t value = -1;
        size_t length = sizeof(value);
        reader->getContent(user, "quorvex", "heartbeat_status", Aldrix::VT_INT32,
                           reinterpret_cast<uint8_t*>(&value), &length);
        return value;
    };

    // Not registered: 0 at every look.
    core->_putContentHeartbeatStatus(1);
    {
        TestClock clock;
        const int64_t start = clock.now();
        runThreadUntil(&gateway::BaseGatewayCore::_heartBeatThreadFunc, clock,
                       [&] { return clock.now() - start >= 20; });
    }
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(heartbeats(), 0u);

    // Registered: two failures publish nothing; the success after them asks for both pulls,
    // which reach the sinks (strategy, then tasks) before 1 is published.
    core->setRegistered();
    reply("heart", "{\"code\":5,\"data\":{}}", 2);
    reply("heart", "{\"code\":0,\"data\":{\"strategy_update\":1,\"task_update\":1}}");
    std::mutex seenLock;
    std::vector<std::string> seen;
    CallingSink sink;
    sink.onCall = [&](const std::string& type) {
        const std::string line = type + ":" + std::to_string(status());
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(line);
    };
    ASSERT_EQ(gw->subscribeInstructCallback(&sink), 0u);
    {
        TestClock clock;
        // The server counts a heartbeat before the thread has read its answer.
        runThreadUntil(&gateway::BaseGatewayCore::_heartBeatThreadFunc, clock,
                       [&] { return heartbeats() >= 3 && published() == 1; });
    }
    gw->removeInstructCallback(&sink);
    EXPECT_EQ(seen, (std::vector<std::string>{"agent_strategy:0", "agent_task:0"}));
    EXPECT_EQ(status(), 1);

    // The third failure in a row publishes 0 (later ones nothing more). The thread runs its
    // rounds back to back under the test clock, so the failures must outlast the test's look:
    // after a few, the stand-in's default success would publish 1 again.
    const size_t before = heartbeats();
    reply("heart", "{\"code\":5,\"data\":{}}", 1000000);
    {
        TestClock clock;
        runThreadUntil(&gateway::BaseGatewayCore::_heartBeatThreadFunc, clock,
                       [&] { return heartbeats() >= before + 3 && published() == 0; });
    }
    EXPECT_EQ(status(), 0);
    reader->release();
}

}  // namespace
