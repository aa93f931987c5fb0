// The agent executable with the real user-interface package: staged copies run as children
// on a virtual X display, each in a mount namespace of its own whose logind state (who is at
// the console) the test writes, and the broadcast hub of the shared tree in this process.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ISettingStrorage.h"
#include "UiTree.h"
#include "UiWorkerFixture.h"
#include "packages/aldrix/CAldrix.h"

namespace {

using namespace uiworkertest;

TEST_F(UiWorker, TheDisplayWorkerRunsTheInterfaceLoopUntilBroadcastOne) {
    const uint32_t uid = someUser();
    ASSERT_NE(uid, 0u);
    consoleUser(uid);
    const pid_t pid = startAgent({"-workMode=worker", "-pluginId=libUiTest;libPlugShow;"});
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            const std::string text = log(pid);
            return contains(text, "quorvex 启动成功") && contains(text, "注册广播成功") &&
                   waitsInPoll(pid);
        },
        std::chrono::seconds(30)))
        << log(pid);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);
    const std::string text = log(pid);
    // It reached the display the test gave it without moving anywhere.
    EXPECT_TRUE(contains(text, "uiSessionId:0, uiAttribute:16, uiAcccessFlag:1")) << text;
    EXPECT_TRUE(contains(text, "退出UI")) << text;
    EXPECT_TRUE(contains(text, "zqAgent进程退出")) << text;
}

TEST_F(UiWorker, NobodyAtTheConsoleEndsTheProcess) {
    consoleUser(0);
    const pid_t pid = startAgent({"-mainUI"});
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 255);
    EXPECT_TRUE(contains(log(pid), "异常的登陆用户")) << log(pid);

    // The display manager's greeter holds the seat: the login window, not a user.
    zqtest::writeFile(m_logind.file("sessions/c2"), "UID=120\nCLASS=greeter\n");
    zqtest::writeFile(m_logind.file("seats/seat0"), "ACTIVE=c2\nACTIVE_UID=120\n");
    const pid_t greeter = startAgent({"-mainUI"});
    EXPECT_EQ(zqtest::waitExit(greeter, kAgentExit), 255);
    EXPECT_TRUE(contains(log(greeter), "异常的登陆用户")) << log(greeter);
}

// The display plug-in in the user worker of the staged tree: the worker enters its loop, the
// plug-in tells the guard the agent runs and shows its status item (recorded, or in the tray
// host when one runs on the display), and broadcast 1 still ends the worker.
TEST_F(UiWorker, TheDisplayPluginShowsItsTrayInTheUserWorker) {
    consoleUser(someUser());
    const std::string dir = m_tree->dir.path() + "/";
    stageDisplayPlugin();
    for (bool trayHost : {false, true}) {
        SCOPED_TRACE(trayHost ? "tray host" : "no tray host");
        const pid_t host = trayHost ? startTrayHost() : -1;
        const pid_t pid = startAgent({"-workMode=worker", "-pluginId=libPlugShow;"});
        ASSERT_TRUE(zqtest::waitFor(
            [&] {
                const std::string text = log(pid);
                return contains(text, "插件启动完成") && waitsInPoll(pid);
            },
            std::chrono::seconds(60)))
            << log(pid);
        const std::string text = log(pid);
        EXPECT_TRUE(contains(text, "插件初始化完成")) << text;
        EXPECT_TRUE(contains(text, trayHost ? "托盘图标由[qt]显示" : "托盘图标由[recording]显示"))
            << text;
        EXPECT_FALSE(contains(text, "托盘配置文件[")) << text;
        broadcastExit();
        EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);
        if (host > 0) {
            ::kill(host, SIGTERM);
            zqtest::waitExit(host, kAgentExit);
        }
    }
    // The guard reads that the agent runs.
    Aldrix::CAldrix::instance()->m_bundleDir = dir + "bundle/";
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->openStrorage("PlugShow"), 0u);
    EXPECT_EQ((store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("guard.mode", -1)), 1);
    store->release();
    removeDisplayPlugin();
}

