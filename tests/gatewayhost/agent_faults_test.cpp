// The whole agent against a management server that misbehaves: the staged service daemon with
// the real, signed gateway, talking to the stand-in on loopback, through a relay that can
// refuse connections or lead them to the stand-in's listeners with the wrong certificate or
// without TLS. In every case the daemon stays up and answers, logs the failed request with its
// HTTP and libcurl codes, keeps its schedule, and works again once the server does.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentRun.h"
#include "ClosedPort.h"
#include "FrameworkUser.h"
#include "GatewayFixture.h"
#include "StagedDaemon.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using gwhost::logs;
using gwhost::requestsTo;

constexpr char kHeart[] = "/api/heart";
constexpr char kHeard[] = "收到心跳请求广播，即将进行一次心跳！";
constexpr char kHeartOk[] =
    "心跳服务端返回: {\"code\":0,\"data\":{\"strategy_update\":0,\"task_update\":0}}";

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// The end of a log, for a failure's message.
std::string tail(const std::string& log) {
    return log.size() > 20000 ? log.substr(log.size() - 20000) : log;
}

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Waits until the logs hold `needle` more than `before` times.
bool waitLogged(const zqtest::TempDir& dir, const std::string& needle, size_t before = 0,
                std::chrono::milliseconds timeout = 20s) {
    return zqtest::waitFor([&] { return occurrences(logs(dir), needle) > before; }, timeout, 200ms);
}

// A user of the user database other than root: 1000 where it exists, else nobody.
uint32_t someUser() {
    for (uint32_t uid : {1000u, 65534u}) {
        if (::getpwuid(uid) != nullptr) {
            return uid;
        }
    }
    return 0;
}

// The daemon's broadcast hub, joined from the test process as another part of the agent.
class Broadcasts {
public:
    explicit Broadcasts(const zqtest::TempDir& dir) {
        const std::string fallback = dir.file("sockets");
        fs::create_directories(fallback);
        ::chmod(fallback.c_str(), 0700);
        sys::systemobj::setSocketDirectories(dir.path() + "/", fallback + "/");
        m_client = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
        m_ok = m_client != nullptr &&
               m_client->init(zqtest::frameworkUser(), true, "zqagent") == Aldrix::ALDRIX_OK;
    }
    ~Broadcasts() {
        if (m_client != nullptr) {
            m_client->uninit(zqtest::frameworkUser());
            m_client->release();
        }
    }
    bool ok() const { return m_ok; }
    bool send(int type, const std::string& text) {
        return m_client->sendBroadcast(zqtest::frameworkUser(),
                                       static_cast<Aldrix::rpc::BroadcastType>(type),
                                       text.c_str()) == Aldrix::ALDRIX_OK;
    }

private:
    Aldrix::rpc::IBroadcastManager* m_client = nullptr;
    bool m_ok = false;
};

// A staged install whose every API is at "<prefix><name>" on 127.0.0.1:`port` over HTTPS,
// trusting the stand-in's CA.
std::string stageAgent(const zqtest::TempDir& dir, zqtest::HttpsStandin& server, int port,
                       const std::string& prefix = "/api/") {
    const std::string exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_STAGED_CLOUDGATE"));
    EXPECT_TRUE(gwtest::stageGatewayInstall(dir.path(), server, {{"heartInterval", "30"}}));
    std::string net = gwtest::netConfigFor("127.0.0.1:" + std::to_string(port));
    for (size_t at = net.find("\"/api/"); at != std::string::npos;
         at = net.find("\"/api/", at + prefix.size())) {
        net.replace(at + 1, 5, prefix);
    }
    EXPECT_TRUE(gwtest::writeNetConfig(dir.path(), net));
    // Room for every line of the run in one file: a file past its cap starts again empty.
    zqtest::writeFile(dir.file("logger.dat"),
                      "log_level=5\nis_sync_write=1\nmax_log_file_size=256\n");
    return exe;
}

// One registration fault: where the install points and what the register path answers.
struct RegisterFault {
    const char* name;
    const char* listener;  // stand-in listener, or "" for a closed port
    Json::Value reply;     // queued for the register path; null: the default
    std::string line;      // the log line that names the failed request
};

Json::Value reply(int status, const std::string& body) {
    Json::Value a;
    a["status"] = status;
    a["body"] = body;
    return a;
}

