// The tray as the plug-in starts it: the plug-in created, initialised and started on a host
// thread while this thread runs the application's events, the status item drawn by whichever
// back-end this display offers (the recording one offscreen, the Qt one where a tray host
// runs), and its menu chosen as a user would.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <fstream>

#include "CAgentTray.h"
#include "CAgentTray_mac.h"
#include "CDisplayPlugin.h"
#include "PlugShowTest.h"
#include "ScriptedPrompt.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

namespace fs = std::filesystem;

// The binary run in a tray host names its cases apart: CTest tells tests by their names.
#ifdef PLUGSHOW_TRAY_HOST
#define Tray TrayInHost
#define StatusItem StatusItemInHost
#endif

namespace {

using Aldrix::ErrorCode;
using PlugShow::CAgentTray;
using PlugShow::CAgentTray_mac;
using namespace plugshowtest;

// What the status item shows, from either back-end.
struct Shown {
    bool item = false;
    std::vector<std::string> entries;  // "-" for a separator, else "<tag>:<text>"
    std::string tip;
};

Shown shown() {
    Shown out;
    CAgentTray_mac* tray = CAgentTray_mac::instance();
    if (tray->backendName() == "qt") {
        QSystemTrayIcon* icon = tray->qt()->icon();
        out.item = icon != nullptr;
        if (icon != nullptr) {
            out.tip = icon->toolTip().toStdString();
            for (QAction* a : tray->qt()->menu()->actions()) {
                out.entries.push_back(a->isSeparator() ? std::string("-")
                                                       : std::to_string(a->data().toULongLong()) +
                                                             ":" + a->text().toStdString());
            }
        }
        return out;
    }
    const PlugShow::RecordedTray r = tray->recording()->snapshot();
    out.item = r.shown;
    out.tip = r.tip;
    for (const auto& e : r.entries) {
        out.entries.push_back(e.separator ? std::string("-")
                                          : std::to_string(e.tag) + ":" + e.text);
    }
    return out;
}

// A user choosing the entry tagged `tag` (on this, the application's thread).
void choose(unsigned long tag) {
    CAgentTray_mac* tray = CAgentTray_mac::instance();
    if (tray->backendName() == "qt") {
        for (QAction* a : tray->qt()->menu()->actions()) {
            if (!a->isSeparator() && a->data().toULongLong() == tag) {
                a->trigger();
            }
        }
        return;
    }
    EXPECT_TRUE(tray->recording()->choose(tag));
}

const char kActions[] = "<MouseAction><Actions/></MouseAction>\n<HotKey><Keys/></HotKey>\n";

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        standins().user.clearFailures();
        LogCapture::get().clear();
        moduleState("edr", 1);
    }
    void TearDown() override {
        ASSERT_TRUE(onHostThread([] { CAgentTray::instance()->DeleteNotificationIcon(); }));
    }

    void menu(const std::string& items) {
        tree.trayConfig(std::string("<TrayConfig>\n") + kActions + "<Menu><Items>\n" + items +
                        "</Items></Menu>\n</TrayConfig>\n");
    }

    // The plug-in created, initialised and started on a host thread.
    void start() {
        ErrorCode rc = 0xFFFFFFFF;
        ASSERT_TRUE(onHostThread([&] {
            Quorvex::IPlugin* plugin = nullptr;
            rc = createPlugin(&standins().user, &plugin);
            if (rc == 0) {
                rc = plugin->init();
            }
            if (rc == 0) {
                rc = plugin->start();
            }
        }));
        ASSERT_EQ(rc, 0u);
    }

    Tree tree;
};

