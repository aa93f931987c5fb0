// The service daemon run as a child process from a staged copy in a temporary directory: real
// libAldrix, pid file, signals and the "pipe.process.agent.srv" server, spoken to over its
// socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using zqtest::waitExit;

constexpr unsigned kExitType = 0x10010002;

std::string stageDaemon(const zqtest::TempDir& dir) {
    ::chmod(dir.path().c_str(), 0755);  // the non-root case runs it as nobody
    std::string exe = zqtest::stageCopy(
        dir.path(), zqtest::testPath("ZQ_STAGED_DAEMON"),
        {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::testPath("ZQ_STAGED_MAIN_CONFIG")});
    zqtest::writeFile(dir.file("logger.dat"), "log_level=5\nis_sync_write=1\n");
    return exe;
}

// The daemon in a mount namespace of its own whose login records name `consoleUid` as the
// user at the console (a tmpfs over /run holding the seat file); nothing outside changes.
pid_t startDaemonWithConsoleUser(const std::string& exe, uint32_t consoleUid) {
    return zqtest::startInPrivateMounts(
        "mount -t tmpfs -o nosuid,nodev,mode=0755,size=64k tmpfs /run && "
        "mkdir -p /run/systemd/seats && echo ACTIVE_UID=" +
            std::to_string(consoleUid) + " > /run/systemd/seats/seat0",
        {exe, "Korvane"});
}

// One message to the daemon's server and its answer (5 s at most).
zqtest::RpcReply exchange(const zqtest::TempDir& dir, unsigned type, const std::string& payload) {
    return zqtest::rpcExchange(dir.file("data/rpc/pipe.process.agent.srv"), type, payload);
}

// Whether every thread of `pid` blocks the daemon's handled signals, but for the one thread
// waiting for them (the kernel shows a waiting thread's waited-for signals as open).
bool everyThreadBlocksTheHandledSignals(pid_t pid, std::string* report) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    size_t threads = 0;
    size_t open = 0;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        const std::string status = zqtest::readFile(t.path().string() + "/status");
        const size_t at = status.find("SigBlk:\t");
        if (at == std::string::npos) {
            continue;  // ended meanwhile
        }
        ++threads;
        const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
        std::string through;
        for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGQUIT}) {
            if ((mask & (1ULL << (sig - 1))) == 0) {
                through += " " + std::to_string(sig);
            }
        }
        if (!through.empty()) {
            ++open;
            *report += "thread " + t.path().filename().string() + " lets through" + through + "; ";
        }
    }
    return threads > 2 && open <= 1;
}

bool pidFileNames(const zqtest::TempDir& dir, pid_t pid) {
    return zqtest::readFile(dir.file("data/proc/zqAgentSrv.pid")) == std::to_string(pid);
}

class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) {
            GTEST_SKIP() << "the daemon runs as root only";
        }
    }
};

TEST_F(Daemon, RefusesToRunAsAnotherUser) {
    zqtest::TempDir dir;
    const std::string exe = stageDaemon(dir);
    zqtest::ProcessResult r = zqtest::runProcess(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe, "Korvane"},
        std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.output, "please run as root!\n");
    EXPECT_FALSE(fs::exists(dir.file("data/proc/zqAgentSrv.pid")));
    EXPECT_FALSE(fs::exists(dir.file("log")));
}

TEST_F(Daemon, ForeignFirstArgumentLogsTheParentOnly) {
    zqtest::TempDir dir;
    const std::string exe = stageDaemon(dir);
    zqtest::ProcessResult r = zqtest::runProcess({exe, "zqAgent"}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(dir.file("data/proc/zqAgentSrv.pid")));
    EXPECT_FALSE(fs::exists(dir.file("data/rpc/pipe.process.agent.srv")));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(zqtest::treeLogs(dir.path()).find("parent_proc_path: " + self), std::string::npos)
        << zqtest::treeLogs(dir.path());
}

TEST_F(Daemon, AnswersEndsOlderCopiesAndStopsOnExit) {
    zqtest::TempDir dir;
    const std::string exe = stageDaemon(dir);
    pid_t first = zqtest::startProcess({exe, "Korvane", "zqAgent"});
    ASSERT_TRUE(zqtest::waitFor([&] { return pidFileNames(dir, first); }));
    ASSERT_TRUE(zqtest::waitFor([&] { return exchange(dir, 7, "hello").got; }));

    // Every message gets the one byte "R" of its own type; only the exact "exit" stops.
    struct Case {
        unsigned type;
        std::string payload;
    } cases[] = {{7, "hello"},
                 {kExitType, std::string("exitnow\0", 8)},
                 {kExitType, std::string("exi", 3)},
                 {kExitType, std::string("\0", 1)}};
    for (const Case& c : cases) {
        zqtest::RpcReply r = exchange(dir, c.type, c.payload);
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.payload, "R");
    }
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first daemon ended early";

    // A peer of another user is refused before it can say anything.
    pid_t peer = ::fork();
    if (peer == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        ::_exit(exchange(dir, kExitType, std::string("exit\0", 5)).got ? 1 : 0);
    }
    EXPECT_EQ(waitExit(peer), 0);
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "a non-root peer stopped the daemon";

    // The newer copy writes its pid, then ends the older one.
    pid_t second = zqtest::startProcess({exe});
    EXPECT_EQ(waitExit(first), 255);
    ASSERT_TRUE(zqtest::waitFor([&] { return pidFileNames(dir, second); }));
    EXPECT_NE(zqtest::treeLogs(dir.path()).find("Exit SIG: Terminated"), std::string::npos)
        << zqtest::treeLogs(dir.path());
    EXPECT_NE(zqtest::treeLogs(dir.path()).find("quorvex.IQuorvex 接口获取失败，错误码: e0010002"),
              std::string::npos);

    ASSERT_TRUE(zqtest::waitFor([&] { return exchange(dir, 9, "x").got; }));
    zqtest::RpcReply r = exchange(dir, kExitType, std::string("exit\0", 5));
    EXPECT_TRUE(r.got);
    EXPECT_EQ(r.type, kExitType);
    EXPECT_EQ(r.payload, "R");
    EXPECT_EQ(waitExit(second), 255);
    // The pid file stays for the next start.
    EXPECT_TRUE(pidFileNames(dir, second));
}

