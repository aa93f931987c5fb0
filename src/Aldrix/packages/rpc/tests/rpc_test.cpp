// Frames, sessions, named servers and client connections over real sockets, with servers
// in this process and in child processes, raw peers sending hand-made headers and peers of
// other users.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "FrameworkUser.h"
#include "PeerLogThrottle.h"
#include "RpcTestSupport.h"
#include "packages/log/StreamLoggerEx.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "packages/rpc/RpcFrame.h"
#include "packages/rpc/RpcPeerPolicy.h"
#include "packages/rpc/RpcSocketWatcher.h"

using namespace rpctest;
using Aldrix::rpc::RpcPeerPolicy;
using std::chrono::milliseconds;

int main(int argc, char** argv) {
    runChildModeIfAsked();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// A server of a fresh name in this process, with its recorder.
struct LocalServer {
    std::string name = uniqueName("srv");
    ServerRecorder* rec = new ServerRecorder();  // lives as long as the process
    std::string path() const { return socketDirs().rpcDir() + name; }
    ErrorCode create() { return manager()->CreateRpcServer(name.c_str(), rec); }
    // The server, reachable by "nobody" too (its socket's directory opened to it).
    ErrorCode createOpenToNobody() {
        RpcPeerPolicy withNobody;
        withNobody.extraUsers = {kNobody};
        Aldrix::rpc::setPeerPolicy(name, withNobody);
        const ErrorCode rc = create();
        if (rc == 0 && ::chmod(socketDirs().tmp.path().c_str(), 0755) != 0) {
            return Aldrix::ERR_GENERAL;
        }
        return rc;
    }
};

// Holds a server's reader inside its callback until opened, so that the client's socket fills.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool isOpen = false;
    void wait() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return isOpen; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> hold(lock);
            isOpen = true;
        }
        changed.notify_all();
    }
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    }
    return s;
}

}  // namespace

TEST(RpcFrames, WireBytesAndHandMadeHeadersFromARawPeer) {
    LocalServer server;
    server.rec->onAccept = [](ISafeRpcSessionHandler* s) { s->AsyncWrite(7, "abc", 3); };
    ASSERT_EQ(server.create(), 0u);
    int fd = rawConnect(server.path());
    ASSERT_GE(fd, 0);

    // The frame the server queued in OnAccept, byte for byte.
    std::string got(59, '\0');
    ASSERT_TRUE(rawRead(fd, &got[0], got.size()));
    EXPECT_EQ(got, header(0, 1, 7, 3) + "abc");

    // Payloads around the reader's buffer, an empty one, and one read byte by byte.
    const std::string small = pattern(16328, 1);
    const std::string large = pattern(16329, 2);
    std::string stream = header(0, 1, 11, 16328) + small + header(0, 1, 12, 16329) + large +
                         header(0, 1, 13, 0) + header(0, 1, 14, 2) + "ok";
    ASSERT_TRUE(rawWrite(fd, stream.data(), stream.size()));
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->received().size() == 4; }));
    std::vector<Received> r = server.rec->received();
    EXPECT_EQ(r[0].type, 11u);
    EXPECT_TRUE(r[0].data == small);
    EXPECT_EQ(r[1].type, 12u);
    EXPECT_TRUE(r[1].data == large);
    EXPECT_EQ(r[2].type, 13u);
    EXPECT_EQ(r[2].data, "");
    EXPECT_EQ(r[3].data, "ok");
    ::close(fd);
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 1; }));
    EXPECT_EQ(server.rec->events().back(), "close:0");
}

TEST(RpcFrames, WrongHeadersEndTheSessionOnce) {
    ASSERT_TRUE(LogCapture::get().bind());
    LocalServer server;
    ASSERT_EQ(server.create(), 0u);
    const std::string bad[] = {
        header(1, 1, 5, 4) + "abcd",  // first word 1
        header(0, 0, 5, 4) + "abcd",  // second word 0
        header(0, 1, 5, 2097097),     // 56 + length over the cap
        header(0, 1, 5, 0xFFFFFFFFu),
    };
    size_t n = 0;
    for (const std::string& frame : bad) {
        int fd = rawConnect(server.path());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawWrite(fd, frame.data(), frame.size()));
        EXPECT_TRUE(rawWaitClosed(fd)) << n;
        ::close(fd);
        ++n;
        ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == n; }));
    }
    for (const std::string& e : server.rec->events()) {
        EXPECT_TRUE(e == "accept" || e == "close:0") << e;
    }
    EXPECT_TRUE(
        LogCapture::get().waitForLine("]，ReadWoker收到错误格式信息，会话发生异常，将结束会话！"));
}

