// A module installed because a strategy asked for it, through the whole staged agent: the
// service daemon with the real gateway pulls a strategy from the management-server stand-in
// whose module section enables a module that is not installed; the master starts the staged,
// signed zqHelper with "-modinstall", which asks the stand-in for the install data, has the
// real update core place the module's file, marks the module installed and restarts the
// agent (the daemon stops; the guard's stub is started with "-restart"). And a strategy that
// disables an installed module: the master marks it uninstalled, runs its "post_uninstall"
// actions and ends so that the guard starts it anew. And a lying server's install that names
// the files deciding which servers the agent trusts: none is placed, and the agent still
// refuses a server of another CA.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "AgentRun.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "GatewayDaemon.h"
#include "GatewayFixture.h"
#include "ISettingStrorage.h"
#include "StagedDaemon.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"

namespace fs = std::filesystem;

namespace {

using gwhost::logs;
using gwhost::requestsTo;

std::string hexDigest(const std::string& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[out[i] >> 4];
        text += kHex[out[i] & 15];
    }
    return text;
}

size_t occurrencesOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// A cabinet `served`/`path` holding one member `name` with `content`; whether gcab made it.
bool cab(const zqtest::TempDir& served, const std::string& path, const std::string& name,
         const std::string& content) {
    const fs::path work = served.file("work");
    fs::create_directories(work);
    zqtest::writeFile((work / name).string(), content);
    const bool made =
        zqtest::runProcess({"/usr/bin/gcab", "-c", "-n", served.file(path), (work / name).string()})
            .exitCode == 0;
    fs::remove_all(work);
    return made;
}

// The product's host configuration with a second module, "xmod" (a business module that
// depends on base).
std::string hostConfig() {
    std::string text = zqtest::readFile(zqtest::testPath("ZQ_QUORVEX_CONFIG_SOURCE"));
    const std::string end = "</mod_configs>";
    text.insert(text.find(end), "    <mod name=\"xmod\" desp=\"x\" depends=\"base\"/>\n    ");
    return text;
}

// The product's host configuration with a module "xmod" whose "post_uninstall" action runs
// `program` (the module-action stand-in), which writes "uninstalled" into `out`.
std::string hostConfigWithUninstallAction(const std::string& program, const std::string& out) {
    std::string text = zqtest::readFile(zqtest::testPath("ZQ_QUORVEX_CONFIG_SOURCE"));
    const std::string end = "</mod_configs>";
    text.insert(text.find(end),
                "    <mod name=\"xmod\" desp=\"x\" depends=\"base\">\n"
                "      <post_uninstall>\n"
                "        <act type=\"runexe\" path=\"" +
                    program + "\" param=\"" + out +
                    " - uninstalled\" wait=\"1\"/>\n"
                    "      </post_uninstall>\n"
                    "    </mod>\n    ");
    return text;
}

// The module state section of the settings store in the tree's bundle directory, through the
// framework of this process.
class ModuleStore {
public:
    explicit ModuleStore(const std::string& bundleDir) {
        zqtest::frameworkUser();
        Aldrix::CAldrix::instance()->m_bundleDir = bundleDir;
        m_store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    }
    ~ModuleStore() {
        if (m_store != nullptr) {
            m_store->release();
        }
    }
    bool setState(const std::string& module, int32_t state) {
        return open() &&
               m_store->putBundleValue(("mod." + module + ".state").c_str(), Aldrix::VT_INT32,
                                       &state, sizeof(state), true) == 0;
    }
    // The stored state, -100 when none is stored.
    int32_t state(const std::string& module) {
        Aldrix::ErrorCode rc = 0;
        const int32_t value = open() ? m_store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(
                                           ("mod." + module + ".state").c_str(), -100, &rc)
                                     : -100;
        return rc == 0 ? value : -100;
    }

private:
    // Binding the section reads its file anew.
    bool open() { return m_store != nullptr && m_store->openStrorage("agent.module.attr") == 0; }

    Aldrix::ISettingStrorage* m_store = nullptr;
};

// The index packed as "xmod.cab" among the served files, and the management server's answer
// that installs "xmod" 1.0 from it; null when the cab could not be made.
Json::Value installAnswer(const zqtest::TempDir& served, zqtest::HttpsStandin& server,
                          const Json::Value& index) {
    if (!cab(served, "xmod.cab", "index.json", compact(index))) {
        return Json::Value();
    }
    const std::string indexCab = zqtest::readFile(served.file("xmod.cab"));
    Json::Value install;
    Json::Value& mod = install["data"]["modules"]["xmod"];
    mod["version"] = "1.0";
    mod["md5"] = hexDigest(indexCab, EVP_md5());
    mod["sha1"] = hexDigest(indexCab, EVP_sha1());
    mod["url"] = server.url("http", "/xmod.cab");
    return install;
}

