// The center in a child process, raw clients speaking its commands, and resolvers in this
// process and in other processes; the center killed and started again.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ContentTestSupport.h"
#include "FrameworkUser.h"
#include "RegistrationQuota.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/content/BundleContentResolverImpl.h"
#include "packages/content/ContentCommands.h"
#include "packages/content/ContentMessageCenterImpl.h"
#include "packages/content/ContentStorageHelper.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "system/blockedipc.h"

using namespace contenttest;
using Aldrix::content::BundleContentResolverImpl;
using Aldrix::content::IBundleContentResolver;
using Aldrix::content::IContentObserver;
using Aldrix::rpc::ISafeRpcSessionHandler;

namespace {

// The center served by a child process; killed on destruction.
class CenterProcess {
public:
    ~CenterProcess() { kill(); }
    // `admitUid` >= 0: the center also admits that user.
    bool start(int admitUid = -1) {
        std::vector<std::string> env = {"ZQ_CONTENT_MODE=center"};
        if (admitUid >= 0) {
            env.push_back("ZQ_CONTENT_ADMIT_UID=" + std::to_string(admitUid));
        }
        m_pid = spawnSelf(env);
        std::string ready = baseDir() + "/center." + std::to_string(m_pid);
        return m_pid > 0 && zqtest::waitFor([&] { return std::filesystem::exists(ready); });
    }
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitChild(m_pid);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// A child process running a resolver in one of the test binary's modes.
class ResolverProcess {
public:
    ~ResolverProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitChild(m_pid);
        }
    }
    bool startObserver(const std::string& cls) {
        m_pid = spawnSelf({"ZQ_CONTENT_MODE=observer", "ZQ_CONTENT_CLASS=" + cls});
        std::string ready = baseDir() + "/observer." + std::to_string(m_pid);
        return m_pid > 0 && zqtest::waitFor([&] { return std::filesystem::exists(ready); });
    }
    std::string seen() const {
        std::string path = baseDir() + "/seen." + std::to_string(m_pid);
        return std::filesystem::exists(path) ? zqtest::readFile(path) : std::string();
    }

private:
    pid_t m_pid = -1;
};

int runPutter(const std::string& cls, const std::string& name, const std::string& value) {
    pid_t pid = spawnSelf({"ZQ_CONTENT_MODE=putter", "ZQ_CONTENT_CLASS=" + cls,
                           "ZQ_CONTENT_NAME=" + name, "ZQ_CONTENT_VALUE=" + value});
    return pid > 0 ? waitChild(pid) : -1;
}

// A raw client of the center: what it receives, in order.
class RawClient : public Aldrix::rpc::ISafeRpcClientCallback {
public:
    void OnConnect(ISafeRpcSessionHandler* session) override {
        session->addRef();
        std::lock_guard<std::mutex> hold(m_lock);
        m_session = session;
    }
    void OnReceiveData(unsigned type, const void* data, unsigned long length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.push_back(std::to_string(type) + ":" +
                        std::string(static_cast<const char*>(data), length));
        m_changed.notify_all();
    }
    void OnClose(Aldrix::ErrorCode) override {}

    bool connect() {
        return Aldrix::rpc::CSafeRpcManagerImpl::instance()->ConnectToRpcServer("CONTENT_Prod",
                                                                                this, 5) == 0;
    }
    void send(unsigned type, const std::string& text) {
        m_session->AsyncWrite(type, text.c_str(), text.size() + 1);
    }
    // The next message, or "" after the time-out.
    std::string next() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_read < m_got.size(); });
        return m_read < m_got.size() ? m_got[m_read++] : std::string();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_got;
    size_t m_read = 0;
    ISafeRpcSessionHandler* m_session = nullptr;  // one reference, kept
};

std::string nul(const std::string& s) {
    return s + std::string(1, '\0');
}

