// Broadcasts 4 and 5 sent by another process of the agent reach the management server through
// the running daemon: the staged service daemon with the real, signed gateway against the
// stand-in, and a client of the daemon's broadcast hub in the test process.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentRun.h"
#include "GatewayDaemon.h"
#include "GatewayFixture.h"
#include "StagedDaemon.h"
#include "TestSupport.h"

namespace {

using gwhost::jsonBody;
using gwhost::logs;
using gwhost::requestsTo;

TEST(AgentBroadcasts, HeartbeatNowAndStatusesInOrderReachTheServer) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    zqtest::TempDir dir;
    std::string exe;
    // The longest heartbeat pause: no heartbeat of the schedule falls into the test.
    ASSERT_NO_FATAL_FAILURE(gwhost::stageGatewayDaemon(
        dir, {{"heartInterval", "180"}, {"uuid", "0d6f4a39-agent-status"}}, &exe));
    const pid_t pid = gwhost::startWithPrivateEtc(dir, exe);

    // Registered, the first heartbeat sent and the first install's strategy pull made: the
    // heartbeat thread now waits out its pause.
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return !requestsTo(server, "/api/heart").empty() &&
                   !requestsTo(server, "/api/getStrategy").empty();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100)))
        << logs(dir);
    // The gateway joins the hub before the host opens it, so its receivers reach the hub
    // with the client's next reconnection.
    ASSERT_TRUE(zqtest::waitFor(
        [&] { return logs(dir).find("再次注册广播消息[4,5,]成功") != std::string::npos; },
        std::chrono::seconds(40), std::chrono::milliseconds(100)))
        << logs(dir);
    gwhost::HubClient hub(dir);
    ASSERT_TRUE(hub.connect()) << logs(dir);

    // Broadcast 4: one more heartbeat at once, not after the 180-second pause. A minute
    // leaves a starved machine its exchange and still tells the request from the pause.
    const size_t heartbeats = requestsTo(server, "/api/heart").size();
    const double asked = gwhost::wallSeconds();
    ASSERT_EQ(hub.send(4, nullptr), 0u);
    ASSERT_TRUE(
        zqtest::waitFor([&] { return requestsTo(server, "/api/heart").size() > heartbeats; },
                        std::chrono::seconds(60), std::chrono::milliseconds(50)))
        << logs(dir);
    const Json::Value heartbeat = requestsTo(server, "/api/heart")[heartbeats];
    EXPECT_LE(heartbeat["time"].asDouble() - asked, 60.0);
    EXPECT_EQ(jsonBody(heartbeat)["uuid"].asString(), "0d6f4a39-agent-status");

    // Broadcast 5 twice: both statuses posted as type-12 reports, A first, B about three
    // seconds after A succeeded.
    ASSERT_EQ(hub.send(5, "{\"status\":\"A\"}"), 0u);
    ASSERT_EQ(hub.send(5, "{\"status\":\"B\"}"), 0u);
    // The posting thread looks every 20 seconds while its queue is empty.
    ASSERT_TRUE(zqtest::waitFor([&] { return requestsTo(server, "/api/statusReport").size() >= 2; },
                                std::chrono::seconds(90), std::chrono::milliseconds(100)))
        << logs(dir);
    const std::vector<Json::Value> posts = requestsTo(server, "/api/statusReport");
    ASSERT_EQ(posts.size(), 2u);
    const Json::Value a = jsonBody(posts[0]);
    const Json::Value b = jsonBody(posts[1]);
    EXPECT_EQ(a["status"].asString(), "A");
    EXPECT_EQ(b["status"].asString(), "B");
    for (const Json::Value& body : {a, b}) {
        EXPECT_EQ(body["uuid"].asString(), "0d6f4a39-agent-status");
        EXPECT_EQ(body["umid"].asString().size(), 36u);
        EXPECT_EQ(body["log_uuid"].asString().size(), 36u);
    }
    const double gap = posts[1]["time"].asDouble() - posts[0]["time"].asDouble();
    // The three-second pause after A, and B's own exchange, which a starved machine may
    // stretch; never the posting thread's next twenty-second look.
    EXPECT_GE(gap, 2.9);
    EXPECT_LT(gap, 20.0);
    // The server holds B's request before the daemon has read the answer and logged it.
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            return logs(dir).find("agentStatus上报[{\"status\":\"B\"}]，结果[0x0]") !=
                   std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << logs(dir);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(pid), 255);
}

}  // namespace
