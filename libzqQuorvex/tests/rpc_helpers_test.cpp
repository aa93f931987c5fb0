// The host's RPC helpers: the client against a framework RPC server in a child process (this
// test binary run again), and the server base in this process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "rpc/CRpcServerBase.h"
#include "rpc/CSimpleRpcClient.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

using Aldrix::ErrorCode;
using Aldrix::rpc::ISafeRpcSessionHandler;

// Message types the child server knows.
constexpr unsigned kEcho = 0x100;        // answered with the same type
constexpr unsigned kOtherType = 0x200;   // answered with type 0x201
constexpr unsigned kLate = 0x300;        // answered with the same type once the gate file exists
constexpr unsigned kUnanswered = 0x400;  // never answered

const char* const kChildEnv = "ZQ_QRPC_CHILD";
const char* const kDirEnv = "ZQ_QRPC_DIR";

void useSocketDirs(const std::string& dir) {
    std::filesystem::create_directories(dir + "/exe");
    sys::systemobj::setSocketDirectories(dir + "/exe/", dir + "/fb/");
}

class ChildServer : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    explicit ChildServer(std::string dir) : m_dir(std::move(dir)) {}
    void OnAccept(ISafeRpcSessionHandler*) override {}
    void OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void*,
                       unsigned long) override {
        static const char kOk[] = "OK";
        if (type == kEcho) {
            session->AsyncWrite(kEcho, kOk, sizeof(kOk));
        } else if (type == kOtherType) {
            session->AsyncWrite(kOtherType + 1, kOk, sizeof(kOk));
        } else if (type == kLate) {
            session->addRef();
            std::thread([this, session] {
                const std::string gate = m_dir + "/gate";
                zqtest::waitFor([&] { return ::access(gate.c_str(), F_OK) == 0; },
                                std::chrono::seconds(20));
                session->AsyncWrite(kLate, kOk, sizeof(kOk));
                session->release();
            }).detach();
        }
    }
    void OnCloseSession(ISafeRpcSessionHandler*, ErrorCode) override {}

private:
    std::string m_dir;
};

void runChildModeIfAsked() {
    const char* name = std::getenv(kChildEnv);
    const char* dir = std::getenv(kDirEnv);
    if (name == nullptr || dir == nullptr) {
        return;
    }
    useSocketDirs(dir);
    static ChildServer server{dir};
    if (Aldrix::rpc::CSafeRpcManagerImpl::instance()->CreateRpcServer(name, &server) != 0) {
        std::_Exit(3);
    }
    zqtest::writeFile(std::string(dir) + "/ready", "");
    for (;;) {
        ::pause();
    }
}

// This process's socket directories and the package's user, set up once.
struct Process {
    zqtest::TempDir dir;
    Process() {
        useSocketDirs(dir.path());
        Aldrix::IAldrixPackage* package = nullptr;
        createPackage("quorvex", &package, zqtest::frameworkUser(), ".");
    }
};

Process& process() {
    static Process* p = new Process();
    return *p;
}

class Child {
public:
    explicit Child(const std::string& name) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> env = {std::string(kChildEnv) + "=" + name,
                                        std::string(kDirEnv) + "=" + process().dir.path()};
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> argv = {const_cast<char*>(self.c_str()), nullptr};
        if (::posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
        }
    }
    ~Child() { stop(); }
    bool ready() {
        const std::string flag = process().dir.file("ready");
        return m_pid > 0 && zqtest::waitFor([&] { return ::access(flag.c_str(), F_OK) == 0; });
    }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// The client, with every message type it was handed recorded.
