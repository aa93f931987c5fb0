// The isolation notice, the quarantine-restore confirmation and the sliding software-control
// and tip notices, asked for from worker threads through the warning-dialog service: their
// texts, answers, keys, the slide-in and countdown, and their looks against reviewed
// reference images.
#include <QAbstractAnimation>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LumraTest.h"
#include "dialogs/QuarantineDialogs.h"
#include "dialogs/notifyDialog.h"
#include "host/CActionTrigger.h"
#include "services/CLumraWarnDialogImpl.h"
#include "widgets/CWarnDialogTitleBar.h"
#include "widgets/MainUIWidgets.h"

namespace {
namespace notices_cases {

using namespace lumratest;
using Aldrix::ErrorCode;
using lumra::CQuarantineRestoreConfirmDialog;
using lumra::notifyDialog;
using lumra::quarantineTerminalWindow;

// findChild searches all descendants, not just direct children, and gives null when either the
// object name or the type does not match. Several tests use the result at once, so renaming a
// widget in a dialog means changing its name here too.
template <typename T = QWidget>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// A missing label yields a marker such as "<no textTitle>" instead of an empty string, so tests
// that expect an empty text cannot pass because the label is gone.
QString text(QWidget* parent, const char* label) {
    auto* l = child<QLabel>(parent, label);
    return l != nullptr ? l->text() : QStringLiteral("<no %1>").arg(QLatin1String(label));
}

// sendEvent delivers to this widget before it returns, whatever has the focus, and does not take
// ownership, so the event can live on the stack.
void press(QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
}

// One request of a worker thread; the texts live as long as the request.
struct Asker {
    // param points into these strings, so they must not change once the thread has started.
    std::string title, body, tip, path, name;
    lumra::SWarnDialogParam param{};
    std::thread thread;
    // Stored last by the worker: whoever reads true here also sees the final rc and answer.
    std::atomic<bool> done{false};
    // rc and answer start at values that no successful request is expected to give. An answer
    // still at -100 after done shows that the service wrote none.
    std::atomic<ErrorCode> rc{1};
    std::atomic<int32_t> answer{-100};

    // The thread must be joined before its member is destroyed, since destroying a joinable
    // std::thread ends the program. The join also comes before the strings and param go, which the
    // worker may still be reading.
    ~Asker() {
        if (thread.joinable()) {
            // A test that ended early must not wait for a dialog nobody will answer.
            if (!done.load()) {
                lumra::DialogWaiters::get().close();
            }
            thread.join();
            // Opened again after the join, not before it, so the worker is back before later
            // requests may wait.
            lumra::DialogWaiters::get().open();
        }
    }
    // The thread captures this, so an Asker must stay at one address and param must be filled in
    // before the call.
    void start() {
        thread = std::thread([this] {
            int32_t got = -100;
            rc.store(lumra::CLumraWarnDialogImpl::instance()->showWarnDialog(&param, &got));
            answer.store(got);
            done.store(true);
        });
    }
};

class LumraNotices : public ::testing::Test {
protected:
    void SetUp() override { lumra::DialogWaiters::get().open(); }
    // Runs after the test body has ended, so its local Askers have already been joined when the
    // remaining dialogs are closed.
    void TearDown() override { closeAllDialogs(); }

    // A waiting request of `type` with the texts given (null: left out).
    static std::unique_ptr<Asker> ask(uint32_t type, const char* title, const char* body,
                                      const char* tip = nullptr, const char* path = nullptr,
                                      const char* name = nullptr) {
        auto a = std::make_unique<Asker>();
        // Copies the text into the Asker and returns a pointer to that copy. Null stays null,
        // which keeps a text left out distinct from an empty one: ask(6, "", ...) passes a pointer
        // to an empty title, and that has a meaning of its own.
        auto keep = [](std::string& slot, const char* value) -> const char* {
            if (value == nullptr) {
                return nullptr;
            }
            slot = value;
            return slot.c_str();
        };
        a->param.wait = true;
        a->param.type = type;
        a->param.title = keep(a->title, title);
        a->param.text = keep(a->body, body);
        a->param.tipText = keep(a->tip, tip);
        a->param.targetPath = keep(a->path, path);
        a->param.targetFileName = keep(a->name, name);
        // Started last, because the worker reads param without a lock.
        a->start();
        return a;
    }

