// The status item in a tray host (trayer on a virtual display): a QSystemTrayIcon with its
// tip, and the menu a user sees, compared with its reviewed picture.
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "CAgentTray.h"
#include "CAgentTray_mac.h"
#include "PlugShowTest.h"
#include "ScreenCompare.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

namespace {

using namespace plugshowtest;
using PlugShow::CAgentTray_mac;

TEST(RealTray, TheMenuInTheTrayHost) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    resetProductState();
    Tree tree;
    // A red square as the entry's icon; the agent's icon is missing (an empty image).
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(tree.install() + "resource/open.png")));
    tree.trayConfig(
        "<TrayConfig><MouseAction><Actions/></MouseAction><HotKey><Keys/></HotKey>\n"
        "<Menu><Items>\n"
        " <Item Type=\"open\" Text=\"打开主界面\" Action=\"zqAgent\" Icon=\"open.png\"/>\n"
        " <Item Type=\"separator\"/>\n"
        " <Item Type=\"text\" Text=\"Korvane Agent\"/>\n"
        " <Item Type=\"exit\" Text=\"退出\"/>\n"
        "</Items></Menu></TrayConfig>\n");
    putText("agent.module.attr", "channel_program_version", "3.1.0.7");
    Aldrix::ErrorCode rc = 1;
    ASSERT_TRUE(onHostThread([&] {
        Quorvex::IPlugin* plugin = nullptr;
        rc = createPlugin(&standins().user, &plugin);
        rc = rc == 0 ? plugin->init() : rc;
        rc = rc == 0 ? plugin->start() : rc;
    }));
    ASSERT_EQ(rc, 0u);

    CAgentTray_mac* tray = CAgentTray_mac::instance();
    ASSERT_EQ(tray->backendName(), "qt");
    QSystemTrayIcon* icon = tray->qt()->icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Korvane Agent\r\n版本号：3.1.0.7"));
    QMenu* menu = tray->qt()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 4);
    const QPixmap entryIcon = menu->actions()[0]->icon().pixmap(16, 16);
    EXPECT_EQ(entryIcon.size(), QSize(16, 16));
    EXPECT_EQ(entryIcon.toImage().pixelColor(8, 8), QColor(Qt::red));

    menu->popup(QPoint(200, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    lumratest::expectLooksLike(menu->grab().toImage(), QStringLiteral("tray_menu.png"));
    menu->hide();

    // Removing the item takes the icon out of the host; adding it again builds a new menu.
    ASSERT_TRUE(onHostThread([] { PlugShow::CAgentTray::instance()->DeleteNotificationIcon(); }));
    EXPECT_EQ(tray->qt()->icon(), nullptr);
    ASSERT_TRUE(onHostThread([] { PlugShow::CAgentTray::instance()->AddNotificationIcon(); }));
    ASSERT_NE(tray->qt()->icon(), nullptr);
    EXPECT_EQ(tray->qt()->menu()->actions().size(), 4);
    ASSERT_TRUE(onHostThread([] { PlugShow::CAgentTray::instance()->DeleteNotificationIcon(); }));
}

}  // namespace