TEST_F(Tray, ShowsTheConfiguredMenuWithItsTip) {
    menu(
        " <Item Type=\"open\" Text=\"打开主界面\" Action=\"zqAgent\" Param=\"-mainUI\"/>\n"
        " <Item Type=\"separator\" Text=\"ignored\"/>\n"
        " <Item Type=\"exit\" Text=\"退出\"/>\n"
        " <Item Type=\"text\" Text=\"版本\"/>\n"
        " <Item Type=\"open\" Text=\"无EDR\" OwingMod=\"~edr\"/>\n");
    putText("agent.module.attr", "channel_program_version", "3.1.0.7");
    start();
    EXPECT_EQ((readValue<int32_t, Aldrix::VT_INT32>("PlugShow", "guard.mode", -1)), 1);
    const Shown s = shown();
    ASSERT_TRUE(s.item);
    EXPECT_EQ(s.entries, (std::vector<std::string>{"0:打开主界面", "-", "2:退出", "3:版本"}));
    EXPECT_EQ(s.tip, "Korvane Agent\r\n版本号：3.1.0.7");
    EXPECT_TRUE(CAgentTray::instance()->iconShown());
    if (CAgentTray_mac::instance()->backendName() == "recording") {
        const PlugShow::RecordedTray r = CAgentTray_mac::instance()->recording()->snapshot();
        // No icon file in the resources: an empty image.
        EXPECT_EQ(r.iconPath, tree.install() + "resource/agent.ico");
        EXPECT_FALSE(r.iconReadable);
    }
}

TEST_F(Tray, SilentModeRemovesAndRebuildsTheItem) {
    menu(" <Item Type=\"text\" Text=\"a\"/>\n <Item Type=\"exit\" Text=\"b\"/>\n");
    putBool("product", "silent_mode", true);
    start();
    EXPECT_FALSE(shown().item);
    EXPECT_FALSE(CAgentTray::instance()->iconShown());

    auto change = [](bool silent) {
        AgentTray::silentStatus.store(silent);
        ASSERT_TRUE(onHostThread([] { CAgentTray::instance()->OnSilentModeChange(); }));
    };
    change(false);
    Shown s = shown();
    ASSERT_TRUE(s.item);
    EXPECT_EQ(s.entries, (std::vector<std::string>{"0:a", "1:b"}));
    EXPECT_EQ(s.tip, "Korvane Agent\r\n版本号：0.0.0.0");
    change(true);
    EXPECT_FALSE(shown().item);
    change(true);
    EXPECT_FALSE(shown().item);
    change(false);
    EXPECT_EQ(shown().entries.size(), 2u);
}

TEST_F(Tray, MenuProgramsMustCarryTheMakersSignature) {
    fs::copy_file(zqtest::testPath("PLUGSHOW_FAKE_PROGRAM_SIGNED"), tree.install() + "signed");
    fs::copy_file(zqtest::testPath("PLUGSHOW_FAKE_PROGRAM"), tree.install() + "unsigned");
    menu(
        " <Item Type=\"open\" Text=\"zero\" Action=\"signed\" Param=\"-a\" AgentProcess=\"0\"/>\n"
        " <Item Type=\"open\" Text=\"unsigned\" Action=\"unsigned\" Param=\"-b\"/>\n"
        " <Item Type=\"open\" Text=\"signed\" Action=\"signed\" Param=\"-x hello\"/>\n"
        " <Item Type=\"exit\" Text=\"退出\"/>\n");
    start();
    ASSERT_TRUE(shown().item);

    choose(0);
    EXPECT_TRUE(LogCapture::get().has("未知的托盘菜单执行项签名验证类型，无法启动:[" +
                                      tree.install() + "signed -a]"));
    choose(1);
    EXPECT_TRUE(LogCapture::get().has("校验托盘菜单执行项的Agent签名失败，无法启动:[" +
                                      tree.install() + "unsigned -b]"));
    choose(2);
    const std::string args = tree.install() + "signed.args";
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(args); }, std::chrono::seconds(30)));
    ASSERT_TRUE(
        zqtest::waitFor([&] { return zqtest::readFile(args).find("--\n") != std::string::npos; },
                        std::chrono::seconds(30)));
    // Only the signed program ran, once, with its parameters.
    EXPECT_EQ(zqtest::readFile(args), "-x\nhello\n--\n");
    EXPECT_FALSE(fs::exists(tree.install() + "unsigned.args"));

    // "取消" at the exit's confirmation: the tray stays.
    ScriptedPrompts cancel({{false, ""}});
    CAgentTray::instance()->setVerifyPrompts(&cancel);
    choose(3);
    CAgentTray::instance()->setVerifyPrompts(nullptr);
    EXPECT_EQ(cancel.shown().size(), 1u);
    EXPECT_TRUE(LogCapture::get().has("离开退出验证流程，结果为[禁止退出]"));
    EXPECT_TRUE(shown().item);
    // An id that no entry carries.
    CAgentTray::TrayWinProc(99);
    EXPECT_TRUE(LogCapture::get().has("托盘菜单ID[99]不在菜单项范围内，忽略"));
}

