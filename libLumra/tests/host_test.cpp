// The dialog host and the cross-thread request: requesters on their own threads, the
// user-interface thread running events while the test waits, answers given by clicking.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LumraTest.h"
#include "dialogs/BodyReplaceableCustomWarnDialog.h"
#include "dialogs/CWarnDialog.h"
#include "host/CActionTrigger.h"
#include "services/CLumraWarnDialogImpl.h"

namespace {

using namespace lumratest;
using Aldrix::ErrorCode;

// The shown dialogs of a kind.
std::vector<QWidget*> shown(const char* kind) {
    if (std::strcmp(kind, "threatWarning") == 0) {
        return shownDialogsOf("lumra::CWarnDialog");
    }
    if (std::strcmp(kind, "issuedNotice") == 0) {
        return shownDialogsOf("lumra::BodyReplaceableCustomWarnDialog");
    }
    return shownDialogs(kind);
}

lumra::CWarnDialog* shownWarning() {
    const auto dialogs = shown("threatWarning");
    return dialogs.size() == 1 ? static_cast<lumra::CWarnDialog*>(dialogs.front()) : nullptr;
}

class LumraHost : public ::testing::Test {
protected:
    void SetUp() override {
        lumra::DialogWaiters::get().open();
        ASSERT_NE(host(), nullptr);
    }
    void TearDown() override { closeAllDialogs(); }

    // A request made on a thread of its own; its result once it returned.
    struct Asker {
        std::thread thread;
        std::atomic<bool> done{false};
        std::atomic<ErrorCode> rc{1};
        std::atomic<int32_t> answer{-100};
        ~Asker() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    };
    std::unique_ptr<Asker> ask(lumra::SWarnDialogParam param) {
        auto asker = std::make_unique<Asker>();
        Asker* a = asker.get();
        a->thread = std::thread([a, param]() mutable {
            int32_t answer = -100;
            a->rc.store(lumra::CLumraWarnDialogImpl::instance()->showWarnDialog(&param, &answer));
            a->answer.store(answer);
            a->done.store(true);
        });
        return asker;
    }

    static lumra::SWarnDialogParam request(uint32_t type, bool wait, const char* title = "标题") {
        lumra::SWarnDialogParam p{};
        p.wait = wait;
        p.type = type;
        p.title = title;
        p.text = "正文";
        // Long enough that no warning closes by itself while a test drives it.
        p.countDown = 3600;
        return p;
    }