// Registration fails whatever the server does wrong: the agent logs what happened, counts
// the failure and waits the configured pause (600 s) without heartbeats, and stays up. The
// cases run side by side, each daemon with its own install and register path.
TEST(AgentFaults, FailedRegistrationIsLoggedAndWaitsItsPause) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_TRUE(server.reset());

    Json::Value reset = reply(200, std::string(4000, ' ') + "{\"code\":0}");
    reset["mode"] = "reset";
    reset["cut_after"] = 100;
    const std::string direct = "注册数据使用未复用连接的方式也发送失败，HTTP状态码：[";
    const std::string refused = "服务端返回的数据内容:[ ";
    const std::vector<RegisterFault> cases = {
        {"server down", "", Json::Value(), direct + "-1]，Curl状态码: [7]"},
        {"server error", "https", reply(503, "busy"), direct + "503]，Curl状态码: [0]"},
        {"not JSON", "https", reply(200, "<html>busy</html>"),
         refused + "<html>busy</html> ], 属于非法格式，因此注册失败"},
        {"code as text", "https", reply(200, "{\"code\":\"0\",\"data\":{}}"),
         refused + "{\"code\":\"0\",\"data\":{}} ], 缺少数字code，因此注册失败"},
        {"code as real", "https", reply(200, "{\"code\":0.5}"),
         refused + "{\"code\":0.5} ], 缺少数字code，因此注册失败"},
        {"members missing", "https", reply(200, "{}"),
         refused + "{} ], 缺少数字code，因此注册失败"},
        // Whole numbers past the 64-bit range: the master must survive reading them.
        {"code past 64 bits", "https", reply(200, "{\"code\":9223372036854775808}"),
         refused + "{\"code\":9223372036854775808} ], 缺少数字code，因此注册失败"},
        {"code 1e19", "https", reply(200, "{\"code\":1e19}"),
         refused + "{\"code\":1e19} ], 缺少数字code，因此注册失败"},
        {"data of the wrong type", "https", reply(200, "{\"code\":0,\"data\":\"x\"}"),
         "解析注册的服务端返回内容发生异常"},
        {"reset mid-body", "https", reset, direct + "200]，Curl状态码: [56]"},
        {"unknown CA", "wrongca", Json::Value(), direct + "-1]，Curl状态码: [60]"},
        {"plain HTTP", "http", Json::Value(), direct + "-1]，Curl状态码: [35]"},
    };

    struct Run {
        std::unique_ptr<zqtest::TempDir> dir;
        std::unique_ptr<zqtest::ClosedPort> closed;
        pid_t pid = -1;
        std::string path;
        Run() = default;
        Run(Run&& other) noexcept
            : dir(std::move(other.dir)),
              closed(std::move(other.closed)),
              pid(other.pid),
              path(std::move(other.path)) {
            other.pid = -1;
        }
        // A case that ended early leaves no daemon behind.
        ~Run() {
            if (pid > 0 && running(pid)) {
                ::kill(pid, SIGKILL);
                zqtest::waitExit(pid);
            }
        }
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const RegisterFault& c = cases[i];
        Run run;
        run.dir = std::make_unique<zqtest::TempDir>();
        const std::string prefix = "/case" + std::to_string(i) + "/";
        run.path = prefix + "register";
        if (!c.reply.isNull()) {
            Json::Value action = c.reply;
            action["repeat"] = 100;
            ASSERT_TRUE(server.queueReply(run.path, action)) << c.name;
        }
        int port = 0;
        if (c.listener[0] != '\0') {
            port = server.port(c.listener);
        } else {
            run.closed = std::make_unique<zqtest::ClosedPort>();
            port = run.closed->port();
            ASSERT_NE(port, 0);
        }
        const std::string exe = stageAgent(*run.dir, server, port, prefix);
        run.pid = gwhost::startWithPrivateEtc(*run.dir, exe);
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const RegisterFault& c = cases[i];
        const zqtest::TempDir& dir = *runs[i].dir;
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(waitLogged(dir, "注册已经连续失败[1]次，下次注册的时间是:[600]秒后", 0, 60s))
            << logs(dir);
        const std::string log = logs(dir);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The gateway's start gives up waiting for a registration, the host goes on, and no
        // heartbeat goes out while the agent is not registered.
        EXPECT_TRUE(waitLogged(dir, "--> 网关通信子系统启动成功 <--", 0, 30s)) << logs(dir);
        EXPECT_TRUE(waitLogged(dir, "注册尚未完成，不进行心跳操作")) << logs(dir);
        EXPECT_EQ(occurrences(logs(dir), "注册已经连续失败["), 1u);
        EXPECT_TRUE(running(runs[i].pid));
        EXPECT_TRUE(gwhost::answers(dir));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(requestsTo(server, "/case" + std::to_string(i) + "/heart").empty());
        ::kill(runs[i].pid, SIGTERM);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(zqtest::waitExit(runs[i].pid), 255) << logs(*runs[i].dir);
        runs[i].pid = -1;
        EXPECT_NE(logs(*runs[i].dir).find("网关通信子系统停止成功"), std::string::npos);
    }
}

