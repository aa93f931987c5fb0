// The gateway as the update core loads it: "framework/libcloudgate.dylib" beside the running
// program, once per process, through the framework's loader with its signature check. Each
// case stages a copy of this program in a temporary install directory with one gateway (none,
// an unsigned one, the signed stand-in with its address-table fixture, or the staged gateway
// with its configuration) and runs one of the disabled cases below there; the parent reads
// what the stand-in server saw.
#include <fstream>
#include <map>

#include "DataFilePack.h"
#include "PatchCoreTest.h"

namespace {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;

constexpr char kGatewayFile[] = "framework/libcloudgate.dylib";

// --- The staged side -------------------------------------------------------------------

// "name=value" lines of scenario.txt beside the running program.
std::map<std::string, std::string> scenario() {
    std::map<std::string, std::string> values;
    std::ifstream in(pctest::exeDir() + "scenario.txt");
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

// The service with the work directory "update" below the staged program.
update::CPatchCoreServiceImpl* stagedService() {
    fs::create_directories(pctest::exeDir() + "update");
    Aldrix::IAldrixPackage* package = nullptr;
    if (createPackage("update", &package, zqtest::frameworkUser(), "update") != 0) {
        return nullptr;
    }
    return update::CPatchCoreServiceImpl::instance();
}

std::string channelConfig(const std::string& url, const std::string& md5 = "m",
                          const std::string& sha1 = "s") {
    return R"({"update_channel":"program","update_batch":"2.1.0.5","modules":{"m":{"version":"1",)"
           R"("md5":")" +
           md5 + R"(","sha1":")" + sha1 + R"(","url":")" + url + R"("}}})";
}

// A gateway that cannot be used: logged ("times" times, once by default), mode 0 and no host,
// and init goes on.
TEST(Staged, DISABLED_GatewayUnusable) {
    const auto values = scenario();
    pctest::Log log;
    update::CPatchCoreServiceImpl* service = stagedService();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->init("{}", nullptr), 0xE0010009u);
    EXPECT_EQ(service->init(R"({"modules":{}})", nullptr), 0u);
    EXPECT_EQ(service->deploymentMode(), 0);
    EXPECT_EQ(service->serverHost(), "");
    const size_t times = values.count("times") != 0 ? std::stoul(values.at("times")) : 1;
    EXPECT_EQ(log.count(values.at("logged")), times) << log.text();
}

// Local deployment through the signed stand-in: hosts of the configuration and of the index
// rewritten, the gateway loaded and asked once per init.
TEST(Staged, DISABLED_LocalDeploymentRewritesHosts) {
    const auto values = scenario();
    const std::string host = values.at("host");
    pctest::Log log;
    pctest::FakeClock clock;
    update::CPatchCoreServiceImpl* service = stagedService();
    ASSERT_NE(service, nullptr);
    service->setClock(&clock);

    ASSERT_EQ(service->init(channelConfig("scheme://name/a/b.cab").c_str(), nullptr), 0u)
        << log.text();
    EXPECT_EQ(service->deploymentMode(), 1);
    EXPECT_EQ(service->serverHost(), host);
    EXPECT_EQ(service->worker()->remote().modules().at("m").url, "scheme://" + host + "/a/b.cab");
    EXPECT_EQ(log.count("节点[m]的url经过替换后为[scheme://" + host + "/a/b.cab]"), 1u);

    // Loaded once: the library's file is no longer looked at (a new file takes the name; the
    // loaded one stays mapped).
    fs::remove(pctest::exeDir() + kGatewayFile);
    zqtest::writeFile(pctest::exeDir() + kGatewayFile, "not a library");
    EXPECT_EQ(service->init(channelConfig("abc").c_str(), nullptr), 0xE0010004u);
    EXPECT_EQ(service->deploymentMode(), 1);
    EXPECT_EQ(log.count("节点[m]的url[abc]替换域名失败，此channel的升级将直接失败！"), 1u)
        << log.text();
    EXPECT_EQ(zqtest::readFile(pctest::exeDir() + "framework/gateway.netconfig.calls"),
              "80000000000040\n80000000000040\n");

    // The index from the stand-in under the configured host, and its files' hosts rewritten.
    ASSERT_EQ(service->init(channelConfig("http://update.invalid:81/idx/m.cab", values.at("md5"),
                                          values.at("sha1"))
                                .c_str(),
                            nullptr),
              0u);
    std::vector<std::string> names{"m"};
    ASSERT_EQ(service->worker()->remote().getRemoteFileConfigs(names), 0u) << log.text();
    const auto& files = service->worker()->remote().files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].url, "http://" + host + "/f/a.cab");
    EXPECT_TRUE(clock.pauses().empty());
    EXPECT_EQ(log.count("远端[program]的文件[a.dat]的url替换为[http://" + host + "/f/a.cab]"), 1u);
}