    // The confirming button of each kind of dialog.
    static void click(QWidget* dialog) {
        QPushButton* ok = nullptr;
        for (const char* name : {"btnOk", "okBtn", "pushButtonIK", "button_replace"}) {
            if (ok == nullptr) {
                ok = dialog->findChild<QPushButton*>(QLatin1String(name));
            }
        }
        ASSERT_NE(ok, nullptr);
        ok->click();
    }
};

TEST_F(LumraHost, AWaitingRequestGetsTheAnswerOfTheDialogItAskedFor) {
    struct Case {
        uint32_t type;
        const char* kind;
        int answer;  // of the confirming button
    };
    // Unknown types fall back to the threat warning, which keeps the type it was asked for.
    const Case cases[] = {{1, "threatWarning", 1},     {0, "threatWarning", 1},
                          {7, "threatWarning", 1},     {11, "threatWarning", 1},
                          {5, "quarantineRestore", 7}, {8, "softwareControl", 0},
                          {9, "tipNotice", 0},         {10, "issuedNotice", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto asker = ask(request(c.type, true));
        ASSERT_TRUE(uiWait([&] { return shown(c.kind).size() == 1; }));
        QWidget* dialog = shown(c.kind).front();
        if (auto* warning = dynamic_cast<lumra::CWarnDialog*>(dialog)) {
            EXPECT_EQ(warning->dialogType(), static_cast<int>(c.type));
        }
        EXPECT_FALSE(asker->done.load());
        click(dialog);
        ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
        EXPECT_EQ(asker->rc.load(), 0u);
        EXPECT_EQ(asker->answer.load(), c.answer);
    }
    // The warning stays on top of other windows; the tip notice has its fixed title.
    EXPECT_TRUE(host()->heldDialog(lumra::CLumraHostWindow::kThreatWarning)->windowFlags() &
                Qt::WindowStaysOnTopHint);
    EXPECT_EQ(host()->heldDialog(lumra::CLumraHostWindow::kTipNotice)->windowTitle(),
              QStringLiteral("提示"));
}

TEST_F(LumraHost, AnAnswerGivenBeforeTheCallerWaitsIsStillReturned) {
    // The "dialog" answers while the request is being handed over, before the wait begins.
    lumra::CLumraCore::Emitter answersAtOnce = [](lumra::SWarnDialogParam*,
                                                  lumra::CActionTrigger* trigger) {
        ASSERT_NE(trigger, nullptr);
        std::lock_guard<std::mutex> hold(trigger->mutex);
        trigger->result = 4;
        trigger->cv.notify_all();
    };
    std::atomic<ErrorCode> rc{1};
    std::atomic<int32_t> answer{-1};
    std::thread asker([&] {
        lumra::SWarnDialogParam p = request(1, true);
        int32_t got = -1;
        rc.store(core()->_showDialog(&p, answersAtOnce, &got, "test"));
        answer.store(got);
    });
    asker.join();
    EXPECT_EQ(rc.load(), 0u);
    EXPECT_EQ(answer.load(), 4);
    lumra::SWarnDialogParam p = request(1, false);
    EXPECT_EQ(core()->_showDialog(nullptr, answersAtOnce, nullptr, nullptr), 0xE0010004u);
    EXPECT_EQ(core()->_showDialog(&p, lumra::CLumraCore::Emitter(), nullptr, nullptr), 0xE0010004u);
}

TEST_F(LumraHost, RequestsThatDoNotWaitReturnAtOnceAndBuildFromACopy) {
    // The caller's texts are gone by the time the user-interface thread builds the dialog.
    auto title = std::make_unique<std::string>("复制的标题");
    auto text = std::make_unique<std::string>("复制的正文");
    auto key = std::make_unique<std::string>("路径");
    auto value = std::make_unique<std::string>("/tmp/x");
    std::thread([&] {
        const char* keys[] = {key->c_str()};
        const char* values[] = {value->c_str()};
        lumra::SWarnDialogParam p = request(1, false, title->c_str());
        p.text = text->c_str();
        p.detailKeys = keys;
        p.detailValues = values;
        p.detailCount = 1;
        EXPECT_EQ(core()->showWarnDialog(&p, nullptr), 0u);
        for (auto* s : {title.get(), text.get(), key.get(), value.get()}) {
            std::memset(&(*s)[0], 'X', s->size());
        }
        title.reset();
        text.reset();
        key.reset();
        value.reset();
    }).join();
    ASSERT_TRUE(uiWait([] { return shownWarning() != nullptr; }));
    lumra::CWarnDialog* dialog = shownWarning();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("复制的标题"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("warningInfoText"))->text(),
              QStringLiteral("复制的正文"));
    const auto rows = dialog->findChild<QWidget*>(QStringLiteral("warningInfoDetailArea"))
                          ->findChildren<QLabel*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("路径"));
    EXPECT_EQ(rows[1]->toolTip(), QStringLiteral("/tmp/x"));
}

TEST_F(LumraHost, DetailRowsNeedBothArrays) {
    const char* keys[] = {"a", "b", "c"};
    const char* values[] = {"1", "2", "3"};
    struct Case {
        const char** keys;
        const char** values;
        uint64_t count;
        int rows;
    };
    for (const Case& c : {Case{keys, nullptr, 3, 0}, Case{nullptr, values, 3, 0},
                          Case{keys, values, 0, 0}, Case{keys, values, 3, 3}}) {
        lumra::SWarnDialogParam p = request(3, false);
        p.detailKeys = c.keys;
        p.detailValues = c.values;
        p.detailCount = c.count;
        ASSERT_EQ(core()->showWarnDialog(&p, nullptr), 0u);
        ASSERT_NE(shownWarning(), nullptr);
        // A key label and a value label per row.
        EXPECT_EQ(shownWarning()
                      ->findChild<QWidget*>(QStringLiteral("warningInfoDetailArea"))
                      ->findChildren<QLabel*>()
                      .size(),
                  c.rows * 2);
    }
}