TEST_F(Tray, NoMenuNoItem) {
    start();  // no configuration at all
    EXPECT_TRUE(LogCapture::get().has("trayConfigMac.xml]不存在!"));
    EXPECT_FALSE(shown().item);
    EXPECT_TRUE(CAgentTray::instance()->menuItems().empty());
    EXPECT_EQ((readValue<int32_t, Aldrix::VT_INT32>("PlugShow", "guard.mode", -1)), 1);
}

TEST(StatusItem, EdgeRules) {
    LogCapture::get().clear();
    CAgentTray_mac* tray = CAgentTray_mac::instance();
    EXPECT_FALSE(tray->init(nullptr));
    SAgentTrayMenuItem items[2] = {};
    items[0].type = 4;
    std::strcpy(items[0].text, "first");
    items[1].type = 3;
    EXPECT_FALSE(tray->createTray(nullptr, 1));
    EXPECT_FALSE(tray->createTray(items, 0));
    EXPECT_FALSE(shown().item);
    // Icon and tip need an item.
    EXPECT_TRUE(tray->setTrayTips("tip"));
    EXPECT_FALSE(tray->setTrayTips(nullptr));
    EXPECT_FALSE(tray->setTrayIcon(nullptr));
    EXPECT_TRUE(tray->deleteTray());

    EXPECT_TRUE(tray->createTray(items, 2));
    EXPECT_TRUE(tray->setTrayTips("tip"));
    std::strcpy(items[0].text, "second");
    EXPECT_TRUE(tray->createTray(items, 1));
    Shown s = shown();
    EXPECT_EQ(s.entries, (std::vector<std::string>{"0:first", "-"}));
    EXPECT_EQ(s.tip, "tip");
    EXPECT_TRUE(tray->deleteTray());
    EXPECT_TRUE(tray->deleteTray());
    EXPECT_TRUE(tray->createTray(items, 1));
    s = shown();
    EXPECT_EQ(s.entries, (std::vector<std::string>{"0:second"}));
    EXPECT_EQ(s.tip, "");
    tray->deleteTray();
}

// A caller on another thread waits for the event loop that has not started yet, and once the
// loop has ended it returns at once instead of waiting for a loop that never comes back.
TEST(StatusItem, CallersFollowTheEventLoop) {
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{false};
    std::thread before([&] { answered.store(PlugShow::runOnUiThread([&] { ran.store(true); })); });
    // The loop runs until the caller's work ran (a minute at most), then ends.
    QTimer check;
    const auto began = std::chrono::steady_clock::now();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (ran.load() || std::chrono::steady_clock::now() - began > std::chrono::minutes(1)) {
            QCoreApplication::quit();
        }
    });
    check.start(10);
    QCoreApplication::exec();
    before.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(answered.load());

    std::atomic<bool> after{true};
    std::atomic<bool> done{false};
    std::thread late([&] {
        after.store(PlugShow::runOnUiThread([] {}));
        done.store(true);
    });
    const bool returned = zqtest::waitFor([&] { return done.load(); }, std::chrono::seconds(30));
    if (!returned) {
        late.detach();
    } else {
        late.join();
    }
    ASSERT_TRUE(returned);
    EXPECT_FALSE(after.load());
}

}  // namespace
