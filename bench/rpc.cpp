// RPC sessions between two processes against a raw socketpair between the same processes:
// the round trip of 64-byte messages (client session -> server session -> back), and the
// one-way throughput of 2 MiB messages. Goals: round trip at most 1.5x raw, throughput at
// least 0.7x raw.
//
// Both are driven from the receive callbacks, as a client that answers what it receives
// would do, so the figures are the sessions' own cost and not a hand-off to the
// benchmark's thread. The bulk stream keeps a window of frames in flight, acknowledged one
// by one, on both sides alike: a sender that queues without bound measures its memory
// allocator, not the transport.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "system/blockedipc.h"

using namespace Aldrix;
using namespace Aldrix::rpc;

namespace {

constexpr size_t kSmall = 64;
constexpr size_t kLarge = 2 * 1024 * 1024 - 56;  // the largest payload: a 2 MiB frame
constexpr int kRoundTripsPerIteration = 1000;
constexpr int kLargePerIteration = 32;
constexpr int kWindow = 4;
constexpr unsigned kTypeEcho = 1;
constexpr unsigned kTypeBulk = 2;
constexpr unsigned kTypeAck = 3;
const char kServerName[] = "bench.rpc";

int g_echoFd = -1;  // parent's end of the raw ping-pong pair
int g_bulkFd = -1;  // parent's end of the raw throughput pair

bool sendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- the child process: raw echo, raw sink and the RPC server ----

class ChildServer : public ISafeRpcServerCallback {
public:
    void OnAccept(ISafeRpcSessionHandler*) override {}
    void OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                       unsigned long length) override {
        if (type == kTypeEcho) {
            session->AsyncWrite(kTypeEcho, data, length);
        } else if (type == kTypeBulk) {
            session->AsyncWrite(kTypeAck, "k", 1);
        }
    }
    void OnCloseSession(ISafeRpcSessionHandler*, ErrorCode) override {}
};

[[noreturn]] void runChild(int echoFd, int bulkFd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    static ChildServer server;
    if (CSafeRpcManagerImpl::instance()->CreateRpcServer(kServerName, &server) != 0) {
        std::_Exit(2);
    }
    std::thread sink([bulkFd] {
        std::vector<char> buffer(kLarge + 56);
        for (;;) {
            if (!recvAll(bulkFd, buffer.data(), buffer.size()) || !sendAll(bulkFd, "k", 1)) {
                std::_Exit(0);
            }
        }
    });
    char buffer[kSmall + 56];
    while (recvAll(echoFd, buffer, sizeof(buffer)) && sendAll(echoFd, buffer, sizeof(buffer))) {
    }
    std::_Exit(0);
}

// ---- the parent's client ----

class Client : public ISafeRpcClientCallback {
public:
    void OnConnect(ISafeRpcSessionHandler* session) override { m_session = session; }
    void OnReceiveData(unsigned type, const void* data, unsigned long length) override {
        if (type == kTypeEcho) {
            if (m_left.fetch_sub(1) > 1) {
                m_session->AsyncWrite(kTypeEcho, data, length);
                return;
            }
        } else if (type == kTypeAck) {
            if (m_toSend > 0) {
                --m_toSend;
                m_session->AsyncWrite(kTypeBulk, bulkPayload().data(), bulkPayload().size());
            }
            if (--m_acksLeft > 0) {
                return;
            }
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = true;
        m_changed.notify_all();
    }
    void OnClose(ErrorCode) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = m_done = true;
        m_changed.notify_all();
    }

    // Runs `count` round trips; false when the session ended.
    bool pingPong(int count) {
        static const std::string payload(kSmall, 'p');
        arm();
        m_left = count;
        m_session->AsyncWrite(kTypeEcho, payload.data(), payload.size());
        return waitDone();
    }
    // Sends `count` large messages, `kWindow` at a time, and waits for the last ack.
    bool bulk(int count) {
        arm();
        m_acksLeft = count;
        m_toSend = count - kWindow;
        for (int i = 0; i < kWindow; ++i) {
            m_session->AsyncWrite(kTypeBulk, bulkPayload().data(), bulkPayload().size());
        }
        return waitDone();
    }

private:
    static const std::string& bulkPayload() {
        static const std::string payload(kLarge, 'b');
        return payload;
    }
    void arm() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = false;
    }
    bool waitDone() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_done; });
        return !m_closed;
    }

    ISafeRpcSessionHandler* m_session = nullptr;
    std::atomic<int> m_left{0};
    int m_toSend = 0;  // bulk frames still to send (touched by one thread at a time)
    int m_acksLeft = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_closed = false;
};

