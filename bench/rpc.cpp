// RPC sessions between two processes against a raw socketpair between two processes: the
// round trip of 64-byte messages (client session -> server session -> back), and the one-way
// throughput of 2 MiB messages. Goals: round trip at most 1.3x raw, throughput at least 0.8x
// raw. Samples run in pairs whose order alternates (zqbench::comparePaired); every frame's
// payload is written afresh before it is sent, on both sides, as a caller that produces its
// data would.
//
// Every sample, of either side, runs in a fresh pair of processes that this controller forks
// for it and that ends with it: the raw pair holds only the socketpair, the RPC pair only the
// sessions. When one long-lived pair held both and their samples alternated inside it, the
// scheduler's memory of the pair's threads (how often they woke each other, which virtual CPU
// they last ran on) carried over from one sample to the next, and on a virtual machine that
// decides whether the two ping-pong threads share a CPU (a few microseconds per round trip) or
// wake each other across two halted ones (20-100 us): the side that ran straight after itself
// lost, whichever it was, and the 64-byte ratio swung 1x-20x by the order alone. Now both
// sides pay the same fork, set-up and untimed warm-up before their timed part, and neither
// inherits anything from the other or from an earlier sample.
//
// Both are driven from the receive side, as a client that answers what it receives would do,
// so the figures are the sessions' own cost and not a hand-off to the benchmark's thread. The
// bulk stream keeps a window of frames in flight, acknowledged one by one, on both sides alike:
// a sender that queues without bound measures its memory allocator, not the transport. The
// raw socketpair gets the socket buffers an RPC session gives its connection, so that it is not
// paced by smaller default buffers.
//
// Where the scheduler places a fresh pair's two processes is drawn anew for every sample, and a
// 64-byte round trip costs a few microseconds on one CPU but 20-100 us across two halted ones
// on a virtual machine, so with the placement left to the scheduler the 64-byte ratio of one
// run moves with those draws (0.8x-1.9x in runs here) and says little about the sessions. The
// round trip is therefore measured under each placement, every sample of both sides placed
// alike: both processes on one CPU (the sessions' own cost weighs most there), client and
// serving process on two CPUs (the wake-ups weigh most), and, shown without a goal, left to
// the scheduler. The CPUs are the first two this process may use; ZQ_BENCH_RPC_CPUS=A,B names
// others. The throughput runs with the placement left to the scheduler.
#include <sched.h>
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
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
// Untimed, in each fresh pair before its timed part: caches, pages and buffers warm.
constexpr int kWarmRoundTrips = 1000;
constexpr int kWarmLarge = 16;
constexpr int kWindow = 4;
// Pairs unless ZQ_BENCH_PAIRS says otherwise: a pair takes well under a second here.
constexpr int kPairs = 9;
constexpr unsigned kTypeEcho = 1;
constexpr unsigned kTypeBulk = 2;
constexpr unsigned kTypeAck = 3;

enum class Side { Raw, Rpc };
enum class Work { RoundTrips, Bulk };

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

enum class Placement { Scheduler, OneCpu, TwoCpus };
Placement g_placement = Placement::Scheduler;
int g_cpus[2] = {-1, -1};  // the client's CPU, and the serving process's when on two

// The two CPUs of the fixed placements: ZQ_BENCH_RPC_CPUS=A,B, else the first two this process
// may use. False when there are not two.
bool chooseCpus() {
    if (const char* env = std::getenv("ZQ_BENCH_RPC_CPUS"); env != nullptr && *env != '\0') {
        const char* comma = std::strchr(env, ',');
        g_cpus[0] = std::atoi(env);
        g_cpus[1] = comma != nullptr ? std::atoi(comma + 1) : -1;
    } else {
        cpu_set_t set;
        if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
            return false;
        }
        int found = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                g_cpus[found++] = cpu;
            }
        }
    }
    return g_cpus[0] >= 0 && g_cpus[1] >= 0 && g_cpus[0] != g_cpus[1];
}

// Keeps this process, and every thread it starts later, where the current placement puts a
// pair's client or its serving process.
void placeOnCpu(bool serving) {
    if (g_placement == Placement::Scheduler) {
        return;
    }
    const int cpu = serving && g_placement == Placement::TwoCpus ? g_cpus[1] : g_cpus[0];
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof(set), &set) != 0) {
        std::perror("placing a pair's process on its CPU");
        std::_Exit(2);
    }
}

// Dies with its parent, also when the parent went before this could ask for it.
void dieWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        std::_Exit(3);
    }
}