TEST_F(LumraHost, TheIsolationNoticeNeverHoldsItsCaller) {
    // Asked for with wait, it returns at once and leaves the answer alone.
    auto asker = ask(request(6, true, "隔离"));
    ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    EXPECT_EQ(asker->rc.load(), 0u);
    EXPECT_EQ(asker->answer.load(), -100);
    ASSERT_TRUE(uiWait([] { return shownDialogs("isolationNotice").size() == 1; }));

    // A second notice replaces the first; an empty title takes it down.
    lumra::SWarnDialogParam second = request(6, false, "隔离二");
    ASSERT_EQ(core()->showWarnDialog(&second, nullptr), 0u);
    ASSERT_EQ(shownDialogs("isolationNotice").size(), 1u);
    EXPECT_EQ(shownDialogs("isolationNotice")
                  .front()
                  ->findChild<QLabel*>(QStringLiteral("textTitle"))
                  ->text(),
              QStringLiteral("隔离二"));
    lumra::SWarnDialogParam none = request(6, false, "");
    ASSERT_EQ(core()->showWarnDialog(&none, nullptr), 0u);
    EXPECT_TRUE(shownDialogs("isolationNotice").empty());
    EXPECT_EQ(host()->heldDialog(lumra::CLumraHostWindow::kIsolationNotice), nullptr);
    // With no notice up an empty title does nothing.
    ASSERT_EQ(core()->showWarnDialog(&none, nullptr), 0u);
    EXPECT_TRUE(shownDialogs("isolationNotice").empty());
}

TEST_F(LumraHost, AnIssuedNoticeIsBuiltOnlyForACallerThatWaits) {
    lumra::SWarnDialogParam p = request(10, false);
    ASSERT_EQ(core()->showWarnDialog(&p, nullptr), 0u);
    EXPECT_TRUE(shown("issuedNotice").empty());
    // Its button reads by whether there is a link behind it.
    struct Case {
        const char* link;
        const char* button;
    };
    for (const Case& c :
         {Case{"https://example.com/n", "前往查看"}, Case{"", "确定"}, Case{nullptr, "确定"}}) {
        lumra::SWarnDialogParam waited = request(10, true);
        waited.tipText = c.link;
        auto asker = ask(waited);
        ASSERT_TRUE(uiWait([] { return shown("issuedNotice").size() == 1; }));
        QWidget* dialog = shown("issuedNotice").front();
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->text(),
                  QString::fromUtf8(c.button));
        click(dialog);
        ASSERT_TRUE(uiWait([&] { return asker->done.load(); }));
    }
}

TEST_F(LumraHost, AReplacedDialogHandsItsWaitingCallerTheAnswerItHolds) {
    auto first = ask(request(2, true, "第一"));
    ASSERT_TRUE(uiWait([] { return shownWarning() != nullptr; }));
    // A shown warning holds answer 2.
    auto second = ask(request(2, true, "第二"));
    ASSERT_TRUE(uiWait([&] { return first->done.load(); }));
    EXPECT_EQ(first->rc.load(), 0u);
    EXPECT_EQ(first->answer.load(), 2);
    ASSERT_TRUE(uiWait([] {
        return shownWarning() != nullptr && shownWarning()->windowTitle() == QStringLiteral("第二");
    }));
    EXPECT_FALSE(second->done.load());
    // Destroyed without a click, the second hands over its own.
    delete host()->heldDialog(lumra::CLumraHostWindow::kThreatWarning);
    ASSERT_TRUE(uiWait([&] { return second->done.load(); }));
    EXPECT_EQ(second->answer.load(), 2);

    // A notice destroyed before it closed answers 0.
    lumra::SWarnDialogParam notice = request(10, true);
    notice.tipText = "https://example.com/n";
    auto third = ask(notice);
    ASSERT_TRUE(uiWait([] { return shown("issuedNotice").size() == 1; }));
    delete host()->heldDialog(lumra::CLumraHostWindow::kIssuedNotice);
    ASSERT_TRUE(uiWait([&] { return third->done.load(); }));
    EXPECT_EQ(third->answer.load(), 0);
}