// The staged gateway configured for a local deployment over HTTPS: the index is fetched from
// the configured host and its certificate checked against the product's CA bundle.
TEST(Staged, DISABLED_RealGatewayOverHttps) {
    const auto values = scenario();
    pctest::Log log;
    pctest::FakeClock clock;
    update::CPatchCoreServiceImpl* service = stagedService();
    ASSERT_NE(service, nullptr);
    service->setClock(&clock);
    ASSERT_EQ(service->init(channelConfig("https://update.example.com/idx/m.cab", values.at("md5"),
                                          values.at("sha1"))
                                .c_str(),
                            nullptr),
              0u)
        << log.text();
    EXPECT_EQ(service->deploymentMode(), 1);
    EXPECT_EQ(service->serverHost(), values.at("host"));
    std::vector<std::string> names{"m"};
    EXPECT_EQ(service->worker()->remote().getRemoteFileConfigs(names),
              std::stoul(values.at("result"), nullptr, 16))
        << log.text();
}

// --- The parent's side -----------------------------------------------------------------

class StagedGateway : public ::testing::Test {
protected:
    void gateway(const std::string& library) {
        fs::create_directories(tree.file("framework"));
        fs::copy_file(library, tree.file(kGatewayFile));
    }
    void write(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(tree.file(name)).parent_path());
        zqtest::writeFile(tree.file(name), text);
    }
    void run(const std::string& test) {
        const zqtest::ProcessResult r = pctest::runStaged(tree, "Staged." + test);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    std::string loadFailure(const char* code) const {
        return "接入网关组件[" + tree.file(kGatewayFile) +
               "]加载失败,不能进行云文件检测！错误码[0x" + code + "]";
    }
    // The index of module "m" (one file, "a.dat", under a host to be rewritten) served by the
    // stand-in; its digests for the configuration.
    std::string indexLines() {
        const std::string cab = scenarioDir.file("idx/m.cab");
        fs::create_directories(scenarioDir.file("idx"));
        EXPECT_TRUE(pctest::gcabOne(
            cab, "index.json",
            R"({"m":{"files":{"a.dat":{"ver":"1","url":"http://files.invalid/f/a.cab",)"
            R"("md5":"0cc175b9c0f1b6a831c399e269772661","sha1":"s","path":"%basedir%"}}}})"));
        EXPECT_TRUE(pctest::server().reset());
        EXPECT_TRUE(pctest::server().serveFiles(scenarioDir.path()));
        return "md5=" + pctest::digestHex(cab, "md5") + "\nsha1=" + pctest::digestHex(cab, "sha1") +
               "\n";
    }
    void TearDown() override { pctest::server().serveFiles(""); }

    zqtest::TempDir tree;
    zqtest::TempDir scenarioDir;
};

TEST_F(StagedGateway, AMissingGatewayIsLoggedOnceAndLeavesModeZero) {
    write("scenario.txt", "logged=" + loadFailure("e0010011") + "\n");
    run("DISABLED_GatewayUnusable");
}

TEST_F(StagedGateway, AnUnsignedGatewayIsRefusedByTheLoader) {
    gateway(zqtest::testPath("ZQ_FAKE_GATEWAY_UNSIGNED"));
    write("framework/gateway.netconfig", "mode=1\nhost=h\n");
    write("scenario.txt", "logged=" + loadFailure("e0010011") + "\n");
    run("DISABLED_GatewayUnusable");
    EXPECT_FALSE(fs::exists(tree.file("framework/gateway.netconfig.calls")));
}