// ---- the serving process of a pair: raw echo or sink, or the RPC server ----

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

[[noreturn]] void serveRaw(Work work, int fd, int readyFd) {
    if (!sendAll(readyFd, "r", 1)) {
        std::_Exit(2);
    }
    if (work == Work::RoundTrips) {
        char buffer[kSmall + 56];
        while (recvAll(fd, buffer, sizeof(buffer)) && sendAll(fd, buffer, sizeof(buffer))) {
        }
    } else {
        std::vector<char> buffer(kLarge + 56);
        while (recvAll(fd, buffer.data(), buffer.size()) && sendAll(fd, "k", 1)) {
        }
    }
    std::_Exit(0);
}

[[noreturn]] void serveRpc(const char* name, int readyFd) {
    static ChildServer server;
    if (CSafeRpcManagerImpl::instance()->CreateRpcServer(name, &server) != 0 ||
        !sendAll(readyFd, "r", 1)) {
        std::_Exit(2);
    }
    for (;;) {
        ::pause();  // the session threads serve until the pair's client ends this process
    }
}

// ---- the client process of a pair ----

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

bool roundTripsRaw(int fd, int count) {
    char buffer[kSmall + 56] = {};
    for (int i = 0; i < count; ++i) {
        if (!sendAll(fd, buffer, sizeof(buffer)) || !recvAll(fd, buffer, sizeof(buffer))) {
            return false;
        }
    }
    return true;
}

// `count` frames of header and payload, `kWindow` in flight, each written afresh.
bool bulkRaw(int fd, int count) {
    static std::vector<char> frame(kLarge + 56, 'h');
    static unsigned stamp = 0;
    int sent = 0;
    for (int acked = 0; acked < count;) {
        char ack;
        if (sent - acked < kWindow && sent < count) {
            std::memset(frame.data() + 56, 'a' + (stamp++ % 26), kLarge);
            if (!sendAll(fd, frame.data(), frame.size())) {
                return false;
            }
            ++sent;
        } else if (recvAll(fd, &ack, 1)) {
            ++acked;
        } else {
            return false;
        }
    }
    return true;
}

double clockSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a sample's client process hands the controller: the wall seconds of the timed part
// (negative: failed) and the CPU seconds both processes of the pair spent in it. The CPU time,
// unlike the wall time, leaves out the waits for a core that other users' work took.
struct SampleResult {
    double seconds = -1;
    double cpuSeconds = 0;
};

// Runs in the client process: starts the serving process, warms up, then times `work`.
SampleResult runPair(Side side, Work work, const std::string& serverName) {
    SampleResult result;
    int ready[2];
    int data[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ready) != 0 ||
        (side == Side::Raw && ::socketpair(AF_UNIX, SOCK_STREAM, 0, data) != 0)) {
        return result;
    }
    for (int fd : data) {
        if (fd >= 0) {
            sizeSocketBuffers(fd);
        }
    }
    // Forked before any thread exists in this process.
    const pid_t self = ::getpid();
    const pid_t server = ::fork();
    if (server < 0) {
        return result;
    }
    if (server == 0) {
        dieWithParent(self);
        placeOnCpu(true);
        ::close(ready[0]);
        if (side == Side::Raw) {
            ::close(data[0]);
            serveRaw(work, data[1], ready[1]);
        }
        serveRpc(serverName.c_str(), ready[1]);
    }
    ::close(ready[1]);
    if (side == Side::Raw) {
        ::close(data[1]);
    }
    clockid_t serverClock;
    char byte;
    if (::clock_getcpuclockid(server, &serverClock) != 0 || !recvAll(ready[0], &byte, 1)) {
        return result;
    }

    std::function<bool(int)> run;
    if (side == Side::Raw) {
        const int fd = data[0];
        run = work == Work::RoundTrips
                  ? std::function<bool(int)>([fd](int n) { return roundTripsRaw(fd, n); })
                  : [fd](int n) { return bulkRaw(fd, n); };
    } else {
        static Client client;  // lives as long as the session threads: until this process ends
        if (CSafeRpcManagerImpl::instance()->ConnectToRpcServer(serverName.c_str(), &client, 10) !=
            0) {
            std::fprintf(stderr, "the client could not connect\n");
            return result;
        }
        run = work == Work::RoundTrips
                  ? std::function<bool(int)>([](int n) { return client.pingPong(n); })
                  : [](int n) { return client.bulk(n); };
    }
    const bool small = work == Work::RoundTrips;
    if (!run(small ? kWarmRoundTrips : kWarmLarge)) {
        return result;
    }
    const double cpuBefore = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) + clockSeconds(serverClock);
    bool ok = false;
    const double seconds =
        zqbench::secondsOf([&] { ok = run(small ? kRoundTripsPerSample : kLargePerSample); });
    const double cpuAfter = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) + clockSeconds(serverClock);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    if (ok) {
        result.seconds = seconds;
        result.cpuSeconds = cpuAfter - cpuBefore;
    }
    return result;
}

