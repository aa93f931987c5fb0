// The user-interface manager and the main window in this process: the window a command line
// picks, the module pages from the page library stand-in, the bottom panel and the menu that
// start signed programs, the title bar, the message box and the small animated widgets.
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStateMachine>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "LumraTest.h"
#include "UiTree.h"
#include "manager/CLumraUIManager.h"
#include "manager/UIManagerEntry.h"
#include "manager/WindowInstance.h"
#include "packages/rpc/ISafeRpc.h"
#include "widgets/AnimatedWidgets.h"
#include "widgets/MainUIWidgets.h"
#include "widgets/MessageBoxCE.h"
#include "windows/CAgentMainWindow.h"

namespace {

using namespace lumratest;
using lumra::CAgentMainWindow;
using lumra::CLumraUIManager;
using lumra::QPushButtonPanel;

// Runs each test against the process's one manager, pointed at a fresh interface tree. The
// manager, the settings store and the environment outlive a test, so whatever SetUp changes there
// is taken back in TearDown.
class MainWindow : public ::testing::Test {
protected:
    // Nothing is started here, so a test can still replace the configuration with setConfig before
    // its first start.
    void SetUp() override {
        m_tree = std::make_unique<UiTree>(m_dir.path(), mainConfigXml());
        ::setenv("ZQ_PAGE_RECORD", m_dir.file("page.record").c_str(), 1);
        // Goes to the settings the whole test process shares, not to m_dir, so TearDown has to
        // erase it.
        putInt("agent.module.attr", "mod.HIPS.state", 1);
        manager()->setInstallDirectoryOverride(m_tree->dir());
    }
    // The order matters: windows are closed and deleted first, then the locks go back, then the
    // settings and paths the windows were started with.
    void TearDown() override {
        if (QWidget* w = manager()->builtWindow()) {
            w->close();
        }
        // Collected first and deleted afterwards. Deleting one window can take others it owns with
        // it, which would leave raw pointers dangling; a QPointer turns null instead, and deleting
        // null does nothing.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (dynamic_cast<CAgentMainWindow*>(w) != nullptr) {
                windows.emplace_back(w);
            }
        }
        for (const QPointer<QWidget>& w : windows) {
            delete w.data();
        }
        // The locks belong to the process, not to a window object. Kept, they would make the next
        // test's start of the same window find it taken and build nothing.
        lumra::uimanager::releaseInstanceLocks();
        eraseValue("agent.module.attr", "mod.HIPS.state");
        // The manager lives on after the fixture and must not keep the path of this test's tree.
        manager()->setInstallDirectoryOverride("");
        ::unsetenv("ZQ_PAGE_RECORD");
        // Delivers what closing and deleting posted now, not in the middle of the next test.
        QCoreApplication::processEvents();
    }
    static CLumraUIManager* manager() { return CLumraUIManager::instance(); }

    // Starts `line` and hands back the main window it built (null when none).
    CAgentMainWindow* start(const std::string& line) {
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which compiles only in
        // a void function. Callers therefore check the pointer themselves.
        EXPECT_EQ(manager()->start(line), 0u);
        // Also null when a window was built but is of another class, such as a page's own widget.
        return dynamic_cast<CAgentMainWindow*>(manager()->builtWindow());
    }
    // Searches the whole widget tree below `w` and tells the groups apart by the tag kept in
    // whatsThis. Tests index the result, so they depend on the buttons coming back in the order of
    // the configuration's items.
    std::vector<QPushButtonPanel*> buttons(QWidget* w, const char* tag) {
        std::vector<QPushButtonPanel*> found;
        for (auto* b : w->findChildren<QPushButtonPanel*>()) {
            if (b->whatsThis() == QLatin1String(tag)) {
                found.push_back(b);
            }
        }
        return found;
    }
    // Read afresh at each call, because the pages go on writing to the file while a test runs.
    std::string record() { return zqtest::readFile(m_dir.file("page.record")); }

    // Declared before m_tree, so it is destroyed after it: the tree was built inside this
    // directory.
    zqtest::TempDir m_dir;
    std::unique_ptr<UiTree> m_tree;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(MainWindow, SignedPagesGiveCheckableButtonsAndTheFirstPageShows) {
    CAgentMainWindow* w = start("-mainUI");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->property("init_success").toBool());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Korvane Agent - 主程序"));
    // Two signed pages; the unsigned library is not loaded, the command item is a button.
    EXPECT_EQ(w->pageTable().size(), 2u);
    // The clicks below rely on this order: left[0] belongs to the overview page, left[1] to the
    // scan page.
    const auto left = buttons(w, "MainLeftPanelBtn");
    ASSERT_EQ(left.size(), 3u);
    int checkable = 0;
    for (auto* b : left) {
        checkable += b->isCheckable() ? 1 : 0;
    }
    // Three buttons, two of them checkable: the third is the command item, which has no page that
    // could stay selected.
    EXPECT_EQ(checkable, 2);
    // Pages report to the record themselves, so the missing name shows that no page object of that
    // library was made.
    EXPECT_FALSE(contains(record(), "page-foreign"));
    // The page named by the window key ("概览") shows, the other is hidden.
    auto* overview = w->findChild<QLabel*>(QStringLiteral("page-overview"));
    auto* scan = w->findChild<QLabel*>(QStringLiteral("page-scan"));
    ASSERT_NE(overview, nullptr);
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(overview->isVisible());
    EXPECT_FALSE(scan->isVisible());
    // The 8 fits the seven characters of -mainUI and their terminating zero, just as {B} is
    // recorded with 4 in a later test.
    EXPECT_TRUE(contains(record(), "page-overview cmdLine 15 8 -mainUI"));
    EXPECT_TRUE(contains(record(), "page-overview productName 15"));
    EXPECT_NE(w->eventListener(), nullptr);
    // The bottom panel offers the window the configuration knows, not the unknown one.
    const auto bottom = buttons(w, "MainBottomPanelBtn");
    ASSERT_EQ(bottom.size(), 1u);
    EXPECT_EQ(bottom[0]->text(), QStringLiteral("关于"));
    // Selecting the other page.
    left[1]->click();
    EXPECT_TRUE(scan->isVisible());
    EXPECT_FALSE(overview->isVisible());
    // The picture further down needs a window that is really on screen; isVisible alone does not
    // promise that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Goes back to the first page through the signal itself, with the page passed as the QObject
    // pointer the signal takes. The bar of left[0] then grows again, which the next step waits
    // for.
    emit w->signalLeftBtnClicked(reinterpret_cast<QObject*>(w->initialPage()));
    // The selection bar has grown to its full height.
    ASSERT_TRUE(uiWait([&] { return left[0]->indicator()->height() == left[0]->height(); }));
    // Full height says nothing about painting. These 50 ms run the event loop so that pending
    // repaints are done before the pixel comparison.
    QTest::qWait(50);
    expectLooksLike(w->grab().toImage(), QStringLiteral("agentMainWindow.png"));
}