TEST(RpcSessions, LargestPayloadArrivesWholeAndOneMoreIsRefused) {
    ASSERT_TRUE(LogCapture::get().bind());
    LocalServer server;
    ASSERT_EQ(server.create(), 0u);
    ClientRecorder client;
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &client, 3), 0u);
    ISafeRpcSessionHandler* s = client.session();
    ASSERT_NE(s, nullptr);

    const std::string biggest = pattern(2097096, 3);
    EXPECT_TRUE(s->AsyncWrite(21, biggest.data(), biggest.size()));
    std::string tooBig(2097097, 'x');
    EXPECT_FALSE(s->AsyncWrite(22, tooBig.data(), tooBig.size()));
    EXPECT_FALSE(s->AsyncWrite(23, nullptr, 5));
    EXPECT_FALSE(s->AsyncWrite(23, "x", 0));
    EXPECT_TRUE(s->AsyncWrite(24, "after", 5));
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->received().size() == 2; }));
    std::vector<Received> r = server.rec->received();
    EXPECT_EQ(r[0].type, 21u);
    EXPECT_TRUE(r[0].data == biggest);
    EXPECT_EQ(r[1].type, 24u);
    EXPECT_TRUE(LogCapture::get().waitForLine("] 请求发送的数据过长，无法发送！"));
    EXPECT_TRUE(LogCapture::get().waitForLine("数据长度[2097097] 数据内容["));
    s->AsyncClose();
    ASSERT_TRUE(client.waitUntil([&] { return client.closes() == 1; }));
    EXPECT_FALSE(s->AsyncWrite(25, "late", 4));
}

TEST(RpcSessions, QueuedLargeFramesKeepOrderAndContentAcrossIdlePauses) {
    LocalServer server;
    ASSERT_EQ(server.create(), 0u);
    ClientRecorder client;
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &client, 3), 0u);
    ISafeRpcSessionHandler* s = client.session();
    ASSERT_NE(s, nullptr);

    // Several writers of large frames fill the socket, so frames wait in the queue and their
    // buffers come back for reuse; the pause between rounds outlasts the time spare buffers
    // are kept, so the second round runs after the writer has slept and given them back.
    constexpr unsigned kThreads = 3;
    constexpr unsigned kFrames = 5;
    constexpr size_t kSize = 160 * 1024;
    size_t expected = 0;
    for (unsigned round = 0; round < 2; ++round) {
        if (round > 0) {
            std::this_thread::sleep_for(milliseconds(1200));
        }
        std::vector<std::thread> writers;
        for (unsigned t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                for (unsigned i = 0; i < kFrames; ++i) {
                    const std::string body = pattern(kSize - i * 1024, round * 100 + t * 10 + i);
                    EXPECT_TRUE(s->AsyncWrite(1000 + t, body.data(), body.size()));
                }
            });
        }
        for (std::thread& w : writers) {
            w.join();
        }
        expected += kThreads * kFrames;
        // Counted through the event list: copying the received bodies on every look is slow.
        ASSERT_TRUE(
            server.rec->waitUntil([&] { return server.rec->events().size() == expected + 1; }));
        std::vector<Received> r = server.rec->received();
        unsigned next[kThreads] = {};
        for (size_t k = expected - kThreads * kFrames; k < expected; ++k) {
            const unsigned t = r[k].type - 1000;
            ASSERT_LT(t, kThreads);
            const unsigned i = next[t]++;
            EXPECT_TRUE(r[k].data == pattern(kSize - i * 1024, round * 100 + t * 10 + i))
                << "round " << round << " thread " << t << " frame " << i;
        }
    }
    s->AsyncClose();
    ASSERT_TRUE(client.waitUntil([&] { return client.closes() == 1; }));
}