// The host's configuration, and what installs a module as the master starts it: the staged
// helper, the update core and the guard's stand-in, with the update core's work directory.
void stageInstaller(const zqtest::TempDir& dir) {
    ASSERT_EQ(zqtest::packDataFile(dir.file("host.plain.xml"), hostConfig(),
                                   dir.file("plugins/libzqQuorvex.xml"), 1)
                  .exitCode,
              0);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {zqtest::testPath("ZQ_STAGED_HELPER"), "zqHelper"},
             {zqtest::testPath("ZQ_STAGED_PATCHCORE"), "libpatchCore.dylib"},
             {zqtest::testPath("ZQ_GUARD_STUB_SIGNED"), "zqGuard"}}) {
        fs::copy_file(from, dir.file(to));
    }
    fs::create_directories(dir.file("update"));
}

// A staged daemon (its program through exe) whose host has "xmod" installed, with a
// "post_uninstall" action that writes into `out`, and a stand-in whose next strategy disables
// xmod.
void stageInstalledModuleAndDisablingStrategy(zqtest::TempDir& dir, zqtest::HttpsStandin& server,
                                              const std::string& out, std::string* exe) {
    ASSERT_NO_FATAL_FAILURE(gwhost::stageGatewayDaemon(dir, {{"heartInterval", "30"}}, exe));
    fs::copy_file(zqtest::testPath("ZQ_ACTION_PROG_SIGNED"), dir.file("xmod_uninstall"));
    ASSERT_EQ(zqtest::packDataFile(dir.file("host.plain.xml"),
                                   hostConfigWithUninstallAction("%basedir%xmod_uninstall", out),
                                   dir.file("plugins/libzqQuorvex.xml"), 1)
                  .exitCode,
              0);
    ASSERT_TRUE(ModuleStore(dir.file("bundle/")).setState("xmod", 1));
    ASSERT_TRUE(server.queueReply(
        "/api/getStrategy", 200,
        R"({"code":0,"data":{"strategy_info":"s-unmod","strategy_content":{"xmod":{"enable":0}}}})"));
}

TEST(ModuleInstallDaemon, AStrategysModuleSectionEndsWithTheModuleInstalledAndTheAgentRestarted) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    zqtest::TempDir dir;
    std::string exe;
    // An install that knows its tenant's identifier (the helper sends it with its request).
    const std::string uuid = "5b0c7b52-4a36-4cf4-9d3e-7f0a8f1d2c11";
    ASSERT_NO_FATAL_FAILURE(
        gwhost::stageGatewayDaemon(dir, {{"heartInterval", "30"}, {"uuid", uuid}}, &exe));
    zqtest::TempDir served;
    ASSERT_TRUE(server.serveFiles(served.path()));
    ASSERT_NO_FATAL_FAILURE(stageInstaller(dir));

    // The module's file, its index and the server's answers.
    const std::string content = "xmod library 1.0";
    ASSERT_TRUE(cab(served, "x.dylib.cab", "x.dylib", content));
    Json::Value index;
    Json::Value& file = index["xmod"]["files"]["x.dylib"];
    file["ver"] = "1.0";
    file["url"] = server.url("http", "/x.dylib.cab");
    file["md5"] = hexDigest(content, EVP_md5());
    file["sha1"] = hexDigest(content, EVP_sha1());
    file["path"] = "%basedir%lib/";
    const Json::Value install = installAnswer(served, server, index);
    ASSERT_FALSE(install.isNull());
    ASSERT_TRUE(server.queueReply("/api/newModInstall", 200, compact(install)));
    ASSERT_TRUE(server.queueReply(
        "/api/getStrategy", 200,
        R"({"code":0,"data":{"strategy_info":"s-mod","strategy_content":{"xmod":{"enable":1}}}})"));

    const pid_t pid = gwhost::startWithPrivateEtc(dir, exe);
    // The helper's restart asks the daemon to stop, then starts the guard.
    const std::string guardCalls = dir.file("zqGuard.calls");
    const bool guardStarted = zqtest::waitFor(
        [&] {
            return fs::exists(guardCalls) &&
                   zqtest::readFile(guardCalls).find('\n') != std::string::npos;
        },
        std::chrono::seconds(120));
    // Killed after the wait when it did not stop by itself.
    const int status = zqtest::waitExit(pid, std::chrono::seconds(30));
    ASSERT_TRUE(guardStarted) << logs(dir) << server.journal().toStyledString();
    EXPECT_EQ(zqtest::readFile(guardCalls), "-restart\n");
    EXPECT_NE(status, -1000) << "the daemon did not stop";

    // The helper logs its result after it has started the guard.
    std::string log;
    zqtest::waitFor(
        [&] {
            log = logs(dir);
            return log.find("模块安装结束") != std::string::npos;
        },
        std::chrono::seconds(30));
    EXPECT_NE(log.find("-modinstall base;xmod;"), std::string::npos) << log;
    const std::vector<Json::Value> asked = requestsTo(server, "/api/newModInstall");
    ASSERT_EQ(asked.size(), 1u) << log;
    const Json::Value body = gwhost::jsonBody(asked[0]);
    ASSERT_EQ(body["module_version_list"].size(), 2u) << compact(body);
    EXPECT_EQ(body["module_version_list"][1]["name"].asString(), "xmod");
    EXPECT_EQ(body["module_version_list"][1]["version"].asString(), "0.0.0.0");
    EXPECT_EQ(body["uuid"].asString(), uuid);
    EXPECT_FALSE(body["umid"].asString().empty());
    EXPECT_EQ(zqtest::readFile(dir.file("lib/x.dylib")), content);
    EXPECT_NE(log.find("模块[xmod]设置状态为[1]"), std::string::npos) << log;
    EXPECT_NE(log.find("模块安装结束, 安装结果：[0]"), std::string::npos) << log;
}

