// The about window: the product facts and modules it shows and refreshes, the console address
// it asks of the gateway library found beside the program (the signed fake gateway), the
// console links opened through the fake opener as the console user, the heartbeat broadcast
// it asks for, its keys, and its looks against a reviewed reference image.
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "LumraTest.h"
#include "UiTree.h"
#include "host/CActionTrigger.h"
#include "manager/CLumraUIManager.h"
#include "manager/UIManagerEntry.h"
#include "packages/rpc/IBroadcast.h"
#include "widgets/AnimatedWidgets.h"
#include "widgets/CWarnDialogTitleBar.h"
#include "windows/CAgentAboutDialog.h"

namespace {
namespace about_cases {

using namespace lumratest;
using lumra::CAgentAboutDialog;
using lumra::MyLabelWithPixmap;

constexpr char kCommon[] = "agent.common.attr";
constexpr char kModules[] = "agent.module.attr";

template <typename T = QLabel>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

void press(QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
}

void reload(CAgentAboutDialog* dialog) {
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "_reloadInfo"));
}

std::vector<MyLabelWithPixmap*> moduleRows(QWidget* dialog) {
    std::vector<MyLabelWithPixmap*> rows;
    for (QObject* o : child<QWidget>(dialog, "widget_activeModuleNames")->children()) {
        if (auto* row = dynamic_cast<MyLabelWithPixmap*>(o)) {
            rows.push_back(row);
        }
    }
    return rows;
}

// "edr" installed, "hips" installing: two rows, and no virus database to show.
void twoModules() {
    putInt(kModules, "mod.edr.state", 1);
    putText(kModules, "mod.edr.version", "2.1.0");
    putInt(kModules, "mod.hips.state", 2);
    eraseValue(kModules, "mod.quiet.state");
    eraseValue(kModules, "mod.base.state");
}

// An install directory with the signed fake gateway as "framework/libcloudgate.dylib", whose
// address table holds `lines` ("protocol=..."); no table without lines.
class GatewayDir {
public:
    explicit GatewayDir(const std::vector<std::string>& lines, bool signedCopy = true,
                        const std::vector<std::string>& markers = {}) {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir.file("framework"));
        const std::string source =
            zqtest::testPath(signedCopy ? "LUMRA_FAKE_GATEWAY_SIGNED" : "LUMRA_FAKE_GATEWAY");
        fs::copy_file(source, m_dir.file("framework/libcloudgate.dylib"));
        if (!lines.empty()) {
            std::string text;
            for (const std::string& line : lines) {
                text += line + "\n";
            }
            zqtest::writeFile(m_dir.file("framework/gateway.netconfig"), text);
        }
        for (const std::string& marker : markers) {
            zqtest::writeFile(m_dir.file("framework/" + marker), "");
        }
    }
    std::string install() const { return m_dir.path() + "/"; }

private:
    zqtest::TempDir m_dir;
};

class LumraAbout : public ::testing::Test {
protected:
    void SetUp() override {
        twoModules();
        putText(kCommon, "agent.client.name", "示例科技有限公司");
        putText(kCommon, "agent.computer.name", "MacBook-Pro-7");
        putText(kCommon, "agent.public.ip", "203.0.113.24");
        // As the plug-in host writes it.
        putText(kModules, "channel_program_version", "3.1.0.2205");
    }
    void TearDown() override {
        m_dialogs.clear();
        QCoreApplication::processEvents();
    }

    CAgentAboutDialog* open(const std::string& install = std::string()) {
        m_dialogs.push_back(std::make_unique<CAgentAboutDialog>(nullptr, install));
        return m_dialogs.back().get();
    }

    std::vector<std::unique_ptr<CAgentAboutDialog>> m_dialogs;
};

