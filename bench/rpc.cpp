// RPC sessions between two processes against a raw socketpair between the same processes:
// the round trip of 64-byte messages (client session -> server session -> back), and the
// one-way throughput of 2 MiB messages. Goals: round trip at most 1.3x raw, throughput at
// least 0.8x raw. Both sides are warmed, then run in pairs whose order alternates
// (zqbench::comparePaired); every frame's payload is written afresh before it is sent, on
// both sides, as a caller that produces its data would.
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
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "packages/rpc/RpcFrame.h"
#include "system/blockedipc.h"

using namespace Aldrix;
using namespace Aldrix::rpc;

namespace {

constexpr size_t kSmall = 64;
constexpr size_t kLarge = 2 * 1024 * 1024 - 56;  // the largest payload: a 2 MiB frame
constexpr int kRoundTripsPerSample = 5000;
constexpr int kLargePerSample = 256;  // long enough to ride out a busy machine
constexpr int kWindow = 4;
// Pairs unless ZQ_BENCH_PAIRS says otherwise: a pair takes well under a second here.
constexpr int kPairs = 9;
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
                sendBulk();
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
            sendBulk();
        }
        return waitDone();
    }

private:
    void sendBulk() {
        std::memset(&m_payload[0], 'a' + (m_stamp++ % 26), m_payload.size());
        m_session->AsyncWrite(kTypeBulk, m_payload.data(), m_payload.size());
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
    std::string m_payload = std::string(kLarge, 'b');
    unsigned m_stamp = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_closed = false;
};

Client g_client;

bool roundTripsRaw(int count) {
    char buffer[kSmall + 56] = {};
    for (int i = 0; i < count; ++i) {
        if (!sendAll(g_echoFd, buffer, sizeof(buffer)) ||
            !recvAll(g_echoFd, buffer, sizeof(buffer))) {
            return false;
        }
    }
    return true;
}

// `count` frames of header and payload, `kWindow` in flight, each written afresh.
bool bulkRaw(int count) {
    static std::vector<char> frame(kLarge + 56, 'h');
    static unsigned stamp = 0;
    int sent = 0;
    for (int acked = 0; acked < count;) {
        char ack;
        if (sent - acked < kWindow && sent < count) {
            std::memset(frame.data() + 56, 'a' + (stamp++ % 26), kLarge);
            if (!sendAll(g_bulkFd, frame.data(), frame.size())) {
                return false;
            }
            ++sent;
        } else if (recvAll(g_bulkFd, &ack, 1)) {
            ++acked;
        } else {
            return false;
        }
    }
    return true;
}

clockid_t g_childClock = CLOCK_PROCESS_CPUTIME_ID;

double clockSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Both processes' CPU: each side's work is split between them. Unlike the wall time it leaves
// out the waits for a core that other users' work took.
double bothProcessesCpuSeconds() {
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID) + clockSeconds(g_childClock);
}

double timed(const std::function<bool()>& work) {
    bool ok = false;
    const double seconds = zqbench::secondsOf([&] { ok = work(); });
    return ok ? seconds : -1;
}

}  // namespace

int main() {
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
    for (int fd : {echoPair[0], echoPair[1], bulkPair[0], bulkPair[1]}) {
        // The socket buffers an RPC session gives its connection, so that the raw side is
        // not paced by smaller default buffers.
        sizeSocketBuffers(fd);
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
    if (::clock_getcpuclockid(child, &g_childClock) != 0) {
        return 1;
    }

    int rc = 1;
    if (CSafeRpcManagerImpl::instance()->ConnectToRpcServer(kServerName, &g_client, 10) == 0) {
        const zqbench::Comparison rtt = zqbench::comparePaired(
            [] { return timed([] { return roundTripsRaw(kRoundTripsPerSample); }); },
            [] { return timed([] { return g_client.pingPong(kRoundTripsPerSample); }); },
            zqbench::Ratio::Time, zqbench::pairCount(kPairs), bothProcessesCpuSeconds);
        zqbench::printRatio("round trip of 64-byte messages, rpc/raw", rtt, "(goal <= 1.3x)");
        if (!rtt.failed) {
            std::printf("  raw %.1f us, rpc %.1f us per round trip\n",
                        rtt.baseMedian() * 1e6 / kRoundTripsPerSample,
                        rtt.oursMedian() * 1e6 / kRoundTripsPerSample);
        }
        const zqbench::Comparison bulk = zqbench::comparePaired(
            [] { return timed([] { return bulkRaw(kLargePerSample); }); },
            [] { return timed([] { return g_client.bulk(kLargePerSample); }); },
            zqbench::Ratio::Speed, zqbench::pairCount(kPairs), bothProcessesCpuSeconds);
        zqbench::printRatio("throughput of 2 MiB messages, rpc/raw", bulk, "(goal >= 0.8x)");
        if (!bulk.failed) {
            const double mib = kLargePerSample * (kLarge + 56) / 1048576.0;
            std::printf("  raw %.0f MiB/s, rpc %.0f MiB/s\n", mib / bulk.baseMedian(),
                        mib / bulk.oursMedian());
        }
        zqbench::printLoadAverage();
        rc = rtt.failed || bulk.failed ? 1 : 0;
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