// Records the changes it is told, in order.
class Recorder : public IContentObserver {
public:
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode onContentChanged(const char* cls, const char* name, int32_t reason,
                                       const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(std::string(cls) + "/" + name + "/" + std::to_string(reason) + "=" +
                         std::string(reinterpret_cast<const char*>(data), length));
        return 0;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }
    bool waitFor(const std::string& entry) {
        return zqtest::waitFor([&] {
            auto s = seen();
            return std::find(s.begin(), s.end(), entry) != s.end();
        });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

IBundleContentResolver* newResolver() {
    return zqtest::createThrough<IBundleContentResolver>(
        "content.2A27F2A0-5242-476E-9092-5227B75B4D56");
}

std::string readText(IBundleContentResolver* r, const std::string& cls, const std::string& name) {
    char buf[256] = {};
    size_t len = sizeof(buf) - 1;
    if (r->getContent(zqtest::frameworkUser(), cls.c_str(), name.c_str(), Aldrix::VT_STRING,
                      reinterpret_cast<uint8_t*>(buf), &len) != 0) {
        return "<error>";
    }
    return std::string(buf, len);
}

// A class file written behind the resolvers' backs.
void writeClassFile(const std::string& cls, const std::string& name, const std::string& base64) {
    zqtest::writeFile(contentDir() + cls,
                      "{\"" + name + "\":{\"type\":15,\"value\":\"" + base64 + "\"}}\n");
}

}  // namespace

TEST(ContentCommands, RegisterReplyAndChangeBytes) {
    EXPECT_EQ(Aldrix::content::buildRegisterCommand("u", 1, "quorvex"),
              "{\"uuid\":\"u\",\"cmd\":\"1\",\"class\":\"quorvex\"}");
    // A quote in a class name stays inside the string.
    EXPECT_EQ(Aldrix::content::buildRegisterCommand("u", 2, "a\",\"cmd\":\"9"),
              "{\"uuid\":\"u\",\"cmd\":\"2\",\"class\":\"a\\\",\\\"cmd\\\":\\\"9\"}");
    EXPECT_EQ(Aldrix::content::buildReply("u", 0xE001000C),
              "{\"uuid\":\"u\",\"code\":\"-536805364\"}");
    EXPECT_EQ(
        Aldrix::content::buildChangeCommand("u", "quorvex", "heartbeat_status", 5, "AQAAAA=="),
        "{\n   \"class\" : \"quorvex\",\n   \"cmd\" : \"3\",\n   \"name\" : {\n"
        "      \"heartbeat_status\" : {\n         \"type\" : 5,\n"
        "         \"value\" : \"AQAAAA==\"\n      }\n   },\n   \"uuid\" : \"u\"\n}\n");
}

TEST(ContentCenter, RepliesForwardingAndMalformedCommands) {
    CenterProcess center;
    ASSERT_TRUE(center.start());
    // A client callback must outlive its session, which ends after this test.
    RawClient& a = *new RawClient();
    RawClient& b = *new RawClient();
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(b.connect());

    a.send(1, "{\"uuid\":\"r1\",\"cmd\":\"1\",\"class\":\"k\"}");
    EXPECT_EQ(a.next(), nul("0:{\"uuid\":\"r1\",\"code\":\"0\"}"));
    b.send(1, "{\"uuid\":\"r2\",\"cmd\":\"1\",\"class\":\"k\"}");
    EXPECT_EQ(b.next(), nul("0:{\"uuid\":\"r2\",\"code\":\"0\"}"));
    b.send(1, "{\"uuid\":\"r3\",\"cmd\":\"1\",\"class\":\"k\"}");  // listed twice
    EXPECT_EQ(b.next(), nul("0:{\"uuid\":\"r3\",\"code\":\"0\"}"));

    const std::string change = "{\"uuid\":\"c1\",\"cmd\":\"3\",\"class\":\"k\",\"name\":{}}";
    b.send(3, change);
    EXPECT_EQ(b.next(), nul("0:{\"uuid\":\"c1\",\"code\":\"0\"}"));
    // Forwarded with one more NUL, to the sender too, once per registration.
    EXPECT_EQ(a.next(), "3:" + nul(nul(change)));
    EXPECT_EQ(b.next(), "3:" + nul(nul(change)));
    EXPECT_EQ(b.next(), "3:" + nul(nul(change)));

    // "cmd" 1 in an unregister message; then a command without a uuid, which gets nothing:
    // the next message is the answer to the command after it.
    a.send(2, "{\"uuid\":\"bad\",\"cmd\":\"1\",\"class\":\"k\"}");
    EXPECT_EQ(a.next(), nul("0:{\"uuid\":\"bad\",\"code\":\"-536805364\"}"));
    a.send(1, "{\"cmd\":\"1\",\"class\":\"k\"}");
    a.send(1, "not json");
    a.send(2, "{\"uuid\":\"r4\",\"cmd\":\"2\",\"class\":\"k\"}");
    EXPECT_EQ(a.next(), nul("0:{\"uuid\":\"r4\",\"code\":\"0\"}"));

    // After its unregister, a no longer hears of the class; b does.
    a.send(3, change);
    EXPECT_EQ(a.next(), nul("0:{\"uuid\":\"c1\",\"code\":\"0\"}"));
    EXPECT_EQ(b.next(), "3:" + nul(nul(change)));
    EXPECT_EQ(b.next(), "3:" + nul(nul(change)));
    a.send(1, "{\"uuid\":\"r5\",\"cmd\":\"1\",\"class\":\"other\"}");
    EXPECT_EQ(a.next(), nul("0:{\"uuid\":\"r5\",\"code\":\"0\"}"));
}

// Each registration is an entry the center keeps until the connection closes: one connection
// holds at most its share, and a class name longer than a file name is no class.
TEST(ContentCenter, AConnectionHoldsAtMostItsShareOfRegistrations) {
    CenterProcess center;
    ASSERT_TRUE(center.start());
    RawClient& a = *new RawClient();
    RawClient& b = *new RawClient();
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(b.connect());
    auto reg = [](const std::string& uuid, const std::string& cls, const char* cmd = "1") {
        return "{\"uuid\":\"" + uuid + "\",\"cmd\":\"" + cmd + "\",\"class\":\"" + cls + "\"}";
    };
    auto reply = [](const std::string& uuid, const std::string& code = "0") {
        return nul("0:{\"uuid\":\"" + uuid + "\",\"code\":\"" + code + "\"}");
    };
    const std::string tooLarge = std::to_string(static_cast<int32_t>(Aldrix::ERR_TOO_LARGE));
    a.send(1, reg("long", std::string(256, 'n')));
    EXPECT_EQ(a.next(), reply("long", tooLarge));
    a.send(1, reg("full", std::string(255, 'n')));
    EXPECT_EQ(a.next(), reply("full"));
    const size_t share =
        Aldrix::rpc::RegistrationQuota<Aldrix::rpc::ISafeRpcSessionHandler*>::kPerConnection;
    for (size_t i = 1; i < share; ++i) {
        a.send(1, reg("r" + std::to_string(i), "c" + std::to_string(i % 7)));
        ASSERT_EQ(a.next(), reply("r" + std::to_string(i))) << i;
    }
    a.send(1, reg("over", "k"));
    EXPECT_EQ(a.next(), reply("over", tooLarge));
    b.send(1, reg("b", "k"));
    EXPECT_EQ(b.next(), reply("b"));

    // The refused registration was not kept: a change of "k" reaches b alone.
    const std::string change = "{\"uuid\":\"ck\",\"cmd\":\"3\",\"class\":\"k\",\"name\":{}}";
    a.send(3, change);
    EXPECT_EQ(a.next(), reply("ck"));
    EXPECT_EQ(b.next(), "3:" + nul(nul(change)));

    // An unregister gives back what it removed.
    a.send(2, reg("u", "c3", "2"));
    EXPECT_EQ(a.next(), reply("u"));
    a.send(1, reg("again", "k"));
    EXPECT_EQ(a.next(), reply("again"));
    a.send(3, change);
    EXPECT_EQ(a.next(), reply("ck"));
    EXPECT_EQ(a.next(), "3:" + nul(nul(change)));
}

TEST(ContentResolver, ChangesReachObserversInOtherProcessesAndTheWriter) {
    CenterProcess center;
    ASSERT_TRUE(center.start());
    const std::string cls = "hub1";
    ResolverProcess other;
    ASSERT_TRUE(other.startObserver(cls));

    IBundleContentResolver* r = newResolver();
    ASSERT_NE(r, nullptr);
    // Started resolvers live as long as the process, so their observers do too.
    Recorder& own = *new Recorder();
    auto* user = zqtest::frameworkUser();
    ASSERT_EQ(r->registerContentObserver(user, cls.c_str(), &own), 0u);
    ASSERT_EQ(r->registerContentObserver(user, cls.c_str(), &own), 0u);  // listed once
    ASSERT_EQ(r->putContent(user, cls.c_str(), "hello", Aldrix::VT_STRING, "world", 5, true), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return other.seen() == "hello=world\n"; })) << other.seen();
    EXPECT_TRUE(own.waitFor(cls + "/hello/1=world"));

    // Refused writes tell nobody: the next change seen is the later good one.
    EXPECT_EQ(r->putContent(user, cls.c_str(), "hello", Aldrix::VT_STRING, "again", 5, false),
              0xE0011032u);
    EXPECT_EQ(r->putContent(user, cls.c_str(), "x", Aldrix::VT_STRING, "y", 0, true), 0xE0010004u);
    EXPECT_EQ(
        r->putContent(user, cls.c_str(), "x", static_cast<Aldrix::VALUETYPE>(9), "y", 1, true),
        0xE0010014u);
    EXPECT_EQ(r->putContent(user, cls.c_str(), "x", Aldrix::VT_WCHAR, "y", 1, true), 0xE0010014u);
    ASSERT_EQ(r->putContent(user, cls.c_str(), "next", Aldrix::VT_STRING, "1", 1, true), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return other.seen() == "hello=world\nnext=1\n"; }))
        << other.seen();
    EXPECT_TRUE(own.waitFor(cls + "/next/1=1"));
    EXPECT_EQ(own.seen().size(), 2u);

    // A write from a third process reaches both.
    ASSERT_EQ(runPutter(cls, "third", "3"), 0);
    EXPECT_TRUE(own.waitFor(cls + "/third/1=3"));
    EXPECT_TRUE(
        zqtest::waitFor([&] { return other.seen().find("third=3\n") != std::string::npos; }));

    Aldrix::VALUETYPE t = Aldrix::VT_BOOL;
    EXPECT_EQ(r->getContentType(user, cls.c_str(), "missing", t), 0xE0011030u);
    EXPECT_EQ(static_cast<int>(t), -1);
    EXPECT_FALSE(r->hasContent(user, "", "x"));
    EXPECT_FALSE(r->hasContent(user, cls.c_str(), ""));
    size_t count = 0;
    EXPECT_EQ(r->getContentCount(user, cls.c_str(), count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(r->registerContentObserver(user, "../x", &own), 0xE0010004u);
    r->release();
}

TEST(ContentResolver, CacheOnlyWhileConnectedAndReRegistrationAfterARestart) {
    CenterProcess center;
    ASSERT_TRUE(center.start());
    const std::string cls = "hub2";
    auto* user = zqtest::frameworkUser();
    IBundleContentResolver* r = newResolver();
    ASSERT_NE(r, nullptr);
    Recorder& own = *new Recorder();
    ASSERT_EQ(r->registerContentObserver(user, cls.c_str(), &own), 0u);
    ASSERT_EQ(r->putContent(user, cls.c_str(), "v", Aldrix::VT_STRING, "one", 3, true), 0u);
    ASSERT_TRUE(own.waitFor(cls + "/v/1=one"));

    // Connected: the cache answers, not the file.
    writeClassFile(cls, "v", "ZmlsZQ==");  // "file"
    EXPECT_EQ(readText(r, cls, "v"), "one");

    // The center ends: the cache is dropped and the file answers.
    center.kill();
    EXPECT_TRUE(zqtest::waitFor([&] { return readText(r, cls, "v") == "file"; }));

    // Started again: the class is registered again within one interval and changes flow.
    ASSERT_TRUE(center.start());
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            runPutter(cls, "w", "back");
            return !own.seen().empty() && own.seen().back() == cls + "/w/1=back";
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100)));
    EXPECT_EQ(readText(r, cls, "w"), "back");
    r->release();
}