TEST(RpcSessions, FramesWrittenWhileThePeerStallsArriveWholeFromAReusedBuffer) {
    // The server's reader stops inside its first callback, so the socket fills: frames leave
    // partly, the rest waits in the queue. The caller overwrites its one buffer as soon as
    // each write returns, as a caller producing data would; a small frame from another
    // thread goes between them.
    LocalServer server;
    Gate gate;
    server.rec->onReceive = [&](ISafeRpcSessionHandler*, unsigned type, const std::string&) {
        if (type == 1) {
            gate.wait();
        }
    };
    ASSERT_EQ(server.create(), 0u);
    ClientRecorder client;
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &client, 3), 0u);
    ISafeRpcSessionHandler* s = client.session();
    ASSERT_NE(s, nullptr);

    constexpr unsigned kFrames = 7;  // more than the socket holds in both directions
    std::string buffer;
    for (unsigned i = 0; i < kFrames; ++i) {
        buffer = pattern(Aldrix::rpc::kMaxPayload - i, 40 + i);
        ASSERT_TRUE(s->AsyncWrite(1 + i, buffer.data(), buffer.size()));
        if (i == 2) {
            std::thread([s] { EXPECT_TRUE(s->AsyncWrite(99, "small", 5)); }).join();
        }
        std::fill(buffer.begin(), buffer.end(), 'X');
    }
    gate.open();
    ASSERT_TRUE(
        server.rec->waitUntil([&] { return server.rec->events().size() == 1 + kFrames + 1; }));
    std::vector<Received> r = server.rec->received();
    ASSERT_EQ(r.size(), kFrames + 1);
    size_t k = 0;
    for (unsigned i = 0; i < kFrames; ++i, ++k) {
        if (i == 3) {
            EXPECT_EQ(r[k].type, 99u);
            EXPECT_EQ(r[k].data, "small");
            ++k;
        }
        EXPECT_EQ(r[k].type, 1 + i);
        EXPECT_TRUE(r[k].data == pattern(Aldrix::rpc::kMaxPayload - i, 40 + i)) << "frame " << i;
    }
    s->AsyncClose();
    ASSERT_TRUE(client.waitUntil([&] { return client.closes() == 1; }));
}

TEST(RpcSessions, SmallFramesFromTwoThreadsOutlastAFullSocketInOrder) {
    // Small frames leave from a copy on the sender's stack; once the stalled peer's socket is
    // full the rest wait in the queue. Two threads write at once, each overwriting its buffer
    // as soon as a write returns: every frame arrives whole, each thread's in its order.
    LocalServer server;
    Gate gate;
    server.rec->onReceive = [&](ISafeRpcSessionHandler*, unsigned, const std::string&) {
        gate.wait();
    };
    ASSERT_EQ(server.create(), 0u);
    ClientRecorder client;
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &client, 3), 0u);
    ISafeRpcSessionHandler* s = client.session();
    ASSERT_NE(s, nullptr);

    // Well past what both socket buffers hold, counted in the kernel's per-frame overhead.
    constexpr unsigned kPerThread = 3000;
    constexpr size_t kPayload = 1024 - 56;  // the largest frame sent from the stack
    auto writer = [s](unsigned type) {
        std::string buffer;
        for (unsigned i = 0; i < kPerThread; ++i) {
            buffer = pattern(kPayload - i % 7, type * 10000 + i);
            EXPECT_TRUE(s->AsyncWrite(type, buffer.data(), buffer.size()));
            std::fill(buffer.begin(), buffer.end(), 'X');
        }
    };
    std::thread first(writer, 1);
    std::thread second(writer, 2);
    first.join();
    second.join();
    gate.open();
    ASSERT_TRUE(
        server.rec->waitUntil([&] { return server.rec->events().size() == 1 + 2 * kPerThread; },
                              zqtest::patience(std::chrono::seconds(30))));
    unsigned next[3] = {0, 0, 0};
    for (const Received& r : server.rec->received()) {
        ASSERT_TRUE(r.type == 1 || r.type == 2) << r.type;
        const unsigned i = next[r.type]++;
        ASSERT_TRUE(r.data == pattern(kPayload - i % 7, r.type * 10000 + i))
            << "thread " << r.type << " frame " << i;
    }
    s->AsyncClose();
    ASSERT_TRUE(client.waitUntil([&] { return client.closes() == 1; }));
}

TEST(RpcSessions, CallbacksComeInOrderAndCloseOnce) {
    LocalServer server;
    // The server answers every message with its type + 100; type 9 closes inside the
    // receive function, after which nothing more may be delivered.
    server.rec->onReceive = [](ISafeRpcSessionHandler* s, unsigned type, const std::string& d) {
        s->AsyncWrite(type + 100, d.data(), d.size());
        if (type == 9) {
            s->AsyncClose();
        }
    };
    ASSERT_EQ(server.create(), 0u);
    ClientRecorder client;
    // Frames queued inside OnConnect reach the server after its OnAccept returned.
    client.onConnect = [](ISafeRpcSessionHandler* s) {
        s->AsyncWrite(1, "one", 3);
        s->AsyncWrite(2, "two", 3);
        s->AsyncWrite(3, "three", 5);
    };
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &client, 3), 0u);
    ASSERT_TRUE(client.waitUntil([&] { return client.received().size() == 3; }));
    EXPECT_EQ(server.rec->events(),
              (std::vector<std::string>{"accept", "recv:1:3", "recv:2:3", "recv:3:5"}));
    EXPECT_EQ(client.events(),
              (std::vector<std::string>{"connect", "recv:101:3", "recv:102:3", "recv:103:5"}));
    ISafeRpcSessionHandler* s = client.session();
    EXPECT_TRUE(s->AsyncWrite(9, "bye", 3));
    s->AsyncWrite(10, "never", 5);  // refused already when the server's close came first
    ASSERT_TRUE(client.waitUntil([&] { return client.closes() == 1; }));
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 1; }));
    std::vector<std::string> ev = server.rec->events();
    EXPECT_EQ(ev[ev.size() - 2], "recv:9:3");
    EXPECT_EQ(ev.back(), "close:0");
    EXPECT_EQ(client.events().back(), "close:0");
}