class RecordingClient : public Quorvex::CSimpleRpcClient {
public:
    void OnReceiveData(unsigned int type, const void* data, unsigned long length) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_types.push_back(type);
        }
        CSimpleRpcClient::OnReceiveData(type, data, length);
    }
    bool saw(unsigned type) {
        return zqtest::waitFor([&] {
            std::lock_guard<std::mutex> hold(m_lock);
            for (unsigned t : m_types) {
                if (t == type) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex m_lock;
    std::vector<unsigned> m_types;
};

TEST(SimpleRpcClient, ExchangesAreMatchedByTypeAndLateAnswersIgnored) {
    process();
    const std::string name = "quorvex.test." + std::to_string(::getpid());
    std::filesystem::remove(process().dir.file("ready"));
    std::filesystem::remove(process().dir.file("gate"));
    Child child(name);
    ASSERT_TRUE(child.ready());

    RecordingClient client;
    EXPECT_EQ(client.SendRpcData(kEcho, "x", 100), 0xE0011021u);  // not connected
    ASSERT_EQ(client.ConnectToServer(name.c_str(), 3), 0u);
    EXPECT_EQ(client.ConnectToServer(name.c_str(), 3), 0u);  // connected already
    EXPECT_EQ(client.SendRpcData(kEcho, nullptr, 100), 0xE0010004u);
    EXPECT_EQ(client.SendRpcData(kEcho, "", 100), 0xE0010004u);

    EXPECT_EQ(client.SendRpcData(kEcho, "report", 5000), 0u);
    EXPECT_TRUE(client.IsSendSucceed());
    // An answer of another type does not count.
    EXPECT_EQ(client.SendRpcData(kOtherType, "report", 300), 0xE0010016u);
    EXPECT_TRUE(client.saw(kOtherType + 1));
    EXPECT_FALSE(client.IsSendSucceed());
    EXPECT_EQ(client.SendRpcData(kUnanswered, "report", 0), 0xE0010016u);

    // No answer in time; the answer that comes later changes nothing.
    EXPECT_EQ(client.SendRpcData(kLate, "report", 50), 0xE0010016u);
    zqtest::writeFile(process().dir.file("gate"), "");
    EXPECT_TRUE(client.saw(kLate));
    EXPECT_FALSE(client.IsSendSucceed());
    EXPECT_EQ(client.SendRpcData(kEcho, "again", 5000), 0u);

    // The server goes away: the next exchange has no session.
    child.stop();
    EXPECT_TRUE(zqtest::waitFor([&] { return client.SendRpcData(kEcho, "x", 10) == 0xE0011021u; }));
    EXPECT_NE(client.ConnectToServer(name.c_str(), 0), 0u);
}

TEST(SimpleRpcClient, DisconnectDropsTheSession) {
    process();
    const std::string name = "quorvex.test.d" + std::to_string(::getpid());
    std::filesystem::remove(process().dir.file("ready"));
    Child child(name);
    ASSERT_TRUE(child.ready());
    {
        Quorvex::CSimpleRpcClient client;
        ASSERT_EQ(client.ConnectToServer(name.c_str(), 3), 0u);
        EXPECT_TRUE(client.DisconnectToServer());
        EXPECT_EQ(client.SendRpcData(kEcho, "x", 100), 0xE0011021u);
        ASSERT_EQ(client.ConnectToServer(name.c_str(), 3), 0u);
        EXPECT_EQ(client.SendRpcData(kEcho, "x", 5000), 0u);
        // Destroyed while connected: waits for its close callback.
    }
}

class Service : public Quorvex::CRpcServerBase {};

TEST(RpcServerBase, ANameIsServedOnce) {
    process();
    // A server's callback lives as long as the process: never destroyed, since a session's
    // close may still reach it from the watcher's thread while the process exits.
    static Service& first = *new Service;
    static Service& second = *new Service;
    const std::string name = "quorvex.base." + std::to_string(::getpid());
    EXPECT_EQ(first.startRpcServer(nullptr), 0xE0010004u);
    EXPECT_EQ(first.startRpcServer(""), 0xE0010004u);
    EXPECT_EQ(first.startRpcServer(name.c_str()), 0u);
    EXPECT_EQ(second.startRpcServer(name.c_str()), 0xE0011020u);

    // The base answers nothing: an exchange with it times out.
    Quorvex::CSimpleRpcClient client;
    ASSERT_EQ(client.ConnectToServer(name.c_str(), 3), 0u);
    EXPECT_EQ(client.SendRpcData(kEcho, "x", 50), 0xE0010016u);
}

}  // namespace

int main(int argc, char** argv) {
    runChildModeIfAsked();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
