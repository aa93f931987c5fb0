// The threat warning and the administrator's notice: their forms, layouts by type, answers,
// countdowns, keys, placement, the link the notice opens (through a fake opener run as the
// console user) and their looks against reviewed reference images.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>

#include "FakeOpener.h"
#include "LumraTest.h"
#include "dialogs/BodyReplaceableCustomWarnDialog.h"
#include "dialogs/CWarnDialog.h"
#include "services/CLumraWarnDialogImpl.h"
#include "widgets/CWarnDialogTitleBar.h"
#include "widgets/UrlOpener.h"

namespace fs = std::filesystem;

namespace {
namespace dialogs_cases {

using namespace lumratest;
using lumra::CWarnDialog;

// Searches the whole tree below `parent` by object name and type and gives null when nothing
// matches. Most callers use the result directly, so a name that is changed in a form has to be
// changed in these tests too.
template <typename T = QWidget>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

QPushButton* button(QWidget* parent, const char* name) {
    return child<QPushButton>(parent, name);
}

// A warning built as the host builds one, not shown; its countdown ticks every `tickMs`.
std::unique_ptr<CWarnDialog> warning(int type, int countDown = -1, int tickMs = 3600000) {
    auto dialog = std::make_unique<CWarnDialog>(nullptr);
    // The default of 3600000 ms is one hour, so no tick arrives during a test that does not ask
    // for one. Tests of the countdown pass 20 ms.
    dialog->setTickInterval(tickMs);
    // The type goes before the texts because choosing one brings its own title, such as "提示" for
    // type 4, and the title sent below has to win over it.
    dialog->setDialogType(type);
    dialog->setPosition(8);
    // The dialog is filled through its own signals. The tests read the widgets right after this
    // helper returns, so the texts must be in place once each emit is done, without a turn of the
    // event loop.
    emit dialog->sigSetTitle("安全警告");
    emit dialog->sigSetWarningText("检测到威胁文件，建议立即处理");
    emit dialog->sigSetTipInfoText("确认恢复文件？", "/Users/test/Downloads/sample.bin");
    // A negative value sends nothing and leaves the countdown that the type chose, 20 or 10. Zero
    // is a real countdown that closes at the first tick, so it has to pass this check.
    if (countDown >= 0) {
        emit dialog->sigCountDown(countDown);
    }
    return dialog;
}

// Delivers the key directly to the widget, without needing keyboard focus or a window manager.
// sendEvent handles the event before it returns and does not take ownership, so an event on the
// stack is enough.
void press(QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
}

// A dialog request of a worker thread through the warning-dialog service.
struct Asker {
    std::thread thread;
    // Set last by the worker. A test waits for this flag and only then reads `rc` and `answer`,
    // which are complete by that time.
    std::atomic<bool> done{false};
    // The starting values, -100 here and 1 for `rc`, differ from every result the tests expect, so
    // a call that wrote nothing is noticed.
    std::atomic<int32_t> answer{-100};
    std::atomic<Aldrix::ErrorCode> rc{1};
    // Destroying a std::thread that is still joinable ends the whole program. Joining in the
    // destructor body also keeps the atomics alive until the worker has written its last value.
    ~Asker() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// Keeps the request's texts alive on the worker's side for the call.
struct Request {
    std::vector<std::string> texts;
    // `param` points straight into this vector and the next one. Both have to be filled before
    // data() is taken and must not grow afterwards, or the pointers would dangle.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    // The braces zero every field, so a text that a test does not set is a null pointer.
    lumra::SWarnDialogParam param{};
};

// The call blocks its thread until the dialog is answered, because the requests here set `wait`.
// Made on the test's thread, which also runs the interface, it would leave nobody to show the
// dialog or click its buttons.
std::unique_ptr<Asker> ask(std::shared_ptr<Request> request) {
    auto asker = std::make_unique<Asker>();
    Asker* a = asker.get();
    // The raw pointer stays good when the unique_ptr is returned, since the Asker itself does not
    // move. The request is captured by value, so its texts live as long as the worker even if the
    // test drops its own pointer.
    a->thread = std::thread([a, request] {
        int32_t answer = -100;
        a->rc.store(
            lumra::CLumraWarnDialogImpl::instance()->showWarnDialog(&request->param, &answer));
        a->answer.store(answer);
        a->done.store(true);
    });
    return asker;
}

// The type-1 request of the display plug-in: title, text, three detail rows, countdown 20.
std::shared_ptr<Request> typeOneRequest() {
    auto r = std::make_shared<Request>();
    // Static, because the request keeps bare pointers to these strings and another thread reads
    // them after this function has returned.
    static const char* const keys[] = {"文件路径：", "威胁名称：", "处理进程："};
    static const char* const values[] = {"/Users/test/Downloads/invoice.pdf.app",
                                         "Trojan.MacOS.Agent.a", "/usr/bin/curl"};
    r->keys.assign(keys, keys + 3);
    r->values.assign(values, values + 3);
    r->param.wait = true;
    r->param.type = 1;
    // Code 5 is the bottom right corner; the placement test below works through the codes.
    r->param.position = 5;
    r->param.title = "威胁告警";
    r->param.text = "发现威胁文件，建议立即清除";
    r->param.detailKeys = r->keys.data();
    r->param.detailValues = r->values.data();
    r->param.detailCount = 3;
    r->param.countDown = 20;
    return r;
}

// Gives null unless exactly one warning is up. Tests can therefore poll it until the dialog
// appears, and a second dialog left open shows as a timeout instead of the wrong window being
// tested. The class name passed to the search is what allows the unchecked cast.
lumra::CWarnDialog* shownWarning() {
    const auto dialogs = shownDialogsOf("lumra::CWarnDialog");
    return dialogs.size() == 1 ? static_cast<CWarnDialog*>(dialogs.front()) : nullptr;
}

// Follows the same rule for the notice, which is a class of its own: a request of type 10 ends up
// here and not in CWarnDialog.
lumra::BodyReplaceableCustomWarnDialog* shownNotice() {
    const auto dialogs = shownDialogsOf("lumra::BodyReplaceableCustomWarnDialog");
    return dialogs.size() == 1
               ? static_cast<lumra::BodyReplaceableCustomWarnDialog*>(dialogs.front())
               : nullptr;
}

class LumraDialogs : public ::testing::Test {
protected:
    void SetUp() override { lumra::DialogWaiters::get().open(); }
    // Removes dialogs left by a test that stopped early. One that stayed open would be counted by
    // shownWarning or shownNotice in the next test and make them return null.
    void TearDown() override { closeAllDialogs(); }
};

TEST_F(LumraDialogs, TheFormHasItsTreeAndDefaultTexts) {
    CWarnDialog dialog(nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("WarnDialog"));
    EXPECT_EQ(dialog.size(), QSize(423, 714));
    EXPECT_EQ(dialog.minimumSize(), QSize(423, 0));
    EXPECT_EQ(dialog.maximumSize(), QSize(520, 19999));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Dialog"));
    // Without setDialogType the dialog counts as type 4 and holds no answer yet.
    EXPECT_EQ(dialog.dialogType(), 4);
    EXPECT_EQ(dialog.action(), 0);
    struct Text {
        const char* name;
        const char* text;
    };
    for (const Text& t : {Text{"warningInfoTitle", "警告!"},
                          Text{"warningInfoText", "检测到恶意进程执行操作，建议将其立即清除"},
                          Text{"tipInfoTextTitle", "您确定要恢复选择的文件吗？"}}) {
        EXPECT_EQ(child<QLabel>(&dialog, t.name)->text(), QString::fromUtf8(t.text)) << t.name;
    }
    // The last two buttons have no text in the form, so an empty string is the expected value for
    // them and not a missing translation.
    for (const Text& t : {Text{"btnQuarantineNow", "立即隔离"}, Text{"btnIKnow", "我知道了"},
                          Text{"btnCancel", "取消"}, Text{"btnOk", "确定"}, Text{"btnAddTrust", ""},
                          Text{"btnCleanNow", ""}}) {
        auto* b = button(&dialog, t.name);
        ASSERT_NE(b, nullptr) << t.name;
        EXPECT_EQ(b->text(), QString::fromUtf8(t.text)) << t.name;
        // A button without focus cannot be pressed with the space bar, so typing does not answer a
        // warning by accident.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << t.name;
    }
    EXPECT_EQ(child<QTextBrowser>(&dialog, "tipInfoTextDetail")->toPlainText(),
              QStringLiteral("您确定要恢复选择的文件吗？"));
    EXPECT_FALSE(child<QTextBrowser>(&dialog, "tipInfoTextDetail")->isEnabled());
    EXPECT_EQ(button(&dialog, "btnAddTrust")->size(), QSize(99, 30));
    EXPECT_EQ(button(&dialog, "btnCleanNow")->size(), QSize(90, 30));
    EXPECT_EQ(child<QLabel>(&dialog, "redExcalmation")->size(), QSize(34, 25));
    // The argument selects the overload that returns a pixmap by value, so a label without a
    // picture gives a null pixmap to test and not a null pointer.
    EXPECT_FALSE(child<QLabel>(&dialog, "redExcalmation")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(child<QLabel>(&dialog, "tipInfoIcon")->pixmap(Qt::ReturnByValue).isNull());
    // The title bar is the warning's own, and no detail row exists yet.
    EXPECT_NE(dynamic_cast<lumra::CWarnDialogTitleBar*>(child(&dialog, "titleBar")), nullptr);
    EXPECT_TRUE(child(&dialog, "warningInfoDetailArea")->findChildren<QLabel*>().isEmpty());

    // A dialog that already has a name keeps it.
    QDialog host;
    // The name is set before setupUi runs, which is the case being tested: the form gives its own
    // name "WarnDialog" only to a dialog that has none.
    host.setObjectName(QStringLiteral("keep"));
    lumra::WarnDialogForm form;
    form.setupUi(&host);
    EXPECT_EQ(host.objectName(), QStringLiteral("keep"));
}

TEST_F(LumraDialogs, EachTypeShowsItsOwnSections) {
    struct Case {
        int type;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
        int minWidth;
        int maxWidth;
        int remaining;
    };
    // Types 1 and 2 share widths and a countdown of 20 and differ in their second button, clean or
    // quarantine. The others start at 10. Type 7 has no layout of its own: nothing is hidden, and
    // its widths, 423 and 520, are those of the untouched form.
    const Case cases[] = {
        {1,
         {"btnAddTrust", "btnCleanNow", "warningInfo"},
         {"btnQuarantineNow", "tipInfo", "countDownButtonArea"},
         480,
         540,
         20},
        {2,
         {"btnAddTrust", "btnQuarantineNow"},
         {"btnCleanNow", "tipInfo", "countDownButtonArea"},
         480,
         540,
         20},
        {3,
         {"btnIKnow", "warningInfoText"},
         {"tipInfo", "warningInfoTitle", "warningInfoButtonArea"},
         423,
         309,
         10},
        {4, {"tipInfo", "btnOk", "btnCancel"}, {"warningInfo"}, 423, 364, 10},
        {7, {"warningInfo", "tipInfo", "countDownButtonArea"}, {}, 423, 520, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto dialog = warning(c.type);
        for (const char* name : c.shown) {
            // The dialog is not shown here, so isVisible would be false for every child.
            // isVisibleTo tells whether the child would appear if the dialog did.
            EXPECT_TRUE(child(dialog.get(), name)->isVisibleTo(dialog.get())) << name;
        }
        for (const char* name : c.hidden) {
            EXPECT_FALSE(child(dialog.get(), name)->isVisibleTo(dialog.get())) << name;
        }
        EXPECT_EQ(dialog->minimumWidth(), c.minWidth);
        EXPECT_EQ(dialog->maximumWidth(), c.maxWidth);
        EXPECT_EQ(dialog->remaining(), c.remaining);
    }
    EXPECT_EQ(warning(1)->findChild<QWidget*>(QStringLiteral("warningInfoBanner"))->height(), 65);
    EXPECT_EQ(warning(4)->windowTitle(), QStringLiteral("安全警告"));
    // Built without the helper, which would send a title and cover the one that type 4 brings.
    auto tip = std::make_unique<CWarnDialog>(nullptr);
    tip->setDialogType(4);
    EXPECT_EQ(tip->windowTitle(), QStringLiteral("提示"));
}

TEST_F(LumraDialogs, TypeOneFromAWorkerThreadLooksAsReviewedAndAnswersTheButtonClicked) {
    auto asker = ask(typeOneRequest());
    // The dialog is created in answer to the worker's request, some time after ask() returns, so
    // the test has to wait for it while the interface keeps running.
    ASSERT_TRUE(uiWait([] { return shownWarning() != nullptr; }));
    CWarnDialog* dialog = shownWarning();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("威胁告警"));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(button(dialog, "btnAddTrust")->isVisible());
    EXPECT_TRUE(button(dialog, "btnCleanNow")->isVisible());
    EXPECT_FALSE(button(dialog, "btnQuarantineNow")->isVisible());
    EXPECT_FALSE(child(dialog, "tipInfo")->isVisible());
    EXPECT_FALSE(child(dialog, "countDownButtonArea")->isVisible());
    EXPECT_EQ(button(dialog, "titleBarCloseButton")->toolTip(), QStringLiteral("忽略"));
    const auto rows = child(dialog, "warningInfoDetailArea")->findChildren<QLabel*>();
    // Three detail rows of two labels each make six, with the keys at even places and the values
    // at odd ones. The assertion protects the indexing below.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("文件路径："));
    // The tool tip holds the whole value; the visible text may be shortened to fit the width.
    EXPECT_EQ(rows[1]->toolTip(), QStringLiteral("/Users/test/Downloads/invoice.pdf.app"));
    // This is the answer already held before anyone clicks, and the same 2 that a type-1 countdown
    // gives when it runs out.
    EXPECT_EQ(dialog->action(), 2);
    expectLooksLike(dialog->grab().toImage(), QStringLiteral("warnDialog_type1.png"));

    // The dialog is up and the worker is still inside its call, which is what `wait` asks for.
    EXPECT_FALSE(asker->done.load());
    button(dialog, "btnCleanNow")->click();
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    EXPECT_EQ(asker->rc.load(), 0u);
    EXPECT_EQ(asker->answer.load(), 6);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(LumraDialogs, EveryButtonAnswersItsOwnValueAndCloses) {
    struct Case {
        int type;
        const char* button;
        int answer;
    };
    // Each button is paired with a type that shows it, and together they cover the answers 1 to 6.
    // These numbers are what callers of the service receive, so they must not shift when a button
    // is added.
    for (const Case& c :
         {Case{4, "btnOk", 1}, Case{4, "btnCancel", 2}, Case{3, "btnIKnow", 3},
          Case{1, "btnAddTrust", 4}, Case{2, "btnQuarantineNow", 5}, Case{1, "btnCleanNow", 6}}) {
        SCOPED_TRACE(c.button);
        auto dialog = warning(c.type);
        // The spy has to be attached before the click, since it records only what is emitted while
        // it exists.
        QSignalSpy closed(dialog.get(), &CWarnDialog::sigClose);
        dialog->show();
        button(dialog.get(), c.button)->click();
        EXPECT_FALSE(dialog->isVisible());
        ASSERT_EQ(closed.size(), 1);
        // The first front() is the first emission and the second its first argument, the answer.
        EXPECT_EQ(closed.front().front().toInt(), c.answer);
    }
}

TEST_F(LumraDialogs, ACountdownThatRunsOutAnswersByType) {
    struct Case {
        int type;
        int countDown;
        int answer;
    };
    // 0 or 1 closes at the first tick.
    for (const Case& c : {Case{1, 0, 2}, Case{1, 1, 2}, Case{3, 0, 2}, Case{3, 1, 2}, Case{2, 1, 5},
                          Case{2, 0, 5}, Case{2, 3, 5}}) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.countDown);
        // With ticks of 20 ms a countdown of 3 runs out at the third tick, after about 60 ms. Type
        // 2 then answers 5, the same as its quarantine button, while types 1 and 3 answer 2, the
        // same as cancel.
        auto dialog = warning(c.type, c.countDown, 20);
        QSignalSpy closed(dialog.get(), &CWarnDialog::sigClose);
        dialog->show();
        ASSERT_TRUE(uiWait([&] { return closed.size() == 1; }));
        EXPECT_EQ(closed.front().front().toInt(), c.answer);
        EXPECT_FALSE(dialog->isVisible());
    }
    // Type 4 never closes by itself: still up when a type-3 dialog ticking as fast ran out.
    auto tip = warning(4, 1, 20);
    // Three ticks against the one that the other dialog would need. When this dialog closes, a
    // type-4 countdown of 1 has had ample time to run out if it could.
    auto compact = warning(3, 3, 20);
    QSignalSpy compactClosed(compact.get(), &CWarnDialog::sigClose);
    tip->show();
    compact->show();
    ASSERT_TRUE(uiWait([&] { return compactClosed.size() == 1; }));
    EXPECT_TRUE(tip->isVisible());
    // The countdown has not moved either, so type 4 ignores its ticks altogether and does not
    // merely stay open at the end.
    EXPECT_EQ(tip->remaining(), 1);
}

TEST_F(LumraDialogs, AfterOneRealSecondTheCountdownButtonsRead19) {
    auto request = typeOneRequest();
    // The type-1 request is reused with its countdown of 20; only the type and the text of the
    // later button change. This test keeps the service's real tick, unlike those built with the
    // helper.
    request->param.type = 2;
    request->param.countDownText = "稍后处理";
    auto asker = ask(request);
    ASSERT_TRUE(uiWait([] { return shownWarning() != nullptr; }));
    CWarnDialog* dialog = shownWarning();
    // A loaded machine may have ticked once or twice before any look; the texts follow what is
    // left, bare before the first tick.
    auto textsFollowTheCountdown = [&] {
        // Ticks arrive through the event loop of this same thread, so none can fall between
        // reading the remaining seconds and comparing the two texts.
        const int left = dialog->remaining();
        // With 20 left there is no suffix and the button reads "立即隔离"; with 19 left it reads "立即隔离
        // (19)".
        const QString suffix = left >= 20 ? QString() : QStringLiteral(" (%1)").arg(left);
        EXPECT_EQ(button(dialog, "btnQuarantineNow")->text(), "立即隔离" + suffix);
        EXPECT_EQ(button(dialog, "btnIKnow")->text(), "稍后处理" + suffix);
    };
    textsFollowTheCountdown();
    // Accepts less than 19 as well, because a slow machine may have passed it before the condition
    // is looked at.
    ASSERT_TRUE(uiWait([&] { return dialog->remaining() <= 19; }));
    textsFollowTheCountdown();
    EXPECT_FALSE(asker->done.load());
    press(dialog, Qt::Key_Escape);
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    // Escape answers 2 even for this type, whose countdown would have answered 5, so dismissing
    // the warning does not start the quarantine.
    EXPECT_EQ(asker->answer.load(), 2);
}

TEST_F(LumraDialogs, KeysAndTexts) {
    auto dialog = warning(4);
    QSignalSpy closed(dialog.get(), &CWarnDialog::sigClose);
    dialog->show();
    // The main key and the one on the keypad have different codes. A plain QDialog would press its
    // default button on either, so both have to be tried to show that neither answers the warning.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        press(dialog.get(), key);
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(closed.isEmpty());
    press(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed.front().front().toInt(), 2);

    // Null texts keep the form's; an empty cancel text hides and disables the button.
    auto texts = warning(4);
    // Null means "not given" and leaves the present text alone, while the empty string below is a
    // value that removes the button.
    emit texts->sigSetCancelButtonText(nullptr);
    emit texts->sigSetOkButtonText(nullptr);
    emit texts->sigSetTitle(nullptr);
    EXPECT_EQ(button(texts.get(), "btnCancel")->text(), QStringLiteral("取消"));
    EXPECT_EQ(button(texts.get(), "btnOk")->text(), QStringLiteral("确定"));
    EXPECT_EQ(texts->windowTitle(), QStringLiteral("安全警告"));
    EXPECT_TRUE(button(texts.get(), "btnCancel")->isVisibleTo(texts.get()));
    emit texts->sigSetCancelButtonText("");
    EXPECT_FALSE(button(texts.get(), "btnCancel")->isVisibleTo(texts.get()));
    EXPECT_FALSE(button(texts.get(), "btnCancel")->isEnabled());
    emit texts->sigSetOkButtonText("恢复");
    EXPECT_EQ(button(texts.get(), "btnOk")->text(), QStringLiteral("恢复"));

    // A pair with a null half adds no row; rows keep their order.
    auto rows = warning(1);
    emit rows->sigAddWarningDetail("键", nullptr);
    emit rows->sigAddWarningDetail(nullptr, "值");
    emit rows->sigAddWarningDetail("第一", "1");
    emit rows->sigAddWarningDetail("第二", "2");
    const auto labels = child(rows.get(), "warningInfoDetailArea")->findChildren<QLabel*>();
    // Of the four pairs sent two are complete, and each makes a key label and a value label. The
    // keys are therefore at 0 and 2.
    ASSERT_EQ(labels.size(), 4);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("第一"));
    EXPECT_EQ(labels[2]->text(), QStringLiteral("第二"));

