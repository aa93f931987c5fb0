// The permission dialog and its service in the package's test process: the service asked from
// a worker thread as the relay's server asks it, the window's own rules on the user-interface
// thread.
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "LumraTest.h"
#include "dialogs/CSysGrantDialog.h"
#include "services/CLumraSysGrantDialogImpl.h"
#include "system/proc_info.h"
#include "widgets/UrlOpener.h"

namespace {

namespace fs = std::filesystem;
using namespace lumratest;
using lumra::CLumraSysGrantDialogImpl;
using lumra::CSysGrantDialog;
using lumra::ILumraSysGrantDialog;

// Runs `call` on a thread of its own while this (the user-interface) thread keeps its events
// going; its result.
Aldrix::ErrorCode offUiThread(const std::function<Aldrix::ErrorCode()>& call) {
    std::atomic<bool> done{false};
    Aldrix::ErrorCode rc = 1;
    std::thread worker([&] {
        rc = call();
        done.store(true);
    });
    const bool finished = uiWait([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(finished);
    return rc;
}

ILumraSysGrantDialog* makeService() {
    void* p = nullptr;
    EXPECT_EQ(
        env().package->createAldrixInterface(zqtest::frameworkUser(), "ILumraSysGrantDialog", &p),
        0u);
    return static_cast<ILumraSysGrantDialog*>(p);
}

void put(ILumraSysGrantDialog* d, int32_t type, const char* name) {
    if (type >= 0) {
        EXPECT_EQ(d->putBundleValue(lumra::kSysGrantDialogKeyType, Aldrix::VT_INT32, &type,
                                    sizeof(type), true),
                  0u);
    }
    if (name != nullptr) {
        EXPECT_EQ(d->putBundleValue(lumra::kSysGrantDialogKeyName, Aldrix::VT_STRING, name,
                                    std::strlen(name) + 1, true),
                  0u);
    }
}

void drop(ILumraSysGrantDialog* d) {
    offUiThread([d] {
        static_cast<Aldrix::IAldrixUnknown*>(d)->release();
        return Aldrix::ErrorCode(0);
    });
}

// Every permission window there is, and those shown.
size_t windows(bool shownOnly) {
    size_t n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += w->inherits("lumra::CSysGrantDialog") && (!shownOnly || w->isVisible()) ? 1 : 0;
    }
    return n;
}

TEST(SysGrantDialog, TheConsoleAddressEndsBeforeItsPath) {
    const struct {
        const char* address;
        const char* host;
    } cases[] = {
        {"https://c.example:8443/x/y", "https://c.example:8443"},
        {"https://c.example", "https://c.example"},  // no "/" from position 9 on
        {"http://a/", "http://a/"},                  // 9 characters: never cut
        {"http://ab/c", "http://ab"},                // the "/" at position 9
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLumraSysGrantDialogImpl::cutConsoleAddress(c.address), c.host) << c.address;
    }
}

TEST(SysGrantDialog, TheServiceShowsOneWindowPerObjectAndRefusesWhatItCannotShow) {
    ILumraSysGrantDialog* first = makeService();
    ILumraSysGrantDialog* second = makeService();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(offUiThread([&] { return first->closeDialog(); }), 0u);  // none open

    put(first, 1, "zqAgent");
    EXPECT_EQ(offUiThread([&] { return first->showDialog(); }), 0u);
    EXPECT_EQ(offUiThread([&] { return first->showDialog(); }), 0u);  // replaces its window
    EXPECT_EQ(windows(false), 1u);
    EXPECT_EQ(windows(true), 1u);

    // Missing or empty name, missing type: refused before anything changes.
    put(second, 3, nullptr);
    EXPECT_EQ(offUiThread([&] { return second->showDialog(); }), 0xE0010004u);
    put(second, -1, "");
    EXPECT_EQ(offUiThread([&] { return second->showDialog(); }), 0xE0010004u);
    EXPECT_EQ(second->eraseBundleValue(lumra::kSysGrantDialogKeyType), 0u);
    put(second, -1, "a");
    EXPECT_EQ(offUiThread([&] { return second->showDialog(); }), 0xE0010004u);
    put(second, 3, "a");  // one character is enough
    EXPECT_EQ(offUiThread([&] { return second->showDialog(); }), 0u);
    EXPECT_EQ(windows(true), 2u);

    // A type of no permission closes the earlier window and shows none.
    put(first, 2, nullptr);
    EXPECT_EQ(offUiThread([&] { return first->showDialog(); }), 0xE0010004u);
    EXPECT_EQ(windows(true), 1u);
    EXPECT_EQ(windows(false), 2u);

    drop(first);
    drop(second);
    EXPECT_EQ(windows(false), 0u);
}

TEST(SysGrantDialog, TheWindowsButtonsAndTextsFollowItsSignals) {
    auto* dialog = new CSysGrantDialog(nullptr);
    int oks = 0;
    int cancels = 0;
    dialog->setOkCallback([&] { ++oks; });
    dialog->setCancelCallback([&] { ++cancels; });
    auto* ok = dialog->findChild<QPushButton*>("btnOk");
    auto* cancel = dialog->findChild<QPushButton*>("btnCancel");
    auto* browser = dialog->findChild<QTextBrowser*>("tipInfoTextDetail");
    ASSERT_TRUE(ok != nullptr && cancel != nullptr && browser != nullptr);

    std::string longText;
    for (int i = 0; i < 12; ++i) {
        longText += "第" + std::to_string(i) + "行说明文字，说明文字，说明文字，说明文字。\n";
    }
    offUiThread([&] {
        emit dialog->sigSetOkButtonText("开启授权");
        emit dialog->sigSetCancelButtonText("查看详细说明");
        emit dialog->sigSetTipInfoText("标题", longText.c_str());
        emit dialog->sigShow();
        return Aldrix::ErrorCode(0);
    });
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(ok->isHidden());
    EXPECT_GT(browser->height(), 50);
    EXPECT_EQ(browser->height(), static_cast<int>(browser->document()->size().height()));
    offUiThread([&] {
        emit dialog->sigSetOkButtonText(nullptr);
        return Aldrix::ErrorCode(0);
    });
    EXPECT_TRUE(ok->isHidden());
    offUiThread([&] {
        emit dialog->sigSetOkButtonText("开启授权");
        return Aldrix::ErrorCode(0);
    });

    cancel->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ok->click();
    EXPECT_EQ(oks, 1);
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dialog->isVisible());