// The installed tree's "关于" of the tray menu: the user worker starts the desktop interface
// process, which reads the tree's own interface configuration and shows the about window. The
// worker and the interface process draw without the host's GL driver of their own accord (the
// tests' environment would otherwise see to it).
TEST_F(UiWorker, TheTraysAboutItemOpensTheAboutWindowOfTheInstalledTree) {
    consoleUser(someUser());
    stageDisplayPlugin();
    const std::string stage = zqtest::testPath("ZQ_STAGE_DIR") + "/";
    const std::string dir = m_tree->dir.path() + "/";
    for (const char* file : {"lumra/libLumra.xml", "resource\\Resource.xml"}) {
        fs::create_directories(fs::path(dir + file).parent_path());
        fs::copy_file(stage + file, dir + file, fs::copy_options::overwrite_existing);
    }
    const std::string integration =
        std::getenv("QT_XCB_GL_INTEGRATION") != nullptr ? std::getenv("QT_XCB_GL_INTEGRATION") : "";
    ::unsetenv("QT_XCB_GL_INTEGRATION");
    const pid_t host = startTrayHost();
    const pid_t worker = startAgent({"-workMode=worker", "-pluginId=libPlugShow;"});
    if (!integration.empty()) {
        ::setenv("QT_XCB_GL_INTEGRATION", integration.c_str(), 1);
    }
    ASSERT_TRUE(trayShown(worker)) << log(worker);
    std::vector<pid_t> about;
    ASSERT_TRUE(openAboutFromTray(worker, &about)) << log(worker);
    ASSERT_EQ(about.size(), 1u);
    ASSERT_FALSE(aboutWindowOf(about[0]).empty()) << log(about[0]);
    EXPECT_FALSE(contains(log(about[0]), "无法加载Lumra配置文件")) << log(about[0]);
    EXPECT_TRUE(contains(log(worker), "托盘菜单执行:[" + m_tree->exe + " -aboutUI]ret=0"))
        << log(worker);
    for (pid_t pid : {worker, about[0]}) {
        std::string found;
        for (const std::string& line : zqtest::graphicsDriverMappings(pid)) {
            found += line + "\n";
        }
        EXPECT_EQ(found, "") << "process " << pid;
    }

    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(worker, kAgentExit), 0);
    // The interface process is no child of the test's: it is gone once /proc no longer has it.
    EXPECT_TRUE(
        zqtest::waitFor([&] { return processesOf(m_tree->exe, "-aboutUI").empty(); }, kAgentExit));
    ::kill(host, SIGTERM);
    zqtest::waitExit(host, kAgentExit);
    for (const char* file : {"lumra/libLumra.xml", "resource\\Resource.xml"}) {
        fs::remove(dir + file);
    }
    removeDisplayPlugin();
}