// Sessions of root and our own user hold no thread once idle either; the next frames wake
// them and arrive in the order they were sent, on every session, every time.
TEST(RpcSessions, IdlePrivilegedSessionsHoldNoThreadAndWakeInOrder) {
    const size_t threadsBefore = threadCount();
    LocalServer server;
    server.rec->onReceive = [](ISafeRpcSessionHandler* s, unsigned type, const std::string& d) {
        s->AsyncWrite(type, d.data(), d.size());
    };
    ASSERT_EQ(server.create(), 0u);
    constexpr size_t kClients = 6;
    constexpr unsigned kFrames = 20;
    std::vector<std::unique_ptr<ClientRecorder>> clients;
    for (size_t c = 0; c < kClients; ++c) {
        clients.emplace_back(new ClientRecorder());
        ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), clients[c].get(), 3), 0u);
    }
    for (unsigned round = 0; round < 2; ++round) {
        // Twelve idle sessions and a server: the watcher, the threads that wait for its next
        // wakes and at most one thread on its way out, rather than a reader (and a writer)
        // for each.
        EXPECT_TRUE(zqtest::waitFor(
            [&] {
                return threadCount() <= threadsBefore + 2 + Aldrix::rpc::kMaxWaitingWakeThreads;
            },
            std::chrono::seconds(20)))
            << "round " << round << ": " << threadCount() << " threads, " << threadsBefore
            << " before";
        std::vector<std::thread> senders;
        for (size_t c = 0; c < kClients; ++c) {
            senders.emplace_back([&, c] {
                for (unsigned i = 0; i < kFrames; ++i) {
                    const std::string body = pattern(100 + i * 37, round * 50 + i);
                    EXPECT_TRUE(clients[c]->session()->AsyncWrite(i, body.data(), body.size()));
                }
            });
        }
        for (std::thread& t : senders) {
            t.join();
        }
        for (size_t c = 0; c < kClients; ++c) {
            ASSERT_TRUE(clients[c]->waitUntil(
                [&] { return clients[c]->received().size() == (round + 1) * kFrames; }));
            const std::vector<Received> echoes = clients[c]->received();
            for (unsigned i = 0; i < kFrames; ++i) {
                const Received& r = echoes[round * kFrames + i];
                EXPECT_EQ(r.type, i) << "client " << c << " round " << round;
                EXPECT_TRUE(r.data == pattern(100 + i * 37, round * 50 + i))
                    << "client " << c << " round " << round << " frame " << i;
            }
        }
    }
    for (auto& client : clients) {
        client->session()->AsyncClose();
        ASSERT_TRUE(client->waitUntil([&] { return client->closes() == 1; }));
    }
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == kClients; }));
}

TEST(RpcManager, ServerNamesAndArguments) {
    ASSERT_TRUE(LogCapture::get().bind());
    LocalServer server;
    ASSERT_EQ(server.create(), 0u);
    ServerRecorder other;
    EXPECT_EQ(manager()->CreateRpcServer(server.name.c_str(), &other), 0xE0011020u);
    EXPECT_TRUE(
        LogCapture::get().waitForLine("创建RPC Server[" + server.name + "]失败，服务已存在！"));

    std::string unused = uniqueName("unused");
    EXPECT_EQ(manager()->CreateRpcServer("", &other), 0xE0010004u);
    EXPECT_EQ(manager()->CreateRpcServer(nullptr, &other), 0xE0010004u);
    EXPECT_EQ(manager()->CreateRpcServer(unused.c_str(), nullptr), 0xE0010004u);
    ClientRecorder client;
    EXPECT_EQ(manager()->ConnectToRpcServer(unused.c_str(), nullptr, 0), 0xE0010004u);
    EXPECT_EQ(manager()->ConnectToRpcServer("", &client, 0), 0xE0010004u);
    EXPECT_FALSE(std::filesystem::exists(socketDirs().rpcDir() + unused));
    EXPECT_EQ(manager()->ConnectToRpcServer(unused.c_str(), &client, 0),
              static_cast<ErrorCode>(ENOENT));
    EXPECT_TRUE(client.events().empty());

    // The first server still works.
    ClientRecorder works;
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &works, 0), 0u);
    EXPECT_TRUE(works.session()->AsyncWrite(1, "x", 1));
    EXPECT_TRUE(server.rec->waitUntil([&] { return server.rec->received().size() == 1; }));
    works.session()->AsyncClose();
    EXPECT_TRUE(works.waitUntil([&] { return works.closes() == 1; }));
}

