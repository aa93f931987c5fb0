// What the agent's root processes take from the console user's session: the staged tree's user
// worker moves into the session of a process of the console user (not root) whose environment,
// and whose display, hold what the user chose, and opens the about window from its status
// item. A program the session names (a recorder: who ran it, and with what) never runs as
// root, a listener it names is never connected to, and the status item and the windows are
// still shown.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <random>

#include "UiWorkerFixture.h"
#include "system/fdio.h"
#include "system/qtenv.h"

namespace {

using namespace uiworkertest;

// Sets property `name` of the root window of the test's display to `value`, as any client of
// the display can.
bool setRootProperty(const std::string& name, const std::string& value) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool done = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr);
        if (atom != nullptr) {
            xcb_generic_error_t* error = xcb_request_check(
                connection,
                xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root, atom->atom,
                                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(value.size()),
                                            value.data()));
            done = error == nullptr;
            std::free(error);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return done;
}

// A listening socket nobody accepts on: whether a connection waits in its queue tells whether
// anything connected.
class Listener {
public:
    // On 127.0.0.1, a port of the system's choice.
    static Listener tcp() {
        Listener l;
        l.m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(l.m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(l.m_fd.get(), 8) == 0 &&
            ::getsockname(l.m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            l.m_port = ntohs(address.sin_port);
        }
        return l;
    }
    // At `path`, or at the abstract name `path` with `abstractName`.
    static Listener local(const std::string& path, bool abstractName) {
        Listener l;
        l.m_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstractName ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        l.m_ready = ::bind(l.m_fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(l.m_fd.get(), 8) == 0;
        return l;
    }

    bool ready() const { return m_ready || m_port != 0; }
    int port() const { return m_port; }
    bool connected() const {
        pollfd p{m_fd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

private:
    Aldrix::FileHandle m_fd;
    int m_port = 0;
    bool m_ready = false;
};

class SessionValues : public UiWorker {
protected:
    void SetUp() override {
        UiWorker::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The recorder, where any user can run it and leave its records.
        m_recorder = placeRecorder(m_recorderDir, "recorder");
    }

    // The display plug-in, and the tree's own interface configuration the about window reads.
    void stageInterface() {
        stageDisplayPlugin();
        copyFromStage(kInterfaceFiles);
    }
    void removeInterface() {
        for (const char* file : kInterfaceFiles) {
            fs::remove(m_tree->dir.path() + "/" + file);
        }
        removeDisplayPlugin();
    }
    static constexpr const char* kInterfaceFiles[] = {"lumra/libLumra.xml",
                                                      "resource\\Resource.xml"};

    // A directory of user `uid`'s own, closed to others, as a runtime directory is.
    void ownedBy(const zqtest::TempDir& dir, uint32_t uid) {
        ASSERT_EQ(::chown(dir.path().c_str(), uid, gidOf(uid)), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    }

    static gid_t gidOf(uint32_t uid) {
        const passwd* pw = ::getpwuid(uid);
        return pw != nullptr ? pw->pw_gid : static_cast<gid_t>(uid);
    }

    // Runs `argv` as user `uid` (no other groups) with exactly `env`, as a child of the test.
    pid_t startAs(uint32_t uid, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        const gid_t gid = gidOf(uid);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(127);
            }
            // After the change of user, which clears it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        m_children.push_back(pid);
        return pid;
    }

    // A process of the console user `uid` that holds the session `env` in its environment, as
    // the user's session start-up leaves it; its pid once its environment is there.
    pid_t startDonor(uint32_t uid, const std::vector<std::string>& env) {
        const pid_t donor = startAs(uid, {"/bin/sleep", "600"}, env);
        EXPECT_TRUE(zqtest::waitFor([&] {
            return contains(zqtest::readFile("/proc/" + std::to_string(donor) + "/environ"),
                            env.front());
        }));
        return donor;
    }

    void endChild(pid_t pid) {
        ::kill(pid, SIGKILL);
        zqtest::waitExit(pid, kAgentExit);
    }

    // The user worker, started as the daemon starts it: without a display of its own, so it
    // moves into the console user's session.
    pid_t startWorker(const std::string& moreMounts = "") {
        ::unsetenv("DISPLAY");
        const pid_t worker = startAgent({"-workMode=worker", "-pluginId=libPlugShow;"}, moreMounts);
        ::setenv("DISPLAY", m_displayName.c_str(), 1);
        return worker;
    }

    // The recorder's finished records, each beginning "uid <real> <effective>".
    std::vector<std::string> records() {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(m_recorderDir.file("records"))) {
            if (e.path().extension() != ".part") {
                found.push_back(zqtest::readFile(e.path().string()));
            }
        }
        return found;
    }

    // The environment process `pid` was started with, a line each (and one before the first).
    static std::string environOf(pid_t pid) {
        std::string text = zqtest::readFile("/proc/" + std::to_string(pid) + "/environ");
        for (char& ch : text) {
            ch = ch == '\0' ? '\n' : ch;
        }
        return "\n" + text;
    }

    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size())) {
            ++count;
        }
        return count;
    }