enum class Route { Server, Down, WrongCa, PlainHttp };

// One heartbeat fault: the relay's route and the reply the heartbeat path gets.
struct HeartbeatFault {
    const char* name;
    Route route;
    Json::Value reply;               // queued for the heartbeat path; null: the default
    std::vector<std::string> lines;  // log lines that name the failed request
    size_t requests;                 // heartbeat requests the server sees (0: not counted)
};

// The daemon staged to reach the stand-in through a relay, in a private /etc (its machine
// identifier stays in the test's directory) and with a logind state of the test's own, so
// the test can log a console user on.
class RelayedAgent {
public:
    explicit RelayedAgent(zqtest::HttpsStandin& server) : m_server(server) {}
    ~RelayedAgent() {
        m_broadcasts.reset();
        if (m_pid > 0 && running(m_pid)) {
            ::kill(m_pid, SIGKILL);
            zqtest::waitExit(m_pid);
        }
    }

    const zqtest::TempDir& dir() const { return m_dir; }
    pid_t pid() const { return m_pid; }

    bool start(Route first) {
        if (m_relay.port() <= 0 || !route(first)) {
            return false;
        }
        const std::string exe = stageAgent(m_dir, m_server, m_relay.port());
        fs::create_directories(m_logind.file("seats"));
        fs::create_directories(m_logind.file("sessions"));
        fs::create_directories(m_dir.file("etc-upper"));
        fs::create_directories(m_dir.file("etc-work"));
        const std::string script =
            "mount -t overlay overlay -o 'lowerdir=/etc,upperdir=" + m_dir.file("etc-upper") +
            ",workdir=" + m_dir.file("etc-work") +
            "' /etc && mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind '" +
            m_logind.path() + "' /run/systemd && exec '" + exe + "' Korvane";
        m_pid = zqtest::startProcess(
            {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script});
        return m_pid > 0;
    }

    bool route(Route r) {
        switch (r) {
            case Route::Server:
                return m_relay.forwardTo(m_server.port("https"));
            case Route::Down:
                return m_relay.refuse();
            case Route::WrongCa:
                return m_relay.forwardTo(m_server.port("wrongca"));
            case Route::PlainHttp:
                return m_relay.forwardTo(m_server.port("http"));
        }
        return false;
    }

    // Joins the daemon's broadcast hub (once its host runs).
    bool joinBroadcasts() {
        m_broadcasts = std::make_unique<Broadcasts>(m_dir);
        return m_broadcasts->ok();
    }
    bool broadcast(int type, const std::string& text) {
        return m_broadcasts != nullptr && m_broadcasts->send(type, text);
    }
    // The gateway joins the hub on its own schedule (it retries while the host has not
    // started the hub yet): asks for a heartbeat (broadcast 4) until the gateway says it
    // heard one. Whether it did.
    bool gatewayHears() {
        for (int i = 0; i < 20; ++i) {
            const size_t before = occurrences(logs(m_dir), kHeard);
            if (broadcast(4, "") && waitLogged(m_dir, kHeard, before, 2s)) {
                return true;
            }
        }
        return false;
    }
    // One heartbeat asked for at once (broadcast 4); whether the logs then hold `needle` once
    // more than before. The thread looks for the request every five seconds and a try may end
    // twice (pooled, then direct): the callers' waits leave room for a loaded machine.
    bool heartbeatLogs(const std::string& needle, std::chrono::milliseconds timeout) {
        const size_t before = occurrences(logs(m_dir), needle);
        return broadcast(4, "") && waitLogged(m_dir, needle, before, timeout);
    }