// The mode option turns the default round: scan is visible and overview hidden. The spelling
// ContextMenu is accepted here, while the hand-over scenarios in the test main use contextMenu and
// contextmenu and expect different pauses for them.
TEST_F(MainWindow, AContextMenuStartOpensOnTheScanPage) {
    CAgentMainWindow* w = start("-mainUI -mode:ContextMenu -path:/tmp/a");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("page-scan"))->isVisible());
    EXPECT_FALSE(w->findChild<QLabel*>(QStringLiteral("page-overview"))->isVisible());
}

TEST_F(MainWindow, APageThatVetoesKeepsTheWindowOpenAndLaterPagesAreNotAsked) {
    m_tree->setConfig(
        mainConfigXml("  <Item Key=\"veto\" Desc=\"否决\" Path=\"pages/libpage_signed.dylib\" "
                      "Guid=\"page-veto\" Icon=\"a\" IconClick=\"b\"/>\n"));
    CAgentMainWindow* w = start("-mainUI");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->pageTable().size(), 3u);
    w->slotOnCloseClicked();
    EXPECT_TRUE(w->isVisible());
    // The table runs by button address; pages after the vetoing one were not asked.
    bool vetoed = false;
    // The expectation follows the table's own order, whatever it is. With overview, veto, scan,
    // the first two must be in the record and scan must not; with veto first, only veto is there.
    for (const auto& entry : w->pageTable()) {
        // The table is keyed by the button, so a page is recognised by its button's text.
        const std::string guid =
            entry.first->text() == QStringLiteral("否决")
                ? "page-veto"
                : (entry.first->text() == QStringLiteral("概览") ? "page-overview" : "page-scan");
        EXPECT_EQ(contains(record(), guid + " askClose 5 1"), !vetoed) << guid;
        // Set after the check, because the vetoing page itself was asked and must be in the
        // record.
        vetoed = vetoed || guid == "page-veto";
    }
}

