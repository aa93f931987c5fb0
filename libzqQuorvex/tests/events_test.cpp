// The plug-in host's links to the world outside its process, driven in this process with a
// real framework: the system worker thread's loop, the console-user watch over fake seat
// files, the gateway loaded from a signed stand-in that records its calls, the server
// "pipe.process.agent.gateway" spoken to over its socket, and the broadcast hub's peer rule.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "TestSupport.h"
#include "events/CConsoleUserWatch.h"
#include "instruction/CInstructionMgr.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/BroadcastProtocol.h"
#include "packages/rpc/IBroadcast.h"
#include "plugin/CPluginMgr.h"
#include "runloop/CRunLoop.h"
#include "system/blockedipc.h"
#include "system/platform/linux/hostpaths_linux.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace fs = std::filesystem;
using Quorvex::CQuorvexImpl;

namespace {

constexpr unsigned kRegistration = 0x10000002;
constexpr uint32_t kNobody = 65534;

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// A user of the user database other than root: 1000 where it exists, else nobody.
uint32_t someUser(std::string* name) {
    for (uint32_t uid : {1000u, kNobody}) {
        if (passwd* pw = ::getpwuid(uid)) {
            *name = pw->pw_name;
            return uid;
        }
    }
    return 0;
}

// logind's way: a new file renamed over the old one.
void replaceFile(const std::string& path, const std::string& text) {
    zqtest::writeFile(path + ".tmp", text);
    ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
}

// Seat and session files of a temporary logind state directory, with the framework's console
// user reader pointed at them (and at an empty login record, so nothing else names a user).
class FakeSeats {
public:
    FakeSeats() {
        fs::create_directories(m_dir.file("seats"));
        fs::create_directories(m_dir.file("sessions"));
        zqtest::writeFile(m_dir.file("utmp"), "");
        sys::hostpaths::setConsoleUser(nullptr);
        sys::hostpaths::setUtmpPath(m_dir.file("utmp"));
        sys::hostpaths::setSeatFilePath(m_dir.file("seats/seat0"));
    }
    ~FakeSeats() {
        sys::hostpaths::setSeatFilePath("");
        sys::hostpaths::setUtmpPath("");
    }
    void logOn(const std::string& session, uint32_t uid) {
        replaceFile(m_dir.file("sessions/" + session),
                    "UID=" + std::to_string(uid) + "\nCLASS=user\nTYPE=x11\n");
        replaceFile(m_dir.file("seats/seat0"), "IS_SEAT0=1\nACTIVE=" + session +
                                                   "\nACTIVE_UID=" + std::to_string(uid) +
                                                   "\nSESSIONS=" + session + "\n");
    }
    // A display manager's greeter, run by its own system user, holds the seat.
    void greeter(const std::string& session, uint32_t greeterUid) {
        replaceFile(m_dir.file("sessions/" + session),
                    "UID=" + std::to_string(greeterUid) + "\nCLASS=greeter\n");
        replaceFile(m_dir.file("seats/seat0"), "IS_SEAT0=1\nACTIVE=" + session + "\nACTIVE_UID=" +
                                                   std::to_string(greeterUid) + "\n");
    }
    void noSeat() { ::unlink(m_dir.file("seats/seat0").c_str()); }
    void unrelated() { replaceFile(m_dir.file("seats/seat1"), "ACTIVE_UID=0\n"); }

private:
    zqtest::TempDir m_dir;
};

// Both ends of a pipe, closed on destruction (after the loop that watches it, declared later).
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { (void)!::pipe2(fds, O_CLOEXEC | O_NONBLOCK); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(RunLoop, RunsEachSourceOnItsOwnThread) {
    Pipe pipe;
    const int* fds = pipe.fds;
    ASSERT_GE(fds[0], 0);
    std::mutex lock;
    std::string got;
    bool onLoop = true;
    zqtest::Gate gate;
    Quorvex::CRunLoop loop;
    EXPECT_FALSE(loop.addSource(fds[0], [] {}));  // not running yet
    ASSERT_TRUE(loop.start());
    EXPECT_FALSE(loop.start());
    EXPECT_FALSE(loop.onLoopThread());

    ASSERT_TRUE(loop.addSource(fds[0], [&] {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof(buf));
        std::lock_guard<std::mutex> hold(lock);
        onLoop = onLoop && loop.onLoopThread();
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
        }
        if (got == "ab") {
            gate.open();
        }
    }));
    EXPECT_FALSE(loop.addSource(fds[0], [] {}));  // once per descriptor
    EXPECT_FALSE(loop.addSource(-1, [] {}));
    ASSERT_EQ(::write(fds[1], "a", 1), 1);
    ASSERT_EQ(::write(fds[1], "b", 1), 1);
    ASSERT_TRUE(gate.wait());
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(onLoop);
    // The loop ends with its owner; the sources' descriptors stay the caller's.
}