TEST_F(LumraAbout, ItShowsTheProductFactsAndItsModules) {
    CAgentAboutDialog* dialog = open();
    EXPECT_EQ(child(dialog, "titleText")->text(),
              QString::fromUtf8(core()->getProductName()) + QStringLiteral(" - 关于 "));
    EXPECT_EQ(dialog->windowTitle(), child(dialog, "titleText")->text());
    EXPECT_EQ(child(dialog, "label_valVersion")->text(), QStringLiteral("3.1.0.2205"));
    EXPECT_EQ(child(dialog, "label_valAuthObj")->text(), QStringLiteral("示例科技有限公司"));
    EXPECT_EQ(child(dialog, "label_valTerminalName")->text(), QStringLiteral("MacBook-Pro-7"));
    EXPECT_EQ(child(dialog, "label_valPubIP")->text(), QStringLiteral("203.0.113.24"));
    EXPECT_EQ(child(dialog, "label_appName")->text(), QStringLiteral("终端安全管理程序"));

    // One installed module with its dot, one being installed with its animation.
    auto rows = moduleRows(dialog);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("终端检测"));
    EXPECT_EQ(rows[0]->mode(), 1);
    EXPECT_EQ(rows[1]->text(), QStringLiteral("病毒防护 (正在安装...)"));
    EXPECT_EQ(rows[1]->mode(), 0);
    EXPECT_TRUE(rows[1]->animating());
    EXPECT_EQ(rows[1]->height(), 24);

    // Installing, hips has no virus database: its row is hidden and the content shorter.
    auto* content = child<QWidget>(dialog, "aboutDialogContent");
    EXPECT_TRUE(child(dialog, "label_valAVVersion")->isHidden());
    EXPECT_TRUE(child(dialog, "lavel_keyAVVersion")->isHidden());
    EXPECT_EQ(content->minimumHeight(), 405);
    EXPECT_EQ(content->maximumHeight(), 405);

    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // A still frame of the animation: the first.
    while (rows[1]->currentFrame() != 0) {
        rows[1]->advanceFrame();
    }
    expectLooksLike(dialog->grab().toImage(), QStringLiteral("aboutDialog.png"));

    // A long enterprise name is cut at 300 pixels, the whole name in the tool tip.
    const std::string longName(120, 'W');
    putText(kCommon, "agent.client.name", longName);
    reload(dialog);
    auto* authObj = child(dialog, "label_valAuthObj");
    EXPECT_TRUE(authObj->text().endsWith(QChar(0x2026)));
    EXPECT_LE(authObj->fontMetrics().horizontalAdvance(authObj->text()), 300);
    EXPECT_TRUE(authObj->toolTip().contains(QString::fromStdString(longName.substr(0, 20))));
}

TEST_F(LumraAbout, TheVirusDatabaseRowComesAndGoesWithItsVersion) {
    CAgentAboutDialog* dialog = open();
    auto* content = child<QWidget>(dialog, "aboutDialogContent");
    ASSERT_EQ(content->maximumHeight(), 405);
    putInt(kModules, "mod.hips.state", 1);
    putText(kModules, "mod.hips.version", "5.0");
    reload(dialog);
    EXPECT_FALSE(child(dialog, "label_valAVVersion")->isHidden());
    EXPECT_FALSE(child(dialog, "lavel_keyAVVersion")->isHidden());
    EXPECT_EQ(child(dialog, "label_valAVVersion")->text(), QStringLiteral("2026.12.14.0600"));
    EXPECT_EQ(content->minimumHeight(), 420);
    EXPECT_EQ(content->maximumHeight(), 420);
    // Shown twice in a row: grown once.
    reload(dialog);
    EXPECT_EQ(content->maximumHeight(), 420);
    putInt(kModules, "mod.hips.state", 2);
    reload(dialog);
    reload(dialog);
    EXPECT_TRUE(child(dialog, "label_valAVVersion")->isHidden());
    EXPECT_EQ(content->maximumHeight(), 405);
}

TEST_F(LumraAbout, TheModuleRowsAreRebuiltOnlyWhenTheListChanges) {
    CAgentAboutDialog* dialog = open();
    auto rows = moduleRows(dialog);
    ASSERT_EQ(rows.size(), 2u);
    QPointer<MyLabelWithPixmap> first = rows[0];
    reload(dialog);
    EXPECT_EQ(moduleRows(dialog), rows);
    EXPECT_FALSE(first.isNull());

    putInt(kModules, "mod.hips.state", 1);
    putText(kModules, "mod.hips.version", "5.0");
    reload(dialog);
    EXPECT_TRUE(first.isNull());
    rows = moduleRows(dialog);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->text(), QStringLiteral("病毒防护"));
    EXPECT_EQ(rows[1]->mode(), 1);
    EXPECT_FALSE(rows[1]->animating());

    // Nothing installed: one row "无" without a picture.
    putInt(kModules, "mod.edr.state", 0);
    putInt(kModules, "mod.hips.state", 0);
    reload(dialog);
    rows = moduleRows(dialog);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("无"));
    EXPECT_EQ(rows[0]->mode(), 2);
    EXPECT_EQ(dialog->moduleNames(), std::vector<std::string>{"无"});
}

