// Permission prompts relayed over the socket: 1000 show/close cycles of one requesting
// process (the client's exact records on one session, as the client writes them) through the
// permission server to real permission dialogs on Qt's offscreen platform, each dialog made,
// filled, shown, closed and deleted on the user-interface thread. Baseline: 1000 round trips
// of 64-byte messages between the same two processes over the framework's RPC sessions, each
// answered after one blocking queued hop into the same event loop. Both sides are started by
// this process through a pipe and timed here, warmed first, then compared in pairs whose
// order alternates (zqbench::comparePaired). Goal: a cycle at most 3x the baseline's round
// trip. Also printed: the server process's resident memory growth over all measured cycles
// (goal under 1 MiB); run it in the sanitizer tree for LeakSanitizer's verdict at exit.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "CSysGrantImpl.h"
#include "CSysGrantUIServerImpl.h"
#include "LumraBenchSession.h"
#include "SysGrantRecord.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/ISafeRpc.h"
#include "services/CLumraSysGrantDialogImpl.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

constexpr int kCycles = 1000;
const char kHopServer[] = "zqbench.sysgrant.hop";

Aldrix::rpc::ISafeRpcManager* rpcOf(Aldrix::IAldrixUser* user) {
    void* p = nullptr;
    user->createAldrixInterface("rpc.ISafeRpcManager", &p);
    return static_cast<Aldrix::rpc::ISafeRpcManager*>(p);
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// ---- The requesting process.

class Requester : public Aldrix::rpc::ISafeRpcClientCallback {
public:
    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override {
        session->addRef();
        m_session = session;
    }
    void OnReceiveData(unsigned, const void*, unsigned long) override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_answers;
        m_cv.notify_all();
    }
    void OnClose(Aldrix::ErrorCode) override {}

    bool send(const std::vector<uint8_t>& bytes) {
        return m_session->AsyncWrite(0, bytes.data(), bytes.size());
    }
    // One round trip: a message, then its answer.
    bool roundTrip(const std::string& payload) {
        std::unique_lock<std::mutex> hold(m_lock);
        const uint64_t before = m_answers;
        if (!m_session->AsyncWrite(1, payload.data(), payload.size())) {
            return false;
        }
        return m_cv.wait_for(hold, std::chrono::seconds(10), [&] { return m_answers > before; });
    }

private:
    Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    std::mutex m_lock;
    std::condition_variable m_cv;
    uint64_t m_answers = 0;
};

Aldrix::AldrixGuid guidOf(uint32_t n) {
    Aldrix::AldrixGuid g;
    g.data1 = n;
    g.data2 = 0xB3;
    return g;
}

// Reads one-letter commands from `in`: 'r' runs kCycles show/close cycles and then shows a
// marker prompt the parent waits for, 'm' closes that marker, 'b' runs kCycles round trips
// and answers 'd'; end of input ends the process.
int requesterMain(int in, int out) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
    Aldrix::rpc::ISafeRpcManager* rpc = rpcOf(user);
    static Requester relay;
    static Requester hop;
    for (int i = 0; i < 200; ++i) {
        if (rpc->ConnectToRpcServer(SysGrant::kSysGrantServerName, &relay, 1) == 0 &&
            rpc->ConnectToRpcServer(kHopServer, &hop, 1) == 0) {
            break;
        }
    }
    const std::string payload(64, 'p');
    uint32_t next = 1;
    uint32_t marker = 0;
    char command = 0;
    while (::read(in, &command, 1) == 1) {
        bool ok = true;
        if (command == 'r') {
            for (int i = 0; i < kCycles && ok; ++i, ++next) {
                ok = relay.send(SysGrant::makeRecord(1, guidOf(next), 1, "zqAgent")) &&
                     relay.send(SysGrant::makeRecord(1, guidOf(next), 0, "zqAgent"));
            }
            marker = next++;
            ok = ok && relay.send(SysGrant::makeRecord(1, guidOf(marker), 1, "marker"));
        } else if (command == 'm') {
            ok = relay.send(SysGrant::makeRecord(1, guidOf(marker), 0, "marker"));
        } else if (command == 'b') {
            for (int i = 0; i < kCycles && ok; ++i) {
                ok = hop.roundTrip(payload);
            }
        }
        const char answer = ok ? 'd' : 'f';
        if (::write(out, &answer, 1) != 1) {
            break;
        }
    }
    ::_exit(0);
}

// ---- The process with the user interface and the server.

