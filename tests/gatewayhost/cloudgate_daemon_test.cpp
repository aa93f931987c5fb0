// The service daemon run from a staged copy in a temporary directory with the real, signed
// gateway as framework/libcloudgate.dylib, configured for the management-server stand-in on
// loopback. The daemon runs in a private mount namespace whose /etc is an overlay kept in the
// test's directory, so the machine identifier it makes never reaches the host's /etc.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "AgentRun.h"
#include "FrameworkUser.h"
#include "GatewayDaemon.h"
#include "GatewayFixture.h"
#include "StagedDaemon.h"
#include "TestSupport.h"
#include "packages/content/IContent.h"

namespace fs = std::filesystem;

namespace {

using gwhost::logs;
using gwhost::requestsTo;
using zqtest::waitExit;

bool logged(const zqtest::TempDir& dir, const std::string& line) {
    return logs(dir).find(line) != std::string::npos;
}

TEST(CloudGateDaemon, RealGatewayInitialisesStartsAndStopsWithTheDaemon) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    zqtest::TempDir dir;
    std::string exe;
    ASSERT_NO_FATAL_FAILURE(gwhost::stageGatewayDaemon(dir, {{"heartInterval", "30"}}, &exe));
    pid_t pid = gwhost::startWithPrivateEtc(dir, exe);

    // Loaded through the framework loader (the signature holds), initialised: its settings
    // read and the identifier made, in the overlay and not in the host's /etc.
    ASSERT_TRUE(
        zqtest::waitFor([&] { return logged(dir, "注册间隔:["); }, std::chrono::seconds(30)))
        << logs(dir);
    EXPECT_TRUE(
        zqtest::waitFor([&] { return logged(dir, "上次策略信息是"); }, std::chrono::seconds(10)))
        << logs(dir);
    EXPECT_FALSE(logged(dir, "]加载失败！错误码[")) << logs(dir);
    // Started: the host's line comes once the gateway's start returned (it waits up to ten
    // seconds for a first registration).
    ASSERT_TRUE(zqtest::waitFor([&] { return logged(dir, "--> 网关通信子系统启动成功 <--"); },
                                std::chrono::seconds(40)))
        << logs(dir);
    EXPECT_TRUE(
        zqtest::waitFor([&] { return logged(dir, "Quorvex 启动成功"); }, std::chrono::seconds(10)))
        << logs(dir);
    std::error_code ec;
    std::string umid;
    for (const auto& e : fs::recursive_directory_iterator(dir.file("etc-upper/clsid.zq.id"), ec)) {
        if (e.is_regular_file()) {
            umid = zqtest::readFile(e.path().string());
        }
    }
    EXPECT_EQ(umid.rfind("{\"UM\":\"", 0), 0u) << umid;

    // The registration reached the server: a gzip POST whose body describes this machine
    // with the identifier the daemon made, and no uuid yet.
    const std::vector<Json::Value> registered = requestsTo(server, "/api/register");
    ASSERT_FALSE(registered.empty()) << server.journal().toStyledString();
    EXPECT_EQ(registered[0]["method"].asString(), "POST");
    EXPECT_EQ(zqtest::HttpsStandin::header(registered[0], "Content-Encoding"), "gzip");
    const std::string raw = zqtest::HttpsStandin::plainBody(registered[0]);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\n');
    const Json::Value body = gwhost::jsonBody(registered[0]);
    for (const char* key : {"agent_version", "host_name", "log_uuid", "os_platform", "umid"}) {
        EXPECT_TRUE(body[key].isString()) << key << ": " << raw;
    }
    EXPECT_EQ(body["uuid"].asString(), "") << raw;
    EXPECT_FALSE(body["umid"].asString().empty()) << raw;
    EXPECT_NE(umid.find(body["umid"].asString()), std::string::npos) << raw;
    // A first install sends its group until the server accepted it once.
    EXPECT_EQ(body["group_id"].asInt(), -1) << raw;
    EXPECT_FALSE(body.isMember("workplace_id")) << raw;

    // Registered, the first heartbeat goes out at once (no pause of heartInterval before
    // it), with the same identifier; the first-install rule then pulls the strategy.
    ASSERT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/heart").empty(); },
                                std::chrono::seconds(30)))
        << server.journal().toStyledString() << logs(dir);
    const Json::Value heart = gwhost::jsonBody(requestsTo(server, "/api/heart")[0]);
    EXPECT_EQ(heart["umid"], body["umid"]);
    EXPECT_EQ(heart["task_update_time"].asInt64(), -1);
    // The host pulls a strategy of its own when it finds none cached, on its own thread: on
    // a starved machine that pull can come before the first heartbeat and give it a mark.
    // Without a pull before it, the first heartbeat has none.
    bool pulledBeforeHeart = false;
    for (const Json::Value& request : server.journal()) {
        const std::string path = request["path"].asString();
        if (path == "/api/heart") {
            break;
        }
        pulledBeforeHeart = pulledBeforeHeart || path == "/api/getStrategy";
    }
    if (!pulledBeforeHeart) {
        EXPECT_FALSE(heart.isMember("strategy_info")) << server.journal().toStyledString();
    }
    EXPECT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/getStrategy").empty(); },
                                std::chrono::seconds(30)))
        << server.journal().toStyledString();

    // The heartbeat's outcome as the desktop reads it: "heartbeat_status" of the content
    // class "quorvex", read through a content resolver of this process.
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    Aldrix::CAldrix::instance()->m_contentDir = dir.file("content/");
    auto* reader = zqtest::createThrough<Aldrix::content::IBundleContentResolver>(
        Aldrix::content::ALDRIXInterface_package_IBundleContentResolver);
    ASSERT_NE(reader, nullptr);
    int32_t status = -1;
    Aldrix::ErrorCode readRc = 0;
    size_t length = 0;
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            length = sizeof(status);
            readRc = reader->getContent(user, "quorvex", "heartbeat_status", Aldrix::VT_INT32,
                                        reinterpret_cast<uint8_t*>(&status), &length);
            return readRc == 0 && status == 1;
        },
        std::chrono::seconds(30)))
        << std::hex << readRc << " " << status << " " << length << logs(dir);
    reader->release();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 255);
    EXPECT_TRUE(logged(dir, "网关通信子系统停止成功")) << logs(dir);
    EXPECT_TRUE(logged(dir, "Exit SIG: ")) << logs(dir);
}

}  // namespace