    offUiThread([&] {
        emit dialog->sigClose();
        return Aldrix::ErrorCode(0);
    });
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;
}

// This process has no gateway beside it: no console address, and the help page is not
// opened at all (not even as the bare "/macpolicy.html"). The pane opens on the console user's
// display as the console user, never as this (root) process's user.
TEST(SysGrantDialog, ThePaneOpensAsTheConsoleUserAndWithoutAConsoleAddressNoHelpPage) {
    FakeOpener opener;
    ILumraSysGrantDialog* service = makeService();
    EXPECT_EQ(CLumraSysGrantDialogImpl::consoleHost(), "");
    put(service, 1, "zqAgent");
    ASSERT_EQ(offUiThread([&] { return service->showDialog(); }), 0u);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        window = w->inherits("lumra::CSysGrantDialog") ? w : window;
    }
    ASSERT_NE(window, nullptr);
    window->findChild<QPushButton*>("btnCancel")->click();
    window->findChild<QPushButton*>("btnOk")->click();
    std::vector<pid_t> running;
    ASSERT_TRUE(uiWait([&] {
        running.clear();
        proc_pids_by_path(opener.path.c_str(), running);
        return opener.records().size() >= 1 && running.empty();
    }));
    const auto records = opener.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args,
              std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
    drop(service);
    const std::string why = whyNoUidCheck();
    if (!why.empty()) {
        GTEST_SKIP() << "user id not checked: " << why;
    }
    EXPECT_EQ(records[0].uid, lumra::CLumraUIExcutorImpl::instance()->consoleUserId());
    EXPECT_EQ(records[0].euid, records[0].uid);
    EXPECT_NE(records[0].uid, 0u);
}

}  // namespace