TEST(ContentResolver, UnregisteredClassIsReadFromItsFile) {
    CenterProcess center;
    ASSERT_TRUE(center.start());
    const std::string cls = "hub3";
    auto* user = zqtest::frameworkUser();
    IBundleContentResolver* fresh = newResolver();
    Recorder own;
    EXPECT_EQ(fresh->unRegisterContentObserver(user, cls.c_str(), &own), 0xE0010017u);
    fresh->release();

    Recorder& own2 = *new Recorder();
    IBundleContentResolver* r = newResolver();
    ASSERT_EQ(r->registerContentObserver(user, cls.c_str(), &own2), 0u);
    ASSERT_EQ(r->putContent(user, cls.c_str(), "v", Aldrix::VT_STRING, "one", 3, true), 0u);
    ASSERT_TRUE(own2.waitFor(cls + "/v/1=one"));
    ASSERT_EQ(r->unRegisterContentObserver(user, cls.c_str(), &own2), 0u);
    writeClassFile(cls, "v", "ZmlsZQ==");
    EXPECT_EQ(readText(r, cls, "v"), "file");
    r->release();
}

TEST(ContentPackage, CreatorsAndTheOneCenter) {
    void* a = nullptr;
    void* b = nullptr;
    auto* user = zqtest::frameworkUser();
    const char* center = "content.A382FD2B-603E-466F-8738-CB4243A0231A";
    ASSERT_EQ(user->createAldrixInterface(center, &a), 0u);
    ASSERT_EQ(user->createAldrixInterface(center, &b), 0u);
    EXPECT_EQ(a, b);
    auto* c = static_cast<Aldrix::content::IContentMessageCenter*>(a);
    EXPECT_EQ(c->stop(user), 0xE0010001u);
    EXPECT_EQ(c->addRef(), 20000u);
    EXPECT_EQ(c->start(nullptr), 0xE0010004u);

    auto* r1 = newResolver();
    auto* r2 = newResolver();
    ASSERT_NE(r1, nullptr);
    EXPECT_NE(r1, r2);
    void* q = nullptr;
    EXPECT_EQ(r1->queryInterface("2A27F2A0-5242-476E-9092-5227B75B4D56", &q), 0u);
    r1->release();
    r1->release();
    r2->release();
    void* names = nullptr;
    ASSERT_EQ(user->createAldrixInterface("content.27BD8CD3-7DFE-4B85-9DC3-791945B5737A", &names),
              0u);
    auto* list = static_cast<Aldrix::content::IContentNamesList*>(names);
    EXPECT_EQ(list->getCount(), 0u);
    list->release();
    EXPECT_NE(user->createAldrixInterface("content.00000000-0000-0000-0000-000000000000", &q), 0u);
}