    // A user of the machine takes the console.
    void logOn(uint32_t uid) {
        zqtest::writeFile(m_logind.file("sessions/c1.tmp"),
                          "UID=" + std::to_string(uid) + "\nCLASS=user\n");
        fs::rename(m_logind.file("sessions/c1.tmp"), m_logind.file("sessions/c1"));
        zqtest::writeFile(m_logind.file("seats/seat0.tmp"),
                          "ACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
        fs::rename(m_logind.file("seats/seat0.tmp"), m_logind.file("seats/seat0"));
    }

    // SIGTERM; whether the daemon stopped as it should, its gateway with it.
    bool stop() {
        m_broadcasts.reset();
        ::kill(m_pid, SIGTERM);
        const int status = zqtest::waitExit(m_pid);
        m_pid = -1;
        return status == 255 && logs(m_dir).find("网关通信子系统停止成功") != std::string::npos;
    }

private:
    zqtest::HttpsStandin& m_server;
    gwhost::TcpRelay m_relay;
    zqtest::TempDir m_dir;
    zqtest::TempDir m_logind;
    pid_t m_pid = -1;
    std::unique_ptr<Broadcasts> m_broadcasts;
};

// The server is down when the agent starts: the registration fails, is logged and waits its
// pause, no heartbeat goes out, statuses wait in their queue. Once the server is back, a
// console user's log-on brings the registration, heartbeats follow and the statuses go out in
// the order they came.
TEST(AgentFaults, DownAtStartThenBackRegistersAndPostsQueuedStatusesInOrder) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_TRUE(server.reset());
    RelayedAgent agent(server);
    ASSERT_TRUE(agent.start(Route::Down));
    const zqtest::TempDir& dir = agent.dir();

    ASSERT_TRUE(waitLogged(dir, "注册已经连续失败[1]次，下次注册的时间是:[600]秒后", 0, 60s))
        << logs(dir);
    std::string log = logs(dir);
    EXPECT_EQ(occurrences(log,
                          "注册数据使用复用连接的方式发送失败，HTTP状态码：[-1]，Curl状态码: "
                          "[7]，将使用不复用连接的方式报一次"),
              1u)
        << log;
    EXPECT_EQ(occurrences(
                  log, "注册数据使用未复用连接的方式也发送失败，HTTP状态码：[-1]，Curl状态码: [7]"),
              1u)
        << log;
    ASSERT_TRUE(waitLogged(dir, "--> 网关通信子系统启动成功 <--", 0, 30s)) << logs(dir);
    EXPECT_TRUE(waitLogged(dir, "注册尚未完成，不进行心跳操作")) << logs(dir);
    EXPECT_TRUE(gwhost::answers(dir));

    const std::string statusA = "{\"s\":\"A\"}";
    const std::string statusB = "{\"s\":\"B\"}";
    ASSERT_TRUE(agent.joinBroadcasts());
    ASSERT_TRUE(agent.gatewayHears()) << logs(dir);
    ASSERT_TRUE(agent.broadcast(5, statusA));
    ASSERT_TRUE(agent.broadcast(5, statusB));
    EXPECT_TRUE(waitLogged(dir, "agentStatus上报[" + statusA + "]，结果[0xe")) << logs(dir);
    EXPECT_EQ(occurrences(logs(dir), "agentStatus上报[" + statusB), 0u);
    EXPECT_TRUE(running(agent.pid()));

    // Back.
    ASSERT_TRUE(server.reset());
    ASSERT_TRUE(agent.route(Route::Server));
    const uint32_t uid = someUser();
    ASSERT_NE(uid, 0u);
    agent.logOn(uid);
    EXPECT_TRUE(waitLogged(dir, "接收到Session改变的消息")) << logs(dir);
    EXPECT_TRUE(waitLogged(dir, "agentStatus上报[" + statusB + "]，结果[0x0]", 0, 40s))
        << logs(dir);
    // Every failed post kept its status first in the queue: A went out once, then B.
    std::vector<std::string> posted;
    for (const Json::Value& r : requestsTo(server, "/api/statusReport")) {
        const std::string body = zqtest::HttpsStandin::plainBody(r);
        posted.push_back(body.find("\"s\":\"A\"") != std::string::npos   ? "A"
                         : body.find("\"s\":\"B\"") != std::string::npos ? "B"
                                                                         : body);
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"A", "B"}));
    // The registration comes when the current one-minute look of its thread ends.
    ASSERT_TRUE(waitLogged(dir, kHeartOk, 0, 90s)) << logs(dir);
    EXPECT_EQ(requestsTo(server, "/api/register").size(), 1u);
    EXPECT_EQ(occurrences(logs(dir), "注册已经连续失败["), 1u);
    EXPECT_TRUE(agent.stop()) << logs(dir);
}