TEST(RpcManager, TwoClientsGetTwoSessionsAndClosingOneKeepsTheOther) {
    LocalServer server;
    server.rec->onReceive = [](ISafeRpcSessionHandler* s, unsigned type, const std::string& d) {
        s->AsyncWrite(type, d.data(), d.size());
    };
    ASSERT_EQ(server.create(), 0u);
    ClientRecorder a;
    ClientRecorder b;
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &a, 3), 0u);
    ASSERT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &b, 3), 0u);
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->accepted().size() == 2; }));
    EXPECT_NE(server.rec->accepted()[0], server.rec->accepted()[1]);

    a.session()->AsyncClose();
    ASSERT_TRUE(a.waitUntil([&] { return a.closes() == 1; }));
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 1; }));
    ASSERT_TRUE(b.session()->AsyncWrite(5, "still", 5));
    ASSERT_TRUE(b.waitUntil([&] { return b.received().size() == 1; }));
    EXPECT_EQ(b.received()[0].data, "still");
    EXPECT_EQ(b.closes(), 0u);
    b.session()->AsyncClose();
    ASSERT_TRUE(b.waitUntil([&] { return b.closes() == 1; }));
}

TEST(RpcManager, AKilledServerClosesTheClientAndARestartedOneTakesItBack) {
    std::string name = uniqueName("child");
    ChildServer child(name);
    ASSERT_TRUE(child.start());
    ClientRecorder first;
    ASSERT_EQ(manager()->ConnectToRpcServer(name.c_str(), &first, 5), 0u);
    ASSERT_TRUE(first.session()->AsyncWrite(3, "ping", 4));
    ASSERT_TRUE(first.waitUntil([&] { return first.received().size() == 1; }));
    EXPECT_EQ(first.received()[0].data, "ping");

    child.stop();
    ASSERT_TRUE(first.waitUntil([&] { return first.closes() == 1; }));
    EXPECT_EQ(first.events().back(), "close:0");
    EXPECT_FALSE(first.session()->AsyncWrite(3, "gone", 4));

    // A reconnect waits for the new server and then works.
    ChildServer again(name);
    ClientRecorder second;
    ErrorCode rc = 1;
    std::thread connect([&] { rc = manager()->ConnectToRpcServer(name.c_str(), &second, 10); });
    ASSERT_TRUE(again.start());
    connect.join();
    ASSERT_EQ(rc, 0u);
    ASSERT_TRUE(second.session()->AsyncWrite(4, "pong", 4));
    ASSERT_TRUE(second.waitUntil([&] { return second.received().size() == 1; }));
    EXPECT_EQ(second.received()[0].data, "pong");
    second.session()->AsyncClose();
    ASSERT_TRUE(second.waitUntil([&] { return second.closes() == 1; }));
}

TEST(RpcPeers, APolicyWithoutOurUserRefusesUsOnBothSides) {
    ASSERT_TRUE(LogCapture::get().bind());
    LocalServer server;
    RpcPeerPolicy nobodyButOthers;
    nobodyButOthers.allowRoot = false;
    nobodyButOthers.allowOwnUser = false;
    Aldrix::rpc::setPeerPolicy(server.name, nobodyButOthers);
    ASSERT_EQ(server.create(), 0u);
    EXPECT_EQ(::access(server.path().c_str(), F_OK), 0);

    // The server closes a refused peer before OnAccept and names it in the log.
    int fd = rawConnect(server.path());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(rawWaitClosed(fd));
    ::close(fd);
    EXPECT_TRUE(LogCapture::get().waitForLine(
        "RPC Server[" + server.name + "]拒绝了连接请求：对端进程pid[" + std::to_string(::getpid()) +
        "] uid[" + std::to_string(::geteuid()) + "]"));
    EXPECT_TRUE(server.rec->events().empty());

    // A client refuses a server whose user the policy does not allow.
    ClientRecorder client;
    EXPECT_EQ(manager()->ConnectToRpcServer(server.name.c_str(), &client, 0), 0xE0010013u);
    EXPECT_TRUE(client.events().empty());
    Aldrix::rpc::clearPeerPolicies();
}