    // A long value shows elided in the middle, whole in its tool tip.
    const std::string longValue = "/Users/test/" + std::string(300, 'a') + "/end.bin";
    emit rows->sigAddWarningDetail("路径", longValue.c_str());
    // The value is shortened to the width its label has, and that width is settled when the dialog
    // is laid out for showing, so the text is checked only after this.
    rows->show();
    // Children are listed in the order they were created, so the last label is the value of the
    // row just added.
    auto* value = child(rows.get(), "warningInfoDetailArea")->findChildren<QLabel*>().back();
    EXPECT_EQ(value->toolTip(), QString::fromStdString(longValue));
    // 0x2026 is the single ellipsis character, not three dots. Together with the kept ending
    // "end.bin" it shows that the cut is in the middle, which leaves the file name readable.
    EXPECT_TRUE(value->text().contains(QChar(0x2026)));
    EXPECT_TRUE(value->text().endsWith(QStringLiteral("end.bin")));
}

TEST_F(LumraDialogs, PlacementFollowsTheCodeOnTheAvailableArea) {
    const QRect area(0, 0, 800, 600);
    const QSize size(400, 200);
    struct Case {
        int code;
        QPoint at;
    };
    // Codes 0 to 7 go clockwise from the middle of the left edge, and 8 is the centre.
    // QRect::right() is the last pixel inside, so the right edge gives 799 - 400 = 399 and the
    // bottom 599 - 200 = 399. The centre is (800 - 400) / 2 = 200 across and (600 - 200) / 2 = 200
    // down. Codes without a place, such as 11 and -1, give the corner of the area.
    for (const Case& c :
         {Case{0, {0, 200}}, Case{1, {0, 0}}, Case{2, {200, 0}}, Case{3, {399, 0}},
          Case{4, {399, 200}}, Case{5, {399, 399}}, Case{6, {200, 399}}, Case{7, {0, 399}},
          Case{8, {200, 200}}, Case{11, {0, 0}}, Case{-1, {0, 0}}}) {
        EXPECT_EQ(CWarnDialog::placement(area, size, c.code), c.at) << c.code;
    }
    // Wider or taller than the area: the left or top edge instead of the centre.
    EXPECT_EQ(CWarnDialog::placement(QRect(10, 20, 300, 600), size, 8), QPoint(10, 220));
    // Across, 10 + (800 - 400) / 2 = 210. Down, the area is 100 high and the dialog 200, so the
    // top edge at 20 is used; centring would give a point above the area and hide the title bar.
    EXPECT_EQ(CWarnDialog::placement(QRect(10, 20, 800, 100), size, 8), QPoint(210, 20));

    // Shown: against the screen's available area; 9 without a parent centres there.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    auto corner = warning(4);
    // Replaces the code 8 set by the helper. It has to come before show(), which is when the
    // dialog is placed.
    corner->setPosition(5);
    corner->show();
    EXPECT_EQ(corner->pos(),
              QPoint(available.right() - corner->width(), available.bottom() - corner->height()));
    auto left = warning(4);
    // Code 10 leaves the dialog where its owner moved it.
    left->setPosition(10);
    left->move(37, 41);
    left->show();
    EXPECT_EQ(left->pos(), QPoint(37, 41));
    auto centred = warning(4);
    centred->setPosition(9);
    centred->show();
    EXPECT_EQ(centred->pos(), CWarnDialog::placement(available, centred->size(), 8));
}

TEST_F(LumraDialogs, TheTypesLookAsReviewed) {
    for (int type : {2, 3, 4}) {
        SCOPED_TRACE(type);
        // The hourly tick of the helper keeps the countdown at 20, so the buttons carry no
        // changing number and the picture stays the same from run to run.
        auto dialog = warning(type, 20);
        emit dialog->sigAddWarningDetail("文件路径：", "/Users/test/Downloads/sample.bin");
        emit dialog->sigAddWarningDetail("威胁名称：", "Trojan.MacOS.Agent.a");
        dialog->show();
        // Waits until the window is really on the screen, so the picture is not taken of a window
        // that is still being set up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        expectLooksLike(dialog->grab().toImage(),
                        QStringLiteral("warnDialog_type%1.png").arg(type));
    }
}

// ---- the administrator's notice ----

std::shared_ptr<Request> noticeRequest(const char* link, const char* title = "管理员通知") {
    auto r = std::make_shared<Request>();
    r->param.wait = true;
    // This type sends the request to the administrator's notice instead of a warning.
    r->param.type = 10;
    r->param.title = title;
    r->param.text = "请各位同事于本周五前完成终端安全自检，并按照通知中的要求更新系统补丁。";
    // The link travels in the tip text, and null means a notice without one. Only the pointer is
    // stored, so the caller's string has to live until the request is answered.
    r->param.tipText = link;
    return r;
}

TEST_F(LumraDialogs, TheNoticeSitsBottomRightAndReadsByItsLink) {
    struct Case {
        const char* link;
        const char* button;
        int textHeight;
        bool linkShown;
    };
    // Kept in a variable of the test, because the case table and then the request hold only a
    // pointer to its characters.
    const std::string longLink =
        "https://console.example.com/notice/view?id=" + std::string(200, '7') + "&tab=1";
    for (const Case& c :
         {Case{longLink.c_str(), "前往查看", 105, true}, Case{nullptr, "确定", 140, false}}) {
        SCOPED_TRACE(c.button);
        auto asker = ask(noticeRequest(c.link));
        ASSERT_TRUE(uiWait([] { return shownNotice() != nullptr; }));
        auto* notice = shownNotice();
        const QRect area = notice->screen()->availableGeometry();
        // The notice is 400 by 240, so 420 and 260 leave a margin of 20 pixels to the right and
        // bottom edges of the available area.
        EXPECT_EQ(notice->pos(), QPoint(area.right() - 420, area.bottom() - 260));
        EXPECT_EQ(notice->size(), QSize(400, 240));
        EXPECT_EQ(notice->windowTitle(), QStringLiteral("管理员通知"));
        EXPECT_TRUE(notice->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(button(notice, "okBtn")->text(), QString::fromUtf8(c.button));
        EXPECT_FALSE(button(notice, "cancelBtn")->isVisible());
        auto* text = child<QScrollArea>(notice, "noticeScrollArea");
        // The link row takes its room from the text: 140 without a link and 105 with one, while
        // the window keeps its size.
        EXPECT_EQ(text->maximumHeight(), c.textHeight);
        EXPECT_EQ(text->height(), c.textHeight);
        // A short text needs no scrolling.
        EXPECT_FALSE(text->verticalScrollBar()->isVisible());
        EXPECT_TRUE(
            child<QLabel>(notice, "noticeContent")->text().startsWith(QStringLiteral("请各位")));
        auto* link = child<QLabel>(notice, "noticeLink");
        EXPECT_EQ(link->isVisible(), c.linkShown);
        if (c.linkShown) {
            EXPECT_TRUE(link->text().endsWith(QChar(0x2026)));
            EXPECT_TRUE(link->text().startsWith(QStringLiteral("https://console.example.com/")));
            EXPECT_LE(link->fontMetrics().horizontalAdvance(link->text()), 360);
            // The address is escaped for the tool tip, which can interpret markup. The "&" before
            // "tab" therefore appears as "&amp;", and a link cannot format the tip itself.
            EXPECT_TRUE(link->toolTip().contains(QStringLiteral("&amp;tab=1")));
            expectLooksLike(notice->grab().toImage(), QStringLiteral("notice_link.png"));
        } else {
            expectLooksLike(notice->grab().toImage(), QStringLiteral("notice_plain.png"));
        }
        // Closed by Escape: answered 0, not merely hidden.
        press(notice, Qt::Key_Escape);
        ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
        EXPECT_EQ(asker->answer.load(), 0);
        EXPECT_FALSE(notice->isVisible());
    }
}

TEST_F(LumraDialogs, GoingToTheLinkAnswers1AndOpensItUnchangedAsTheConsoleUser) {
    // Made before the first request, so that whatever gets opened, even by mistake, is recorded
    // here and does not start a real browser.
    FakeOpener opener;
    // Not a web link: answered all the same, opened never. A web link after it proves that
    // the first would have been opened by then.
    const char* refused[] = {"file:///etc/passwd", "/Applications/Calculator.app",
                             "x-apple.systempreferences:com.apple.preference", " https://x"};
    for (const char* link : refused) {
        auto asker = ask(noticeRequest(link));
        ASSERT_TRUE(uiWait([] { return shownNotice() != nullptr; }));
        button(shownNotice(), "okBtn")->click();
        ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
        // The answer says which button was clicked, not whether the link was opened, so a refused
        // link also gives 1.
        EXPECT_EQ(asker->answer.load(), 1) << link;
    }
    // Holds what a shell or a careless split would change: spaces, quotes, backticks, "$(id)", a
    // pipe, a line break and something that looks like an option. The capital scheme also shows
    // that the link is passed on without being normalised.
    const std::string tricky = "HTTPS://example.com/a b?q=\"x\"&r='y'`id`;$(id)|more\t\n--help";
    auto asker = ask(noticeRequest(tricky.c_str()));
    ASSERT_TRUE(uiWait([] { return shownNotice() != nullptr; }));
    button(shownNotice(), "okBtn")->click();
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    EXPECT_EQ(asker->answer.load(), 1);
    ASSERT_TRUE(opener.waitForRecords(1));
    const auto records = opener.records();
    // Exactly one record means that none of the four refused links was started. Its single
    // argument shows that the link was not split on the way.
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].args.size(), 1u);
    EXPECT_EQ(records[0].args[0], tricky);
    // Nothing of the interface's process reaches the opener but the standard streams.
    EXPECT_LE(records[0].fds, 3);
    const std::string why = whyNoUidCheck();
    // An empty reason means that the user can be checked here. Skipping ends the test at this
    // point, after the checks on the arguments have already been made.
    if (!why.empty()) {
        GTEST_SKIP() << "user id not checked: " << why;
    }
    const uint32_t uid = lumra::CLumraUIExcutorImpl::instance()->consoleUserId();
    const struct passwd* account = ::getpwuid(uid);
    EXPECT_EQ(records[0].uid, uid);
    // Real and effective ids are both compared, because a process that changed only the effective
    // one could still return to the other.
    EXPECT_EQ(records[0].euid, uid);
    EXPECT_EQ(records[0].gid, account->pw_gid);
    // Home directory and user name have to be those of the account, not values inherited from the
    // environment of the interface's process.
    EXPECT_EQ(records[0].home, account->pw_dir);
    EXPECT_EQ(records[0].user, account->pw_name);
}

