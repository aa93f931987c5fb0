// The service daemon run from a staged copy in a temporary directory, with the gateway
// stand-in as framework/libcloudgate.dylib: the gateway loaded, started and stopped with the
// daemon, the local server "pipe.process.agent.gateway", and the console user followed
// through logind's seat files (a private mount of a temporary logind state directory).
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StagedDaemon.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using gwhost::logs;
using zqtest::waitExit;

constexpr unsigned kExitType = 0x10010002;
constexpr unsigned kRegistration = 0x10000002;

std::string calls(const zqtest::TempDir& dir) {
    return zqtest::readFile(dir.file("framework/gateway.calls"));
}

// A connection to one of the daemon's servers.
class Client {
public:
    Client(const zqtest::TempDir& dir, const std::string& name) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s",
                      dir.file("data/rpc/" + name).c_str());
        timeval tv{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    bool send(unsigned type, const std::string& payload) {
        uint32_t header[14] = {0, 1, type, static_cast<uint32_t>(payload.size())};
        std::string frame(reinterpret_cast<const char*>(header), sizeof(header));
        frame += payload;
        return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }
    bool receive(unsigned* type, std::string* payload) {
        uint32_t header[14];
        if (!readAll(header, sizeof(header))) {
            return false;
        }
        *type = header[2];
        payload->assign(header[3], '\0');
        return readAll(payload->data(), payload->size());
    }

private:
    bool readAll(void* to, size_t n) {
        auto* p = static_cast<char*>(to);
        while (n > 0) {
            ssize_t got = ::recv(m_fd, p, n, 0);
            if (got <= 0) {
                return false;
            }
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    int m_fd = -1;
    bool m_ok = false;
};

// Asks the daemon to stop through its own server; its exit status.
int stopDaemon(const zqtest::TempDir& dir, pid_t pid) {
    Client c(dir, "pipe.process.agent.srv");
    c.send(kExitType, std::string("exit\0", 5));
    return waitExit(pid);
}

bool answers(const zqtest::TempDir& dir) {
    Client c(dir, "pipe.process.agent.srv");
    unsigned type = 0;
    std::string payload;
    return c.ok() && c.send(1, "ping") && c.receive(&type, &payload) && payload == "R";
}

class GatewayDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) {
            GTEST_SKIP() << "the daemon runs as root only";
        }
    }
};

TEST_F(GatewayDaemon, GatewayLivesWithTheDaemonAndItsServerAnswers) {
    zqtest::TempDir dir;
    const std::string exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    pid_t pid = zqtest::startProcess({exe, "Korvane"});
    // Subscribed to instructions before the gateway starts; no cached strategy: one pull.
    ASSERT_TRUE(zqtest::waitFor([&] {
        return calls(dir) == "init\nsubscribe\nstart\nindicate 2\n";
    })) << calls(dir)
        << logs(dir);
    ASSERT_TRUE(zqtest::waitFor([&] {
        return logs(dir).find("Quorvex 启动成功") != std::string::npos;
    })) << logs(dir);

    Client gw(dir, "pipe.process.agent.gateway");
    ASSERT_TRUE(gw.ok());
    ASSERT_TRUE(gw.send(2, "pull"));
    ASSERT_TRUE(gw.send(kRegistration, "abc"));
    unsigned type = 0;
    std::string reply;
    ASSERT_TRUE(gw.receive(&type, &reply));
    EXPECT_EQ(type, kRegistration);
    ASSERT_EQ(reply.size(), 4u);
    uint32_t code = 0;
    std::memcpy(&code, reply.data(), 4);
    // The stand-in refuses the report twice; the registration is critical in the product's
    // configuration, so it waits in the report cache and counts as sent.
    EXPECT_EQ(code, 0u);
    const std::string reports = zqtest::readFile(dir.file("framework/gateway.reports"));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 2) << reports;
    EXPECT_EQ(reports.rfind("reportData 268435458 3758161921 ", 0), 0u) << reports;
    EXPECT_EQ(calls(dir), "init\nsubscribe\nstart\nindicate 2\nindicate 2\n");

    EXPECT_EQ(stopDaemon(dir, pid), 255);
    EXPECT_EQ(calls(dir), "init\nsubscribe\nstart\nindicate 2\nindicate 2\nremove\nstop\n");
}