const std::string kPooled = "心跳使用复用连接的方式失败，HTTP状态码：[";
const std::string kDirect = "心跳未使用复用连接的方式失败，HTTP状态码：[";
const std::string kMalformed = "心跳后服务端返回的内容有误，返回的是: ";

// Starts `agent` with a working server and waits until it heartbeats and its gateway hears
// broadcasts, with no heartbeat left pending.
void startHeartbeating(RelayedAgent& agent) {
    ASSERT_TRUE(agent.start(Route::Server));
    const zqtest::TempDir& dir = agent.dir();
    ASSERT_TRUE(waitLogged(dir, kHeartOk, 0, 60s)) << logs(dir);
    ASSERT_TRUE(waitLogged(dir, "--> 网关通信子系统启动成功 <--", 0, 30s)) << logs(dir);
    ASSERT_TRUE(agent.joinBroadcasts());
    const size_t heartbeats = occurrences(logs(dir), kHeartOk);
    ASSERT_TRUE(agent.gatewayHears()) << logs(dir);
    ASSERT_TRUE(waitLogged(dir, kHeartOk, heartbeats, 20s)) << logs(dir);
}

// One heartbeat against the fault: it fails with the case's lines and the first pause; the
// daemon stays up and answers; once the fault clears the next heartbeat works.
void failOnceThenRecover(RelayedAgent& agent, zqtest::HttpsStandin& server,
                         const HeartbeatFault& c) {
    SCOPED_TRACE(c.name);
    const zqtest::TempDir& dir = agent.dir();
    ASSERT_TRUE(server.reset());
    if (!c.reply.isNull()) {
        Json::Value action = c.reply;
        action["repeat"] = 100;
        ASSERT_TRUE(server.queueReply(kHeart, action));
    }
    ASSERT_TRUE(agent.route(c.route));
    const std::string before = logs(dir);
    EXPECT_TRUE(agent.heartbeatLogs("心跳已经连续失败[1]次，下次心跳的时间是:[60]秒后", 60s))
        << tail(logs(dir));
    const std::string log = logs(dir);
    for (const std::string& line : c.lines) {
        EXPECT_EQ(occurrences(log, line), occurrences(before, line) + 1) << line << tail(log);
    }
    if (c.requests != 0) {
        EXPECT_EQ(requestsTo(server, kHeart).size(), c.requests);
    }
    EXPECT_TRUE(running(agent.pid()));
    EXPECT_TRUE(gwhost::answers(dir));
    ASSERT_TRUE(server.reset());
    ASSERT_TRUE(agent.route(Route::Server));
    EXPECT_TRUE(agent.heartbeatLogs(kHeartOk, 60s)) << tail(logs(dir));
}