// Answers every message after one blocking queued hop into the event loop.
class HopServer : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler*) override {}
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned, const void* data,
                       unsigned long length) override {
        QMetaObject::invokeMethod(
            qApp, [] {}, Qt::BlockingQueuedConnection);
        session->AsyncWrite(2, data, length);
    }
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, Aldrix::ErrorCode) override {}
};

std::atomic<uint64_t> g_made{0};
std::mutex g_madeLock;
std::condition_variable g_madeChanged;

}  // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/zqbench-sysgrant-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir + "/sockets");
    ::chmod((dir + "/sockets").c_str(), 0700);
    sys::systemobj::setSocketDirectories(dir + "/", dir + "/sockets/");
    // The console address the dialogs load once, from the gateway stand-in beside the program.
    char self[4096] = {};
    const ssize_t got = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string exeDir =
        std::string(self, got > 0 ? got : 0).substr(0, std::string(self).rfind('/') + 1);
    std::ofstream(exeDir + "framework/gateway.netconfig") << "protocol=https://c.example:8443/x\n";

    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return requesterMain(toChild[0], fromChild[1]);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);

    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_bundleDir = dir + "/bundle/";
    std::filesystem::create_directories(dir + "/runtime");
    ::chmod((dir + "/runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);

    zqbench::LumraBenchSession session;
    lumra::CLumraUIExcutorImpl* executor = lumra::CLumraUIExcutorImpl::instance();
    executor->setUiSession(&session);
    Aldrix::IAldrixPackage* package = nullptr;
    if (executor->initUI(user) != 0 || createPackage("lumra", &package, user, "lumra") != 0 ||
        SysGrant::CSysGrantImpl::instance()->init(user) != 0) {
        std::fprintf(stderr, "the user interface or the relay did not start\n");
        return 1;
    }
    auto* server = SysGrant::CSysGrantUIServerImpl::instance();
    server->setDialogFactory([]() -> lumra::ILumraSysGrantDialog* {
        void* p = nullptr;
        if (lumra::createSysGrantDialog("ILumraSysGrantDialog", &p) != 0) {
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> hold(g_madeLock);
            ++g_made;
        }
        g_madeChanged.notify_all();
        return static_cast<lumra::ILumraSysGrantDialog*>(p);
    });
    static HopServer hop;
    if (server->init(user) != 0 || rpcOf(user)->CreateRpcServer(kHopServer, &hop) != 0) {
        std::fprintf(stderr, "the servers did not open\n");
        return 1;
    }

    auto command = [&](char c) {
        char answer = 0;
        return ::write(toChild[1], &c, 1) == 1 && ::read(fromChild[0], &answer, 1) == 1 &&
               answer == 'd';
    };
    // One sample of each side, in seconds per kCycles (negative: it failed).
    auto relaySample = [&]() -> double {
        const uint64_t target = g_made.load() + kCycles + 1;
        const auto start = std::chrono::steady_clock::now();
        if (!command('r')) {
            return -1;
        }
        std::unique_lock<std::mutex> hold(g_madeLock);
        if (!g_madeChanged.wait_for(hold, std::chrono::seconds(120),
                                    [&] { return g_made.load() >= target; })) {
            return -1;
        }
        hold.unlock();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return command('m') ? seconds : -1;
    };
    auto hopSample = [&]() -> double {
        const auto start = std::chrono::steady_clock::now();
        return command('b')
                   ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                   : -1;
    };

    int rc = 1;
    std::thread driver([&] {
        while (executor->loopState() != lumra::CLumraUIExcutorImpl::LoopState::Running) {
            std::this_thread::yield();
        }
        relaySample();  // warm-up: fonts, styles and the gateway's address
        hopSample();
        const long before = residentKiB();
        const zqbench::Comparison c = zqbench::comparePaired(hopSample, relaySample);
        const long after = residentKiB();
        zqbench::printRatio("show/close cycle over the socket, relay/(round trip + hop)", c,
                            "(goal <= 3x)");
        if (!c.failed) {
            std::printf("  round trip + hop %.1f us, relay cycle %.1f us\n",
                        c.baseMedian() * 1e6 / kCycles, c.oursMedian() * 1e6 / kCycles);
            rc = 0;
        }
        std::printf("  resident memory over %zu measured cycles: %+ld KiB (goal < 1024 KiB)\n",
                    c.oursTimes.size() * kCycles, after - before);
        executor->quitUI(user, true);
    });
    executor->execUI(user, false);
    driver.join();
    ::close(toChild[1]);
    ::waitpid(child, nullptr, 0);
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
    ::_exit(rc);
}