    // Null for no dialog and also for more than one, so a leftover or doubled dialog of the kind
    // does not pass as the expected one.
    static QWidget* only(const char* kind) {
        const auto dialogs = shownDialogs(kind);
        return dialogs.size() == 1 ? dialogs.front() : nullptr;
    }
    // The outcome of the wait is dropped because only() is asked again: after a timeout the caller
    // gets null and has to check for it.
    static QWidget* waitFor(const char* kind) {
        uiWait([&] { return only(kind) != nullptr; });
        return only(kind);
    }
    // The notice once its slide-in has ended.
    static notifyDialog* slidIn(const char* kind) {
        auto* notice = dynamic_cast<notifyDialog*>(waitFor(kind));
        if (notice != nullptr) {
            // The animation may not exist yet when the dialog is first found, hence the null check
            // before its state.
            uiWait([&] {
                return notice->slideAnimation() != nullptr &&
                       notice->slideAnimation()->state() == QAbstractAnimation::Stopped;
            });
        }
        return notice;
    }
};

// ---- the isolation notice

TEST_F(LumraNotices, TheIsolationNoticeShowsTheRequestUntilTheHostTakesItDown) {
    auto first = ask(6, "您的终端已被隔离", "请联系管理员解除隔离。");
    // Nobody waits for it, even when asked to.
    ASSERT_TRUE(uiWait([&] { return first->done.load(); }));
    // The worker came back with its initial value: for this type the call returns without an
    // answer although param.wait is set.
    EXPECT_EQ(first->answer.load(), -100);
    // A QPointer, because the second request below destroys this widget. It then reads null, which
    // proves deletion and not mere hiding.
    QPointer<QWidget> notice = waitFor("isolationNotice");
    ASSERT_FALSE(notice.isNull());
    EXPECT_EQ(text(notice, "textTitle"), QStringLiteral("您的终端已被隔离"));
    EXPECT_EQ(text(notice, "textContent"), QStringLiteral("请联系管理员解除隔离。"));
    EXPECT_EQ(text(notice, "titleText"), QStringLiteral("终端已隔离"));
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("终端已隔离"));
    EXPECT_TRUE(notice->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(notice->size(), QSize(476, 326));
    expectLooksLike(notice->grab().toImage(), QStringLiteral("isolationNotice.png"));

    // The user cannot send it away.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        press(notice, key);
        EXPECT_TRUE(notice->isVisible()) << key;
    }