TEST_F(LumraAbout, EscapeClosesItAndReturnDoesNothing) {
    CAgentAboutDialog* dialog = open();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    press(dialog, Qt::Key_Return);
    press(dialog, Qt::Key_Enter);
    EXPECT_TRUE(dialog->isVisible());
    press(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // A waiting caller, if one was attached, is answered 0.
    auto trigger = std::make_shared<lumra::CActionTrigger>();
    CAgentAboutDialog* waited = open();
    waited->setTrigger(trigger.get());
    waited->show();
    emit child<lumra::CWarnDialogTitleBar>(waited, "titleBar")->OnCloseClicked();
    EXPECT_FALSE(waited->isVisible());
    EXPECT_EQ(trigger->result, 0);
}

TEST_F(LumraAbout, ConsoleLinksOpenOnlyAWebAddressFromTheGateway) {
    FakeOpener opener;
    // No gateway library, a gateway that does not know the console, an address that is not a
    // web link: the links stay inert. The last dialog's clicks prove the earlier ones would
    // have been recorded by then.
    GatewayDir unknown({"mode=1"});
    GatewayDir notWeb({"protocol=file:///etc/passwd"});
    for (const std::string& install :
         {std::string("/nonexistent/"), unknown.install(), notWeb.install()}) {
        CAgentAboutDialog* dialog = open(install);
        EXPECT_EQ(dialog->consoleAddress(), install == notWeb.install() ? "file:///etc/passwd" : "")
            << install;
        child<QPushButton>(dialog, "protocolBtn")->click();
        child<QPushButton>(dialog, "dataProtectBtn")->click();
    }
    GatewayDir console({"protocol=https://c.example:8443"});
    CAgentAboutDialog* dialog = open(console.install());
    ASSERT_EQ(dialog->consoleAddress(), "https://c.example:8443");
    child<QPushButton>(dialog, "protocolBtn")->click();
    ASSERT_TRUE(opener.waitForRecords(1));
    child<QPushButton>(dialog, "dataProtectBtn")->click();
    ASSERT_TRUE(opener.waitForRecords(2));
    auto records = opener.records();
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> opened;
    for (const auto& r : records) {
        ASSERT_EQ(r.args.size(), 1u);
        opened.push_back(r.args[0]);
    }
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://c.example:8443?tab=1",
                                                "https://c.example:8443?tab=2"}));
    const std::string why = whyNoUidCheck();
    if (!why.empty()) {
        GTEST_SKIP() << "user id not checked: " << why;
    }
    for (const auto& r : records) {
        EXPECT_EQ(r.uid, lumra::CLumraUIExcutorImpl::instance()->consoleUserId());
        EXPECT_EQ(r.euid, r.uid);
    }
}

TEST_F(LumraAbout, TheGatewayMustBeSignedAndReallyTheNewerInterface) {
    struct Case {
        const char* what;
        bool signedCopy;
        std::vector<std::string> lines;
        std::vector<std::string> markers;
    };
    const Case cases[] = {
        {"unsigned", false, {"protocol=https://c.example"}, {}},
        {"older object", true, {"protocol=https://c.example"}, {"gateway.not_v3"}},
        {"table fails", true, {"protocol=https://c.example", "fail=e0010016"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GatewayDir dir(c.lines, c.signedCopy, c.markers);
        CAgentAboutDialog* dialog = open(dir.install());
        EXPECT_EQ(dialog->consoleAddress(), "");
        // Usable all the same.
        reload(dialog);
        EXPECT_EQ(moduleRows(dialog).size(), 2u);
    }
}

// A receiver of heartbeat requests on a client of its own, as the gateway's process has one.
class HeartBeats : public Aldrix::rpc::IBroadcastReceiver {
public:
    HeartBeats() {
        m_client = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
        Aldrix::rpc::BroadcastType types[] = {static_cast<Aldrix::rpc::BroadcastType>(4)};
        ok = m_client != nullptr && m_client->init(zqtest::frameworkUser(), false, nullptr) == 0 &&
             m_client->registerReceiver(zqtest::frameworkUser(), types, 1, this) == 0;
    }
    ~HeartBeats() {
        if (m_client != nullptr) {
            m_client->unregisterReceiver(zqtest::frameworkUser(), this);
            m_client->uninit(zqtest::frameworkUser());
            m_client->release();
        }
    }
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char*) override {
        if (type == 4) {
            arrived.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        return 0;
    }

    bool ok = false;
    std::atomic<long long> arrived{0};

private:
    Aldrix::rpc::IBroadcastManager* m_client = nullptr;
};

TEST_F(LumraAbout, InRealTimeItAsksForAHeartbeatAndRefreshesEveryThreeSeconds) {
    HeartBeats beats;
    ASSERT_TRUE(beats.ok);
    const auto opened = std::chrono::steady_clock::now();
    CAgentAboutDialog* dialog = open();
    ASSERT_EQ(dialog->reloadTimer()->interval(), 3000);
    putText(kCommon, "agent.computer.name", "renamed-host");
    ASSERT_TRUE(uiWait([&] { return beats.arrived.load() != 0; }));
    const auto heartbeat = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(beats.arrived.load()));
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(heartbeat - opened, std::chrono::milliseconds(2850));
    ASSERT_TRUE(
        uiWait([&] { return child(dialog, "label_valTerminalName")->text() == "renamed-host"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(2850));
}

TEST_F(LumraAbout, TheManagerOpensItForTheAboutEntry) {
    zqtest::TempDir dir;
    UiTree tree(dir.path(), mainConfigXml());
    lumra::CLumraUIManager* manager = lumra::CLumraUIManager::instance();
    manager->setInstallDirectoryOverride(tree.dir());
    ASSERT_EQ(manager->start("-aboutUI"), 0u);
    QPointer<QWidget> window = manager->builtWindow();
    ASSERT_NE(dynamic_cast<CAgentAboutDialog*>(window.data()), nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    delete window.data();
    lumra::uimanager::releaseInstanceLocks();
    manager->setInstallDirectoryOverride("");
}

}  // namespace about_cases
}  // namespace