// What the watch told, in order.
struct Told {
    std::mutex lock;
    std::vector<Quorvex::ConsoleUserInfo> users;
    size_t size() {
        std::lock_guard<std::mutex> hold(lock);
        return users.size();
    }
    Quorvex::ConsoleUserInfo at(size_t i) {
        std::lock_guard<std::mutex> hold(lock);
        return users.at(i);
    }
};

TEST(ConsoleUserWatch, FollowsLogOnLoginWindowAndLogOff) {
    std::string name;
    const uint32_t uid = someUser(&name);
    ASSERT_NE(uid, 0u);
    FakeSeats seats;
    Quorvex::ConsoleUserInfo now;
    EXPECT_FALSE(Quorvex::CConsoleUserWatch::current(&now));

    // The loop goes first (its thread joined), then the watch its callbacks use.
    Told told;
    Quorvex::CConsoleUserWatch watch;
    Quorvex::CRunLoop loop;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(watch.attach(loop, [&](const Quorvex::ConsoleUserInfo& user) {
        EXPECT_TRUE(loop.onLoopThread());
        std::lock_guard<std::mutex> hold(told.lock);
        told.users.push_back(user);
    }));
    EXPECT_FALSE(watch.attach(loop, [](const Quorvex::ConsoleUserInfo&) {}));

    seats.unrelated();
    seats.logOn("c1", uid);
    ASSERT_TRUE(zqtest::waitFor([&] { return told.size() == 1; }));
    EXPECT_EQ(told.at(0).uid, uid);
    EXPECT_EQ(told.at(0).name, name);
    EXPECT_EQ(told.at(0).gid, ::getpwuid(uid)->pw_gid);

    // The same user written again is no change; the greeter is the login window.
    seats.logOn("c1", uid);
    seats.greeter("c2", uid);
    ASSERT_TRUE(zqtest::waitFor([&] { return told.size() == 2; }));
    EXPECT_EQ(told.at(1).uid, 0u);
    EXPECT_EQ(told.at(1).gid, 0u);
    EXPECT_EQ(told.at(1).name, "loginwindow");

    // Nobody at the console tells nothing; the user coming back is news again.
    seats.noSeat();
    seats.logOn("c3", uid);
    ASSERT_TRUE(zqtest::waitFor([&] { return told.size() == 3; }));
    EXPECT_EQ(told.at(2).uid, uid);
    EXPECT_EQ(told.size(), 3u);
}

TEST(ConsoleUserWatch, WithoutSeatsDirectoryNothingIsWatched) {
    zqtest::TempDir dir;
    sys::hostpaths::setSeatFilePath(dir.file("absent/seat0"));
    Quorvex::CConsoleUserWatch watch;
    Quorvex::CRunLoop loop;
    ASSERT_TRUE(loop.start());
    EXPECT_FALSE(watch.attach(loop, [](const Quorvex::ConsoleUserInfo&) {}));
    sys::hostpaths::setSeatFilePath("");
}