// Transfers that fail: each failure is logged with its HTTP and libcurl codes, through the
// pool and then directly, with the pause it leads to; the next heartbeat after the fault
// works.
TEST(AgentFaults, HeartbeatRidesOutFailedTransfers) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_TRUE(server.reset());
    RelayedAgent agent(server);
    ASSERT_NO_FATAL_FAILURE(startHeartbeating(agent));
    const zqtest::TempDir& dir = agent.dir();

    // Down, three heartbeats in a row: pauses of 60, 90 and 120 s, the status unpublished
    // once, at the third.
    ASSERT_TRUE(agent.route(Route::Down));
    for (int n = 1; n <= 3; ++n) {
        const std::string line = "心跳已经连续失败[" + std::to_string(n) +
                                 "]次，下次心跳的时间是:[" + std::to_string(30 + 30 * n) + "]秒后";
        EXPECT_TRUE(agent.heartbeatLogs(line, 60s)) << line << tail(logs(dir));
    }
    const std::string log = logs(dir);
    EXPECT_EQ(occurrences(log, "心跳失败次数够多了，设置ContentHeartbeatStatus的值为0"), 1u);
    EXPECT_EQ(occurrences(log, kPooled + "-1]，Curl状态码: [7]"), 3u);
    EXPECT_EQ(occurrences(log, kDirect + "-1]，Curl状态码: [7]"), 3u);
    EXPECT_TRUE(gwhost::answers(dir));
    ASSERT_TRUE(agent.route(Route::Server));
    EXPECT_TRUE(agent.heartbeatLogs(kHeartOk, 60s)) << tail(logs(dir));

    // A reset after the first bytes of the body: the HTTP status depends on whether the
    // relay passed those bytes on before the reset.
    Json::Value reset = reply(200, std::string(4000, ' ') + "{\"code\":0,\"data\":{}}");
    reset["mode"] = "reset";
    reset["cut_after"] = 100;
    const std::vector<HeartbeatFault> cases = {
        {"server error",
         Route::Server,
         reply(500, "oops"),
         {kPooled + "500]，Curl状态码: [0]", kDirect + "500]，Curl状态码: [0]"},
         3},
        {"reset mid-body",
         Route::Server,
         reset,
         {"]，Curl状态码: [56]，将不使用复用连接的方式继续上报", kDirect},
         3},
        {"unknown CA",
         Route::WrongCa,
         Json::Value(),
         {kPooled + "-1]，Curl状态码: [60]", kDirect + "-1]，Curl状态码: [60]"},
         0},
        {"plain HTTP",
         Route::PlainHttp,
         Json::Value(),
         {kPooled + "-1]，Curl状态码: [35]", kDirect + "-1]，Curl状态码: [35]"},
         0},
    };
    for (const HeartbeatFault& c : cases) {
        failOnceThenRecover(agent, server, c);
    }
    EXPECT_TRUE(agent.stop()) << tail(logs(dir));
}

// Replies that arrive but are not what a heartbeat needs, and a server slow past the time-out
// once.
TEST(AgentFaults, HeartbeatRidesOutBadAndSlowReplies) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_TRUE(server.reset());
    RelayedAgent agent(server);
    ASSERT_NO_FATAL_FAILURE(startHeartbeating(agent));
    const zqtest::TempDir& dir = agent.dir();

    Json::Value huge;
    huge["status"] = 200;
    huge["body_size"] = 32 * 1024 * 1024;
    const std::vector<HeartbeatFault> cases = {
        {"not JSON",
         Route::Server,
         reply(200, "<html>busy</html>"),
         {kMalformed + "<html>busy</html>"},
         1},
        {"code as text",
         Route::Server,
         reply(200, "{\"code\":\"0\",\"data\":{}}"),
         {kMalformed + "{\"code\":\"0\",\"data\":{}}"},
         1},
        {"code as real",
         Route::Server,
         reply(200, "{\"code\":0.5,\"data\":{}}"),
         {"心跳后服务端返回错误，返回的是: {\"code\":0.5,\"data\":{}}"},
         1},
        {"data missing",
         Route::Server,
         reply(200, "{\"code\":0}"),
         {kMalformed + "{\"code\":0}"},
         1},
        {"huge reply", Route::Server, huge, {kMalformed + "xxxxxxxx"}, 1},
    };
    for (const HeartbeatFault& c : cases) {
        failOnceThenRecover(agent, server, c);
    }
    // However large the reply, what the log quotes of it stays bounded.
    EXPECT_EQ(logs(dir).find(std::string(1024 * 1024, 'x')), std::string::npos);

    // Slow past the 30-second limit once: the pooled try ends with libcurl's time-out, the
    // direct try delivers, and the heartbeat counts as a success.
    ASSERT_TRUE(server.reset());
    Json::Value slow = reply(200, "{\"code\":0,\"data\":{}}");
    slow["delay"] = 40;
    ASSERT_TRUE(server.queueReply(kHeart, slow));
    const std::string before = logs(dir);
    EXPECT_TRUE(agent.heartbeatLogs(kHeartOk, 60s)) << tail(logs(dir));
    const std::string log = logs(dir);
    const std::string timedOut = kPooled + "-1]，Curl状态码: [28]";
    EXPECT_EQ(occurrences(log, timedOut), occurrences(before, timedOut) + 1) << tail(log);
    EXPECT_EQ(occurrences(log, "心跳已经连续失败["), occurrences(before, "心跳已经连续失败["))
        << tail(log);
    EXPECT_EQ(requestsTo(server, kHeart).size(), 2u);

    EXPECT_TRUE(agent.stop()) << tail(logs(dir));
}

}  // namespace