TEST(RpcPeers, SocketModesFollowThePolicy) {
    LocalServer own;
    ASSERT_EQ(own.create(), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(own.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The hubs and the daemon's server are the agent's own processes' (all root); only the
    // servers whose clients are programs of the console user open their file to others.
    LocalServer hub;
    hub.name = "BROADCAST_" + uniqueName("x");
    ASSERT_EQ(hub.create(), 0u);
    ASSERT_EQ(::lstat(hub.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct Row {
        const char* name;
        bool consoleUser;
        bool ownUser;
        uint32_t sessions;
    } rows[] = {
        {"BROADCAST_zqagent", false, true, 16},
        {"CONTENT_zqagent", false, true, 16},
        {"pipe.process.agent.srv", false, true, 16},
        {"Instruction.rpcserver.{E704FA00-0095-4550-B1B2-54719D7CBE8E}", false, true, 16},
        {"Report.rpcserver.{67152966-F0AA-4550-9D33-5AADF339D42F}", false, true, 16},
        {"pipe.process.agent.gateway", false, false, 16},
        {"com.pipe.ISysGrantServer", true, true, 16},
        {"lumra", true, true, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Aldrix::rpc::RpcPeerPolicy p = Aldrix::rpc::peerPolicyFor(r.name);
        EXPECT_EQ(p.allowConsoleUser, r.consoleUser);
        EXPECT_EQ(p.allowOwnUser, r.ownUser);
        EXPECT_TRUE(p.allowRoot);
        EXPECT_FALSE(p.allowAnyLocalUser);
        EXPECT_TRUE(p.extraUsers.empty());
        EXPECT_EQ(p.maxSessionsPerUser, r.sessions);
        EXPECT_EQ(p.socketMode(), r.consoleUser ? 0666u : 0600u);
    }
    // Clients accept a hub only of root or of their own user.
    EXPECT_FALSE(Aldrix::rpc::serverPolicyFor("BROADCAST_zqagent").allowConsoleUser);
    EXPECT_TRUE(Aldrix::rpc::serverPolicyFor("lumraNotifyDialog").allowConsoleUser);
}

// Occurrences of `part` in what the framework logged up to now: a line logged after the
// events counted (the logger keeps its order) shows they are all in.
size_t loggedTimes(const std::string& part) {
    const std::string marker = "日志标记[" + uniqueName("mark") + "]";
    ALDRIX_LOG_ERROR << marker;
    if (!LogCapture::get().waitForLine(marker)) {
        return SIZE_MAX;
    }
    const std::string text = LogCapture::get().text();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A user the policy does not name is refused on every connection; a user connecting in a
// loop gets one log line a minute, not one per connection.
TEST(RpcPeers, APeerOfAnotherUserIsRefusedAndLoggedOnceAMinute) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    ASSERT_TRUE(LogCapture::get().bind());
    LocalServer server;
    RpcPeerPolicy onlyOne;  // root, ourselves and one other user: the socket is 0666
    onlyOne.extraUsers = {12345};
    Aldrix::rpc::setPeerPolicy(server.name, onlyOne);
    ASSERT_EQ(server.create(), 0u);
    // nobody must be able to reach the socket file itself.
    ASSERT_EQ(::chmod(socketDirs().tmp.path().c_str(), 0755), 0);

    const std::string path = server.path();
    NobodyPeer peer([&](NobodyPeer&) {
        for (int i = 0; i < 50; ++i) {
            const int fd = rawConnect(path);
            if (fd < 0) {
                return 3;
            }
            const bool closed = rawWaitClosed(fd);
            ::close(fd);
            if (!closed) {
                return 4;
            }
        }
        return 0;
    });
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(loggedTimes("RPC Server[" + server.name + "]拒绝了连接请求"), 1u);
    EXPECT_TRUE(LogCapture::get().waitForLine("] uid[65534]不在允许范围内！"));
    EXPECT_TRUE(server.rec->events().empty());
    Aldrix::rpc::clearPeerPolicies();
}

// A user other than root and the server's own may hold 16 sessions of a server at once; more
// connections are refused. Its idle sessions hold no thread each, and still hear and answer.
TEST(RpcPeers, AnotherUsersSessionsAreCappedAndIdleOnesHoldNoThread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    ASSERT_TRUE(LogCapture::get().bind());
    LocalServer server;
    server.rec->onReceive = [](ISafeRpcSessionHandler* s, unsigned type, const std::string& data) {
        s->AsyncWrite(type, data.data(), data.size());
    };
    EXPECT_EQ(RpcPeerPolicy().maxSessionsPerUser, 16u);
    ASSERT_EQ(server.createOpenToNobody(), 0u);
    // The process's socket watcher exists before counting.
    {
        const int warm = rawConnect(server.path());
        ASSERT_GE(warm, 0);
        ASSERT_TRUE(rawWriteFrame(warm, 1, "warm"));
        uint32_t type = 0;
        std::string echo;
        ASSERT_TRUE(rawReadFrame(warm, &type, &echo));
        ::close(warm);
        ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 1; }));
    }
    const size_t threadsBefore = threadCount();

    const std::string path = server.path();
    NobodyPeer peer([&](NobodyPeer& me) {
        std::vector<int> fds;
        for (int i = 0; i < 40; ++i) {
            const int fd = rawConnect(path);
            if (fd < 0) {
                return 3;
            }
            fds.push_back(fd);
        }
        // The refused ones are closed by the server: they become readable (end of stream).
        std::vector<int> open;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::vector<pollfd> polls;
            for (int fd : fds) {
                polls.push_back(pollfd{fd, POLLIN, 0});
            }
            ::poll(polls.data(), polls.size(), 0);
            open.clear();
            for (const pollfd& p : polls) {
                if ((p.revents & (POLLIN | POLLHUP)) == 0) {
                    open.push_back(p.fd);
                }
            }
            if (open.size() == 16 || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (open.size() != 16) {
            return 10 + static_cast<int>(open.size());
        }
        if (!me.toParent() || !me.fromParent()) {
            return 5;
        }
        // Every kept session is read and answered.
        for (size_t i = 0; i < open.size(); ++i) {
            const std::string text = "n" + std::to_string(i);
            uint32_t type = 0;
            std::string echo;
            if (!rawWriteFrame(open[i], 7, text) || !rawReadFrame(open[i], &type, &echo) ||
                type != 7 || echo != text) {
                return 6;
            }
        }
        for (int fd : fds) {
            ::close(fd);
        }
        return 0;
    });
    ASSERT_TRUE(peer.fromChild()) << peer.wait();
    EXPECT_TRUE(server.rec->waitUntil([&] { return server.rec->accepted().size() == 17; }));
    // Sixteen idle sessions of another user: a thread or two of the process and those that
    // wait for the watcher's next wakes, not one each.
    EXPECT_LE(threadCount(), threadsBefore + 2 + Aldrix::rpc::kMaxWaitingWakeThreads);
    ASSERT_TRUE(peer.toChild());
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 17; }));
    EXPECT_EQ(loggedTimes("RPC Server[" + server.name + "]拒绝了连接请求"), 1u);
    EXPECT_TRUE(LogCapture::get().waitForLine("uid[65534]的会话数已达上限[16]！"));
    // One of its sessions named in the log; the other fifteen went quietly.
    EXPECT_EQ(loggedTimes("RPC Server[" + server.name + "]接收到客户请求"), 2u);

    // With its sessions closed the user may connect again.
    NobodyPeer again([&](NobodyPeer&) {
        const int fd = rawConnect(path);
        uint32_t type = 0;
        std::string echo;
        return fd >= 0 && rawWriteFrame(fd, 8, "back") && rawReadFrame(fd, &type, &echo) &&
                       echo == "back"
                   ? 0
                   : 3;
    });
    EXPECT_EQ(again.wait(), 0);
    Aldrix::rpc::clearPeerPolicies();
}