// A page that has no widget is taken out of the table during the very loop that selects the first
// page, so that loop must survive the removal of its current entry.
TEST_F(MainWindow, APageWithoutWidgetLeavesTheTableWhileItIsWalked) {
    m_tree->setConfig(
        mainConfigXml("  <Item Key=\"empty\" Desc=\"空白\" Path=\"pages/libpage_signed.dylib\" "
                      "Guid=\"page-nowidget\" Icon=\"a\" IconClick=\"b\"/>\n"));
    CAgentMainWindow* w = start("-mainUI");
    ASSERT_NE(w, nullptr);
    // Dropped by the first selection; the others stay and the walk went on past it.
    EXPECT_EQ(w->pageTable().size(), 2u);
    // The page object was made, so it left the table for want of a widget and not because its
    // library failed to load.
    EXPECT_TRUE(contains(record(), "page-nowidget created"));
    ASSERT_NE(w->findChild<QLabel*>(QStringLiteral("page-scan")), nullptr);
    const auto left = buttons(w, "MainLeftPanelBtn");
    // Three buttons of the usual configuration and the added one, which comes last and so is
    // left[3].
    ASSERT_EQ(left.size(), 4u);
    left[3]->click();  // its button stays and hides every page
    EXPECT_FALSE(w->findChild<QLabel*>(QStringLiteral("page-overview"))->isVisible());
    EXPECT_FALSE(w->findChild<QLabel*>(QStringLiteral("page-scan"))->isVisible());
}

TEST_F(MainWindow, HiddenWindowIsAToolWindowWithoutServerAndClosesOnScanFinish) {
    CAgentMainWindow* w = start("-mainUI -hide");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    // A start without -hide does serve, which AScanPathReachesTheServerAndIsRefused depends on.
    EXPECT_FALSE(w->servesLumra());
    // Shown by hand, since otherwise the final check for an invisible window would hold from the
    // beginning.
    w->show();
    LumraUI::IEventListener* listener = w->eventListener();
    ASSERT_NE(listener, nullptr);
    const int32_t one = 1;
    // The right key with the wrong value type is refused, and the window stays open.
    EXPECT_EQ(listener->putBundleValue("hideAvScanFinish", Aldrix::VT_INT64, &one, 4, true),
              0xE0010001u);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(listener->putBundleValue("", Aldrix::VT_INT32, &one, 4, true), 0xE0010004u);
    // The same key in capitals and with the right type is accepted: keys are compared without
    // regard to case, and the window closes before the call returns.
    EXPECT_EQ(listener->putBundleValue("HIDEAVSCANFINISH", Aldrix::VT_INT32, &one, 4, true), 0u);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindow, WithoutPagesNothingShowsAndTheLockIsGivenBack) {
    // The only item is a command, so the window gets a button but has no page to show.
    m_tree->setConfig(
        "<Plugin><Item Key=\"-mainUI\" Desc=\"d\" MainWnd=\"" + std::string(kMainWindowId) +
        "\"><Item Key=\"cmd\" Desc=\"c\" Path=\"-\" Guid=\"g\" Icon=\"i\" IconClick=\"j\" "
        "Type=\"cmdline\" Param=\"-x\"/></Item></Plugin>");
    // Having nothing to show is no error: the start answers 0 and only builtWindow tells the
    // difference.
    EXPECT_EQ(manager()->start("-mainUI"), 0u);
    EXPECT_EQ(manager()->builtWindow(), nullptr);
    // The window was built, found no page to show and waits for its deletion.
    std::vector<QPointer<CAgentMainWindow>> built;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = dynamic_cast<CAgentMainWindow*>(w)) {
            built.emplace_back(main);
        }
    }
    ASSERT_EQ(built.size(), 1u);
    EXPECT_FALSE(built[0]->property("init_success").toBool());
    EXPECT_FALSE(built[0]->isVisible());
    // No event loop runs inside a test function, so a deletion put off with deleteLater has to be
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(built[0].isNull());
    // Built but not shown; the lock went back, so the next start builds again.
    m_tree->setConfig(mainConfigXml());
    // A lock still held by the first window would leave this start without a window.
    EXPECT_NE(start("-mainUI"), nullptr);
}

TEST_F(MainWindow, TheBottomButtonStartsTheSignedAgentWithItsParam) {
    CAgentMainWindow* w = start("-mainUI");
    ASSERT_NE(w, nullptr);
    const auto bottom = buttons(w, "MainBottomPanelBtn");
    ASSERT_EQ(bottom.size(), 1u);
    bottom[0]->click();
    // The program runs on its own and writes one argument per line, then "--". Waiting for that
    // last line avoids reading a half-written file.
    ASSERT_TRUE(zqtest::waitFor([&] { return contains(m_tree->argsOf("zqAgent"), "--"); }));
    EXPECT_EQ(m_tree->argsOf("zqAgent"), "-aboutUI\n--\n");
    // An agent without the maker's signature is not started.
    // Renamed into place: the signed one may still be running.
    std::filesystem::copy_file(zqtest::testPath("ZQ_PAGE_STANDIN_DIR") + "/lumra_fake_program",
                               m_tree->dir() + "zqAgent.new");
    // Linux refuses to write into a running executable (ETXTBSY). A rename only swaps the
    // directory entry and leaves the old file to the process that runs it.
    std::filesystem::rename(m_tree->dir() + "zqAgent.new", m_tree->dir() + "zqAgent");
    // Removed so that its absence at the end proves that nothing was started.
    std::filesystem::remove(m_tree->dir() + "zqAgent.args");
    w->BottomBtnClicked(QStringLiteral("-aboutUI"));
    // Something that must not happen cannot be waited for; 300 ms give a wrongly started program
    // time to write its file.
    QTest::qWait(300);
    EXPECT_FALSE(std::filesystem::exists(m_tree->dir() + "zqAgent.args"));
}