// A bare frame of the framework: sequence 0, version 1, `type`, then `payload`.
std::string frameOf(unsigned type, const std::string& payload) {
    uint32_t header[14] = {0, 1, type, static_cast<uint32_t>(payload.size())};
    return std::string(reinterpret_cast<const char*>(header), sizeof(header)) + payload;
}

// One connection to a named server of this process, speaking the framework's frames.
class RawClient {
public:
    explicit RawClient(const std::string& name) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s",
                      (sys::systemobj::socketDirectory() + name).c_str());
        timeval tv{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    bool send(unsigned type, const std::string& payload) {
        const std::string frame = frameOf(type, payload);
        return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }
    // The next frame (type and payload); false on end, error or time-out.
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
    bool m_connected = false;
};

// The reply code of a registration text, or -1 when none came.
int64_t registration(RawClient& client, const std::string& text) {
    unsigned type = 0;
    std::string payload;
    if (!client.send(kRegistration, text) || !client.receive(&type, &payload) ||
        type != kRegistration || payload.size() != 4) {
        return -1;
    }
    uint32_t code = 0;
    std::memcpy(&code, payload.data(), 4);
    return code;
}

// The host is one object per process and initialised once, so each case that initialises it
// needs a process of its own (CTest runs each case alone).
bool claimHost() {
    static bool s_used = false;
    const bool first = !s_used;
    s_used = true;
    return first;
}

// A staged host: the test process as the install directory's executable, a configuration
// naming the gateway stand-in, sockets and the logind state in temporary directories.
class MasterHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!claimHost()) {
            GTEST_SKIP() << "the plug-in host of this process is used already; run alone";
        }
        m_user = zqtest::frameworkUser();
        ASSERT_NE(m_user, nullptr);
        Aldrix::CAldrix::instance()->m_productName = "zqagent";
        Aldrix::CAldrix::instance()->m_contentDir = m_dir.file("content/");
        Aldrix::CAldrix::instance()->m_bundleDir = m_dir.file("bundle");
        Aldrix::CAldrix::instance()->m_dataDir = m_dir.path() + "/";
        fs::create_directories(m_dir.file("exe"));
        sys::systemobj::setSocketDirectories(m_dir.file("exe/"), m_dir.file("fb/"));
        fs::create_directories(m_dir.file("framework"));
    }
    void TearDown() override { sys::systemobj::setSocketDirectories("", ""); }

    // Places `library` as the gateway and initialises the host as Master (with the module
    // configuration `mods`).
    Aldrix::ErrorCode initMaster(const std::string& library,
                                 const std::string& mods = "<mod_configs/>\n") {
        fs::copy_file(library, m_dir.file("framework/libcloudgate.dylib"));
        // The plug-in manager needs its (here empty) configuration directory.
        fs::create_directories(m_dir.file("plugins/conf"));
        const std::string work = fs::relative(m_dir.path(), exeDir()).string();
        const std::string xml =
            "<?xml version=\"1.0\"?>\n<quorvex>\n<configs>\n"
            " <config name=\"gatewayPath\" value=\"" +
            work +
            "/framework/libcloudgate.dylib\"/>\n"
            " <config name=\"plugconfPath\" value=\"" +
            work +
            "/plugins/conf/\"/>\n"
            "</configs>\n<channel_configs/>\n" +
            mods + "<report_configs/>\n</quorvex>\n";
        if (zqtest::packDataFile(m_dir.file("plain.xml"), xml, m_dir.file("libzqQuorvex.xml"), 1)
                .exitCode != 0) {
            return 1;
        }
        Aldrix::IAldrixPackage* pkg = nullptr;
        const Aldrix::ErrorCode made = createPackage("quorvex", &pkg, m_user, work.c_str());
        if (made != 0) {
            return made;
        }
        Quorvex::CInstructionMgr::instance()->setProgramDirectory(m_dir.file("exe/"));
        return CQuorvexImpl::instance()->init(m_user, Aldrix::ProcessRole_Master, nullptr);
    }
    std::string calls() { return zqtest::readFile(m_dir.file("framework/gateway.calls")); }

    Aldrix::IAldrixUser* m_user = nullptr;
    zqtest::TempDir m_dir;
};