TEST(ModuleInstallDaemon, DisablingAnInstalledModuleMarksItUninstalledAndEndsTheDaemon) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    zqtest::TempDir dir;
    std::string exe;
    const std::string out = dir.file("xmod_uninstall.out");
    ASSERT_NO_FATAL_FAILURE(stageInstalledModuleAndDisablingStrategy(dir, server, out, &exe));
    ModuleStore store(dir.file("bundle/"));
    ASSERT_EQ(store.state("xmod"), 1);

    const pid_t pid = gwhost::startWithPrivateEtc(dir, exe);
    // The master stops its host, marks the module, runs its action and ends with -1, for the
    // guard to start it again; no helper is asked for.
    const int status = zqtest::waitExit(pid, std::chrono::seconds(120));
    const std::string log = logs(dir);
    EXPECT_EQ(status, 255) << log << server.journal().toStyledString();
    EXPECT_EQ(store.state("xmod"), 0);
    EXPECT_EQ(zqtest::readFile(out), "uninstalled\n") << log;
    EXPECT_NE(log.find("即将开始卸载模块，先将Worker进程关掉"), std::string::npos) << log;
    EXPECT_EQ(log.find("-modinstall"), std::string::npos) << log;
    EXPECT_TRUE(requestsTo(server, "/api/newModInstall").empty());
}