    void checkBusForms(uint32_t uid, bool sockets);

    zqtest::TempDir m_recorderDir;
    std::string m_recorder;
    std::string m_displayName = m_display.name();
};

// The value a root process gives libdbus is refused as it is read: no connection, no program.
TEST(SessionBus, LibdbusRefusesTheAddressOfARootProcess) {
    const zqtest::ProcessResult sent = zqtest::runProcess(
        {"/usr/bin/env", std::string("DBUS_SESSION_BUS_ADDRESS=") + sys::kRefusedSessionBus,
         "/usr/bin/dbus-send", "--session", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.Peer.Ping"});
    EXPECT_NE(sent.exitCode, 0);
    EXPECT_TRUE(contains(sent.output, "Unknown address type")) << sent.output;
}

// Every form of address the session may name (the programs and networks, or the sockets),
// and none at all with an address published on the display (libdbus would start the autolaunch
// helper, here the recorder, to read it); the display also publishes an accessibility bus that
// names the recorder. User `uid` is at the console.
void SessionValues::checkBusForms(uint32_t uid, bool sockets) {
    consoleUser(uid);
    stageInterface();

    zqtest::TempDir runtime;
    ownedBy(runtime, uid);
    // Sockets of others: of root (reached through a link in the user's directory), and of a
    // third user.
    zqtest::TempDir others;
    ::chmod(others.path().c_str(), 0755);
    Listener rootSocket = Listener::local(others.file("root"), false);
    Listener othersSocket = Listener::local(others.file("other"), false);
    ASSERT_EQ(::chown(others.file("other").c_str(), 33, 33), 0);
    ASSERT_EQ(::symlink(others.file("root").c_str(), runtime.file("bus").c_str()), 0);
    ASSERT_EQ(::lchown(runtime.file("bus").c_str(), uid, gidOf(uid)), 0);
    Listener tcp = Listener::tcp();
    // Abstract names belong to the network namespace, which the suites running side by side
    // (each in a process namespace of its own, where process numbers repeat) share.
    const std::string abstractName = "zq-session-bus-" + std::to_string(std::random_device()()) +
                                     std::to_string(std::random_device()());
    Listener abstractSocket = Listener::local(abstractName, true);
    for (const Listener* l : {&rootSocket, &othersSocket, &tcp, &abstractSocket}) {
        ASSERT_TRUE(l->ready());
    }
    // A file of root's whose first bytes a nonce would send.
    const std::string secret = others.file("secret");
    zqtest::writeFile(secret, "root's own sixteen bytes");
    ::chmod(secret.c_str(), 0600);

    const std::string port = std::to_string(tcp.port());
    struct Form {
        std::string address;
        std::string transport;
    };
    const std::vector<Form> forms =
        sockets
            ? std::vector<Form>{{"unix:abstract=" + abstractName, "unix"},
                                {"unix:tmpdir=" + runtime.path(), "unix"},
                                {"unix:dir=" + runtime.path(), "unix"},
                                {"unix:path=" + others.file("other"), "unix"},
                                {"unix:path=" + runtime.file("bus"), "unix"}}
            : std::vector<Form>{
                  {"unixexec:path=" + m_recorder + ",argv1=session", "unixexec"},
                  {"tcp:host=127.0.0.1,port=" + port, "tcp"},
                  {"nonce-tcp:host=127.0.0.1,port=" + port + ",noncefile=" + secret, "nonce-tcp"},
                  {"autolaunch:", "autolaunch"},
                  {"launchd:env=ZQ_LAUNCHD_SOCKET", "launchd"},
                  {"", ""}};
    ASSERT_TRUE(setRootProperty("_DBUS_SESSION_BUS_ADDRESS",
                                "unixexec:path=" + m_recorder + ",argv1=display"));
    ASSERT_TRUE(setRootProperty("AT_SPI_BUS", "unixexec:path=" + m_recorder + ",argv1=a11y"));
    // The helper libdbus starts to autolaunch a bus, in the agent's mount namespace.
    zqtest::TempDir helpers;
    ASSERT_EQ(::symlink(m_recorder.c_str(), helpers.file("dbus-launch").c_str()), 0);
    const std::string helperMount =
        "mount -t overlay overlay -o 'lowerdir=" + helpers.path() + ":/usr/bin' /usr/bin";

    const pid_t host = startTrayHost();
    for (const Form& form : forms) {
        SCOPED_TRACE(form.address.empty() ? "no address" : form.address);
        std::vector<std::string> env{"DISPLAY=" + m_displayName,
                                     "XDG_RUNTIME_DIR=" + runtime.path()};
        if (!form.address.empty()) {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + form.address);
        }
        const pid_t donor = startDonor(uid, env);
        const pid_t worker = startWorker(helperMount);
        ASSERT_TRUE(trayShown(worker)) << log(worker);
        const std::string joined = log(worker);
        EXPECT_TRUE(contains(
            joined, "uiSessionId:" + std::to_string(donor) + ", uiAttribute:16, uiAcccessFlag:1"))
            << joined;
        const std::string note = "控制台用户会话的总线地址不供root进程使用，传输方式[";
        EXPECT_EQ(occurrences(joined, note), form.address.empty() ? 0u : 1u) << joined;
        if (!form.address.empty()) {
            EXPECT_TRUE(contains(joined, note + form.transport + "]")) << joined;
        }

        std::vector<pid_t> about;
        ASSERT_TRUE(openAboutFromTray(worker, &about)) << log(worker);
        ASSERT_EQ(about.size(), 1u);
        EXPECT_FALSE(aboutWindowOf(about[0]).empty()) << log(about[0]);
        // The about window's environment is the worker's as the worker started it.
        const std::string environ = environOf(about[0]);
        EXPECT_TRUE(contains(
            environ, std::string("\nDBUS_SESSION_BUS_ADDRESS=") + sys::kRefusedSessionBus + "\n"))
            << environ;
        EXPECT_FALSE(contains(environ, "\nXDG_RUNTIME_DIR=" + runtime.path() + "\n")) << environ;

        broadcastExit();
        EXPECT_EQ(zqtest::waitExit(worker, kAgentExit), 0);
        EXPECT_TRUE(zqtest::waitFor([&] { return processesOf(m_tree->exe, "-aboutUI").empty(); },
                                    kAgentExit));
        endChild(donor);
        for (const std::string& record : records()) {
            EXPECT_NE(record.rfind("uid ", 0), std::string::npos) << record;
            EXPECT_FALSE(contains(record.substr(0, record.find('\n')), " 0")) << record;
        }
        for (const Listener* l : {&rootSocket, &othersSocket, &tcp, &abstractSocket}) {
            EXPECT_FALSE(l->connected());
        }
    }
    ::kill(host, SIGTERM);
    zqtest::waitExit(host, kAgentExit);
    removeInterface();
}

TEST_F(SessionValues, NoRootProcessRunsOrReachesWhatTheSessionsBusAddressNames) {
    const uint32_t uid = firstAccountOf({34u});
    if (uid == 0) {
        GTEST_SKIP() << "no account 34 here";
    }
    checkBusForms(uid, false);
}

TEST_F(SessionValues, NoRootProcessConnectsToASocketTheSessionsBusAddressNames) {
    const uint32_t uid = firstAccountOf({42u, 4u});
    if (uid == 0) {
        GTEST_SKIP() << "no account 42 or 4 here";
    }
    checkBusForms(uid, true);
}

// The control: an ordinary bus of the user's own. The status item and the windows show as
// before without it, and a link the user opens from the administrator's notice reaches the
// opener, run as the user, with the user's bus.
TEST_F(SessionValues, TheUsersOwnBusIsHandedOnlyToTheUsersPrograms) {
    const uint32_t uid = firstAccountOf({39u});
    if (uid == 0) {
        GTEST_SKIP() << "no account 39 here";
    }
    consoleUser(uid);
    stageInterface();
    const std::string dir = m_tree->dir.path() + "/";
    zqtest::TempDir runtime;
    ownedBy(runtime, uid);
    const std::string bus = "unix:path=" + runtime.file("bus");
    const pid_t daemon = startAs(
        uid, {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
        {"HOME=/", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(zqtest::waitFor([&] {
        return zqtest::runProcess({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(gidOf(uid)), "--clear-groups",
                                   "/usr/bin/dbus-send", "--bus=" + bus,
                                   "--dest=org.freedesktop.DBus", "--print-reply",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer.Ping"})
                   .exitCode == 0;
    })) << "the user's bus did not come up";
    ASSERT_TRUE(setRootProperty("AT_SPI_BUS", "unixexec:path=" + m_recorder + ",argv1=a11y"));

    // The opener is the recorder; a notice with a link waits in the plug-in host's store.
    ASSERT_NO_FATAL_FAILURE(useLinkOpener(m_recorder));
    fs::create_directories(dir + "data");
    const zqtest::ProcessResult seeded = zqtest::runProcess(
        {"/usr/bin/sqlite3", dir + "data/crDATA",
         "CREATE TABLE IF NOT EXISTS task ( save_time INTEGER,id INTEGER PRIMARY KEY,type "
         "INTEGER ,detail TEXT); REPLACE INTO task VALUES (strftime('%s','now'), 4343, 10270, "
         "'{\"task_id\":4343,\"task_type\":10270,\"task_content\":{\"title\":\"B\",\"content\":"
         "\"C\",\"url\":\"https://example.invalid/bus\"}}');"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;

    const pid_t host = startTrayHost();
    const pid_t donor =
        startDonor(uid, {"DISPLAY=" + m_displayName, "XDG_RUNTIME_DIR=" + runtime.path(),
                         "DBUS_SESSION_BUS_ADDRESS=" + bus});
    const pid_t worker = startWorker();
    ASSERT_TRUE(trayShown(worker)) << log(worker);
    EXPECT_TRUE(contains(log(worker), "控制台用户会话的总线地址不供root进程使用，传输方式[unix]"))
        << log(worker);
    std::string notice;
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            notice = visibleWindow({"--name", "^B$"});
            return !notice.empty();
        },
        std::chrono::seconds(60)))
        << log(worker);
    ASSERT_TRUE(clickNoticeConfirm(notice));
    std::vector<std::string> opened;
    ASSERT_TRUE(zqtest::waitFor([&] {
        opened = records();
        return !opened.empty();
    })) << log(worker);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("uid " + std::to_string(uid) + " " + std::to_string(uid) + "\n", 0),
              0u)
        << opened[0];
    EXPECT_TRUE(contains(opened[0], "\nDBUS_SESSION_BUS_ADDRESS " + bus + "\n")) << opened[0];
    // The confirmed notice closes, on a loaded machine some time after the link was opened;
    // the status item is used once it has, so that no window of the notice is over it.
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return visibleWindow({"--name", "^B$"}).empty();
        },
        std::chrono::seconds(60)))
        << log(worker);

    std::vector<pid_t> about;
    ASSERT_TRUE(openAboutFromTray(worker, &about)) << log(worker);
    ASSERT_EQ(about.size(), 1u);
    EXPECT_FALSE(aboutWindowOf(about[0]).empty()) << log(about[0]);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(worker, kAgentExit), 0);
    EXPECT_TRUE(
        zqtest::waitFor([&] { return processesOf(m_tree->exe, "-aboutUI").empty(); }, kAgentExit));
    // Only the opener ran the recorder; the accessibility bus the display names never ran.
    EXPECT_EQ(records().size(), 1u);
    for (pid_t pid : {donor, daemon, host}) {
        endChild(pid);
    }
    removeInterface();
    // The tree's data directory holds the broadcast hub's socket: only the store goes.
    fs::remove(dir + "data/crDATA");
}

