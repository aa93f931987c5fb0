// The security gateway against the management-server stand-in over TLS: its URLs from the
// API table or the "securityConfigs" section, the identity added to the caller's object,
// the gzip body and identity headers as the server sees them, the pool's failures (an HTTP
// status is final, a transfer error gets one direct try) and the reply handed back.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "BaseGatewayCore.h"
#include "CCurlEngine.h"
#include "CSecurityGatewayImpl.h"
#include "CUMid.h"
#include "FrameworkUser.h"
#include "GatewayEnvironment.h"
#include "GatewayFixture.h"
#include "GlobalHelper.h"

extern "C" Aldrix::ErrorCode createSGateway(Aldrix::IAldrixUser* user,
                                            gateway::ISecurityGateway** out);

namespace {

using Aldrix::encoding::json::ISafeJsonValue;
using gateway::GlobalHelper;

const char kSecUuid[] = "sec-uuid-0001";

class SecurityGateway : public ::testing::Test {
protected:
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_TRUE(gwtest::standin().reset());
        GlobalHelper* helper = GlobalHelper::instance();
        if (!helper->initialised()) {
            static zqtest::TempDir s_bundles;
            Aldrix::CAldrix::instance()->m_bundleDir = s_bundles.path() + "/";
        }
        ASSERT_EQ(helper->init(user), 0u);
        ASSERT_TRUE(helper->putAttrToLocalConf(gateway::kKeyClientUuid, kSecUuid));
        seams.identifierRoot = dir.file("root");
        gateway::GatewayEnvironment::process().reset(seams);
        ASSERT_TRUE(gateway::CUMid::instance()->getAndCalculateUMid(umid));
        ASSERT_EQ(createSGateway(user, &sg), 0u);
    }
    void TearDown() override { gateway::GatewayEnvironment::process().reset(); }
    // The install directory with `netConfig` as framework/NetConfig.xml, its table in use.
    void install(const std::string& netConfig) {
        ASSERT_TRUE(gwtest::stageGatewayInstall(dir.path(), gwtest::standin(), {}));
        ASSERT_TRUE(gwtest::writeNetConfig(dir.path(), netConfig));
        table = std::make_unique<gateway::NetConfigMgr>(dir.path() + "/");
        ASSERT_EQ(table->init(user), 0u);
        seams.netConfig = table.get();
        gateway::GatewayEnvironment::process().use(seams);
        gateway::CCurlEngine::setDefaultCaFile(dir.path() + "/framework/cacert.pem");
    }
    ISafeJsonValue* json(const char* text) {
        ISafeJsonValue* v = nullptr;
        EXPECT_EQ(GlobalHelper::instance()->jsonReader->loadFromJsonString(user, text, &v), 0u);
        return v;
    }
    static std::string text(ISafeJsonValue* v) {
        char buffer[4096];
        size_t length = sizeof(buffer);
        return v != nullptr && v->toString(buffer, &length) == 0 ? std::string(buffer)
                                                                 : std::string("<none>");
    }
    std::string host() const {
        return "127.0.0.1:" + std::to_string(gwtest::standin().port("https"));
    }

    Aldrix::IAldrixUser* user = nullptr;
    zqtest::TempDir dir;
    std::string umid;
    std::unique_ptr<gateway::NetConfigMgr> table;
    gateway::GatewaySeams seams;
    gateway::ISecurityGateway* sg = nullptr;
};

