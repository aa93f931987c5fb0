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

#include "GatewayFixture.h"
#include "StagedDaemon.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using gwhost::logs;
using zqtest::waitExit;

bool logged(const zqtest::TempDir& dir, const std::string& line) {
    return logs(dir).find(line) != std::string::npos;
}

TEST(CloudGateDaemon, RealGatewayInitialisesStartsAndStopsWithTheDaemon) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "the daemon runs as root only";
    }
    if (!gwhost::privateMountsAvailable()) {
        GTEST_SKIP() << "no private mounts here";
    }
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_GT(server.port("https"), 0);
    ASSERT_TRUE(server.reset());
    zqtest::TempDir dir;
    const std::string exe = gwhost::stageDaemon(dir, ZQ_STAGED_CLOUDGATE);
    ASSERT_TRUE(gwtest::stageGatewayInstall(dir.path(), server, {{"heartInterval", "30"}}));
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

    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 255);
    EXPECT_TRUE(logged(dir, "网关通信子系统停止成功")) << logs(dir);
    EXPECT_TRUE(logged(dir, "Exit SIG: ")) << logs(dir);
    // The registration request (POST /api/register) is asserted once the gateway's
    // registration thread speaks to the server.
}

}  // namespace