TEST_F(LumraHost, ARequestStillQueuedWhenTheLoopEndedIsBuiltLaterWithoutItsCaller) {
    // The request is handed over while the user-interface thread takes no events; the end of
    // the loop releases its caller before the dialog is built.
    std::atomic<bool> emitted{false};
    const lumra::CLumraCore::Emitter emitAndSay = [&](lumra::SWarnDialogParam* p,
                                                      lumra::CActionTrigger* trigger) {
        emit host()->sigShowWarnDialog(p, trigger);
        emitted.store(true);
    };
    std::atomic<ErrorCode> rc{0};
    std::thread asker([&] {
        lumra::SWarnDialogParam p = request(1, true, "排队中");
        rc.store(core()->_showDialog(&p, emitAndSay, nullptr, "test"));
    });
    ASSERT_TRUE(zqtest::waitFor([&] { return emitted.load(); }));
    lumra::DialogWaiters::get().close();
    asker.join();
    EXPECT_NE(rc.load(), 0u);
    lumra::DialogWaiters::get().open();
    // Events run again (a later loop): the dialog is built and its answer lands somewhere real.
    ASSERT_TRUE(uiWait([] { return shownWarning() != nullptr; }));
    click(shownWarning());
    EXPECT_TRUE(uiWait([] { return shown("threatWarning").empty(); }));
}

TEST_F(LumraHost, AFloodOfRequestsFromManyThreadsLeavesNoCallerWaiting) {
    // Waiting requests of every kind mixed with ones that do not wait, while the user clicks
    // whatever is up: each caller comes back answered, each replaced dialog handing over.
    const uint32_t waitedTypes[] = {1, 2, 5, 8, 9, 10};
    constexpr int kThreads = 8;
#if defined(__SANITIZE_ADDRESS__)
    // Each warning costs the sanitizers many times its plain build; fewer rounds keep every
    // kind and every thread in the mix within the time-out of a busy machine.
    constexpr int kEach = 16;
#else
    constexpr int kEach = 40;
#endif
    std::atomic<int> returned{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const bool wait = (i % 3) != 0;
                const uint32_t type = wait ? waitedTypes[(t + i) % 6] : (i % 2 ? 1u : 6u);
                const std::string title = "洪水 " + std::to_string(t) + "/" + std::to_string(i);
                lumra::SWarnDialogParam p = request(type, wait, title.c_str());
                int32_t answer = -100;
                const ErrorCode rc = core()->showWarnDialog(&p, &answer);
                // Answered: by the click (1 or 0) or, replaced, with what the dialog held.
                if (rc != 0 || (wait && type != 6 && answer < 0)) {
                    failed.fetch_add(1);
                }
                returned.fetch_add(1);
            }
        });
    }
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [] {
        for (const char* kind : {"threatWarning", "quarantineRestore", "softwareControl",
                                 "tipNotice", "issuedNotice"}) {
            for (QWidget* dialog : shown(kind)) {
                click(dialog);
            }
        }
    });
    clicker.start(5);
    // Building warnings and notices is slow under the sanitizers, and slower on a starved
    // machine: the wait leaves room for both.
    const bool allBack =
        uiWait([&] { return returned.load() == kThreads * kEach; }, std::chrono::seconds(240));
    clicker.stop();
    if (!allBack) {
        // Release the stragglers so the threads can be joined and the failure reported.
        lumra::DialogWaiters::get().close();
    }
    for (auto& asker : askers) {
        asker.join();
    }
    lumra::DialogWaiters::get().open();
    ASSERT_TRUE(allBack) << returned.load() << " of " << kThreads * kEach << " came back";
    EXPECT_EQ(failed.load(), 0);
    for (const char* kind : {"threatWarning", "isolationNotice"}) {
        EXPECT_LE(shown(kind).size(), 1u) << kind;
    }
}

