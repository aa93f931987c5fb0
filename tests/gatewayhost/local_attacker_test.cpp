// The whole agent against its own machine's users: the staged service daemon with both workers
// (one stand-in plug-in each) and the real, signed gateway against the management-server
// stand-in, in a private mount and IPC namespace, attacked by a peer program run as an
// ordinary user and as the console user (setpriv). Every process of the agent runs as root, so
// neither user reaches any of the daemon's servers: the hubs, the daemon's own server and the
// plug-in host's instruction and report servers refuse them at the door. Every attack must fail
// to do harm: workers stay up, no spoofed status or content goes anywhere, descriptors, threads
// and memory stay bounded, the heartbeat status is still saved, the system worker starts
// although a user made its lock first, and the start-up lines of the log survive a flood of
// connections.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AgentRun.h"
#include "GatewayFixture.h"
#include "StagedDaemon.h"
#include "TestSupport.h"
#include "packages/rpc/BroadcastProtocol.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using gwhost::requestsTo;

// An ordinary user and the console user: neither is root, and they are not the same.
constexpr uint32_t kOrdinary = 65533;
uint32_t consoleUser() {
    return ::getpwuid(1000) != nullptr ? 1000 : 65534;
}

// The peer program's exit code when it could not connect at all.
constexpr int kNoConnection = 3;

// One attack run to its end as `uid`.
zqtest::ProcessResult attack(uint32_t uid, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = 120s) {
    return zqtest::runProcess(gwhost::peerAs(uid, args), timeout);
}

size_t entries(const std::string& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// The process whose command line holds `part` (and the tree's path), or -1.
pid_t processWith(const std::string& tree, const std::string& part) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmd = zqtest::readFile(e.path().string() + "/cmdline");
        for (char& c : cmd) {
            c = c == '\0' ? ' ' : c;
        }
        if (cmd.find(tree) != std::string::npos && cmd.find(part) != std::string::npos) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// A process that ended but was not reaped by its parent yet.
bool isZombie(pid_t pid) {
    const std::string stat = zqtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// How `pid`, a child of ours, ended ("runs" while it does), leaving it to be reaped.
std::string howEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid) {
        return "daemon runs";
    }
    return info.si_code == CLD_EXITED ? "daemon exited " + std::to_string(info.si_status)
                                      : "daemon died of signal " + std::to_string(info.si_status);
}

// A broadcast command of `type` with its text, as a file for the peer program.
std::string broadcastFile(const zqtest::TempDir& dir, const std::string& name, int type,
                          const std::string& text) {
    const std::string path = dir.file(name);
    zqtest::writeFile(
        path, Aldrix::rpc::broadcast::withNul(Aldrix::rpc::broadcast::broadcastCommandWithDetail(
                  "5b0c7f0e-0000-4000-8000-" + name.substr(0, 12), type, text)));
    return path;
}

// Whether the daemon of `tree` answers a ping on its own server.
bool answers(const std::string& tree) {
    const zqtest::RpcReply r =
        zqtest::rpcExchange(tree + "/data/rpc/pipe.process.agent.srv", 1, "ping");
    return r.got && r.payload == "R";
}

// Root's client of the agent's broadcast hub, as the agent's own processes hold one.
class RootBroadcasts {
public:
    explicit RootBroadcasts(const std::string& tree) {
        sys::systemobj::setSocketDirectories(tree + "/", tree + "/sockets/");
        m_client = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
    }
    ~RootBroadcasts() {
        if (m_client != nullptr) {
            m_client->uninit(zqtest::frameworkUser());
            m_client->release();
        }
    }
    bool connect() {
        return m_client != nullptr &&
               m_client->init(zqtest::frameworkUser(), false, "zqagent") == Aldrix::ALDRIX_OK;
    }
    Aldrix::ErrorCode send(int type, const char* text) {
        return m_client->sendBroadcast(zqtest::frameworkUser(),
                                       static_cast<Aldrix::rpc::BroadcastType>(type), text);
    }

private:
    Aldrix::rpc::IBroadcastManager* m_client = nullptr;
};

// The inode of the heartbeat status's class file: a save replaces the file.
ino_t statusFile(const std::string& tree) {
    struct stat st {};
    return ::stat((tree + "/content/quorvex").c_str(), &st) == 0 ? st.st_ino : 0;
}