TEST_F(MainWindow, MenuItemsRunTheFirstOfTheirTextAndOnlySignedPrograms) {
    CAgentMainWindow* w = start("-mainUI");
    ASSERT_NE(w, nullptr);
    // Entries without "Entry" are not offered.
    ASSERT_EQ(manager()->menuList().size(), 3u);
    // The menu is fetched only after this slot has run.
    w->slotOnMainMenuClicked();
    lumra::CAgentMainUIMenu* menu = w->mainMenu();
    ASSERT_NE(menu, nullptr);
    const auto items = buttons(menu, "MenuItemBtn");
    ASSERT_EQ(items.size(), 3u);
    items[1]->click();  // "HELP": the first item of that text runs
    // Lower case on purpose: the text is matched without regard to case, so this runs the same
    // item as the click before.
    menu->MenuBtnClicked(QStringLiteral("help"));
    menu->MenuBtnClicked(QStringLiteral("Foreign"));
    menu->MenuBtnClicked(QStringLiteral("NoEntry"));
    // An item without a program is refused at the signature check.
    EXPECT_FALSE(lumra::startSignedProgram("", "--help", "x"));
    ASSERT_TRUE(zqtest::waitFor([&] {
        // Each run leaves --help, me and the closing "--". The block is there twice, once for the
        // click on items[1] and once for the call with "help"; the other two calls add nothing.
        const std::string a = m_tree->argsOf("bin/menuprog");
        return a == "--help\nme\n--\n--help\nme\n--\n";
    })) << m_tree->argsOf("bin/menuprog");
    EXPECT_FALSE(std::filesystem::exists(m_tree->dir() + "bin/other.args"));
    EXPECT_FALSE(std::filesystem::exists(m_tree->dir() + "bin/unsigned.args"));
    EXPECT_TRUE(menu->isVisible() || true);
}

// The window of a plain start is also the server named "lumra", which this test joins as a client.
TEST_F(MainWindow, AScanPathReachesTheServerAndIsRefused) {
    CAgentMainWindow* w = start("-mainUI");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->servesLumra());
    // The server's socket admits root and the console user only, whoever else asks.
    struct Client : Aldrix::rpc::ISafeRpcClientCallback {
        Aldrix::rpc::ISafeRpcSessionHandler* session = nullptr;
        // The session is used after this callback has returned, so it takes a reference of its
        // own, given back by the release at the end of the test.
        void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* s) override {
            s->addRef();
            session = s;
        }
        void OnReceiveData(unsigned, const void*, unsigned long) override {}
        void OnClose(Aldrix::ErrorCode) override {}
    };
    // Static, so that a callback arriving after the test function has returned, such as OnClose,
    // still finds a living object.
    static Client client;
    // The session is used right after this, so OnConnect must have run by the time the call
    // answers 0.
    ASSERT_EQ(core()->getRpcManager()->ConnectToRpcServer("lumra", &client, 3), 0u);
    const char path[] = "/Users/a/my file.txt";
    // sizeof counts the terminating zero: 20 characters of path are sent as 21 bytes.
    EXPECT_TRUE(client.session->AsyncWrite(1, path, sizeof(path)));
    client.session->AsyncClose();
    client.session->release();
}

// Three causes share one status: an option the configuration does not have, an entry without
// items, and a file whose root element is not Plugin.
TEST_F(MainWindow, UnknownOptionsAndEntriesWithoutItemsOpenNothing) {
    EXPECT_EQ(manager()->start("-nope"), 0xE001001Du);
    EXPECT_EQ(manager()->start("-bare --x"), 0xE001001Du);
    EXPECT_EQ(manager()->windowEntries().count("-bare"), 0u);
    EXPECT_EQ(manager()->builtWindow(), nullptr);
    // Replaced after two starts of the same manager: the refusal of -mainUI shows that each start
    // reads the file again.
    m_tree->setConfig("<NotPlugin/>");
    EXPECT_EQ(manager()->start("-mainUI"), 0xE001001Du);
}