// The cookie of a display that admits only its holders, as an authority file holds it: one
// entry for any display.
std::string authorityFile() {
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) {
        cookie += static_cast<char>(random() & 0xff);
    }
    auto field = [](const std::string& data) {
        return std::string{static_cast<char>(data.size() >> 8), static_cast<char>(data.size())} +
               data;
    };
    return std::string("\xff\xff", 2) + field("") + field("") + field("MIT-MAGIC-COOKIE-1") +
           field(cookie);
}

// The session's authority file is the user's, read where the application connects: the worker
// connects with its copy of the user's file; the file swapped since for a link to root's own
// file (whose cookie the display takes) is refused where the about window connects, which then
// cannot connect at all and ends.
TEST_F(SessionValues, AnAuthorityFileSwappedForALinkToRootsIsNotRead) {
    const uint32_t uid = firstAccountOf({5u});
    if (uid == 0) {
        GTEST_SKIP() << "no account 5 here";
    }
    consoleUser(uid);
    stageInterface();
    zqtest::TempDir secrets;
    const std::string rootsFile = secrets.file("Xauthority");
    const std::string cookie = authorityFile();
    zqtest::writeFile(rootsFile, cookie);
    ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
    zqtest::XvfbDisplay display(rootsFile);
    ASSERT_FALSE(display.name().empty());
    m_displayName = display.name();
    ::setenv("DISPLAY", m_displayName.c_str(), 1);
    ::setenv("XAUTHORITY", rootsFile.c_str(), 1);
    zqtest::TempDir home;
    ownedBy(home, uid);
    const std::string usersFile = home.file("Xauthority");
    zqtest::writeFile(usersFile, cookie);
    ASSERT_EQ(::chown(usersFile.c_str(), uid, gidOf(uid)), 0);
    ASSERT_EQ(::chmod(usersFile.c_str(), 0600), 0);

    const pid_t host = startTrayHost();
    const pid_t donor = startDonor(uid, {"DISPLAY=" + m_displayName, "XAUTHORITY=" + usersFile});
    const pid_t worker = startWorker();
    ASSERT_TRUE(trayShown(worker)) << log(worker);

    // The user puts a link to root's file in the place of their own.
    ASSERT_EQ(::symlink(rootsFile.c_str(), home.file("link").c_str()), 0);
    ASSERT_EQ(::rename(home.file("link").c_str(), usersFile.c_str()), 0);
    std::vector<pid_t> about;
    ASSERT_TRUE(openAboutFromTray(worker, &about)) << log(worker);
    ASSERT_EQ(about.size(), 1u);
    // It ends of its own accord: the display does not admit it without the cookie.
    EXPECT_TRUE(
        zqtest::waitFor([&] { return processesOf(m_tree->exe, "-aboutUI").empty(); }, kAgentExit));
    const std::string aboutLog = log(about[0]);
    EXPECT_TRUE(
        contains(aboutLog, "X认证文件[" + usersFile + "]不是控制台用户自己的普通文件，不使用"))
        << aboutLog;
    EXPECT_TRUE(contains(aboutLog, "无法连接图形界面")) << aboutLog;
    EXPECT_FALSE(contains(aboutLog, "开始加载接入网关组件")) << aboutLog;

    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(worker, kAgentExit), 0) << log(worker);
    for (pid_t pid : {donor, host}) {
        endChild(pid);
    }
    ::unsetenv("XAUTHORITY");
    removeInterface();
}