// An administrator's notice the plug-in host saved before the agent stopped: the display
// plug-in in the user worker shows it on the display after the start. The interface ending
// while it waits ends the worker without finishing it, so it stays saved; after the next start
// the user's click on "前往查看" opens the link unchanged through the opener, as the console
// user, and the notice is fed back as shown.
TEST_F(UiWorker, ASavedNoticeIsShownAgainUntilTheUserAnswersIt) {
    const uint32_t uid = someUser();
    ASSERT_NE(uid, 0u);
    consoleUser(uid);
    const std::string dir = m_tree->dir.path() + "/";
    stageDisplayPlugin();
    // The opener, where the console user can run it and leave its records.
    zqtest::TempDir openerDir;
    ASSERT_NO_FATAL_FAILURE(useLinkOpener(placeRecorder(openerDir, "opener")));

    // The plug-in host's saved task, as it keeps it.
    const std::string url = "https://example.invalid/a b?x=\"1\"";
    const std::string database = dir + "data/crDATA";
    fs::create_directories(dir + "data");
    const std::string content =
        R"({"task_id":4242,"task_type":10270,"task_content":{"title":"T","content":"C",)"
        R"("url":"https://example.invalid/a b?x=\"1\""}})";
    const zqtest::ProcessResult seeded = zqtest::runProcess(
        {"/usr/bin/sqlite3", database,
         "CREATE TABLE IF NOT EXISTS task ( save_time INTEGER,id INTEGER PRIMARY KEY,type "
         "INTEGER ,detail TEXT); REPLACE INTO task VALUES (strftime('%s','now'), 4242, 10270, '" +
             content + "');"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    auto savedNotices = [&] {
        return zqtest::runProcess(
                   {"/usr/bin/sqlite3", database, "SELECT count(*) FROM task WHERE id=4242;"})
            .output;
    };
    auto noticeWindow = [] { return visibleWindow({"--name", "^T$"}); };

    // First start: shown, then the interface ends under it.
    pid_t pid = startAgent({"-workMode=worker", "-pluginId=libPlugShow;"});
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return contains(log(pid), "展示下发通知弹窗，任务id：4242") && !noticeWindow().empty();
        },
        std::chrono::seconds(60)))
        << log(pid);
    // The worker ends although the notice waits (the process may end before the released
    // pool thread gets to log), and nothing finished it.
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);
    EXPECT_FALSE(contains(log(pid), "下发通知任务反馈已发送")) << log(pid);
    EXPECT_EQ(savedNotices(), "1\n");

    // Second start: shown again; the user goes to the link.
    pid = startAgent({"-workMode=worker", "-pluginId=libPlugShow;"});
    std::string window;
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            window = noticeWindow();
            return contains(log(pid), "展示下发通知弹窗，任务id：4242") && !window.empty();
        },
        std::chrono::seconds(60)))
        << log(pid);
    int x = -1;
    int y = -1;
    ASSERT_TRUE(windowPosition(window, &x, &y)) << window;
    // The panel sits in the bottom-right corner of the screen.
    std::istringstream screen(xdotool({"getdisplaygeometry"}).output);
    int width = 0;
    int height = 0;
    screen >> width >> height;
    EXPECT_GE(x + 410, width - 30) << x << " of " << width;
    EXPECT_LE(x + 410, width);
    EXPECT_GE(y + 250, height - 30) << y << " of " << height;
    EXPECT_LE(y + 250, height);
    ASSERT_TRUE(clickNoticeConfirm(window));
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return contains(log(pid), "下发通知任务反馈已发送，任务id：4242，状态：0 任务执行成功");
        },
        std::chrono::seconds(30)))
        << log(pid);
    EXPECT_EQ(savedNotices(), "0\n");
    std::vector<std::string> records;
    ASSERT_TRUE(zqtest::waitFor([&] {
        records.clear();
        for (const auto& e : fs::directory_iterator(openerDir.file("records"))) {
            if (e.path().extension() != ".part") {
                records.push_back(zqtest::readFile(e.path().string()));
            }
        }
        return !records.empty();
    }));
    ASSERT_EQ(records.size(), 1u);
    // The record: "uid <real> <effective>", ..., "argc 2", then the link hex-encoded.
    std::string hex;
    for (unsigned char c : url) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", c);
        hex += two;
    }
    EXPECT_EQ(records[0].rfind("uid " + std::to_string(uid) + " " + std::to_string(uid) + "\n", 0),
              0u)
        << records[0];
    EXPECT_TRUE(contains(records[0], "argc 2\n" + hex)) << records[0];
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);

    removeDisplayPlugin();
    std::error_code ec;
    fs::remove_all(dir + "data", ec);
}

// The desktop interface process with a configuration, a page library and module states in
// its tree: which window a command line opens, and one process per window.
class UiProcess : public UiWorker {
protected:
    void SetUp() override {
        UiWorker::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        consoleUser(someUser());
        const std::string& dir = m_tree->dir.path();
        m_ui = std::make_unique<lumratest::UiTree>(dir, lumratest::mainConfigXml(), false);
        zqtest::packDataFile(
            dir + "/plain/quorvex.xml",
            "<quorvex><configs><config name=\"plugconfPath\" value=\"plugins/conf/\"/>"
            "</configs><channel_configs><channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>"
            "</channel_configs><mod_configs><mod name=\"base\" desp=\"b\" depends=\"\"/>"
            "<mod name=\"hips\" desp=\"h\" depends=\"base\"/></mod_configs>"
            "<report_configs/></quorvex>",
            dir + "/plugins/libzqQuorvex.xml", 1);
        Aldrix::CAldrix::instance()->m_bundleDir = dir + "/bundle/";
        fs::create_directories(dir + "/bundle");
        installHips(true);
    }
    void TearDown() override {
        UiWorker::TearDown();
        std::error_code ec;
        fs::remove_all(m_tree->dir.file("bundle"), ec);
        fs::remove_all(m_tree->dir.file("log"), ec);
    }

