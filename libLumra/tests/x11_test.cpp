// The window functions on a real X display (a virtual one this process starts): activating
// another process's window, whose stacking the test reads back from the X server.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QPropertyAnimation>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include "KnownLibraryLeaks.h"
#include "ScreenCompare.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "dialogs/BodyReplaceableCustomWarnDialog.h"
#include "dialogs/CWarnDialog.h"
#include "dialogs/notifyDialog.h"
#include "widgets/WindowNative.h"

namespace {

// The top-level windows of the display, bottom first, with the pid each names.
std::vector<std::pair<xcb_window_t, uint32_t>> stacking() {
    std::vector<std::pair<xcb_window_t, uint32_t>> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, kids[i], atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (p != nullptr && xcb_get_property_value_length(p) == 4) {
            out.emplace_back(kids[i], *static_cast<uint32_t*>(xcb_get_property_value(p)));
        }
        std::free(p);
    }
    std::free(tree);
    std::free(atom);
    xcb_disconnect(c);
    return out;
}

// The pid whose window is on top of all the others that name one.
uint32_t topPid() {
    const auto windows = stacking();
    return windows.empty() ? 0 : windows.back().second;
}

std::string self() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

class X11Window : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            zqtest::waitExit(pid);
        }
    }
    // Another process with one window shown on the display; its pid.
    pid_t windowProcess() {
        const pid_t pid = zqtest::startProcess({self(), "--show-window"});
        m_children.push_back(pid);
        EXPECT_TRUE(zqtest::waitFor(
            [&] {
                for (const auto& w : stacking()) {
                    if (w.second == static_cast<uint32_t>(pid)) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20)));
        return pid;
    }

private:
    std::vector<pid_t> m_children;
};

// Where the X server has `window`'s top-left corner, on the root window.
QPoint serverPosition(const QWidget& window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QPoint at(-1, -1);
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(window.winId()), root, 0, 0),
            nullptr);
        if (reply != nullptr) {
            at = QPoint(reply->dst_x, reply->dst_y);
        }
        std::free(reply);
    }
    xcb_disconnect(c);
    return at;
}

TEST(X11Placement, WarningsAndNoticesLandWhereTheirCodesSayOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area, QRect(0, 0, 1280, 800));
    struct Case {
        int code;
        QPoint (*at)(const QRect& a, const QSize& s);
    };
    const Case cases[] = {
        {5, [](const QRect& a,
               const QSize& s) { return QPoint(a.right() - s.width(), a.bottom() - s.height()); }},
        {8,
         [](const QRect& a, const QSize& s) {
             return QPoint((a.width() - s.width()) / 2, (a.height() - s.height()) / 2);
         }},
        {11, [](const QRect&, const QSize&) { return QPoint(0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        lumra::CWarnDialog dialog(nullptr);
        dialog.setDialogType(1);
        dialog.setPosition(c.code);
        emit dialog.sigSetTitle("placement");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QPoint expected = c.at(area, dialog.size());
        EXPECT_TRUE(QTest::qWaitFor([&] { return serverPosition(dialog) == expected; }, 5000))
            << serverPosition(dialog).x() << "," << serverPosition(dialog).y();
        dialog.close();
    }
    lumra::SWarnDialogParam param{};
    param.text = "notice";
    lumra::BodyReplaceableCustomWarnDialog notice(&param, nullptr);
    notice.setButtons(0, "OK");
    notice.applySettings();
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return serverPosition(notice) == QPoint(1279 - 420, 799 - 260); }, 5000))
        << serverPosition(notice).x() << "," << serverPosition(notice).y();
    EXPECT_EQ(notice.size(), QSize(400, 240));
    notice.close();
}

TEST(X11Placement, ANoticeSlidesInFromBeyondTheRightEdgeToItsCorner) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area, QRect(0, 0, 1280, 800));
    lumra::notifyDialog notice(nullptr);
    emit notice.sigSetTitle("软件管控");
    emit notice.sigSetTargetPath(QStringLiteral("/usr/local/bin/blocked-tool"));
    emit notice.slotSetContent(QStringLiteral("该程序被企业策略禁止运行"));
    const int y = 799 - 240 - 20;
    EXPECT_EQ(notice.pos(), QPoint(1279, y));
    notice.show();
    // Held at its first frame: on the X server it starts with one column on the screen.
    ASSERT_NE(notice.slideAnimation(), nullptr);
    notice.slideAnimation()->pause();
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverPosition(notice) == QPoint(1279, y); }, 5000))
        << serverPosition(notice).x() << "," << serverPosition(notice).y();
    notice.slideAnimation()->resume();
    const QPoint corner(1279 - 446, y);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return notice.slideAnimation()->state() == QAbstractAnimation::Stopped &&
                   serverPosition(notice) == corner;
        },
        5000))
        << serverPosition(notice).x() << "," << serverPosition(notice).y();
    // The bottom-right corner of the screen as the user sees it.
    QTest::qWait(50);
    const QRect region(1280 - 480, 800 - 300, 480, 300);
    const QImage screen =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, region.x(), region.y(), region.width(), region.height())
            .toImage();
    lumratest::expectLooksLike(screen, QStringLiteral("notice_slideIn_x11.png"));
    notice.close();
}

TEST_F(X11Window, ActivatingAProcessRaisesItsWindowAndAProcessWithoutOneChangesNothing) {
    const pid_t other = windowProcess();
    QWidget mine;
    mine.resize(200, 100);
    mine.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mine));
    ASSERT_TRUE(QTest::qWaitFor([] { return topPid() == static_cast<uint32_t>(::getpid()); }));

    lumra::activateApplicationByPid(other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return topPid() == static_cast<uint32_t>(other); }));

    // A live process with no window, and no process at all.
    const auto before = stacking();
    lumra::activateApplicationByPid(::getppid());
    lumra::activateApplicationByPid(0);
    EXPECT_EQ(stacking(), before);
}

// Neither this test process nor one it starts loads the host's GL driver for its windows:
// what such a driver does depends on the machine the tests run on.
TEST_F(X11Window, WindowsOfTheTestsAndTheirChildrenLoadNoGraphicsDriver) {
    QWidget mine;
    mine.resize(200, 100);
    mine.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mine));
    const pid_t other = windowProcess();
    for (pid_t pid : {::getpid(), other}) {
        std::string found;
        for (const std::string& line : zqtest::graphicsDriverMappings(pid)) {
            found += line + "\n";
        }
        EXPECT_EQ(found, "") << "process " << pid;
    }
}

}  // namespace

// Qt's X11 platform opens a D-Bus connection whose buffers libdbus keeps until the process
// ends. Its threads (the X event reader, the D-Bus one) are waited for as the application
// ends, but one may still be ending, its data not yet given back, when the leak check runs
// on a loaded machine: that data, made by QThread's constructor, then shows as lost.
ZQ_KNOWN_LEAKS_BY_NAME("leak:libdbus-1.so\nleak:QThread::QThread\n")

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--show-window") == 0) {
        QApplication app(argc, argv);
        QWidget window;
        window.resize(300, 200);
        window.show();
        return app.exec();
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    zqtest::XvfbDisplay display;
    if (display.name().empty()) {
        std::cerr << "Xvfb did not start\n";
        return 1;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    zqtest::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