    // A second request replaces it; an empty title removes the one shown.
    auto second = ask(6, "第二次隔离", nullptr);
    ASSERT_TRUE(uiWait([&] { return notice.isNull(); }));
    QWidget* replaced = waitFor("isolationNotice");
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(text(replaced, "textTitle"), QStringLiteral("第二次隔离"));
    EXPECT_EQ(text(replaced, "textContent"), QString());
    // The empty title alone asks for removal; the body sent with it must not bring up a new
    // notice.
    auto none = ask(6, "", "ignored");
    ASSERT_TRUE(uiWait([] { return shownDialogs("isolationNotice").empty(); }));
    // The host must also forget its pointer, not just close the window.
    EXPECT_EQ(host()->heldDialog(lumra::CLumraHostWindow::kIsolationNotice), nullptr);
}

TEST_F(LumraNotices, AWaiterThatKeptItsTriggerIsReleasedWhenTheIsolationNoticeGoes) {
    // Straight to the host, as a caller on the interface's thread would: the trigger is handed
    // over although the notice never answers.
    auto trigger = std::make_shared<lumra::CActionTrigger>();
    lumra::SWarnDialogParam up{};
    up.type = 6;
    up.title = "隔离";
    up.text = "";
    host()->slotShowWarnDialog(&up, trigger.get());
    ASSERT_NE(only("isolationNotice"), nullptr);
    // Showing the notice leaves the trigger unanswered at -1; taking it down is what sets 0
    // further on.
    EXPECT_EQ(trigger->result, -1);
    lumra::SWarnDialogParam down{};
    down.type = 6;
    down.title = "";
    // This request has no trigger of its own, so the 0 read below can only have reached the one
    // handed over with the first request.
    host()->slotShowWarnDialog(&down, nullptr);
    std::lock_guard<std::mutex> hold(trigger->mutex);
    EXPECT_EQ(trigger->result, 0);
}

// ---- the restore confirmation

TEST_F(LumraNotices, TheRestoreConfirmationAnswersWithTheChoice) {
    struct Case {
        // The object name of the button to click, or one of the two words that the branches below
        // handle themselves.
        const char* how;
        int answer;
    };
    // Replace gives 7 and keep both gives 8, while the three ways of backing out share the answer
    // 2.
    for (const Case& c : {Case{"button_replace", 7}, Case{"button_keepBoth", 8},
                          Case{"button_cancel", 2}, Case{"escape", 2}, Case{"titleBar", 2}}) {
        SCOPED_TRACE(c.how);
        auto asker = ask(5, nullptr, nullptr, nullptr, "/Users/test/Documents", "a b.txt");
        QWidget* dialog = waitFor("quarantineRestore");
        ASSERT_NE(dialog, nullptr);
        // Return and Enter choose nothing.
        press(dialog, Qt::Key_Return);
        press(dialog, Qt::Key_Enter);
        // Lets queued reactions to the two keys run, so that a delayed close would show in the
        // checks that follow.
        QCoreApplication::processEvents();
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_FALSE(asker->done.load());
        if (std::string(c.how) == "escape") {
            press(dialog, Qt::Key_Escape);
        } else if (std::string(c.how) == "titleBar") {
            // Emits the signal of the title bar directly, so the test covers what the dialog does
            // with it and not the hit area of the close button.
            emit child<lumra::CMainUITitleBar>(dialog, "titleBar")->sigOnCloseClicked();
        } else {
            child<QPushButton>(dialog, c.how)->click();
        }
        ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
        EXPECT_EQ(asker->rc.load(), 0u);
        EXPECT_EQ(asker->answer.load(), c.answer);
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(LumraNotices, TheRestoreConfirmationNamesTheFileAndKeepsItsDesignWithoutOne) {
    auto asker = ask(5, "恢复文件", nullptr, nullptr, "/Users/test/Documents", "a b.txt");
    auto* dialog = dynamic_cast<CQuarantineRestoreConfirmDialog*>(waitFor("quarantineRestore"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "label_detail"),
              QStringLiteral("目标路径已存在一个名为 \"a b.txt\" 的同名文件"));
    // The full path is found in the tooltip; the detail text names just the file.
    EXPECT_EQ(child<QPushButton>(dialog, "button_openTargetPath")->toolTip(),
              QStringLiteral("/Users/test/Documents"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("恢复文件"));
    EXPECT_EQ(text(dialog, "label"), QStringLiteral("正在将 1 个项目移动到"));
    // The link to the target shows the path, and opens nothing.
    child<QPushButton>(dialog, "button_openTargetPath")->click();
    EXPECT_TRUE(dialog->isVisible());
    // The leading blanks are part of the button's text and have to match.
    EXPECT_EQ(child<QPushButton>(dialog, "button_replace")->text(),
              QStringLiteral("       替换目标中的文件"));

    // Without title, path and name the design's texts stay.
    CQuarantineRestoreConfirmDialog plain(nullptr);
    // Read before the null signals, so the comparison holds whatever wording the design has.
    const QString design = text(&plain, "label_detail");
    emit plain.sigSetTitle(nullptr);
    emit plain.sigSetTargetPath(nullptr);
    emit plain.sigSetTargetFileName(nullptr);
    EXPECT_EQ(text(&plain, "label_detail"), design);
    // Null and not merely empty: no name was ever stored.
    EXPECT_TRUE(plain.targetFileName().isNull());
    EXPECT_EQ(plain.windowTitle(), QStringLiteral("替换或同时保留文件"));
    EXPECT_EQ(child<QPushButton>(&plain, "button_openTargetPath")->toolTip(), QString());
    emit plain.sigSetTargetFileName("报告 (最终).docx");
    EXPECT_EQ(text(&plain, "label_detail"),
              QStringLiteral("目标路径已存在一个名为 \"报告 (最终).docx\" 的同名文件"));
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    expectLooksLike(plain.grab().toImage(), QStringLiteral("restoreConfirmation.png"));
    plain.close();
    // A bare close() ends with result 0, unlike the 2 that the cancelling ways give through the
    // service.
    EXPECT_EQ(plain.result(), 0);
    // The first request is still waiting; answering it lets its worker end normally.
    child<QPushButton>(dialog, "button_cancel")->click();
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
}

// ---- the sliding notices

TEST_F(LumraNotices, ASoftwareControlNoticeSlidesInThenCountsDown) {
    auto asker = ask(8, "软件管控", nullptr, "该程序被企业策略禁止运行", "/Applications/Tool.app");
    auto* notice = dynamic_cast<notifyDialog*>(waitFor("softwareControl"));
    ASSERT_NE(notice, nullptr);
    const QRect area = notice->screen()->availableGeometry();
    // The notice is 240 high with a gap of 20 below. QRect::bottom() is top plus height minus one,
    // so an area of 1920 by 1080 at the origin gives y = 1079 - 240 - 20 = 819, and the slide runs
    // from x = 1919 to 1919 - 446 = 1473.
    const int y = area.bottom() - 240 - 20;
    // It starts beyond the right edge and slides to 20 pixels from it.
    QPropertyAnimation* slide = notice->slideAnimation();
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->propertyName(), QByteArray("geometry"));
    EXPECT_EQ(slide->duration(), 250);
    EXPECT_EQ(slide->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(slide->startValue().toRect().topLeft(), QPoint(area.right(), y));
    EXPECT_EQ(slide->endValue().toRect().topLeft(), QPoint(area.right() - 446, y));
    // The same object comes back, so no second notice was made meanwhile.
    ASSERT_EQ(slidIn("softwareControl"), notice);
    EXPECT_EQ(notice->pos(), QPoint(area.right() - 446, y));
    EXPECT_TRUE(notice->countDownTimer()->isActive());
    EXPECT_EQ(notice->countDownTimer()->interval(), 1000);

    EXPECT_EQ(text(notice, "titleText"), QStringLiteral("软件管控"));
    EXPECT_EQ(text(notice, "labelMainTip"), QStringLiteral("/Applications/Tool.app运行已被阻止"));
    EXPECT_EQ(text(notice, "labelMemo"), QStringLiteral("该程序被企业策略禁止运行"));
    EXPECT_EQ(text(notice, "labelImpl"), QStringLiteral("如有疑问，请联系企业安全管理员"));
    expectLooksLike(notice->grab().toImage(), QStringLiteral("softwareControlNotice.png"));

    // No countdown while it slides.
    {
        // Built apart from the service and checked right after show(), before the event loop can
        // advance the slide; that is why it still stands at its starting x.
        notifyDialog sliding(nullptr);
        sliding.show();
        ASSERT_NE(sliding.slideAnimation(), nullptr);
        EXPECT_EQ(sliding.slideAnimation()->state(), QAbstractAnimation::Running);
        EXPECT_FALSE(sliding.countDownTimer()->isActive());
        EXPECT_EQ(sliding.x(), area.right());
    }

    // Hidden and shown again: no second slide, no second countdown.
    notice->move(area.right() - 446, y);
    notice->hide();
    notice->show();
    // The same animation object, still stopped: showing again neither creates nor restarts one.
    EXPECT_EQ(notice->slideAnimation(), slide);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(notice->pos(), QPoint(area.right() - 446, y));

    // Each tick shows the seconds left, then counts one down; the last one closes it.
    QMetaObject::invokeMethod(notice, "_countDownTick");
    EXPECT_EQ(child<QPushButton>(notice, "pushButtonIK")->text(), QStringLiteral("我知道了(30)"));
    // From 2, the first tick shows 2 and leaves 1, the next shows 1, leaves 0 and closes. These
    // statements do not return to the event loop, so the running timer adds no tick of its own.
    notice->setRemaining(2);
    QMetaObject::invokeMethod(notice, "_countDownTick");
    EXPECT_EQ(child<QPushButton>(notice, "pushButtonIK")->text(), QStringLiteral("我知道了(2)"));
    EXPECT_TRUE(notice->isVisible());
    QMetaObject::invokeMethod(notice, "_countDownTick");
    EXPECT_EQ(child<QPushButton>(notice, "pushButtonIK")->text(), QStringLiteral("我知道了(1)"));
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    // Running out gives the same answer as the button.
    EXPECT_EQ(asker->answer.load(), 0);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(notice->countDownTimer()->isActive());
}

TEST_F(LumraNotices, EveryWayOfClosingANoticeAnswers0) {
    for (const char* how : {"pushButtonIK", "titleBar"}) {
        SCOPED_TRACE(how);
        auto asker = ask(8, "软件管控", nullptr, nullptr, "/usr/bin/tool");
        notifyDialog* notice = slidIn("softwareControl");
        ASSERT_NE(notice, nullptr);
        // Without an explanation the line stays empty.
        EXPECT_EQ(text(notice, "labelMemo"), QString());
        // The sliding notices have a title bar of another class than the restore dialog, with its
        // own close signal.
        if (std::string(how) == "titleBar") {
            emit child<lumra::CWarnDialogTitleBar>(notice, "titleBar")->OnCloseClicked();
        } else {
            child<QPushButton>(notice, how)->click();
        }
        ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
        EXPECT_EQ(asker->answer.load(), 0);
        EXPECT_FALSE(notice->countDownTimer()->isActive());
    }
}

TEST_F(LumraNotices, ALongPathIsElidedInTheMiddleAndStillEndsBlocked) {
    // 133 characters, too long for the label. Where the cut falls depends on the font, so the
    // checks below look at the start, the end and the ellipsis (U+2026) instead of the whole text.
    const std::string path = "/Applications/" + std::string(40, 'a') + "/Contents/" +
                             std::string(40, 'b') + "/MacOS/very-long-program-name";
    notifyDialog notice(nullptr);
    emit notice.sigSetTargetPath(QString::fromStdString(path));
    const QString shown = text(&notice, "labelMainTip");
    // The tail of the path survives next to the fixed words, so the program can still be
    // recognised and the message stays complete.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("name运行已被阻止"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/App"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Markup in a path is shown as it is.
    emit notice.sigSetTargetPath(QStringLiteral("<b>x</b>"));
    // With QLabel's default AutoText this path would be drawn as a bold x.
    EXPECT_EQ(child<QLabel>(&notice, "labelMainTip")->textFormat(), Qt::PlainText);
}

TEST_F(LumraNotices, TheTipIsTheCompactNoticeForAMinute) {
    // For this type the body goes to the main line and the tip text to the line below it; the
    // title passed is not shown.
    auto asker = ask(9, "ignored", "发现新版本", "请在空闲时重启电脑");
    notifyDialog* tip = slidIn("tipNotice");
    ASSERT_NE(tip, nullptr);
    const QRect area = tip->screen()->availableGeometry();
    // The same gap of 20 as the larger notice: 420 is the panel's 400 plus 20, and 260 is 240 plus
    // 20.
    EXPECT_EQ(tip->pos(), QPoint(area.right() - 420, area.bottom() - 260));
    EXPECT_EQ(tip->panel()->width(), 400);
    EXPECT_EQ(child<QWidget>(tip, "titleBar")->width(), 398);
    EXPECT_EQ(tip->windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(text(tip, "titleText"), QStringLiteral("提示"));
    // The notice itself is on screen, so false here means that the line was hidden on purpose.
    EXPECT_FALSE(child<QLabel>(tip, "labelMemo")->isVisible());
    EXPECT_EQ(text(tip, "labelMainTip"), QStringLiteral("发现新版本"));
    EXPECT_EQ(text(tip, "labelImpl"), QStringLiteral("请在空闲时重启电脑"));
    // Read before the first tick, which is due a second after the slide ends.
    EXPECT_EQ(tip->remaining(), 60);
    expectLooksLike(tip->grab().toImage(), QStringLiteral("tipNotice.png"));
    child<QPushButton>(tip, "pushButtonIK")->click();
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    EXPECT_EQ(asker->answer.load(), 0);
}

TEST_F(LumraNotices, InRealTimeANoticeClosesThirtySecondsAfterItSlidIn) {
    const auto began = std::chrono::steady_clock::now();
    auto asker = ask(8, "软件管控", nullptr, "实时", "/usr/bin/tool");
    notifyDialog* notice = slidIn("softwareControl");
    ASSERT_NE(notice, nullptr);
    const auto slid = std::chrono::steady_clock::now();
    // The first tick shows 30 and leaves 29, so the count and the button differ by one at this
    // moment.
    ASSERT_TRUE(uiWait([&] { return notice->remaining() == 29; }));
    EXPECT_EQ(child<QPushButton>(notice, "pushButtonIK")->text(), QStringLiteral("我知道了(30)"));
    // Longer than the countdown of 30 seconds, with room for a slow machine.
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }, std::chrono::seconds(45)));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(asker->answer.load(), 0);
    // The last tick writes 1 and then closes, so the button does not reach 0.
    EXPECT_EQ(child<QPushButton>(notice, "pushButtonIK")->text(), QStringLiteral("我知道了(1)"));
    // Thirty ticks of a second each after the slide (timers may fire a little early).
    EXPECT_GE(ended - slid, std::chrono::milliseconds(29000));
    // Measured from before the request, so most of the 250 ms slide is added to the 29 seconds
    // above.
    EXPECT_GE(ended - began, std::chrono::milliseconds(29200));
}

}  // namespace notices_cases
}  // namespace