    void installHips(bool installed) {
        auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->openStrorage("agent.module.attr"), 0u);
        const int32_t state = installed ? 1 : 0;
        EXPECT_EQ(store->putBundleValue("mod.hips.state", Aldrix::VT_INT32, &state, 4, true), 0u);
        store->release();
    }

    // Waits until `pid`'s log holds `text` and its main thread waits in its loop.
    bool settled(pid_t pid, const std::string& text) {
        return zqtest::waitFor([&] { return contains(log(pid), text) && waitsInPoll(pid); },
                               std::chrono::seconds(30));
    }

    // The pid the main window's pid block names (0 when there is none).
    int64_t publishedPid() {
        const std::string block = zqtest::readFile(
            m_tree->dir.file("data/proc/" + std::string(lumratest::kMainWindowId)));
        int64_t pid = 0;
        if (block.size() >= sizeof(pid)) {
            std::memcpy(&pid, block.data(), sizeof(pid));
        }
        return pid;
    }

    std::unique_ptr<lumratest::UiTree> m_ui;
};

TEST_F(UiProcess, TheCommandLinePicksTheWindowOrEndsTheProcess) {
    // An empty line with hips installed opens the main window.
    const pid_t main = startAgent({});
    ASSERT_TRUE(settled(main, "创建rpc server[lumra]成功")) << log(main);
    EXPECT_TRUE(contains(log(main), "命令行参数为空，将修正为[-mainUI]"));
    // The page library without the maker's signature is skipped, and said so.
    EXPECT_TRUE(contains(log(main),
                         "[ERROR] 加载模块: " + m_tree->dir.file("pages/libpage_unsigned.dylib") +
                             " 失败,界面初始化异常！错误码[0xe0010011]"))
        << log(main);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(main, kAgentExit), 0);

    // Neither edr nor hips: the about window, which looks for the gateway library beside the
    // program and stays up until the agent's programs are told to stop.
    installHips(false);
    const pid_t about = startAgent({});
    ASSERT_TRUE(settled(about, "开始加载接入网关组件")) << log(about);
    EXPECT_TRUE(contains(log(about), "命令行参数为空，将修正为[-aboutUI]")) << log(about);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(about, kAgentExit), 0);

    // Unknown options, and an entry without items, are refused and the process ends.
    for (const char* option : {"-nope", "-bare"}) {
        const pid_t unknown = startAgent({option});
        EXPECT_EQ(zqtest::waitExit(unknown, kAgentExit), 0) << option;
        EXPECT_TRUE(
            contains(log(unknown), std::string("不能识别的命令行参数: ") + option + ", 不显示UI"))
            << log(unknown);
    }
}

TEST_F(UiProcess, ASecondProcessActivatesTheFirstAndHandsOverTheScanPath) {
    const pid_t first = startAgent({"-mainUI"});
    ASSERT_TRUE(settled(first, "创建rpc server[lumra]成功")) << log(first);

    const pid_t second =
        startAgent({"-mainUI", "-mode:contextMenu", "-path:/Users/a/my", "file.txt"});
    EXPECT_EQ(zqtest::waitExit(second, kAgentExit), 0);
    const std::string handing = log(second);
    EXPECT_TRUE(contains(handing, "将要前置窗口的进程的pid:" + std::to_string(first))) << handing;
    EXPECT_TRUE(contains(handing, "当前是通过鼠标右键提起进程，且Agent的mainUI进程已经存在"));
    ASSERT_TRUE(zqtest::waitFor([&] {
        return contains(log(first),
                        "通过鼠标右键传递的扫描路径[/Users/a/my file.txt]不合法，将拒绝处理");
    })) << log(first);
    EXPECT_TRUE(contains(log(first), "rpc server[lumra]收到内容：/Users/a/my file.txt"));

    // The marker is exact: activated, nothing sent.
    const pid_t third = startAgent({"-mainUI", "-mode:contextmenu", "-path:/tmp/x"});
    EXPECT_EQ(zqtest::waitExit(third, kAgentExit), 0);
    EXPECT_TRUE(contains(log(third), "将要前置窗口的进程的pid:" + std::to_string(first)));
    EXPECT_FALSE(contains(log(third), "当前是通过鼠标右键提起进程"));

    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(first, kAgentExit), 0);
}