// Every process that talks to the daemon runs as root: the console user's programs are not
// answered at all, and nothing of theirs stops the daemon.
TEST_F(Daemon, TheConsoleUserIsNotAnsweredAndOnlyRootStopsIt) {
    zqtest::TempDir dir;
    const std::string exe = stageDaemon(dir);
    pid_t pid = startDaemonWithConsoleUser(exe, 65534);
    ASSERT_TRUE(zqtest::waitFor([&] { return pidFileNames(dir, pid); }));
    ASSERT_TRUE(zqtest::waitFor([&] { return exchange(dir, 1, "ping").got; }));
    for (const std::string& d : {dir.file("data"), dir.file("data/rpc")}) {
        ::chmod(d.c_str(), 0755);
    }

    pid_t peer = ::fork();
    if (peer == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        zqtest::RpcReply a = exchange(dir, 5, "hi");
        zqtest::RpcReply b = exchange(dir, kExitType, std::string("exit\0", 5));
        ::_exit(!a.got && !b.got ? 0 : 1);
    }
    EXPECT_EQ(waitExit(peer), 0);
    EXPECT_TRUE(exchange(dir, 1, "still there").got);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the console user stopped the daemon";

    zqtest::RpcReply r = exchange(dir, kExitType, std::string("exit\0", 5));
    EXPECT_EQ(r.payload, "R");
    EXPECT_EQ(waitExit(pid), 255);
}

TEST_F(Daemon, StaysUpIdleWhenThePlugInHostCannotStart) {
    zqtest::TempDir dir;
    const std::string exe = stageDaemon(dir);
    fs::copy(zqtest::testPath("ZQ_STAGED_QUORVEX"), dir.file("libzqQuorvex.dylib"));
    fs::create_directories(dir.file("plugins"));
    fs::copy(zqtest::testPath("ZQ_STAGED_QUORVEX_CONFIG"), dir.file("plugins/libzqQuorvex.xml"));
    pid_t pid = zqtest::startProcess({exe, "Korvane"});
    ASSERT_TRUE(zqtest::waitFor([&] { return pidFileNames(dir, pid); }));
    ASSERT_TRUE(zqtest::waitFor([&] { return exchange(dir, 1, "ping").got; }));
    // The signed package loads; its host stops at the gateway, which is not built yet (or,
    // without the broadcast manager, the package is refused).
    ASSERT_TRUE(zqtest::waitFor([&] {
        const std::string log = zqtest::treeLogs(dir.path());
        return log.find("Quorvex 初始化失败，错误码: e0010000") != std::string::npos ||
               log.find("quorvex.IQuorvex 接口获取失败，错误码: e0010002") != std::string::npos;
    })) << zqtest::treeLogs(dir.path());
    EXPECT_EQ(zqtest::treeLogs(dir.path()).find("Quorvex 启动"), std::string::npos);

    // Signals reach only the thread waiting for them; the file limit is set and the address
    // space is not limited (such a limit keeps a process from mapping its libraries).
    std::string report;
    EXPECT_TRUE(everyThreadBlocksTheHandledSignals(pid, &report)) << report;
    const std::string limits = zqtest::readFile("/proc/" + std::to_string(pid) + "/limits");
    EXPECT_NE(limits.find("Max open files            4096                 4096"), std::string::npos)
        << limits;
    EXPECT_NE(limits.find("Max address space         unlimited"), std::string::npos) << limits;
    zqtest::RpcReply r = exchange(dir, kExitType, std::string("exit\0", 5));
    EXPECT_EQ(r.payload, "R");
    EXPECT_EQ(waitExit(pid), 255);
}

TEST_F(Daemon, HandledSignalStopsAndCrashSignalKeepsItsDefault) {
    zqtest::TempDir dir;
    const std::string exe = stageDaemon(dir);
    struct Case {
        int sig;
        int status;
        const char* line;
    } cases[] = {{SIGUSR1, 255, "Exit SIG: User defined signal 1"},
                 {SIGINT, 255, "Exit SIG: Interrupt"},
                 {SIGABRT, 128 + SIGABRT, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        pid_t pid = zqtest::startProcess({exe, "Korvane"});
        ASSERT_TRUE(zqtest::waitFor([&] { return pidFileNames(dir, pid); }));
        ASSERT_TRUE(zqtest::waitFor([&] { return exchange(dir, 1, "ping").got; }));
        ::kill(pid, c.sig);
        EXPECT_EQ(waitExit(pid), c.status);
        if (c.line != nullptr) {
            EXPECT_NE(zqtest::treeLogs(dir.path()).find(c.line), std::string::npos)
                << zqtest::treeLogs(dir.path());
        }
    }
}

}  // namespace