// A Wayland display the session names is reached only as a socket of the user's own in the
// user's own runtime directory: a link there to root's socket, or root's socket put there, is
// not connected to, and there is no session to move into.
TEST_F(SessionValues, AWaylandSocketThatIsNotTheUsersIsNotConnectedTo) {
    const uint32_t uid = firstAccountOf({6u});
    if (uid == 0) {
        GTEST_SKIP() << "no account 6 here";
    }
    consoleUser(uid);
    zqtest::TempDir runtime;
    ownedBy(runtime, uid);
    zqtest::TempDir sockets;
    Listener linked = Listener::local(sockets.file("wayland"), false);
    Listener placed = Listener::local(runtime.file("wayland-1"), false);
    ASSERT_TRUE(linked.ready() && placed.ready());
    ASSERT_EQ(::symlink(sockets.file("wayland").c_str(), runtime.file("wayland-0").c_str()), 0);
    ASSERT_EQ(::lchown(runtime.file("wayland-0").c_str(), uid, gidOf(uid)), 0);
    for (const char* name : {"wayland-0", "wayland-1"}) {
        SCOPED_TRACE(name);
        const pid_t donor = startDonor(
            uid, {std::string("WAYLAND_DISPLAY=") + name, "XDG_RUNTIME_DIR=" + runtime.path()});
        ::unsetenv("DISPLAY");
        const pid_t about = startAgent({"-aboutUI"});
        ::setenv("DISPLAY", m_displayName.c_str(), 1);
        EXPECT_EQ(zqtest::waitExit(about, kAgentExit), 255);
        EXPECT_TRUE(contains(log(about), "切换会话失败")) << log(about);
        endChild(donor);
        EXPECT_FALSE(linked.connected());
        EXPECT_FALSE(placed.connected());
    }
}

}  // namespace