namespace {

// One frame over a raw socket, as another user's process speaks to the center.
bool writeFrame(int fd, uint32_t type, const std::string& text) {
    std::string frame(56, '\0');
    const uint32_t words[4] = {0, 1, type, static_cast<uint32_t>(text.size() + 1)};
    std::memcpy(&frame[0], words, sizeof(words));
    frame += text;
    frame.push_back('\0');
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

bool readExactly(int fd, char* out, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            return false;
        }
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// "<type>:<payload>" of the next frame, or "" after ten seconds.
std::string readFrame(int fd) {
    char header[56];
    if (!readExactly(fd, header, sizeof(header))) {
        return std::string();
    }
    uint32_t words[4];
    std::memcpy(words, header, sizeof(words));
    std::string payload(words[3], '\0');
    if (words[3] != 0 && !readExactly(fd, &payload[0], payload.size())) {
        return std::string();
    }
    return std::to_string(words[2]) + ":" + payload;
}

}  // namespace

// Only root may announce a change: root consumers cache it and tell their observers. Another
// admitted user may register a class and hear its changes; its own change is refused and
// reaches nobody.
TEST(ContentCenter, ChangesOnlyFromRootAndEveryoneAdmittedHears) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    CenterProcess center;
    ASSERT_TRUE(center.start(65534));
    RawClient& root = *new RawClient();  // outlives its session
    ASSERT_TRUE(root.connect());
    root.send(1, "{\"uuid\":\"r1\",\"cmd\":\"1\",\"class\":\"quorvex\"}");
    EXPECT_EQ(root.next(), nul("0:{\"uuid\":\"r1\",\"code\":\"0\"}"));

