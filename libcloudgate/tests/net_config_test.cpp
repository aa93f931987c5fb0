// The server API table built from a temporary install directory: host rules, addresses,
// deploy mode, the template of gateway.xml, missing files and concurrent first calls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "FrameworkUser.h"
#include "GatewayFixture.h"
#include "NetConfigMgr.h"

using gateway::NetConfigMgr;

namespace {

std::string netConfig(const std::string& hosts, const std::string& apis) {
    return "<?xml version=\"1.0\"?>\n<NetConfig>\n<hostConfigs>\n" + hosts +
           "</hostConfigs>\n<configs>\n" + apis + "</configs>\n</NetConfig>\n";
}

std::string hostEntry(const std::string& name, const std::string& value, const std::string& dm,
                      const std::string& mapping = "") {
    return "<config name=\"" + name + "\" value=\"" + value + "\" dm=\"" + dm + "\"" +
           (mapping.empty() ? "" : " mappingGatewayHost=\"" + mapping + "\"") + "/>\n";
}

std::string apiEntry(const std::string& name, const std::string& flag = "none") {
    return "<config name=\"" + name + "\" API=\"/api/" + name + "\" protocol=\"https\"" +
           (flag == "none" ? "" : " hostFlag=\"" + flag + "\"") + "/>\n";
}

}  // namespace

TEST(NetConfigMgr, HostRulesAndAddresses) {
    zqtest::TempDir dir;
    const std::string hosts =
        hostEntry("host", "h0.example", "0") +
        // Another deploy mode: copied from host 0 only into an empty slot.
        hostEntry("opalHost", "local-opal", "1", "0") + hostEntry("rindHost", "r.example", "0") +
        hostEntry("rindHost", "local-rind", "1", "0") + hostEntry("bdHost", "", "0") +
        hostEntry("nosuchHost", "x", "0") + hostEntry("consoleHost", "c.example", "");
    const std::string apis = apiEntry("register") + apiEntry("heart", "7") +
                             apiEntry("report", "-1") + apiEntry("getStrategy", "x") +
                             apiEntry("getTask", "2") + apiEntry("taskFeedback", "3") +
                             apiEntry("notAnApi") + apiEntry("dataReport", "1") +
                             "<config name=\"statusReport\" API=\"/s\"/>\n";
    ASSERT_TRUE(gwtest::writeNetConfig(dir.path(), netConfig(hosts, apis)));

    NetConfigMgr table(dir.path() + "/");
    ASSERT_EQ(table.init(zqtest::frameworkUser()), 0u);
    EXPECT_EQ(table.host(0), "h0.example");
    EXPECT_EQ(table.host(1), "h0.example");
    EXPECT_EQ(table.host(2), "r.example");
    EXPECT_EQ(table.host(3), "");
    // An empty "dm" reads as 0 (the decimal value of nothing).
    EXPECT_EQ(table.host(4), "c.example");
    EXPECT_EQ(table.deployMode(), 0);
    EXPECT_EQ(table.apiUrl(gateway::API_register), "https://h0.example/api/register");
    // hostFlag 7, -1 and x all mean host 0.
    EXPECT_EQ(table.apiUrl(gateway::API_heart), "https://h0.example/api/heart");
    EXPECT_EQ(table.apiUrl(gateway::API_report), "https://h0.example/api/report");
    EXPECT_EQ(table.apiUrl(gateway::API_getStrategy), "https://h0.example/api/getStrategy");
    EXPECT_EQ(table.apiUrl(gateway::API_getTask), "https://r.example/api/getTask");
    // An entry on an empty host is skipped; one without protocol too.
    EXPECT_EQ(table.apiUrl(gateway::API_taskFeedback), "");
    EXPECT_EQ(table.apiUrl(gateway::API_statusReport), "");
    EXPECT_EQ(table.apiUrl(gateway::API_dataReport), "https://h0.example/api/dataReport");
    int filled = 0;
    for (int i = 0; i < gateway::API_COUNT; ++i) {
        filled += table.apiUrl(i).empty() ? 0 : 1;
    }
    EXPECT_EQ(filled, 6);
}