TEST_F(LumraDialogs, NoticeButtonsTitlesAndTheWindowButtonClose) {
    // Two buttons from one text split at its first ";", or the whole text on both.
    struct Case {
        const char* text;
        const char* ok;
        const char* cancel;
    };
    // Only the first ";" separates, so "A;B;C" gives "A" and "B;C". Without any ";" both buttons
    // read the same.
    for (const Case& c : {Case{"同意;拒绝", "同意", "拒绝"}, Case{"A;B;C", "A", "B;C"},
                          Case{"知道了", "知道了", "知道了"}}) {
        lumra::SWarnDialogParam p{};
        p.text = "两个按钮";
        lumra::BodyReplaceableCustomWarnDialog notice(&p, nullptr);
        notice.setTitle("双按钮");
        notice.setButtons(1, c.text);
        notice.setBodyMode(1, 0);
        // Comes after the title, buttons and body mode are set and before the notice is shown; the
        // button texts are checked only after it.
        notice.applySettings();
        notice.show();
        EXPECT_EQ(button(&notice, "okBtn")->text(), QString::fromUtf8(c.ok));
        EXPECT_EQ(button(&notice, "cancelBtn")->text(), QString::fromUtf8(c.cancel));
        EXPECT_TRUE(button(&notice, "cancelBtn")->isVisible());
        // Turned into a std::string so that the characters are compared; two plain pointers would
        // compare addresses. The picture and the click are needed for one of the cases only.
        if (std::string(c.text) == "同意;拒绝") {
            expectLooksLike(notice.grab().toImage(), QStringLiteral("notice_twoButtons.png"));
            button(&notice, "cancelBtn")->click();
            // The second button gives 2, which callers can tell from the 0 of Escape and of the
            // window's own close button.
            EXPECT_EQ(notice.result(), 2);
        }
    }

    // An empty title keeps the product's name.
    auto asker = ask(noticeRequest(nullptr, ""));
    ASSERT_TRUE(uiWait([] { return shownNotice() != nullptr; }));
    auto* notice = shownNotice();
    EXPECT_EQ(child<QLabel>(notice, "titleText")->text(),
              QString::fromUtf8(core()->getProductName()));
    EXPECT_EQ(child<QLabel>(notice, "titleText")->width(), 330);
    // The window's own close button answers 0; its other buttons are there but do nothing.
    EXPECT_FALSE(button(notice, "macTitleMinimize")->isEnabled());
    EXPECT_FALSE(button(notice, "macTitleZoom")->isEnabled());
    button(notice, "macTitleClose")->click();
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    EXPECT_EQ(asker->answer.load(), 0);
}