TEST_F(SecurityGateway, PostsWithIdentityGzipAndHandsBackTheReply) {
    install(gwtest::netConfigFor(host()));
    zqtest::HttpsStandin& s = gwtest::standin();
    ISafeJsonValue* data = json("{\"event\":7,\"uuid\":\"forged\"}");
    ISafeJsonValue* reply = nullptr;
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_EDR_EVENT, data, &reply), 0xE0010017u);
    EXPECT_EQ(sg->init(nullptr), 0xE0010004u);
    for (auto op : {&gateway::ISecurityGateway::uninit, &gateway::ISecurityGateway::start,
                    &gateway::ISecurityGateway::stop}) {
        EXPECT_EQ((sg->*op)(user), 0xE0010001u);
    }
    ASSERT_EQ(sg->init(user), 0u);
    EXPECT_EQ(sg->init(user), 0u);

    ASSERT_TRUE(s.queueReply("/api/edrEventCollect", 200, "{\"code\":0,\"seen\":true}"));
    ASSERT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_EDR_EVENT, data, &reply), 0u);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(text(reply), "{\"code\":0,\"seen\":true}\n");
    reply->release();
    reply = nullptr;
    // The caller's object carries the identity now.
    EXPECT_EQ(text(data),
              "{\"event\":7,\"umid\":\"" + umid + "\",\"uuid\":\"" + kSecUuid + "\"}\n");

    Json::Value journal = s.journal();
    ASSERT_EQ(journal.size(), 1u);
    const Json::Value& r = journal[0];
    EXPECT_EQ(r["path"].asString(), "/api/edrEventCollect");
    EXPECT_EQ(r["listener"].asString(), "https");
    EXPECT_EQ(zqtest::HttpsStandin::header(r, "Content-Encoding"), "gzip");
    EXPECT_EQ(zqtest::HttpsStandin::header(r, "uuid"), kSecUuid);
    EXPECT_EQ(zqtest::HttpsStandin::header(r, "umid"), umid);
    Json::Value sent;
    ASSERT_TRUE(Json::Reader().parse(zqtest::HttpsStandin::plainBody(r), sent));
    EXPECT_EQ(sent["event"].asInt(), 7);
    EXPECT_EQ(sent["uuid"].asString(), kSecUuid);
    EXPECT_EQ(sent["umid"].asString(), umid);

    // Type 1 goes to its own API; argument checks.
    ISafeJsonValue* scan = json("{\"log\":\"x\"}");
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, scan, &reply), 0u);
    EXPECT_EQ(s.journal()[1]["path"].asString(), "/api/scanLog");
    if (reply != nullptr) {
        reply->release();
        reply = nullptr;
    }
    EXPECT_EQ(sg->postJsonData(user, static_cast<gateway::SecurityDataType>(2), scan, &reply),
              0xE0010004u);
    EXPECT_EQ(sg->postJsonData(nullptr, gateway::SECURITY_DATA_SCAN_LOG, scan, &reply),
              0xE0010004u);
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, nullptr, &reply),
              0xE0010004u);
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, scan, nullptr), 0xE0010004u);

    // A reply that is not JSON: the reader's code, *reply untouched.
    ASSERT_TRUE(s.queueReply("/api/scanLog", 200, "not json"));
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, scan, &reply), 0xE0010009u);
    EXPECT_EQ(reply, nullptr);
    scan->release();
    data->release();
}

TEST_F(SecurityGateway, HttpStatusIsFinalTransferErrorGetsOneDirectTry) {
    install(gwtest::netConfigFor(host()));
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_EQ(sg->init(user), 0u);
    gwtest::LogLines logs;
    ISafeJsonValue* data = json("{\"n\":1}");
    ISafeJsonValue* reply = nullptr;

    ASSERT_TRUE(s.queueReply("/api/edrEventCollect", 500, "{}"));
    EXPECT_NE(sg->postJsonData(user, gateway::SECURITY_DATA_EDR_EVENT, data, &reply), 0u);
    EXPECT_EQ(s.journal().size(), 1u);
    EXPECT_EQ(logs.containing("失败，HTTP状态码:[500]，CURL状态码:[0]").size(), 1u);
    EXPECT_EQ(logs.containing("-- 复用连接上报数据").size(), 1u);

    // A reply cut off mid-body is a transfer error (libcurl 18): one direct try follows.
    Json::Value cut;
    cut["mode"] = "cut";
    cut["status"] = 200;
    cut["body"] = "{\"code\":0,\"long\":\"xxxxxxxxxxxxxxxx\"}";
    cut["cut_after"] = 5;
    ASSERT_TRUE(s.queueReply("/api/edrEventCollect", cut));
    ASSERT_TRUE(s.queueReply("/api/edrEventCollect", 200, "{\"code\":0}"));
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_EDR_EVENT, data, &reply), 0u);
    Json::Value journal = s.journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_NE(journal[1]["conn_id"], journal[2]["conn_id"]);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(text(reply), "{\"code\":0}\n");
    reply->release();
    reply = nullptr;
    EXPECT_EQ(logs.containing("-- 直接上报数据").size(), 0u);

    // Both cut off: the direct try's failure is the answer, and there is no third attempt.
    ASSERT_TRUE(s.queueReply("/api/edrEventCollect", cut));
    ASSERT_TRUE(s.queueReply("/api/edrEventCollect", cut));
    EXPECT_NE(sg->postJsonData(user, gateway::SECURITY_DATA_EDR_EVENT, data, &reply), 0u);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(s.journal().size(), 5u);
    EXPECT_EQ(logs.containing("-- 直接上报数据").size(), 1u);
    EXPECT_EQ(logs.containing("CURL状态码:[18]").size(), 1u);
    ASSERT_TRUE(s.reset());
    data->release();
}