// Another user's peer that stops reading is hung up on once a few of the largest frames wait
// for it, so that a root server never holds its frames without end.
TEST(RpcPeers, AnotherUserWhoStopsReadingIsHungUpOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    LocalServer server;
    std::atomic<int> taken{0};
    std::atomic<bool> refused{false};
    server.rec->onReceive = [&](ISafeRpcSessionHandler* s, unsigned, const std::string&) {
        const std::string big(Aldrix::rpc::kMaxPayload, 'b');
        for (int i = 0; i < 64 && !refused; ++i) {
            if (s->AsyncWrite(9, big.data(), big.size())) {
                ++taken;
            } else {
                refused = true;
            }
        }
    };
    ASSERT_EQ(server.createOpenToNobody(), 0u);
    const std::string path = server.path();
    NobodyPeer peer([&](NobodyPeer& me) {
        const int fd = rawConnect(path);
        if (fd < 0 || !rawWriteFrame(fd, 1, "go") || !me.toParent() || !me.fromParent()) {
            return 3;
        }
        ::close(fd);
        return 0;
    });
    ASSERT_TRUE(peer.fromChild()) << peer.wait();
    EXPECT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 1; }));
    EXPECT_TRUE(refused.load());
    // Four frames wait at most, beside what the socket's buffers took.
    EXPECT_LT(taken.load(), 12);
    ASSERT_TRUE(peer.toChild());
    EXPECT_EQ(peer.wait(), 0);
    Aldrix::rpc::clearPeerPolicies();
}