TEST(NetConfigMgr, AllAddressesAndGatewayXml) {
    zqtest::TempDir dir;
    ASSERT_TRUE(gwtest::writeNetConfig(dir.path(), gwtest::netConfigFor("127.0.0.1:4443")));
    // gateway.xml hosts come first; a host entry for the current mode replaces them.
    gwtest::writeFrameworkFile(dir.path(), "gateway.xml",
                               gwtest::gatewayXml({{"host", "from-gateway"},
                                                   {"bdHost", "bd-gateway"},
                                                   {"staticFileHost", "ignored"},
                                                   {"deployMode", "cloud"},
                                                   {"maxReplyBytes", "1048576"}}));
    NetConfigMgr table(dir.path() + "/");
    ASSERT_EQ(table.init(zqtest::frameworkUser()), 0u);
    for (int i = 0; i < gateway::API_COUNT; ++i) {
        EXPECT_EQ(table.apiUrl(i),
                  std::string("https://127.0.0.1:4443/api/") + NetConfigMgr::apiName(i));
    }
    EXPECT_EQ(table.host(0), "127.0.0.1:4443");
    EXPECT_EQ(table.host(3), "bd-gateway");
    EXPECT_EQ(table.host(5), "");
    EXPECT_EQ(table.deployMode(), 0);
    EXPECT_EQ(table.maxReplyBytes(), 1048576u);
    // Built once: a changed file is seen at the next start only.
    gwtest::writeFrameworkFile(dir.path(), "gateway.xml",
                               gwtest::gatewayXml({{"deployMode", "LOCAL"}}));
    EXPECT_EQ(table.init(zqtest::frameworkUser()), 0u);
    EXPECT_EQ(table.deployMode(), 0);
}

TEST(NetConfigMgr, DeployModeTemplateAndMissingFiles) {
    // LOCAL in any case gives 1, and then the dm="1" host entries apply.
    for (const char* mode : {"LOCAL", "local", "Local"}) {
        zqtest::TempDir dir;
        ASSERT_TRUE(gwtest::writeNetConfig(dir.path(),
                                           netConfig(hostEntry("host", "cloud.example", "0") +
                                                         hostEntry("host", "local.example", "1"),
                                                     apiEntry("heart"))));
        // Only the template is there: it becomes gateway.xml before it is read.
        gwtest::writeFrameworkFile(dir.path(), "gatewaytem.xml",
                                   gwtest::gatewayXml({{"deployMode", mode}}));
        NetConfigMgr table(dir.path() + "/");
        ASSERT_EQ(table.init(zqtest::frameworkUser()), 0u);
        EXPECT_EQ(table.deployMode(), 1) << mode;
        EXPECT_EQ(table.apiUrl(gateway::API_heart), "https://local.example/api/heart");
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/framework/gatewaytem.xml"));
        EXPECT_NE(zqtest::readFile(dir.path() + "/framework/gateway.xml").find(mode),
                  std::string::npos);
    }
    // Nothing at all: every address empty, init still 0, mode 0.
    zqtest::TempDir empty;
    NetConfigMgr none(empty.path() + "/");
    EXPECT_EQ(none.init(zqtest::frameworkUser()), 0u);
    for (int i = 0; i < gateway::API_COUNT; ++i) {
        EXPECT_EQ(none.apiUrl(i), "");
    }
    EXPECT_EQ(none.deployMode(), 0);
    // A plain (not encrypted) NetConfig.xml is refused the same way.
    zqtest::TempDir plain;
    gwtest::writeFrameworkFile(plain.path(), "NetConfig.xml", gwtest::netConfigFor("127.0.0.1:1"));
    NetConfigMgr refused(plain.path() + "/");
    EXPECT_EQ(refused.init(zqtest::frameworkUser()), 0u);
    EXPECT_EQ(refused.apiUrl(gateway::API_heart), "");
    EXPECT_EQ(refused.init(nullptr), 0u);  // initialised already
    NetConfigMgr fresh(plain.path() + "/");
    EXPECT_EQ(fresh.init(nullptr), 0xE0010004u);
}

TEST(NetConfigMgr, ConcurrentFirstCallsBuildOnce) {
    zqtest::TempDir dir;
    ASSERT_TRUE(gwtest::writeNetConfig(dir.path(), gwtest::netConfigFor("127.0.0.1:9")));
    NetConfigMgr table(dir.path() + "/");
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (table.init(zqtest::frameworkUser()) == 0 &&
                table.apiUrl(gateway::API_heart) == "https://127.0.0.1:9/api/heart") {
                ++ok;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ok.load(), 8);
}