TEST_F(MasterHost, GatewayServerAndConsoleUserReachTheGateway) {
    std::string name;
    const uint32_t uid = someUser(&name);
    FakeSeats seats;
    CQuorvexImpl* host = CQuorvexImpl::instance();
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    host->setUserWorkerHooks([&] { ++started; }, [&] { ++stopped; });

    ASSERT_EQ(initMaster(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED")), 0u);
    EXPECT_EQ(calls(), "init\n");
    EXPECT_NE(host->gateway(), nullptr);
    EXPECT_EQ(host->_initGateway(), 0u);  // loaded once only

    RawClient client("pipe.process.agent.gateway");
    ASSERT_TRUE(client.connected());
    // Before startRun a pull request only logs; it has no reply, so the registration's reply
    // (on the same session, answered in order) shows it was handled. The gateway stand-in
    // refuses reports and the registration is not critical here, so the gateway's code goes
    // back. Three bytes without a NUL.
    ASSERT_TRUE(client.send(2, "x"));
    ASSERT_TRUE(client.send(0x7777, "ignored"));
    EXPECT_EQ(registration(client, "abc"), 0xE0010001);
    EXPECT_EQ(calls(), "init\n");

    // Subscribed before the gateway starts; the start's replay finds no cached strategy and
    // asks for one pull, the client's message for another.
    ASSERT_EQ(host->startRun(m_user), 0u);
    ASSERT_TRUE(client.send(2, "x"));
    EXPECT_EQ(registration(client, std::string("a\0b", 3)), 0xE0010001);
    EXPECT_EQ(calls(), "init\nsubscribe\nstart\nindicate 2\nindicate 2\n");

    // The console user appears, then the login window takes the console.
    seats.logOn("c1", uid);
    const std::string logOn = "indicate 1 " + std::to_string(uid) + "\n";
    ASSERT_TRUE(zqtest::waitFor([&] { return calls().find(logOn) != std::string::npos; }))
        << calls();
    ASSERT_TRUE(zqtest::waitFor([&] { return started.load() == 1; }));
    EXPECT_TRUE(host->consoleUserPresent());
    seats.greeter("c2", uid);
    ASSERT_TRUE(zqtest::waitFor([&] { return stopped.load() == 1; }));
    EXPECT_FALSE(host->consoleUserPresent());
    EXPECT_NE(calls().find(logOn + "indicate 1 0\n"), std::string::npos) << calls();
    EXPECT_EQ(started.load(), 1);

    // Stopped: pulls stop reaching the gateway, the server stays.
    ASSERT_EQ(host->stopRun(m_user), 0u);
    ASSERT_TRUE(client.send(2, "x"));
    EXPECT_EQ(registration(client, "abc"), 0xE0010001);
    const std::string all = calls();
    EXPECT_EQ(all.substr(all.size() >= 5 ? all.size() - 5 : 0), "stop\n");
    EXPECT_EQ(all.find("indicate 2", all.find("stop")), std::string::npos);
    EXPECT_EQ(host->indicate(m_user, 1, nullptr), 0xE0010004u);
    host->setUserWorkerHooks(nullptr, nullptr);
}

TEST_F(MasterHost, UnsignedGatewayFailsInitOnce) {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    EXPECT_EQ(initMaster(zqtest::testPath("ZQ_FAKE_GATEWAY_UNSIGNED")), 0xE0010000u);
    EXPECT_EQ(host->gateway(), nullptr);
    // Signed now, but a failed load is not tried again in this process.
    fs::remove(m_dir.file("framework/libcloudgate.dylib"));
    fs::copy_file(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"),
                  m_dir.file("framework/libcloudgate.dylib"));
    EXPECT_EQ(host->init(m_user, Aldrix::ProcessRole_Master, nullptr), 0xE0010000u);
    EXPECT_FALSE(fs::exists(m_dir.file("framework/gateway.calls")));
    EXPECT_EQ(host->startRun(m_user), 0xE0010000u);
}

// Any reply frame will do.
constexpr unsigned kAnyReply = ~0u;

// One exchange with the server of this process named `name`, by a peer running as `uid`: a
// child sends `frame` and waits (5 s at most) for a reply of type `replyType` with a 4-byte
// payload, or for any reply. 0: that reply came; 1: no connection; 2: connected, but dropped
// or answered otherwise; 3: any reply whose payload holds `refusal` (when not empty); -1: the
// child did not end.
// The child of this threaded process makes system calls on what was prepared before the fork
// and nothing else: another thread may hold a lock at the fork (the memory allocator's, the
// socket directory's) that is never released in the child, and waiting on it hangs the child.
int exchangeAs(uint32_t uid, const std::string& name, const std::string& frame, unsigned replyType,
               const std::string& refusal = std::string()) {
    const std::string path = sys::systemobj::socketDirectory() + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        return 1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(100);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::_exit(1);
        }
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size())) {
            ::_exit(2);
        }
        uint32_t reply[14 + 1];
        size_t want = 14 * sizeof(uint32_t);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::recv(fd, reinterpret_cast<char*>(reply) + got, want - got, 0);
            if (n <= 0) {
                ::_exit(2);
            }
            got += static_cast<size_t>(n);
            if (want == 14 * sizeof(uint32_t) && got == want && replyType != kAnyReply) {
                if (reply[2] != replyType || reply[3] != 4) {
                    ::_exit(2);
                }
                want += 4;
            }
        }
        if (replyType == kAnyReply && !refusal.empty()) {
            char payload[4096];
            const size_t length = std::min<size_t>(reply[3], sizeof(payload));
            size_t have = 0;
            while (have < length) {
                const ssize_t n = ::recv(fd, payload + have, length - have, 0);
                if (n <= 0) {
                    ::_exit(2);
                }
                have += static_cast<size_t>(n);
            }
            if (::memmem(payload, have, refusal.data(), refusal.size()) != nullptr) {
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    if (!zqtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                         std::chrono::seconds(60))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MasterHost, GatewayServerAnswersRootOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    ASSERT_EQ(initMaster(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED")), 0u);
    ::chmod(m_dir.path().c_str(), 0755);
    ::chmod(m_dir.file("exe").c_str(), 0755);
    const std::string socket = sys::systemobj::socketDirectory() + "pipe.process.agent.gateway";
    for (const std::string& d : {m_dir.file("exe/data"), m_dir.file("exe/data/rpc")}) {
        ::chmod(d.c_str(), 0755);
    }
    // 0: answered; 1: no connection; 2: connected but never answered.
    const std::string request = frameOf(kRegistration, "abc");
    auto attempt = [&](uint32_t uid) {
        return exchangeAs(uid, "pipe.process.agent.gateway", request, kRegistration);
    };
    EXPECT_EQ(attempt(0), 0);
    EXPECT_EQ(attempt(kNobody), 1);  // the socket file is root's alone
    // Even with the file opened to all, the server drops the peer unanswered.
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    EXPECT_EQ(attempt(kNobody), 2);
}

// The master's start reads the module states through the module service it makes; a state
// that stands only while zqHelper's job runs is repaired, and the process ends (status -1) to
// be started again on the repaired states.
TEST_F(MasterHost, StartRepairsModuleStatesAndEndsTheProcess) {
    FakeSeats seats;
    ASSERT_EQ(initMaster(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"),
                         "<mod_configs>\n <mod name=\"base\" desp=\"\" depends=\"\"/>\n"
                         " <mod name=\"pend\" desp=\"\" depends=\"\"/>\n</mod_configs>\n"),
              0u);
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->openStrorage("agent.module.attr"), 0u);
    const int32_t pending = 2;
    ASSERT_EQ(
        store->putBundleValue("mod.pend.state", Aldrix::VT_INT32, &pending, sizeof(pending), true),
        0u);
    CQuorvexImpl* host = CQuorvexImpl::instance();
    EXPECT_EQ(host->moduleService(), nullptr);
    EXPECT_FALSE(host->checkExistModUpdOrInstallInstance());
    EXPECT_EXIT(host->startRun(m_user), ::testing::ExitedWithCode(255), "");
    ASSERT_EQ(store->openStrorage("agent.module.attr"), 0u);
    const int32_t repaired =
        store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("mod.pend.state", -1);
    EXPECT_EQ(repaired, 0);
    store->release();
}

// A hub's clients receive broadcasts of a type; only root may send one. A peer that is neither
// root nor the console user is dropped unanswered; the console user, who may listen, is
// answered with a refusal and its broadcast goes nowhere.
TEST_F(MasterHost, WorkerExitBroadcastOnlyFromRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    FakeSeats seats;  // nobody at the console
    ASSERT_EQ(initMaster(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED")), 0u);
    for (const std::string& d :
         {m_dir.path(), m_dir.file("exe"), m_dir.file("exe/data"), m_dir.file("exe/data/rpc")}) {
        ::chmod(d.c_str(), 0755);
    }
    struct Receiver : Aldrix::rpc::IBroadcastReceiver {
        uint32_t addRef() override { return 1; }
        uint32_t release() override { return 1; }
        Aldrix::ErrorCode queryInterface(const char*, void**) override {
            return Aldrix::ERR_NO_INTERFACE;
        }
        Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType, const char* text) override {
            std::lock_guard<std::mutex> hold(lock);
            texts.push_back(text != nullptr ? text : "");
            return 0;
        }
        std::vector<std::string> got() {
            std::lock_guard<std::mutex> hold(lock);
            return texts;
        }
        std::mutex lock;
        std::vector<std::string> texts;
    } receiver;
    auto* client = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->init(m_user, false, "zqagent"), 0u);
    Aldrix::rpc::BroadcastType types[] = {Aldrix::rpc::MSG_WORKER_PROCESS_EXIT};
    ASSERT_EQ(client->registerReceiver(m_user, types, 1, &receiver), 0u);

    // 0: the hub acknowledged the broadcast; 1: no connection; 2: dropped unanswered; 3:
    // refused.
    const std::string refused =
        "\"code\":\"" + std::to_string(static_cast<int32_t>(Aldrix::ERR_NOT_PERMITTED)) + "\"";
    auto sendExit = [&refused](uint32_t uid, const std::string& text) {
        std::string cmd = Aldrix::rpc::broadcast::broadcastCommandWithDetail("u-1", 3, text);
        cmd.push_back('\0');
        return exchangeAs(uid, "BROADCAST_zqagent",
                          frameOf(Aldrix::rpc::broadcast::kBroadcast, cmd), kAnyReply, refused);
    };
    // Every process of the agent runs as root: the hub's socket is root's alone, so no other
    // user (the console user included) even connects.
    EXPECT_EQ(sendExit(kNobody, "from nobody"), 1);
    std::string name;
    const uint32_t uid = someUser(&name);
    seats.logOn("c1", uid);
    EXPECT_EQ(sendExit(uid, "from the console user"), 1);
    EXPECT_EQ(sendExit(0, "from root"), 0);
    // The root broadcast came after the others: had one of theirs gone out, it would be first.
    ASSERT_TRUE(zqtest::waitFor([&] { return !receiver.got().empty(); }));
    EXPECT_EQ(receiver.got(), (std::vector<std::string>{"from root"}));
    client->unregisterReceiver(m_user, &receiver);
    client->uninit(m_user);
    client->release();
}

// The worker's receiver: broadcast 3 with its exact list or an empty text stops the host and
// ends the process with 0xffff; anything else changes nothing.
TEST(WorkerHost, ExitBroadcastEndsOnlyItsOwnList) {
    // The process ends from the hub's reader threads: the child must be a whole process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!claimHost()) {
        GTEST_SKIP() << "the plug-in host of this process is used already; run alone";
    }
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    Aldrix::CAldrix::instance()->m_productName = "zqagent";
    zqtest::TempDir dir;
    Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle");
    Aldrix::CAldrix::instance()->m_dataDir = dir.path() + "/";
    sys::systemobj::setSocketDirectories(dir.file("exe/"), dir.file("fb/"));
    const std::string work = fs::relative(dir.path(), exeDir()).string();
    ASSERT_EQ(
        zqtest::packDataFile(dir.file("plain.xml"),
                             "<quorvex><configs><config name=\"plugconfPath\" value=\"" + work +
                                 "/plugins/conf/\"/></configs><channel_configs/>"
                                 "<mod_configs/><report_configs/></quorvex>",
                             dir.file("libzqQuorvex.xml"), 1)
            .exitCode,
        0);
    Aldrix::IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(createPackage("quorvex", &pkg, user, work.c_str()), 0u);
    CQuorvexImpl* host = CQuorvexImpl::instance();

    // The hub the master would serve, here in this process.
    auto* hub =
        zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
    ASSERT_NE(hub, nullptr);
    ASSERT_EQ(hub->start(user, nullptr), 0u);
    // Each process of the test (the death tests run it again from the start) is a worker of
    // its own list: a list's liveness lock admits one process.
    const std::string list = "A" + std::to_string(::getpid()) + ";B;";
    Quorvex::CInstructionMgr::instance()->setProgramDirectory(dir.file("exe/"));
    ASSERT_EQ(host->init(user, Aldrix::ProcessRole_Worker, list.c_str()), 0u);
    EXPECT_EQ(Quorvex::CPluginMgr::instance()->getCurrentProcessWorkerPluginNames(), list);
    ASSERT_EQ(host->startRun(user), 0u);

    void* p = nullptr;
    CQuorvexImpl::BroadcastReceiver receiver;
    EXPECT_EQ(receiver.queryInterface("rpc.IBroadcastReceiver", &p), 0u);
    EXPECT_EQ(receiver.queryInterface("IBroadcastReceiver", &p), 0u);
    EXPECT_EQ(receiver.queryInterface("aldrix.IAldrixUnknown", &p), 0u);
    EXPECT_EQ(receiver.queryInterface("IReceiver", &p), 0xE0010002u);
    EXPECT_EQ(receiver.onMessage(static_cast<Aldrix::rpc::BroadcastType>(1), ""), 0u);
    const std::string shorter = list.substr(0, list.size() - 1);
    const std::string longer = list + "C;";
    EXPECT_EQ(receiver.onMessage(Aldrix::rpc::MSG_WORKER_PROCESS_EXIT, shorter.c_str()), 0u);
    EXPECT_EQ(receiver.onMessage(Aldrix::rpc::MSG_WORKER_PROCESS_EXIT, longer.c_str()), 0u);
    EXPECT_EXIT(receiver.onMessage(Aldrix::rpc::MSG_WORKER_PROCESS_EXIT, nullptr),
                ::testing::ExitedWithCode(0xff), "");

    // Through the hub: a list of another worker, then this worker's own list.
    auto* sender = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(sender->init(user, false, "zqagent"), 0u);
    EXPECT_EXIT(
        {
            sender->sendBroadcast(user, Aldrix::rpc::MSG_WORKER_PROCESS_EXIT, "C;");
            sender->sendBroadcast(user, Aldrix::rpc::MSG_WORKER_PROCESS_EXIT, list.c_str());
            for (;;) {
                ::pause();
            }
        },
        ::testing::ExitedWithCode(0xff), "");
    sys::systemobj::setSocketDirectories("", "");
}

}  // namespace