// The same strategy when the module's state cannot be recorded (the section's file is a
// read-only mount in the daemon's namespace, so not even root can replace it): the cached
// strategy would ask for the uninstall at every start, so the agent is neither stopped nor
// restarted; it runs on and keeps its heartbeat.
TEST(ModuleInstallDaemon, AnUninstallThatCannotBeRecordedLeavesTheAgentRunning) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    zqtest::TempDir dir;
    std::string exe;
    const std::string out = dir.file("xmod_uninstall.out");
    ASSERT_NO_FATAL_FAILURE(stageInstalledModuleAndDisablingStrategy(dir, server, out, &exe));
    ModuleStore store(dir.file("bundle/"));

    const std::string section = dir.file("bundle/agent.module.attr");
    const pid_t pid =
        gwhost::startWithPrivateEtc(dir, exe,
                                    "mount --bind '" + section + "' '" + section +
                                        "' && mount -o remount,bind,ro '" + section + "'");
    ASSERT_GT(pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGTERM);
                if (zqtest::waitExit(pid, std::chrono::seconds(30)) == -1000) {
                    ::kill(pid, SIGKILL);
                }
            }
        }
    } stop{pid};
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return logs(dir).find("没有模块卸载状态置成功，不停止也不重启Agent") !=
                       std::string::npos ||
                   ::waitpid(pid, nullptr, WNOHANG) == pid;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(200)))
        << logs(dir);
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the daemon ended\n" << logs(dir);
    // The host still runs: its next heartbeat goes out, and the daemon answers.
    const size_t beats = requestsTo(server, "/api/heart").size();
    EXPECT_TRUE(zqtest::waitFor([&] { return requestsTo(server, "/api/heart").size() > beats; },
                                std::chrono::seconds(90), std::chrono::milliseconds(200)))
        << logs(dir);
    EXPECT_TRUE(gwhost::answers(dir));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    const std::string log = logs(dir);
    EXPECT_NE(log.find("未能写入本地配置文件"), std::string::npos) << log;
    EXPECT_EQ(log.find("即将开始卸载模块，先将Worker进程关掉"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(store.state("xmod"), 1);
}

// A lying management server's install names, one run each, a file that says which servers
// the agent talks to or which certificates it accepts, beside a file of the module: the staged
// helper, as the master starts it, has the real update core refuse the index (code 3, three
// attempts, the install reported failed), every such file stays as it was, and nothing of the
// module is placed. The agent then still refuses a server whose certificate the CA the server
// sent made.
TEST(ModuleInstallDaemon, ALyingInstallPlacesNoFileThatSaysWhomTheAgentTrusts) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    zqtest::TempDir dir;
    std::string exe;
    ASSERT_NO_FATAL_FAILURE(gwhost::stageGatewayDaemon(
        dir, {{"heartInterval", "30"}, {"uuid", "5b0c7b52-4a36-4cf4-9d3e-7f0a8f1d2c11"}}, &exe));
    // Every server address leads through the relay: to the stand-in while the helper installs,
    // to its listener whose certificate the other CA made afterwards.
    gwhost::TcpRelay relay;
    ASSERT_GT(relay.port(), 0);
    ASSERT_TRUE(relay.forwardTo(server.port("https")));
    const std::string relayed = "127.0.0.1:" + std::to_string(relay.port());
    ASSERT_TRUE(gwtest::writeNetConfig(dir.path(), gwtest::netConfigFor(relayed)));
    ASSERT_NO_FATAL_FAILURE(stageInstaller(dir));
    gwtest::writeFrameworkFile(
        dir.path(), "gatewaytem.xml",
        gwtest::gatewayXml({{"heartUrl", "https://" + relayed + "/api/heart"}}));
    fs::create_directories(dir.file("helper"));
    zqtest::writeFile(dir.file("helper/zqHelper.xml"),
                      "<?xml version=\"1.0\"?>\n<zqHelper>\n <update.setting url=\"https://" +
                          relayed + "/api/updateCheck\"/>\n</zqHelper>\n");

    // What the lying server would have each file say: its own CA, its own addresses.
    const std::string liar = "127.0.0.1:" + std::to_string(server.port("wrongca"));
    zqtest::TempDir lies;
    ASSERT_TRUE(gwtest::writeNetConfig(lies.path(), gwtest::netConfigFor(liar)));
    const std::string lyingXml =
        gwtest::gatewayXml({{"heartUrl", "https://" + liar + "/api/heart"},
                            {"registerUrl", "https://" + liar + "/api/register"},
                            {"deployMode", "local"}});
    const struct {
        const char* dir;
        const char* name;
        std::string lie;
        const char* reason;
    } cases[] = {
        {"framework/", "cacert.pem", zqtest::readFile(server.otherCaFile()), "服务器证书的信任根"},
        {"framework/", "gateway.xml", lyingXml, "网关配置"},
        {"framework/", "gatewaytem.xml", lyingXml, "网关配置模板"},
        {"framework/", "NetConfig.xml", zqtest::readFile(lies.file("framework/NetConfig.xml")),
         "服务器接口表"},
        {"helper/", "zqHelper.xml",
         "<zqHelper><update.setting url=\"https://" + liar + "/u\"/></zqHelper>", "升级服务器配置"},
    };
    // A daemon that a failed step leaves running ends with the case.
    struct Stop {
        pid_t pid = -1;
        ~Stop() {
            if (pid > 0 && ::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                zqtest::waitExit(pid);
            }
        }
    } stop;

    // The agent as installed: it registers through the relay with the product's CA (and stores
    // the identifiers the helper's request carries).
    stop.pid = gwhost::startWithPrivateEtc(dir, exe);
    ASSERT_GT(stop.pid, 0);
    EXPECT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/register").empty(); },
                                std::chrono::seconds(90), std::chrono::milliseconds(200)))
        << logs(dir);
    ::kill(stop.pid, SIGTERM);
    ASSERT_EQ(zqtest::waitExit(stop.pid, std::chrono::seconds(30)), 255) << logs(dir);
    stop.pid = -1;

    std::map<std::string, std::string> before;
    for (const auto& c : cases) {
        before[std::string(c.dir) + c.name] =
            zqtest::readFile(dir.file(std::string(c.dir) + c.name));
    }

    zqtest::TempDir served;
    ASSERT_TRUE(server.serveFiles(served.path()));
    size_t attemptsBefore = 0;
    for (const auto& c : cases) {
        const std::string target = std::string(c.dir) + c.name;
        SCOPED_TRACE(target);
        // The module's own file and the lie, both served over plain HTTP with their digests in
        // the HTTPS answer, as the module's index lists them.
        Json::Value index;
        const std::pair<std::string, std::pair<std::string, std::string>> files[] = {
            {"x.dylib", {"lib/", "xmod library 1.0"}}, {c.name, {c.dir, c.lie}}};
        for (const auto& [name, where] : files) {
            ASSERT_TRUE(cab(served, name + ".cab", name, where.second));
            Json::Value& file = index["xmod"]["files"][name];
            file["ver"] = "1.0";
            file["url"] = server.url("http", "/" + name + ".cab");
            file["md5"] = hexDigest(where.second, EVP_md5());
            file["sha1"] = hexDigest(where.second, EVP_sha1());
            file["path"] = "%basedir%" + where.first;
        }
        const Json::Value install = installAnswer(served, server, index);
        ASSERT_FALSE(install.isNull());
        Json::Value answer;
        answer["status"] = 200;
        answer["body"] = compact(install);
        answer["repeat"] = 3;
        ASSERT_TRUE(server.queueReply("/api/newModInstall", answer));

        const pid_t helper =
            gwhost::startWithPrivateEtc(dir, dir.file("zqHelper"), "", {"-modinstall", "xmod;"});
        ASSERT_GT(helper, 0);
        // Three failed attempts: -7.
        EXPECT_EQ(zqtest::waitExit(helper, std::chrono::seconds(120)), 249) << logs(dir);
        const std::string log = logs(dir);
        EXPECT_EQ(occurrencesOf(log, std::string("]的目标[%basedir%") + target + "]属于" +
                                         c.reason + "，升级不允许放置文件"),
                  3u)
            << log;
        const size_t attempts = occurrencesOf(log, "模块安装线程退出执行! lastUpdateEC: 3");
        EXPECT_EQ(attempts, attemptsBefore + 3) << log;
        attemptsBefore = attempts;
        EXPECT_EQ(zqtest::readFile(dir.file(target)), before[target]);
        EXPECT_FALSE(fs::exists(dir.file("lib/x.dylib")));
        EXPECT_EQ(requestsTo(server, "/" + std::string(c.name) + ".cab").size(), 0u);
        EXPECT_EQ(requestsTo(server, "/x.dylib.cab").size(), 0u);
    }
    EXPECT_EQ(occurrencesOf(logs(dir), "模块安装结束, 安装结果：[-7]"), std::size(cases));
    EXPECT_FALSE(fs::exists(dir.file("zqGuard.calls")));

    // The agent meets a server of the other CA: its registration is refused at the handshake
    // (libcurl's 60, the peer's certificate not verified) and nothing reaches the server.
    ASSERT_TRUE(server.reset());
    ASSERT_TRUE(relay.forwardTo(server.port("wrongca")));
    stop.pid = gwhost::startWithPrivateEtc(dir, exe);
    ASSERT_GT(stop.pid, 0);
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return logs(dir).find("注册已经连续失败[1]次") != std::string::npos; },
        std::chrono::seconds(90), std::chrono::milliseconds(200)))
        << logs(dir);
    const std::string log = logs(dir);
    EXPECT_NE(
        log.find("注册数据使用未复用连接的方式也发送失败，HTTP状态码：[-1]，Curl状态码: [60]"),
        std::string::npos)
        << log;
    EXPECT_TRUE(server.journal().empty()) << server.journal().toStyledString();
    EXPECT_GE(server.stats()["wrongca"]["failed_handshakes"].asInt(), 1);
    ::kill(stop.pid, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(stop.pid, std::chrono::seconds(30)), 255) << logs(dir);
    stop.pid = -1;
}

}  // namespace