// The class file holds only the heartbeat's status: removing it loses nothing else.
void removeStatusFile(const std::string& tree) {
    ASSERT_TRUE(fs::remove(tree + "/content/quorvex") || statusFile(tree) == 0);
    ASSERT_EQ(statusFile(tree), 0u);
}

TEST(LocalAttackers, NoUserOfTheMachineCanStopSteerOrBlindTheAgent) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv";
    }
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_GT(server.port("https"), 0);
    ASSERT_TRUE(server.reset());
    zqtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string tree = dir.file("agent");
    const zqtest::ProcessResult made =
        zqtest::runProcess({zqtest::testPath("ZQ_IDLE_TREE"), tree, server.dir(),
                            std::to_string(server.port("https"))});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The default log file cap: a file past it starts again empty.
    zqtest::writeFile(tree + "/logger.dat", "is_sync_write=1\n");
    const uint32_t console = consoleUser();
    gwhost::stageConsoleSession(dir, console);
    fs::create_directories(dir.file("etc-upper"));
    fs::create_directories(dir.file("etc-work"));
    const std::string reports = dir.file("reports");
    fs::create_directories(reports);
    ASSERT_EQ(::chmod(reports.c_str(), 0777), 0);

    // An ordinary user makes the system worker's lock before the daemon starts (its key is a
    // hash of a public name), in the IPC namespace the daemon then runs in.
    std::string squat;
    for (const std::string& a : gwhost::peerAs(kOrdinary, {"presem", "Global\\IdleSystem;"})) {
        squat += "'" + a + "' ";
    }
    // Should the daemon die of a fault, the stack of the faulting thread is kept for the
    // failure's message (its output goes nowhere).
    const std::string crashFile = dir.file("crash");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string crashTracing = "'LD_PRELOAD=" + zqtest::testPath("ZQ_CRASH_TRACE_SHIM") +
                                     "' 'ZQ_CRASH_TRACE=" + crashFile +
                                     "' 'ASAN_OPTIONS=" + (asan != nullptr ? asan : "") +
                                     ":verify_asan_link_order=0'";
    const std::string script =
        "mount -t overlay overlay -o 'lowerdir=/etc,upperdir=" + dir.file("etc-upper") +
        ",workdir=" + dir.file("etc-work") +
        "' /etc && mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind '" +
        dir.file("logind") + "' /run/systemd && " + squat + "&& exec /usr/bin/env " + crashTracing +
        " '" + tree + "/zqAgentSrv' Korvane";
    // However the test ends, a crash of the daemon (or a worker) is shown.
    struct CrashReport {
        std::string file;
        ~CrashReport() {
            if (fs::exists(file)) {
                ADD_FAILURE() << "crashed:\n" << zqtest::readFile(file);
            }
        }
    } crashReport{crashFile};
    const pid_t daemon = zqtest::startProcess(
        {"/usr/bin/unshare", "-m", "-i", "--propagation", "private", "/bin/sh", "-c", script});
    ASSERT_GT(daemon, 0);
    // A test that ends early leaves nothing of the tree running: the daemon is asked to stop
    // (it stops its workers), and whatever of the tree still runs then is killed.
    struct Stop {
        pid_t pid;
        std::string tree;
        ~Stop() {
            if (pid > 0 && ::kill(pid, 0) == 0) {
                ::kill(pid, SIGTERM);
                if (zqtest::waitExit(pid, 30s) == -1000) {
                    ::kill(pid, SIGKILL);
                }
            }
            for (pid_t left = processWith(tree, ""); left > 0; left = processWith(tree, "")) {
                ::kill(left, SIGKILL);
                zqtest::waitFor([&] { return !alive(left) || isZombie(left); }, 5s);
            }
        }
    } stop{daemon, tree};
    auto logs = [&] { return zqtest::treeLogs(tree); };
    // The end of the logs, for a failure's message.
    auto tail = [&] {
        const std::string all = logs();
        return all.size() > 20000 ? all.substr(all.size() - 20000) : all;
    };

    // Both workers start, the system one although its lock was made by somebody else.
    pid_t userWorker = -1;
    ASSERT_TRUE(zqtest::waitFor(
        [&] { return (userWorker = processWith(tree, "-pluginId=IdleUser;")) > 0; }, 90s, 200ms))
        << tail();
    pid_t systemWorker = -1;
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return (systemWorker = processWith(tree, "-pluginId=IdleSystem;")) > 0; }, 30s,
        200ms))
        << tail();
    ASSERT_TRUE(
        zqtest::waitFor([&] { return !requestsTo(server, "/api/heart").empty(); }, 60s, 200ms))
        << tail();
    RootBroadcasts root(tree);
    ASSERT_TRUE(root.connect());
    // The gateway joins the hub on its own schedule: ask for heartbeats until it hears one.
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            root.send(4, nullptr);
            return zqtest::waitFor(
                [&] { return logs().find("收到心跳请求广播") != std::string::npos; }, 2s, 100ms);
        },
        60s, 100ms))
        << tail();
    const std::string rpc = tree + "/data/rpc/";
    const std::string hub = rpc + "BROADCAST_zqagent";
    const std::string srv = rpc + "pipe.process.agent.srv";
    std::map<std::string, std::string> firstLines;
    for (const auto& e : fs::recursive_directory_iterator(tree + "/log")) {
        if (e.is_regular_file()) {
            std::ifstream in(e.path());
            std::getline(in, firstLines[e.path().string()]);
        }
    }
    const size_t fds = entries("/proc/" + std::to_string(daemon) + "/fd");
    const size_t threads = entries("/proc/" + std::to_string(daemon) + "/task");
    [[maybe_unused]] const long rss = rssKb(daemon);

    // The console user tells the workers to exit and posts a status of its own: it cannot even
    // connect.
    for (const std::string& text : {std::string("IdleSystem;"), std::string()}) {
        const zqtest::ProcessResult r =
            attack(console, {"send", hub, "3", broadcastFile(dir, "exit" + text, 3, text), "1"});
        EXPECT_EQ(r.exitCode, kNoConnection) << r.output;
    }
    const zqtest::ProcessResult spoof =
        attack(console,
               {"send", hub, "3", broadcastFile(dir, "status", 5, "{\"status\":\"spoof\"}"), "1"});
    EXPECT_EQ(spoof.exitCode, kNoConnection) << spoof.output;
    // Root's status goes out; the spoofed one never does.
    ASSERT_EQ(root.send(5, "{\"status\":\"root\"}"), 0u);
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            for (const Json::Value& r : requestsTo(server, "/api/statusReport")) {
                if (zqtest::HttpsStandin::plainBody(r).find("root") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        60s, 200ms))
        << tail();
    for (const Json::Value& r : requestsTo(server, "/api/statusReport")) {
        EXPECT_EQ(zqtest::HttpsStandin::plainBody(r).find("spoof"), std::string::npos);
    }

    // The console user announces a heartbeat status of its choosing to the content hub.
    const std::string change =
        "{\"class\":\"quorvex\",\"cmd\":\"3\",\"name\":{\"heartbeat_status\":{\"type\":5,"
        "\"value\":\"AQAAAA==\"}},\"uuid\":\"5b0c7f0e-0000-4000-8000-0000000000c3\"}";
    zqtest::writeFile(dir.file("change"), change + std::string(1, '\0'));
    const zqtest::ProcessResult content =
        attack(console, {"send", rpc + "CONTENT_zqagent", "3", dir.file("change"), "1"});
    EXPECT_EQ(content.exitCode, kNoConnection) << content.output;

    // Both users try to hold sessions of every server of the daemon: none is opened, and the
    // daemon keeps its descriptors and threads.
    const std::string instruction =
        rpc + "Instruction.rpcserver.{E704FA00-0095-4550-B1B2-54719D7CBE8E}";
    const std::string report = rpc + "Report.rpcserver.{67152966-F0AA-4550-9D33-5AADF339D42F}";
    ASSERT_TRUE(fs::exists(instruction));
    ASSERT_TRUE(fs::exists(report));
    int holds = 0;
    for (uint32_t uid : {console, kOrdinary}) {
        for (const std::string& socket : {srv, hub, rpc + "CONTENT_zqagent", instruction, report}) {
            const std::string held = reports + "/held-" + std::to_string(++holds);
            const pid_t holder =
                zqtest::startProcess(gwhost::peerAs(uid, {"hold", socket, "500", held}));
            ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(held); }, 60s, 100ms));
            EXPECT_EQ(zqtest::readFile(held).rfind("open=0 ", 0), 0u)
                << socket << " " << zqtest::readFile(held);
            ::kill(holder, SIGKILL);
            zqtest::waitExit(holder);
        }
    }
    EXPECT_LT(entries("/proc/" + std::to_string(daemon) + "/fd"), fds + 40);
    EXPECT_LT(entries("/proc/" + std::to_string(daemon) + "/task"), threads + 10);
    // The console user reads no instruction, and forges no report or task result.
    const zqtest::ProcessResult listened = attack(console, {"receive", instruction, "2000"});
    EXPECT_EQ(listened.exitCode, kNoConnection) << listened.output;
    EXPECT_EQ(listened.output.find("agent_strategy"), std::string::npos) << listened.output;
    zqtest::writeFile(dir.file("report"), std::string("{\"from\":\"a user\"}") + '\0');
    for (uint32_t uid : {console, kOrdinary}) {
        for (const char* type : {"1", "268435457"}) {
            const zqtest::ProcessResult forged =
                attack(uid, {"send", report, type, dir.file("report"), "1"});
            EXPECT_EQ(forged.exitCode, kNoConnection) << forged.output;
        }
    }
    // Root's requests are still served and the next save of the status succeeds. The store
    // leaves a file that already holds the value as it is, so the file goes first and the save
    // shows as its return.
    EXPECT_TRUE(answers(tree));
    removeStatusFile(tree);
    const size_t heartbeats = requestsTo(server, "/api/heart").size();
    ASSERT_EQ(root.send(4, nullptr), 0u);
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            return requestsTo(server, "/api/heart").size() > heartbeats && statusFile(tree) != 0;
        },
        30s, 100ms))
        << tail();

    // An ordinary user locks the content directory: the status is still saved.
    const std::string locked = reports + "/locked";
    const pid_t locker =
        zqtest::startProcess(gwhost::peerAs(kOrdinary, {"flock", tree + "/content", locked}));
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(locked); }, 30s, 100ms));
    removeStatusFile(tree);
    const size_t beats = requestsTo(server, "/api/heart").size();
    ASSERT_EQ(root.send(4, nullptr), 0u);
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return requestsTo(server, "/api/heart").size() > beats && statusFile(tree) != 0; },
        30s, 100ms))
        << tail();
    EXPECT_EQ(logs().find("打开content文件超时"), std::string::npos);
    ::kill(locker, SIGKILL);
    zqtest::waitExit(locker);

    // Both users connect and hang up in a loop: the start-up lines stay in the log.
    std::string floods;
    for (uint32_t uid : {kOrdinary, console}) {
        for (const std::string& socket : {srv, instruction}) {
            const zqtest::ProcessResult flood = attack(uid, {"flood", socket, "20000"}, 300s);
            EXPECT_EQ(flood.exitCode, 0) << flood.output;
            floods += flood.output;
        }
    }
    EXPECT_TRUE(answers(tree)) << howEnded(daemon) << "\n"
                               << (fs::exists(crashFile) ? zqtest::readFile(crashFile) : "")
                               << floods << tail();
    for (const auto& kv : firstLines) {
        std::ifstream in(kv.first);
        std::string first;
        std::getline(in, first);
        EXPECT_TRUE(first == kv.second) << kv.first << " now begins with: " << first.substr(0, 200);
    }
    // The instruction server wrote about the two workers' connections only.
    const std::string all = logs();
    size_t connections = 0;
    for (size_t at = all.find("收到Worker进程连接Rpc指令服务的请求"); at != std::string::npos;
         at = all.find("收到Worker进程连接Rpc指令服务的请求", at + 1)) {
        ++connections;
    }
    EXPECT_EQ(connections, 2u);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer holds freed memory in its quarantine, so there the daemon's size
    // says nothing about what it kept.)
    EXPECT_LT(rssKb(daemon), rss + 64 * 1024);
#endif

    // Still everything as before: the console user's "exit" is refused, the workers run.
    zqtest::writeFile(dir.file("exit"), std::string("exit") + '\0');
    const zqtest::ProcessResult exitAsked =
        attack(console, {"send", srv, std::to_string(0x10010002), dir.file("exit"), "1"});
    EXPECT_EQ(exitAsked.exitCode, kNoConnection) << exitAsked.output;
    EXPECT_TRUE(answers(tree));
    EXPECT_TRUE(alive(systemWorker));
    EXPECT_TRUE(alive(userWorker));
    EXPECT_EQ(processWith(tree, "-pluginId=IdleSystem;"), systemWorker);

    ::kill(daemon, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(daemon, 30s), 255);
    stop.pid = -1;
    EXPECT_TRUE(zqtest::waitFor([&] { return processWith(tree, "") < 0; }, 30s, 100ms));
}

}  // namespace