TEST_F(GatewayDaemon, UnsignedGatewayIsRefusedAndTheDaemonIdles) {
    zqtest::TempDir dir;
    const std::string exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_FAKE_GATEWAY_UNSIGNED"));
    pid_t pid = zqtest::startProcess({exe, "Korvane"});
    ASSERT_TRUE(zqtest::waitFor([&] {
        return logs(dir).find("Quorvex 初始化失败，错误码: e0010000") != std::string::npos;
    })) << logs(dir);
    const std::string log = logs(dir);
    EXPECT_NE(log.find("]加载失败！错误码[0xe0010011]"), std::string::npos) << log;
    EXPECT_TRUE(answers(dir));
    EXPECT_FALSE(fs::exists(dir.file("framework/gateway.calls")));
    EXPECT_EQ(stopDaemon(dir, pid), 255);
    EXPECT_FALSE(fs::exists(dir.file("framework/gateway.calls")));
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

void replaceFile(const std::string& path, const std::string& text) {
    zqtest::writeFile(path + ".tmp", text);
    ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
}

TEST_F(GatewayDaemon, ConsoleUserLogOnAndLoginWindowReachTheGateway) {
    if (!gwhost::privateMountsAvailable()) {
        GTEST_SKIP() << "no private mounts here";
    }
    zqtest::TempDir dir;
    const std::string exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    zqtest::TempDir logind;
    fs::create_directories(logind.file("seats"));
    fs::create_directories(logind.file("sessions"));
    // The daemon sees the temporary logind state at logind's own place, and nothing else of
    // /run (no login records either).
    pid_t pid = zqtest::startInPrivateMounts(
        "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && "
        "mount --bind '" +
            logind.path() + "' /run/systemd",
        {exe, "Korvane"});
    // Subscribed to instructions before the gateway starts; no cached strategy: one pull.
    ASSERT_TRUE(zqtest::waitFor([&] {
        return calls(dir) == "init\nsubscribe\nstart\nindicate 2\n";
    })) << calls(dir)
        << logs(dir);

    const uint32_t uid = someUser();
    ASSERT_NE(uid, 0u);
    replaceFile(logind.file("sessions/c1"), "UID=" + std::to_string(uid) + "\nCLASS=user\n");
    replaceFile(logind.file("seats/seat0"), "ACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
    const std::string logOn = "indicate 1 " + std::to_string(uid) + "\n";
    ASSERT_TRUE(zqtest::waitFor([&] { return calls(dir).find(logOn) != std::string::npos; }))
        << calls(dir) << logs(dir);
    EXPECT_TRUE(zqtest::waitFor([&] {
        return logs(dir).find("检测到ConsoleUser变更，uid[" + std::to_string(uid) + "]") !=
               std::string::npos;
    })) << logs(dir);

    // The display manager's greeter takes the seat: the login window, the user worker goes.
    replaceFile(logind.file("sessions/c2"), "UID=120\nCLASS=greeter\n");
    replaceFile(logind.file("seats/seat0"), "ACTIVE=c2\nACTIVE_UID=120\n");
    ASSERT_TRUE(zqtest::waitFor([&] {
        return calls(dir).find(logOn + "indicate 1 0\n") != std::string::npos;
    })) << calls(dir);
    // The gateway hears of the change before the host logs what it does about it.
    EXPECT_TRUE(zqtest::waitFor([&] {
        const std::string log = logs(dir);
        return log.find("username[loginwindow]") != std::string::npos &&
               log.find("开始停止User的Worker进程") != std::string::npos;
    })) << logs(dir);

    EXPECT_EQ(stopDaemon(dir, pid), 255);
    const std::string all = calls(dir);
    EXPECT_EQ(all.substr(all.size() >= 5 ? all.size() - 5 : 0), "stop\n") << all;
}

}  // namespace