TEST_F(UiProcess, AScanPathOnTheCommandLineIsRefusedAtTheFirstPolish) {
    const pid_t pid = startAgent({"-mainUI", "-avScan", "contextMenu", "-path:/x", "y"});
    ASSERT_TRUE(settled(pid, "event CAgentMainWindow")) << log(pid);
    EXPECT_TRUE(zqtest::waitFor([&] {
        return contains(log(pid), "通过鼠标右键传递的扫描路径[/x y]不合法，将拒绝处理");
    })) << log(pid);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);
}

TEST_F(UiProcess, AHiddenModeNameGetsItsOwnInstanceButTheWindowShows) {
    const pid_t first = startAgent({"-mainUI", "-HIDE", "tray"});
    // Not hidden (the marker that hides is exact), so it serves "lumra".
    ASSERT_TRUE(settled(first, "创建rpc server[lumra]成功")) << log(first);
    const pid_t second = startAgent({"-mainUI", "-HIDE", "tray"});
    EXPECT_EQ(zqtest::waitExit(second, kAgentExit), 0);
    EXPECT_TRUE(contains(log(second), "检测到窗口key已经存在，将尝试前置窗口，key:" +
                                          std::string(lumratest::kMainWindowId) +
                                          "tray-hide_WINDOW_OPEN"))
        << log(second);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(first, kAgentExit), 0);
}

TEST_F(UiProcess, AfterTheFirstProcessWasKilledTheNextOneShowsTheWindow) {
    const pid_t first = startAgent({"-mainUI"});
    ASSERT_TRUE(settled(first, "创建rpc server[lumra]成功")) << log(first);
    // The window's pid block names the first process.
    ASSERT_TRUE(zqtest::waitFor([&] { return publishedPid() == first; }));
    ::kill(first, SIGKILL);
    EXPECT_EQ(zqtest::waitExit(first, kAgentExit), 128 + SIGKILL);
    // Its pid block and semaphores stay behind; the next start takes over.
    const pid_t next = startAgent({"-mainUI"});
    // The pid block is taken over after the window shows, so the server's line comes first.
    ASSERT_TRUE(settled(next, "创建rpc server[lumra]成功")) << log(next);
    EXPECT_TRUE(zqtest::waitFor([&] {
        return contains(log(next), "保存pid的内存已存在，直接使用") && publishedPid() == next;
    })) << log(next);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(next, kAgentExit), 0);
}

// The whole line reaches the manager, and the window's loop ends as the plain loop does.
TEST_F(UiProcess, TheDesktopProcessHandsItsWholeCommandLineOver) {
    consoleUser(someUser());
    const std::string path = "-path:/home/user/" + std::string(9000, 'd') + "/file.exe";
    const pid_t pid = startAgent({"-mainUI", path});
    const std::string handed = "UI启动命令行: [-mainUI " + path + "]";
    ASSERT_TRUE(zqtest::waitFor([&] { return contains(log(pid), handed) && waitsInPoll(pid); },
                                std::chrono::seconds(30)))
        << log(pid).substr(0, 2000);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);
}