// ---- the link opener itself ----

TEST(LumraUrlOpener, OnlyWebLinksAreOpenable) {
    struct Case {
        const char* url;
        bool web;
    };
    for (const Case& c : {Case{"http://a", true}, Case{"https://a", true}, Case{"HtTpS://a", true},
                          Case{"https:", false}, Case{"file:///etc/passwd", false},
                          Case{"javascript:alert(1)", false}, Case{" https://a", false},
                          Case{"httpx://a", false}, Case{"/usr/bin/id", false}, Case{"", false}}) {
        EXPECT_EQ(lumra::isOpenableLink(c.url), c.web) << c.url;
    }
}

TEST(LumraUrlOpener, AFailedPrivilegeDropOpensNothing) {
    const std::string why = whyNoUidCheck();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    FakeOpener opener;
    // Groups and group id are changed by the real calls and only the last step, the user id,
    // fails, so the child is stopped halfway through the drop. Static, because the options hold a
    // pointer to the table and not a copy.
    static const lumra::PrivilegeDropCalls failingSetUid{
        lumra::systemPrivilegeDrop().setGroups, lumra::systemPrivilegeDrop().setGid, [](uid_t) {
            errno = EPERM;
            return -1;
        }};
    // Calls that claim success but change nothing: the child's own check stops it.
    static const lumra::PrivilegeDropCalls lyingCalls{
        [](size_t, const gid_t*) { return 0; }, [](gid_t) { return 0; }, [](uid_t) { return 0; }};
    for (const lumra::PrivilegeDropCalls* calls : {&failingSetUid, &lyingCalls}) {
        // The exit callback refers to this gate and to the status below, so the pass has to wait
        // for the child before they go out of scope.
        zqtest::Gate ended;
        std::atomic<int> status{-1};
        lumra::UrlOpenOptions options;
        options.opener = opener.path;
        options.uid = lumra::CLumraUIExcutorImpl::instance()->consoleUserId();
        options.drop = calls;
        options.onExit = [&](int s) {
            // Stored before the gate opens, so the value is there once the wait returns.
            status.store(s);
            ended.open();
        };
        // Starting succeeds even though the drop will fail: that happens later in the child, and
        // the parent learns of it only through the exit status.
        ASSERT_EQ(lumra::openUrlAs("https://example.com/", options), 0u);
        ASSERT_TRUE(ended.wait());
        EXPECT_TRUE(WIFEXITED(status.load()));
        // 127 is the status of a child that gave up before running the opener. It means something
        // only if the child exited normally, which is checked first.
        EXPECT_EQ(WEXITSTATUS(status.load()), 127);
    }
    EXPECT_TRUE(opener.records().empty());

    // The real calls, for comparison: the same opener runs.
    zqtest::Gate ended;
    // `drop` is left alone, so the system's own calls are used.
    lumra::UrlOpenOptions options;
    options.opener = opener.path;
    options.uid = lumra::CLumraUIExcutorImpl::instance()->consoleUserId();
    options.onExit = [&](int) { ended.open(); };
    ASSERT_EQ(lumra::openUrlAs("https://example.com/", options), 0u);
    ASSERT_TRUE(ended.wait());
    // One record here shows that the opener can run, so the empty list above was the refusal and
    // not a broken opener.
    EXPECT_EQ(opener.records().size(), 1u);
}