// NetConfig.xml without the two security APIs and with a "securityConfigs" section.
std::string withSecurityConfigs(const std::string& host, const std::string& configs) {
    std::string text = gwtest::netConfigFor(host);
    for (const char* api : {"edrEventCollect", "scanLog"}) {
        const size_t at = text.find("  <config name=\"" + std::string(api) + "\"");
        text.erase(at, text.find('\n', at) - at + 1);
    }
    const size_t end = text.find("</NetConfig>");
    return text.insert(end, " <securityConfigs>\n" + configs + " </securityConfigs>\n");
}

TEST_F(SecurityGateway, SecurityConfigsWhenTheTableHasNoUrls) {
    zqtest::HttpsStandin& s = gwtest::standin();
    const std::string base = "https://" + host();
    install(withSecurityConfigs(
        host(),
        "  <config type=\"0\" url=\"" + s.url("wrongca", "/sec/edr") +
            "\"/>\n"
            "  <config type=\"2\" url=\"" +
            base + "/sec/two\"/>\n  <config type=\"1\" url=\"\"/>\n  <config type=\"1\" url=\"" +
            base + "/sec/scanA\"/>\n  <config type=\"1\" url=\"" + base + "/sec/scanB\"/>\n"));
    ASSERT_EQ(sg->init(user), 0u);
    gwtest::LogLines logs;
    ISafeJsonValue* data = json("{\"n\":2}");
    ISafeJsonValue* reply = nullptr;
    ASSERT_TRUE(s.queueReply("/sec/scanB", 200, "{\"code\":0}"));
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, data, &reply), 0u);
    ASSERT_EQ(s.journal().size(), 1u);
    EXPECT_EQ(s.journal()[0]["path"].asString(), "/sec/scanB");
    if (reply != nullptr) {
        reply->release();
        reply = nullptr;
    }
    // A server whose certificate the agent's CA did not sign is refused (curl 60), pooled
    // and direct alike.
    EXPECT_NE(sg->postJsonData(user, gateway::SECURITY_DATA_EDR_EVENT, data, &reply), 0u);
    EXPECT_EQ(logs.containing("CURL状态码:[60]").size(), 1u);
    EXPECT_EQ(reply, nullptr);
    data->release();
}

TEST_F(SecurityGateway, MissingUrlAndMissingConfiguration) {
    zqtest::HttpsStandin& s = gwtest::standin();
    install(withSecurityConfigs(
        host(), "  <config type=\"0\" url=\"" + s.url("https", "/sec/edr") + "\"/>\n"));
    ASSERT_EQ(sg->init(user), 0u);
    gwtest::LogLines logs;
    ISafeJsonValue* data = json("{\"n\":3}");
    ISafeJsonValue* reply = nullptr;
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, data, &reply), 0xE0010000u);
    EXPECT_EQ(logs.containing("上报数据时找不到数据类型[1]对应的URL").size(), 1u);
    EXPECT_EQ(s.journal().size(), 0u);

    // No section at all: init fails and stays retryable.
    gateway::GatewayEnvironment::process().reset(seams);
    std::string plain = withSecurityConfigs(host(), "");
    plain.erase(plain.find(" <securityConfigs>"));
    plain += "</NetConfig>\n";
    install(plain);
    EXPECT_EQ(sg->init(user), 0xE001000Cu);
    EXPECT_EQ(sg->postJsonData(user, gateway::SECURITY_DATA_SCAN_LOG, data, &reply), 0xE0010017u);
    data->release();
}

}  // namespace