// ---- the controller ----

double g_cpuReported = 0;  // summed CPU seconds of the samples so far: the pairs' CPU clock
int g_samples = 0;

// One sample in a fresh pair of processes; the seconds of its timed part, negative on failure.
double sample(Side side, Work work) {
    const std::string name = "bench.rpc." + std::to_string(++g_samples);
    int result[2];
    if (::pipe(result) != 0) {
        return -1;
    }
    const pid_t controller = ::getpid();
    const pid_t client = ::fork();
    if (client < 0) {
        return -1;
    }
    if (client == 0) {
        dieWithParent(controller);
        placeOnCpu(false);
        ::close(result[0]);
        const SampleResult r = runPair(side, work, name);
        const bool written = ::write(result[1], &r, sizeof(r)) == sizeof(r);
        std::_Exit(written && r.seconds > 0 ? 0 : 1);  // the session threads still run
    }
    ::close(result[1]);
    SampleResult r;
    const bool read = ::read(result[0], &r, sizeof(r)) == sizeof(r);
    ::close(result[0]);
    int status = 0;
    ::waitpid(client, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    g_cpuReported += r.cpuSeconds;
    return r.seconds;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zqbench-rpc-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    const std::string dir = tmpl;
    sys::systemobj::setSocketDirectories(dir + "/", dir + "/fb/");
    const zqbench::CpuClock pairsCpu = [] { return g_cpuReported; };

    bool failed = false;
    const bool twoCpus = chooseCpus();
    if (!twoCpus) {
        std::printf(
            "fewer than two CPUs to place the pairs on: the placement is left to the "
            "scheduler\n");
    }
    struct Run {
        Placement placement;
        std::string what;
        const char* goal;
    };
    std::vector<Run> runs;
    if (twoCpus) {
        runs.push_back({Placement::OneCpu,
                        "round trip of 64-byte messages, rpc/raw, both processes on CPU " +
                            std::to_string(g_cpus[0]),
                        "(goal <= 1.3x)"});
        runs.push_back({Placement::TwoCpus,
                        "round trip of 64-byte messages, rpc/raw, client on CPU " +
                            std::to_string(g_cpus[0]) + ", server on CPU " +
                            std::to_string(g_cpus[1]),
                        "(goal <= 1.3x)"});
    }
    runs.push_back(
        {Placement::Scheduler, "round trip of 64-byte messages, rpc/raw, placed by the scheduler",
         twoCpus ? "(no goal: shows where the scheduler put each pair)" : "(goal <= 1.3x)"});
    for (const Run& run : runs) {
        g_placement = run.placement;
        const zqbench::Comparison rtt =
            zqbench::comparePaired([] { return sample(Side::Raw, Work::RoundTrips); },
                                   [] { return sample(Side::Rpc, Work::RoundTrips); },
                                   zqbench::Ratio::Time, zqbench::pairCount(kPairs), pairsCpu);
        zqbench::printRatio(run.what.c_str(), rtt, run.goal);
        failed = failed || rtt.failed;
        if (!rtt.failed) {
            std::printf("  raw %.1f us, rpc %.1f us per round trip\n",
                        rtt.baseMedian() * 1e6 / kRoundTripsPerSample,
                        rtt.oursMedian() * 1e6 / kRoundTripsPerSample);
        }
    }
    g_placement = Placement::Scheduler;
    const zqbench::Comparison bulk = zqbench::comparePaired(
        [] { return sample(Side::Raw, Work::Bulk); }, [] { return sample(Side::Rpc, Work::Bulk); },
        zqbench::Ratio::Speed, zqbench::pairCount(kPairs), pairsCpu);
    zqbench::printRatio("throughput of 2 MiB messages, rpc/raw", bulk, "(goal >= 0.8x)");
    if (!bulk.failed) {
        const double mib = kLargePerSample * (kLarge + 56) / 1048576.0;
        std::printf("  raw %.0f MiB/s, rpc %.0f MiB/s\n", mib / bulk.baseMedian(),
                    mib / bulk.oursMedian());
    }
    zqbench::printLoadAverage();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return failed || bulk.failed ? 1 : 0;
}