TEST_F(UiProcess, AnotherUserAtTheConsoleEndsTheLoop) {
    const uint32_t uid = someUser();
    ASSERT_NE(uid, 0u);
    consoleUser(uid);
    const pid_t pid = startAgent({"-mainUI"});
    ASSERT_TRUE(
        zqtest::waitFor([&] { return contains(log(pid), "UI启动命令行") && waitsInPoll(pid); },
                        std::chrono::seconds(30)))
        << log(pid);
    // logind replaces the seat's description by renaming a new one into place.
    zqtest::writeFile(m_logind.file("sessions/c3"), "UID=4242\nCLASS=user\n");
    zqtest::writeFile(m_logind.file("seats/seat0.new"), "ACTIVE=c3\nACTIVE_UID=4242\n");
    ASSERT_EQ(
        ::rename(m_logind.file("seats/seat0.new").c_str(), m_logind.file("seats/seat0").c_str()),
        0);
    EXPECT_EQ(zqtest::waitExit(pid, kAgentExit), 0);
    EXPECT_TRUE(contains(log(pid), "检测到ConsoleUser变更，退出UI循环")) << log(pid);
}

TEST_F(UiProcess, WithoutADisplayItMovesIntoTheConsoleUsersSessionOrEnds) {
    const uint32_t lonelyUid = userWithoutProcesses();
    const uint32_t uid = otherUserWithoutProcesses();
    ASSERT_NE(lonelyUid, 0u);
    ASSERT_NE(uid, 0u);
    consoleUser(lonelyUid);
    ::unsetenv("DISPLAY");
    // The console user runs nothing with a display: there is no session to move into.
    const pid_t lonely = startAgent({"-mainUI"});
    EXPECT_EQ(zqtest::waitExit(lonely, kAgentExit), 255);
    EXPECT_TRUE(contains(log(lonely), "切换会话失败")) << log(lonely);

    // A process of the console user's with the display in its environment.
    consoleUser(uid);
    const passwd* pw = ::getpwuid(uid);
    ASSERT_NE(pw, nullptr);
    const gid_t gid = pw->pw_gid;
    const std::string display = "DISPLAY=" + m_display.name();
    const std::string runtime = "XDG_RUNTIME_DIR=" + m_runtime.path();
    const pid_t donor = ::fork();
    if (donor == 0) {
        char* const argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
        char* const envp[] = {const_cast<char*>(display.c_str()),
                              const_cast<char*>(runtime.c_str()), nullptr};
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(127);
        }
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    m_children.push_back(donor);
    ASSERT_TRUE(zqtest::waitFor([&] {
        return contains(zqtest::readFile("/proc/" + std::to_string(donor) + "/environ"), display);
    }));
    const pid_t joined = startAgent({"-mainUI"});
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return contains(log(joined), "uiSessionId:" + std::to_string(donor) +
                                             ", uiAttribute:16, uiAcccessFlag:1") &&
                   waitsInPoll(joined);
        },
        std::chrono::seconds(30)))
        << log(joined);
    EXPECT_TRUE(contains(log(joined), "uiSessionId:0, uiAttribute:0, uiAcccessFlag:0"));
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(joined, kAgentExit), 0);
}

TEST_F(UiProcess, TheLumraServerAdmitsRootAndTheConsoleUserOnly) {
    const pid_t first = startAgent({"-mainUI"});
    ASSERT_TRUE(settled(first, "创建rpc server[lumra]成功")) << log(first);
    const std::string socket = m_tree->dir.file("data/rpc/lumra");
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Open to every local user at the file; the peer's credentials decide.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // Sends `path` as user `uid` the way the hand-over does.
    auto sendAs = [&](uint32_t uid, const std::string& path) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
                ::_exit(127);
            }
            zqtest::rpcExchange(socket, 1, path + std::string(1, '\0'));
            ::_exit(0);
        }
        return zqtest::waitExit(child);
    };
    const uint32_t stranger = someUser() == 4243 ? 4244 : 4243;
    EXPECT_EQ(sendAs(stranger, "/from/a/stranger"), 0);
    ASSERT_TRUE(zqtest::waitFor([&] {
        return contains(log(first), "RPC Server[lumra]拒绝了连接请求");
    })) << log(first);
    EXPECT_EQ(sendAs(someUser(), "/from/the/console"), 0);
    ASSERT_TRUE(zqtest::waitFor([&] {
        return contains(log(first), "扫描路径[/from/the/console]不合法，将拒绝处理");
    })) << log(first);
    EXPECT_FALSE(contains(log(first), "/from/a/stranger"));
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(first, kAgentExit), 0);
}