    for (std::string dir = sys::systemobj::socketDirectory(); dir.size() > baseDir().size();
         dir = dir.substr(0, dir.find_last_of('/', dir.size() - 2) + 1)) {
        ::chmod(dir.c_str(), 0755);
    }
    ASSERT_EQ(::chmod(baseDir().c_str(), 0755), 0);
    const std::string path = sys::systemobj::socketDirectory() + "CONTENT_Prod";
    const std::string spoof =
        "{\"uuid\":\"n2\",\"cmd\":\"3\",\"class\":\"quorvex\",\"name\":{\"heartbeat_status\":"
        "{\"type\":5,\"value\":\"AQAAAA==\"}}}";
    const std::string refused = std::to_string(static_cast<int32_t>(Aldrix::ERR_NOT_PERMITTED));
    const std::string fromRoot =
        "{\"uuid\":\"c1\",\"cmd\":\"3\",\"class\":\"quorvex\",\"name\":{}}";
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(3);
        }
        if (!writeFrame(fd, 1, "{\"uuid\":\"n1\",\"cmd\":\"1\",\"class\":\"quorvex\"}") ||
            readFrame(fd) != "0:" + nul("{\"uuid\":\"n1\",\"code\":\"0\"}")) {
            ::_exit(4);
        }
        if (!writeFrame(fd, 3, spoof) ||
            readFrame(fd) != "0:" + nul("{\"uuid\":\"n2\",\"code\":\"" + refused + "\"}")) {
            ::_exit(5);
        }
        char c = 1;
        if (::write(up[1], &c, 1) != 1 || ::read(down[0], &c, 1) != 1) {
            ::_exit(6);
        }
        ::_exit(readFrame(fd) == "3:" + nul(nul(fromRoot)) ? 0 : 7);
    }
    ASSERT_GT(child, 0);
    pollfd ready{up[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1);
    // Root's own change: the first message it gets is its reply, so nothing of the refused
    // change came before; then its change, forwarded.
    root.send(3, fromRoot);
    EXPECT_EQ(root.next(), nul("0:{\"uuid\":\"c1\",\"code\":\"0\"}"));
    EXPECT_EQ(root.next(), "3:" + nul(nul(fromRoot)));
    char c = 1;
    ASSERT_EQ(::write(down[1], &c, 1), 1);
    int status = 0;
    ASSERT_TRUE(zqtest::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                std::chrono::seconds(20)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {up[0], up[1], down[0], down[1]}) {
        ::close(fd);
    }
}