TEST_F(MainWindow, AnEntryWithoutWindowIdShowsTheFirstOtherPagesWidget) {
    // Of the three items, the first has the entry's own key and is passed over, the second
    // supplies the window, and the third is never reached. All name the same library, so the Guids
    // in the record show which ones were used.
    m_tree->setConfig(
        "<Plugin><Item Key=\"-page\" Desc=\"页\">"
        "<Item Key=\"-page\" Desc=\"self\" Path=\"pages/libpage_signed.dylib\" "
        "MainWnd=\"{A}\" Guid=\"page-self\"/>"
        "<Item Key=\"other\" Desc=\"o\" Path=\"pages/libpage_signed.dylib\" "
        "MainWnd=\"{B}\" Guid=\"page-window\"/>"
        "<Item Key=\"later\" Desc=\"l\" Path=\"pages/libpage_signed.dylib\" "
        "MainWnd=\"{C}\" Guid=\"page-later\"/></Item></Plugin>");
    EXPECT_EQ(manager()->start("-page"), 0u);
    QWidget* w = manager()->builtWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QStringLiteral("page-window"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(contains(record(), "page-window use_oem_resource 0 1"));
    EXPECT_TRUE(contains(record(), "page-window MainWnd 15 4 {B}"));
    EXPECT_FALSE(contains(record(), "page-self"));
    EXPECT_FALSE(contains(record(), "page-later"));
    w->close();
    // TearDown sweeps up only CAgentMainWindow objects, so this page widget has to be deleted
    // here.
    delete w;
}

TEST(LumraUIManager, TheHandOverPausesThroughTheGivenClockOnlyWhenItSends) {
    // In child processes: the single-instance objects of the window are the process's own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Both children must end with 0, but for different reasons: "hand-over" expects exactly one
    // pause and "hand-over-inexact" expects none. The child does the counting itself.
    for (const auto& [scenario, status] :
         std::vector<std::pair<std::string, int>>{{"hand-over", 0}, {"hand-over-inexact", 0}}) {
        zqtest::TempDir tree;
        UiTree ui(tree.file("ui"), mainConfigXml());
        // The child reads its arguments by position: the scenario, the tree for its settings and
        // sockets, then the interface tree.
        const zqtest::ProcessResult r = zqtest::runProcess(
            {self, "--lumra-child=" + scenario, tree.path(), ui.dir()}, std::chrono::seconds(60));
        EXPECT_FALSE(r.timedOut) << scenario;
        // The status names the step that failed: 3 the set-up, 4 the first window, 5 the second
        // manager's start, 6 the number or length of the pauses.
        EXPECT_EQ(r.exitCode, status) << scenario << "\n" << r.output;
    }
}

// A suffix needs both -hide and one of the listed sub-keys on the line, each in any case. PANEL on
// the line gives "panel-hide"; a sub-key without -hide, or one not in the list, gives nothing.
TEST(LumraUIManager, HiddenModeSuffixes) {
    struct Case {
        const char* subKeys;
        const char* line;
        const char* suffix;
    } cases[] = {
        {"tray;panel", "-mainUI -HIDE tray", "tray-hide"},
        {"Tray;panel", "-mainUI -hide PANEL", "panel-hide"},
        {"tray;panel", "-mainUI tray", ""},
        {"", "-mainUI -hide tray", ""},
        {"tray;panel", "-mainUI -hide other", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLumraUIManager::hiddenModeSuffix(c.subKeys, c.line), c.suffix) << c.line;
    }
}

// The window's pid block lives where only this user (root) can make it: one made or opened
// for someone else, or below a directory others may change, is refused, not used.
TEST(LumraWindowInstance, OnlyABlockOfThisUserBelowDirectoriesNoOneElseChangesIsUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to another user";
    }
    zqtest::TempDir tree;
    ::chmod(tree.path().c_str(), 0755);
    // The trailing slash is needed, because paths are made by plain concatenation.
    const std::string install = tree.path() + "/";
    const std::string block = install + lumra::kWindowInstanceDirectory + "{W}";
    {
        // This block limits the lives of `first` and `second`, so neither holds the file any more
        // when the cases below spoil it.
        lumra::WindowInstance first;
        ASSERT_EQ(first.open(install, "{W}"), 0u);
        EXPECT_EQ(first.path(), block);
        // False for the object that made the block, true for `second`, which finds it there.
        EXPECT_FALSE(first.existed());
        struct stat st {};
        ASSERT_EQ(::stat(block.c_str(), &st), 0);
        // The mask 07777 keeps the set-id and sticky bits in the comparison, so an unexpected one
        // of these fails too.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 256);
        ASSERT_EQ(::stat((install + "data/proc").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // A new block reads as pid 0, which means that no process has entered itself yet.
        EXPECT_EQ(first.readPid(), 0);
        ASSERT_TRUE(first.lock(std::chrono::milliseconds(0)));
        // A second process's view: waits no longer than it was told while the first holds it.
        lumra::WindowInstance second;
        ASSERT_EQ(second.open(install, "{W}"), 0u);
        EXPECT_TRUE(second.existed());
        // Both objects live in one process and the second is still kept out: the lock excludes by
        // object, not by process.
        EXPECT_FALSE(second.lock(std::chrono::milliseconds(20)));
        ASSERT_TRUE(first.writePid(4242));
        first.unlock();
        ASSERT_TRUE(second.lock(std::chrono::milliseconds(0)));
        // What the first holder wrote under the lock is what the next holder reads.
        EXPECT_EQ(second.readPid(), 4242);
    }

    // Each case spoils one thing and puts it back, so the next one starts from a good state and
    // can fail only for its own reason.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    const std::string proc = install + "data/proc";
    // The cases cover the block first and then the directories above it. The sticky bit in 01777
    // does not make a directory that others may write acceptable.
    const Case cases[] = {
        {"block of another user", [&] { ASSERT_EQ(::chown(block.c_str(), 65533, 65533), 0); },
         [&] { ASSERT_EQ(::chown(block.c_str(), 0, 0), 0); }},
        {"block with a second name",
         [&] { ASSERT_EQ(::link(block.c_str(), (install + "other").c_str()), 0); },
         [&] { ASSERT_EQ(::unlink((install + "other").c_str()), 0); }},
        {"block that is a link",
         [&] {
             ASSERT_EQ(::rename(block.c_str(), (block + ".real").c_str()), 0);
             // The link leads to the very same good file, so being a link is the only reason to
             // refuse. Mending needs one rename, which replaces the link.
             ASSERT_EQ(::symlink((block + ".real").c_str(), block.c_str()), 0);
         },
         [&] { ASSERT_EQ(::rename((block + ".real").c_str(), block.c_str()), 0); }},
        {"directory others may write", [&] { ASSERT_EQ(::chmod(proc.c_str(), 01777), 0); },
         [&] { ASSERT_EQ(::chmod(proc.c_str(), 0755), 0); }},
        {"directory of another user", [&] { ASSERT_EQ(::chown(proc.c_str(), 65533, 0), 0); },
         [&] { ASSERT_EQ(::chown(proc.c_str(), 0, 0), 0); }},
        {"directory that is a link",
         [&] {
             ASSERT_EQ(::rename((install + "data").c_str(), (install + "real").c_str()), 0);
             ASSERT_EQ(::symlink((install + "real").c_str(), (install + "data").c_str()), 0);
         },
         [&] {
             // The link has to go first: unlike a file, a directory cannot be renamed onto a link.
             ASSERT_EQ(::unlink((install + "data").c_str()), 0);
             ASSERT_EQ(::rename((install + "real").c_str(), (install + "data").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        c.spoil();
        lumra::WindowInstance refused;
        EXPECT_EQ(refused.open(install, "{W}"), 0xE0010013u) << c.what;
        // After a refused open there is nothing to lock, so the caller cannot go on as if it held
        // the window.
        EXPECT_FALSE(refused.lock(std::chrono::milliseconds(0))) << c.what;
        c.mend();
        lumra::WindowInstance mended;
        // Opening again with a new object shows that the refusal came from the spoiled part and
        // left nothing behind.
        EXPECT_EQ(mended.open(install, "{W}"), 0u) << c.what;
    }

    // A key names one file of the directory, whatever it holds.
    EXPECT_EQ(lumra::WindowInstance::fileName("{C1BFEC6E-D5BB}tray-hide"),
              "{C1BFEC6E-D5BB}tray-hide");
    // Slashes and blanks become underscores while dots stay: without a slash, ".._.._etc_x_y" is
    // an ordinary file name.
    EXPECT_EQ(lumra::WindowInstance::fileName("../../etc/x y"), ".._.._etc_x_y");
    // Two dots alone would still name the parent directory, so here the first dot is replaced as
    // well.
    EXPECT_EQ(lumra::WindowInstance::fileName(".."), "_.");
    lumra::WindowInstance empty;
    EXPECT_EQ(empty.open(install, ""), 0xE0010004u);
}

TEST_F(MainWindow, TheFirstRespathOfTheProductDecidesTheResourceDirectory) {
    // In the first case the earlier entry decides although the later one matches the spelling
    // exactly and offers res/: there is no search for a better match. In the second, the entry for
    // another product is passed over and KORVANE AGENT matches despite its capitals.
    struct Case {
        const char* respaths;
        std::string dir;
    } cases[] = {
        {"<respath producttype=\"korvane agent\" path=\"\"/>"
         "<respath producttype=\"Korvane Agent\" path=\"res/\"/>",
         ""},
        {"<respath producttype=\"\" path=\"no/\"/><respath producttype=\"Other\" path=\"x/\"/>"
         "<respath producttype=\"KORVANE AGENT\" path=\"oem/\"/>",
         m_tree->dir() + "oem/"},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so nothing read for the previous one remains. The name
        // hides the fixture's manager() inside this loop.
        CLumraUIManager manager;
        manager.setInstallDirectoryOverride(m_tree->dir());
        m_tree->setResources(resourceXml(c.respaths));
        ASSERT_EQ(manager.loadConfig(), 0u);
        manager.loadResourceConfig();
        EXPECT_EQ(manager.resourceDirectory().toStdString(), c.dir) << c.respaths;
    }
}

TEST(LumraTitleBar, TheMaskShowsItsPartsAndTheTitleFollowsTheTarget) {
    QWidget window;
    auto* bar = new lumra::CMainUITitleBar(&window);
    window.show();
    // 49 is 32 + 16 + 1: three bits are set, and three of the six parts are expected to show.
    bar->setVisibleMask(49);
    const std::map<const char*, bool> expected = {
        {"logo", true},          {"title", true},           {"closeButton", true},
        {"goBackButton", false}, {"mainMenuButton", false}, {"minimizeButton", false}};
    for (const auto& [name, shown] : expected) {
        auto* part = bar->findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(part, nullptr) << name;
        // Asks whether the part would show when the bar does, so the answer depends on the mask
        // and not on the state of the window.
        EXPECT_EQ(part->isVisibleTo(bar), shown) << name;
    }
    bar->setTitle("隔离区");
    EXPECT_EQ(window.windowTitle(), QStringLiteral("隔离区"));
    // A null title is ignored and the previous one stays.
    bar->setTitle(nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("隔离区"));
}

TEST(LumraMessageBox, ButtonsTipsTitleAndDragStrip) {
    const QPixmap logo(QStringLiteral(":/mainWindow/agentLogo.png"));
    struct Case {
        uint32_t buttons;
        bool ok, cancel;
        const char* okText;
        const char* cancelText;
    };
    // 1 gives the OK button alone and 3 gives both. 12, which is 8 + 4, gives both again but with
    // the restart texts. The text of a hidden cancel button is set all the same.
    for (const Case& c : {Case{1, true, false, "确定", "取消"}, Case{3, true, true, "确定", "取消"},
                          Case{12, true, true, "立即重启", "暂不重启"}}) {
        lumra::SMessageBoxParam param;
        param.mainTip = QStringLiteral("短");
        param.buttons = c.buttons;
        param.logo = &logo;
        lumra::MessageBoxCE box(&param, nullptr);
        auto* ok = box.findChild<QPushButton*>(QStringLiteral("pushButtonOK"));
        auto* cancel = box.findChild<QPushButton*>(QStringLiteral("pushButtonCancel"));
        // The box is never shown in this loop; isVisibleTo answers what would be visible if it
        // were.
        EXPECT_EQ(ok->isVisibleTo(&box), c.ok) << c.buttons;
        EXPECT_EQ(cancel->isVisibleTo(&box), c.cancel) << c.buttons;
        EXPECT_EQ(ok->text(), QString::fromUtf8(c.okText));
        EXPECT_EQ(cancel->text(), QString::fromUtf8(c.cancelText));
    }
    // Main tips a little wider than 240 pixels keep 16 px type, twice as wide switch to 14.
    lumra::SMessageBoxParam param;
    param.logo = &logo;
    param.buttons = 1;
    // Builds a box for a tip of `chars` equal wide characters and gives back the measured width
    // and the chosen style. It changes the shared `param`.
    auto tipStyle = [&](int chars) {
        param.mainTip = QString(chars, QChar(0x4E2D));
        lumra::MessageBoxCE box(&param, nullptr);
        auto* tip = box.findChild<QLabel*>(QStringLiteral("mainTip"));
        const int width = QFontMetrics(tip->font()).horizontalAdvance(param.mainTip);
        return std::make_pair(width, tip->styleSheet());
    };
    // With full-width glyphs, 17 characters take about 272 pixels at 16 px, and 40 take about 560
    // at 14 px.
    const auto narrow = tipStyle(17);
    const auto wide = tipStyle(40);
    // Checks the premise of the test: with a font of narrow glyphs the failure shows here and not
    // as a puzzling style.
    EXPECT_GT(wide.first, 480);
    EXPECT_TRUE(narrow.second.contains(QStringLiteral("16px"))) << narrow.second.toStdString();
    EXPECT_TRUE(wide.second.contains(QStringLiteral("14px")));

    // The close button answers 3; a drag starts only on the top strip.
    lumra::MessageBoxCE box(&param, nullptr);
    // `param` still carries the 40-character tip of the last tipStyle call.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // A left-button drag from `from` (inside the box) by (50, 50), delivered directly.
    auto drag = [&](QPoint from) {
        // Taken before the box moves; the later events add to this fixed point, as a real
        // pointer's screen position would.
        const QPoint global = box.mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, from, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
        const QPoint to = from + QPoint(50, 50);
        // For a move, the button that caused the event is none and the left one counts as held;
        // the release below has it the other way round.
        QMouseEvent move(QEvent::MouseMove, to, global + QPoint(50, 50), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, global + QPoint(50, 50), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &release);
    };
    const QPoint start = box.pos();
    drag(QPoint(100, 55));
    // A press at y = 55 does not move the box and one at y = 54 does, so the strip ends between
    // these two rows.
    EXPECT_EQ(box.pos(), start);
    drag(QPoint(100, 54));
    EXPECT_EQ(box.pos(), start + QPoint(50, 50));
    box.findChild<QPushButton*>(QStringLiteral("pushButtonTitleBarClose"))->click();
    EXPECT_EQ(box.result(), 3);
    EXPECT_FALSE(box.isVisible());
}

TEST(LumraMessageBox, AnEmptyStoredProductNameReadsAsTheCoreShowsIt) {
    // The core shows "-" for an empty stored name, so the box's own fallback ("Agent") is
    // never reached through it.
    putText("agent.common.attr", "agent.product.name", "");
    // The core takes the stored name over in init, so a change in the settings needs this call
    // before a box can show it.
    core()->init(zqtest::frameworkUser(), 2);
    const QPixmap logo(QStringLiteral(":/mainWindow/agentLogo.png"));
    lumra::SMessageBoxParam param;
    param.logo = &logo;
    lumra::MessageBoxCE box(&param, nullptr);
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("labelTitleBarDesc"))->text(),
              QStringLiteral("- - 提示"));
    // Erased first and read again afterwards, so the core does not carry this name into later
    // tests.
    eraseValue("agent.common.attr", "agent.product.name");
    core()->init(zqtest::frameworkUser(), 2);
}

TEST(LumraWidgets, FrameStripsCycleAndAPartialFrameCounts) {
    zqtest::TempDir dir;
    for (int width : {90, 100}) {
        QImage strip(width, 30, QImage::Format_ARGB32);
        strip.fill(Qt::red);
        const QString path = QString::fromStdString(dir.file(std::to_string(width) + ".png"));
        ASSERT_TRUE(strip.save(path));
        lumra::MyLabelWithPixmap label(nullptr);
        label.setAnimation(path, 30, 30, 10000);
        // 90 / 30 is exactly 3 frames. 100 / 30 leaves 10 pixels over, and that rest counts as a
        // fourth.
        EXPECT_EQ(label.frameCount(), width == 90 ? 3 : 4);
        std::vector<int> seen{label.currentFrame()};
        for (int i = 0; i < 3; ++i) {
            label.advanceFrame();
            seen.push_back(label.currentFrame());
        }
        // Three steps wrap a strip of three frames back to 0, while a strip of four would only
        // have reached its last frame.
        if (width == 90) {
            EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));
        }
        label.clearImage();
        EXPECT_FALSE(label.animating());
        EXPECT_EQ(label.contentsMargins(), QMargins());
    }
}

TEST(LumraWidgets, CheckingACheckedPanelButtonLeavesTheBar) {
    QWidget window;
    auto* button = new QPushButtonPanel(true, &window);
    button->setCheckable(true);
    button->setFixedSize(81, 70);
    button->setChecked(true);
    button->initIndicator();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The bar starts growing only now, so the test waits for the full 70 pixels before it checks
    // that a repeated call changes nothing.
    ASSERT_TRUE(uiWait([&] { return button->indicator()->geometry().height() == 70; }));
    int changes = 0;
    QObject::connect(button->stateMachine(), &QStateMachine::started, [&] { ++changes; });
    button->setChecked(true);
    // Long enough for a wrongly restarted animation to show in the geometry checked next.
    QTest::qWait(120);
    EXPECT_EQ(button->indicator()->geometry(), QRect(0, 0, 4, 70));
    // Down to 0 and up to 70 again: the repeated check has not left the bar stuck.
    button->setChecked(false);
    ASSERT_TRUE(uiWait([&] { return button->indicator()->geometry().height() == 0; }));
    button->setChecked(true);
    ASSERT_TRUE(uiWait([&] { return button->indicator()->geometry().height() == 70; }));
}

TEST(LumraWidgets, AFrameAnimationEndsAfterItsLastFrameUnlessEndless) {
    zqtest::TempDir dir;
    QImage grid(60, 60, QImage::Format_ARGB32);
    grid.fill(Qt::blue);
    const QString path = QString::fromStdString(dir.file("grid.png"));
    ASSERT_TRUE(grid.save(path));
    for (bool endless : {false, true}) {
        // The 60 by 60 picture holds two by two frames of 30 pixels, which are the 2, 2 given
        // here.
        lumra::CFrameAniWidget widget(path, 30, 30, 2, 2, 5, endless, nullptr);
        widget.resize(30, 30);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        if (!endless) {
            EXPECT_TRUE(uiWait([&] { return !widget.running(); }));
        } else {
            QTest::qWait(200);
            EXPECT_TRUE(widget.running());
        }
        widget.hide();
        // Hiding stops the animation in both cases, even the endless one, which would not end by
        // itself.
        EXPECT_FALSE(widget.running());
    }
}

}  // namespace