TEST_F(StagedGateway, AGatewayWithoutTheAddressTableOrItsAnswerIsLoggedEachInit) {
    gateway(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    write("framework/gateway.netconfig", "mode=1\nhost=h\n");
    write("framework/gateway.no_v3", "");
    write("scenario.txt", "logged=查询IGatewayV3接口失败,不能进行云文件检测\n");
    run("DISABLED_GatewayUnusable");

    fs::remove(tree.file("framework/gateway.no_v3"));
    write("framework/gateway.netconfig", "mode=1\nhost=h\nfail=e0010009\n");
    // Loaded and queried once, asked on every init.
    write("scenario.txt", "logged=获取Agent部署模式失败，错误码[0xe0010009]\ntimes=2\n");
    run("DISABLED_GatewayUnusable");
    EXPECT_EQ(zqtest::readFile(tree.file("framework/gateway.netconfig.calls")),
              "80000000000040\n80000000000040\n");
}

TEST_F(StagedGateway, LocalDeploymentRewritesEveryServerHost) {
    gateway(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    const std::string host = "127.0.0.1:" + std::to_string(pctest::server().port("http"));
    write("framework/gateway.netconfig", "mode=1\nhost=" + host + "\n");
    write("scenario.txt", "host=" + host + "\n" + indexLines());
    run("DISABLED_LocalDeploymentRewritesHosts");
    EXPECT_EQ(pctest::getsOf("/idx/m.cab"), 1u);
}

// The staged gateway with a NetConfig.xml for local deployment on the stand-in's HTTPS port.
class RealGateway : public StagedGateway {
protected:
    void SetUp() override {
        gateway(zqtest::testPath("ZQ_STAGED_CLOUDGATE"));
        host = "127.0.0.1:" + std::to_string(pctest::server().port("https"));
        const std::string netConfig =
            "<?xml version=\"1.0\"?>\n<NetConfig>\n <hostConfigs>\n"
            "  <config name=\"host\" value=\"" +
            host +
            "\" dm=\"1\"/>\n </hostConfigs>\n <configs>\n"
            "  <config name=\"heart\" API=\"/api/heart\" protocol=\"https\"/>\n"
            " </configs>\n</NetConfig>\n";
        ASSERT_EQ(zqtest::packDataFile(tree.file("netconfig.plain.xml"), netConfig,
                                       tree.file("framework/NetConfig.xml"), 1)
                      .exitCode,
                  0);
        write("framework/gateway.xml",
              "<?xml version=\"1.0\"?>\n<gateway>\n <configs>\n"
              "  <config name=\"deployMode\" value=\"LOCAL\"/>\n </configs>\n</gateway>\n");
    }
    std::string host;
};

TEST_F(RealGateway, TheIndexIsFetchedFromTheConfiguredHostWithTheProductCa) {
    fs::copy_file(pctest::server().caFile(), tree.file("framework/cacert.pem"));
    write("scenario.txt", "host=" + host + "\nresult=0\n" + indexLines());
    run("DISABLED_RealGatewayOverHttps");
    EXPECT_EQ(pctest::getsOf("/idx/m.cab"), 1u);
}

TEST_F(RealGateway, AServerTheProductCaDoesNotVouchForIsRefused) {
    fs::copy_file(pctest::server().otherCaFile(), tree.file("framework/cacert.pem"));
    write("scenario.txt", "host=" + host + "\nresult=e0010000\n" + indexLines());
    run("DISABLED_RealGatewayOverHttps");
    EXPECT_EQ(pctest::getsOf("/idx/m.cab"), 0u);
    EXPECT_GE(pctest::server().stats()["https"]["failed_handshakes"].asInt(), 2);
}

TEST_F(RealGateway, WithoutTheProductCaNoServerIsTrusted) {
    write("scenario.txt", "host=" + host + "\nresult=e0010000\n" + indexLines());
    run("DISABLED_RealGatewayOverHttps");
    EXPECT_EQ(pctest::getsOf("/idx/m.cab"), 0u);
}

}  // namespace