Client g_client;

void BM_RoundTripRaw(benchmark::State& state) {
    char buffer[kSmall + 56] = {};
    for (auto _ : state) {
        for (int i = 0; i < kRoundTripsPerIteration; ++i) {
            if (!sendAll(g_echoFd, buffer, sizeof(buffer)) ||
                !recvAll(g_echoFd, buffer, sizeof(buffer))) {
                state.SkipWithError("the raw peer went away");
                return;
            }
        }
    }
}

void BM_RoundTripRpc(benchmark::State& state) {
    for (auto _ : state) {
        if (!g_client.pingPong(kRoundTripsPerIteration)) {
            state.SkipWithError("the session ended");
            return;
        }
    }
}

void BM_ThroughputRaw(benchmark::State& state) {
    std::vector<char> frame(kLarge + 56, 'b');
    for (auto _ : state) {
        int sent = 0;
        for (int acked = 0; acked < kLargePerIteration;) {
            char ack;
            if (sent - acked < kWindow && sent < kLargePerIteration) {
                if (!sendAll(g_bulkFd, frame.data(), frame.size())) {
                    state.SkipWithError("the raw peer went away");
                    return;
                }
                ++sent;
            } else if (recvAll(g_bulkFd, &ack, 1)) {
                ++acked;
            } else {
                state.SkipWithError("the raw peer went away");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kLargePerIteration * (kLarge + 56));
}

void BM_ThroughputRpc(benchmark::State& state) {
    for (auto _ : state) {
        if (!g_client.bulk(kLargePerIteration)) {
            state.SkipWithError("the session ended");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kLargePerIteration * (kLarge + 56));
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/zqbench-rpc-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    const std::string dir = tmpl;
    sys::systemobj::setSocketDirectories(dir + "/", dir + "/fb/");

    int echoPair[2];
    int bulkPair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, echoPair) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, bulkPair) != 0) {
        return 1;
    }
    // Forked before any thread exists in this process.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(echoPair[0]);
        ::close(bulkPair[0]);
        runChild(echoPair[1], bulkPair[1]);
    }
    ::close(echoPair[1]);
    ::close(bulkPair[1]);
    g_echoFd = echoPair[0];
    g_bulkFd = bulkPair[0];

    int rc = 1;
    if (CSafeRpcManagerImpl::instance()->ConnectToRpcServer(kServerName, &g_client, 10) == 0) {
        benchmark::RegisterBenchmark("rtt/raw", BM_RoundTripRaw)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("rtt/rpc", BM_RoundTripRpc)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("throughput/raw", BM_ThroughputRaw)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("throughput/rpc", BM_ThroughputRpc)
            ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        zqbench::TimesReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        auto& t = reporter.times;
        if (t.count("rtt/raw") && t.count("rtt/rpc")) {
            std::printf(
                "round trip of 64-byte messages: rpc/raw = %.2fx (goal <= 1.5x; raw %.1f us)\n",
                t["rtt/rpc"] / t["rtt/raw"], t["rtt/raw"] / kRoundTripsPerIteration);
        }
        if (t.count("throughput/raw") && t.count("throughput/rpc")) {
            std::printf("throughput of 2 MiB messages: rpc/raw = %.2fx (goal >= 0.7x)\n",
                        t["throughput/raw"] / t["throughput/rpc"]);
        }
        rc = 0;
    } else {
        std::fprintf(stderr, "the client could not connect\n");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::fflush(stdout);
    std::_Exit(rc);  // the session threads still run; nothing to tear down
}