// What another local user (uid 65533) can make before the agent's desktop process starts, in
// Python's standard library so the test needs no program of its own: the about window's System
// V semaphore as Qt keys it (a key file in the temporary directory, the set at value 0), and
// the window's open lock under the framework's key for its name; or, in a directory open to
// everyone, the window's pid block itself.
constexpr char kSquatter[] = R"(
import ctypes, hashlib, os, struct, sys
what, uid = sys.argv[1], int(sys.argv[2])
libc = ctypes.CDLL(None, use_errno=True)
def become():
    os.setgroups([]); os.setgid(uid); os.setuid(uid)
if what == 'ipc':
    key, lock = sys.argv[3], sys.argv[4]
    name = 'qipc_systemsem_' + ''.join(c for c in key if c.isascii() and c.isalpha())
    path = os.path.join(os.environ.get('TMPDIR') or '/tmp', name + hashlib.sha1(key.encode()).hexdigest())
    os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
    os.chown(path, uid, uid)
    become()
    h = 0x811C9DC5
    for b in lock.encode():
        h = ((h ^ ((b - 256 if b >= 128 else b) & 0xFFFFFFFF)) * 0x01000193) & 0xFFFFFFFF
    keys = [libc.ftok(path.encode(), ord('Q')), struct.unpack('i', struct.pack('I', h))[0]]
    for k in keys:
        if libc.semget(k, 1, 0o666 | 0o1000 | 0o2000) < 0:
            sys.exit(2)
else:
    become()
    fd = os.open(sys.argv[3], os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
    os.write(fd, struct.pack('q', 1) + bytes(248))
    os.close(fd)
)";

zqtest::ProcessResult squat(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kSquatter};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqtest::runProcess(argv, std::chrono::seconds(30));
}

TEST_F(UiProcess, AnotherUsersSemaphoreAndLockNeitherStallNorSteerTheAboutWindow) {
    const std::string window = std::string(lumratest::kAboutDialogId) + "_WINDOW";
    const zqtest::ProcessResult made = squat({"ipc", "65533", window, "ZQ-" + window + "_OPEN"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const pid_t about = startAgent({"-aboutUI"});
    ASSERT_TRUE(settled(about, "开始加载接入网关组件")) << log(about);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(about, kAgentExit), 0);
}

TEST_F(UiProcess, APidBlockAnotherUserMadeIsRefusedNotWaitedOn) {
    const std::string proc = m_tree->dir.file("data/proc");
    fs::create_directories(proc);
    const std::string block = proc + "/" + lumratest::kAboutDialogId;
    fs::remove(block);
    ASSERT_EQ(::chmod(proc.c_str(), 01777), 0);
    const zqtest::ProcessResult made = squat({"block", "65533", block});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string refused = "窗口单实例文件[" + block + "]不可用，错误码[0xe0010013]，不显示UI";
    // In a directory open to all, and after the directory was mended while the block stayed
    // the other user's: the start ends with its reason, it does not wait or show.
    for (mode_t mode : {01777, 0755}) {
        ASSERT_EQ(::chmod(proc.c_str(), mode), 0);
        const pid_t about = startAgent({"-aboutUI"});
        EXPECT_EQ(zqtest::waitExit(about, kAgentExit), 0) << mode;
        EXPECT_TRUE(contains(log(about), refused)) << log(about);
        EXPECT_FALSE(contains(log(about), "开始加载接入网关组件")) << mode;
    }
    // Gone: the window shows and the block is root's.
    fs::remove(block);
    const pid_t about = startAgent({"-aboutUI"});
    ASSERT_TRUE(settled(about, "开始加载接入网关组件")) << log(about);
    struct stat st {};
    ASSERT_EQ(::stat(block.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    broadcastExit();
    EXPECT_EQ(zqtest::waitExit(about, kAgentExit), 0);
}

}  // namespace