TEST(LumraUrlOpener, RefusedBeforeAnythingStarts) {
    // One set of options is changed step by step, so that each call has a single reason to be
    // refused. A user that may not be used gives 0xE0010013, and a bad link, address or program
    // gives 0xE0010004.
    lumra::UrlOpenOptions options;
    options.opener = "/usr/bin/true";
    options.uid = 0;
    // Never as root, never a relative opener, never a link that is not a web link.
    EXPECT_EQ(lumra::openUrlAs("https://example.com/", options), 0xE0010013u);
    options.uid = 65534;
    // A relative name would leave it to the search path which program runs under the user's
    // account.
    options.opener = "xdg-open";
    EXPECT_EQ(lumra::openUrlAs("https://example.com/", options), 0xE0010004u);
    options.opener = "/usr/bin/true";
    EXPECT_EQ(lumra::openUrlAs("file:///etc/shadow", options), 0xE0010004u);
    EXPECT_EQ(lumra::openUrlAsConsoleUser("smb://server/share"), 0xE0010004u);
    // The settings panes and the maker's programs take the same road: never as root, never
    // without an account, never an empty address or a relative program.
    const char* pane = "x-apple.systempreferences:com.apple.preference.security?General";
    options.uid = 0;
    // The address is not a web link, yet the refusal is the one for the user id: this entry takes
    // other schemes, unlike openUrlAs.
    EXPECT_EQ(lumra::openAddressAs(pane, options), 0xE0010013u);
    EXPECT_EQ(lumra::runProgramAs("/usr/bin/true", {"--ex-install"}, options), 0xE0010013u);
    options.uid = 4000000;  // no account
    EXPECT_EQ(lumra::openAddressAs(pane, options), 0xE0010013u);
    options.uid = 65534;
    // The user id is acceptable again, so the empty address is what gets refused here, and the
    // relative program in the next call.
    EXPECT_EQ(lumra::openAddressAs("", options), 0xE0010004u);
    EXPECT_EQ(lumra::runProgramAs("true", {}, options), 0xE0010004u);
    // Without a setting the system's opener is the one used.
    EXPECT_EQ(core()->getLinkOpener(), std::string("/usr/bin/xdg-open"));
}

}  // namespace dialogs_cases
}  // namespace