TEST_F(LumraHost, AWaitingRequestOnTheUserInterfaceThreadReturnsAndItsDialogStillAnswers) {
    lumra::SWarnDialogParam p = request(9, true);
    int32_t answer = -100;
    ASSERT_EQ(core()->showWarnDialog(&p, &answer), 0u);
    EXPECT_EQ(answer, -100);
    ASSERT_EQ(shownDialogs("tipNotice").size(), 1u);
    // The request's frame is gone; the answer lands in a trigger that still exists.
    click(shownDialogs("tipNotice").front());
    EXPECT_TRUE(uiWait([] { return shownDialogs("tipNotice").empty(); }));
}

TEST_F(LumraHost, NoUserInterfaceNoDialog) {
    // Another run mode: the request is refused as not shown, not taken for shown.
    ASSERT_EQ(core()->init(zqtest::frameworkUser(), 1), 0u);
    lumra::SWarnDialogParam p = request(1, true);
    int32_t answer = -100;
    EXPECT_EQ(core()->showWarnDialog(&p, &answer), 0xE0010017u);
    EXPECT_EQ(answer, -100);
    EXPECT_EQ(core()->createHostWindow(), 0u);
    ASSERT_EQ(core()->init(zqtest::frameworkUser(), 2), 0u);
    EXPECT_EQ(core()->showWarnDialog(nullptr, &answer), 0xE0010004u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("threatWarning").empty());
}

// Only the end of the loop answers 0xE0010000: a request that fails inside the interface (an
// exception on the way, or a dialog the host could not build and released its caller for)
// answers its own code, so a caller keeping requests for the next interface does not keep it.
TEST_F(LumraHost, ARequestThatFailsInsideTheInterfaceIsNotTakenForTheEndOfTheLoop) {
    const lumra::CLumraCore::Emitter throwing = [](lumra::SWarnDialogParam*,
                                                   lumra::CActionTrigger*) {
        throw std::runtime_error("no queue");
    };
    const lumra::CLumraCore::Emitter unbuilt = [](lumra::SWarnDialogParam* p,
                                                  lumra::CActionTrigger* t) {
        host()->forgetRequest(p);
        t->fail();
    };
    struct Case {
        const char* what;
        bool wait;
        const lumra::CLumraCore::Emitter* emitter;
    } cases[] = {{"exception, no wait", false, &throwing},
                 {"exception, waiting", true, &throwing},
                 {"released unanswered", true, &unbuilt}};
    for (const Case& c : cases) {
        std::atomic<ErrorCode> rc{1};
        std::atomic<int32_t> answer{77};
        std::thread asker([&] {
            lumra::SWarnDialogParam p = request(1, c.wait);
            int32_t got = 77;
            rc.store(core()->_showDialog(&p, *c.emitter, &got, "test"));
            answer.store(got);
        });
        asker.join();
        EXPECT_EQ(rc.load(), lumra::kErrDialogFailed) << c.what;
        EXPECT_NE(rc.load(), lumra::kErrUiLoopEnded) << c.what;
        EXPECT_EQ(answer.load(), 77) << c.what;
    }
    // The host is none the worse: the next request is built and answered.
    lumra::SWarnDialogParam p = request(9, false);
    ASSERT_EQ(core()->showWarnDialog(&p, nullptr), 0u);
    EXPECT_TRUE(uiWait([] { return shownDialogs("tipNotice").size() == 1; }));
}

}  // namespace