// A frame for a peer that already hung up is refused on the spot and ends the session: no
// writer is started to fail at it again (a user connecting and hanging up in a loop would
// otherwise cost a thread and a log line for each connection).
TEST(RpcPeers, AFrameForAPeerThatHungUpIsRefusedAndEndsTheSession) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    LocalServer server;
    std::atomic<bool> hungUp{false};
    std::atomic<int> taken{-1};
    server.rec->onAccept = [&](ISafeRpcSessionHandler* s) {
        zqtest::waitFor([&] { return hungUp.load(); }, std::chrono::seconds(20));
        taken = s->AsyncWrite(3, "late", 4) ? 1 : 0;
    };
    ASSERT_EQ(server.createOpenToNobody(), 0u);
    const std::string path = server.path();
    NobodyPeer peer([&](NobodyPeer& me) {
        const int fd = rawConnect(path);
        if (fd < 0) {
            return 3;
        }
        ::close(fd);
        return me.toParent() ? 0 : 4;
    });
    ASSERT_TRUE(peer.fromChild()) << peer.wait();
    hungUp = true;
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(server.rec->waitUntil([&] { return server.rec->closes() == 1; }));
    EXPECT_EQ(taken.load(), 0);
    Aldrix::rpc::clearPeerPolicies();
}

TEST(RpcPeers, LogLinesAboutOneUserAreAtMostOneAPeriodAndCountTheRest) {
    using Clock = Aldrix::rpc::PeerLogThrottle::Clock;
    Clock::time_point now = Clock::now();
    Aldrix::rpc::PeerLogThrottle throttle(std::chrono::seconds(60), [&] { return now; });
    uint64_t skipped = 99;
    EXPECT_TRUE(throttle.admit(1000, &skipped));
    EXPECT_EQ(skipped, 0u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(throttle.admit(1000, &skipped));
    }
    EXPECT_TRUE(throttle.admit(1001, &skipped));  // another user has its own minute
    now += std::chrono::seconds(59);
    EXPECT_FALSE(throttle.admit(1000, &skipped));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(throttle.admit(1000, &skipped));
    EXPECT_EQ(skipped, 6u);
    EXPECT_FALSE(throttle.admit(1000, &skipped));
}

TEST(RpcPeers, AServerSeesWhoSentEachMessage) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    LocalServer server;
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> seen;  // uid, pid per message
    server.rec->onReceive = [&](ISafeRpcSessionHandler* s, unsigned, const std::string&) {
        void* p = nullptr;
        std::pair<int64_t, int64_t> ids{-2, -2};
        if (s->queryInterface("rpc.ISafeRpcSessionPeer", &p) == 0) {
            auto* peer = static_cast<Aldrix::rpc::ISafeRpcSessionPeer*>(p);
            ids = {peer->GetPeerUid(), peer->GetPeerPid()};
            peer->release();
        }
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(ids);
    };
    auto count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return seen.size();
    };
    RpcPeerPolicy withNobody;
    withNobody.extraUsers = {65534};
    Aldrix::rpc::setPeerPolicy(server.name, withNobody);
    ASSERT_EQ(server.create(), 0u);
    ASSERT_EQ(::chmod(socketDirs().tmp.path().c_str(), 0755), 0);

    // This process, then a child running as nobody.
    int fd = rawConnect(server.path());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawWriteFrame(fd, 1, "me"));
    ASSERT_TRUE(server.rec->waitUntil([&] { return count() == 1; }));
    ::close(fd);
    const std::string path = server.path();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        int child = rawConnect(path);
        ::_exit(child >= 0 && rawWriteFrame(child, 2, "nobody") && rawWaitClosed(child) ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(server.rec->waitUntil([&] { return count() == 2; }));
    server.rec->received()[1].session->AsyncClose();
    int status = 0;
    bool ended = zqtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(int64_t(::geteuid()), int64_t(::getpid())));
    EXPECT_EQ(seen[1], std::make_pair(int64_t(65534), int64_t(pid)));
    Aldrix::rpc::clearPeerPolicies();
}

TEST(RpcPackage, TheManagerIsOneObjectAnsweringItsNames) {
    auto* a = zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
    auto* b = zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, manager());
    EXPECT_EQ(a->addRef(), 20000u);
    for (const char* id :
         {"ISafeRpcManager", "rpc.ISafeRpcManager", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(a->queryInterface(id, &p), 0u) << id;
    }
    void* p = nullptr;
    EXPECT_EQ(a->queryInterface("ISafeRpcSessionHandler", &p), 0xE0010002u);
}
