// The executor: its start-up decisions (in child processes, as they end the process), the
// event loop and its quits from other threads, the console-user watch, the single-instance
// locks and the bundle store it shares with the extension.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <QFont>
#include <QFontInfo>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LumraTest.h"
#include "NamedMutex.h"
#include "executor/ConsoleUserWatch.h"
#include "host/CActionTrigger.h"
#include "manager/UIManagerEntry.h"
#include "services/CLumraUIImplEx.h"
#include "system/platform/linux/hostpaths_linux.h"

namespace {

using namespace lumratest;
using Aldrix::ErrorCode;
using LoopState = lumra::CLumraUIExcutorImpl::LoopState;

// A caller released by the loop's end comes back within this; one left waiting for its
// dialog's answer would not (no answer comes in these tests). Long enough for a starved machine.
constexpr std::chrono::seconds kPromptly{15};

std::string self() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(LumraExecutorStart, DecisionsBeforeTheApplicationExists) {
    struct Case {
        const char* scenario;
        int status;
    };
    // No console user, or the login window, or no session to move into end the process with
    // status -1; a session that can be joined goes on.
    const Case cases[] = {
        {"no-console-user", 255}, {"console-user-root", 255}, {"no-session", 255},
        {"join-session", 0},      {"before-init", 0},         {"no-host-window", 0},
    };
    for (const Case& c : cases) {
        zqtest::TempDir tree;
        const zqtest::ProcessResult r =
            zqtest::runProcess({self(), std::string("--lumra-child=") + c.scenario, tree.path()},
                               std::chrono::seconds(30));
        EXPECT_FALSE(r.timedOut) << c.scenario;
        EXPECT_EQ(r.exitCode, c.status) << c.scenario << "\n" << r.output;
    }
}

TEST(LumraExecutor, TheApplicationAndHostWindowBelongToTheMainThread) {
    ASSERT_NE(QApplication::instance(), nullptr);
    EXPECT_TRUE(executor()->isUIThread());
    EXPECT_EQ(executor()->consoleUserId(), 1000u);
    // Made by initUI on the user-interface thread, before any service asked for it.
    EXPECT_TRUE(env().hostAfterInit);
    ASSERT_NE(host(), nullptr);
    EXPECT_EQ(host()->thread(), QApplication::instance()->thread());
    EXPECT_FALSE(host()->isVisible());
    // The style sheets' interface font, in both spellings, is the bundled CJK font.
    for (const char* family : {"Microsoft YaHei", "Microsoft Yahei"}) {
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(family))).family(),
                  QStringLiteral("WenQuanYi Micro Hei"))
            << family;
    }
}

TEST(LumraExecutor, ASecondInitUIMovesTheUserInterfaceThread) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    QCoreApplication* app = QCoreApplication::instance();
    std::thread([&] { EXPECT_EQ(executor()->initUI(user), 0u); }).join();
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_FALSE(executor()->isUIThread());
    EXPECT_EQ(executor()->execUI(user, false), 0xE0010000u);
    // A waiting request on the host window's thread still does not wait for itself.
    lumra::SWarnDialogParam param{};
    param.wait = true;
    param.type = 9;
    EXPECT_EQ(core()->showWarnDialog(&param, nullptr), 0u);
    closeAllDialogs();
    ASSERT_EQ(executor()->initUI(user), 0u);
    EXPECT_TRUE(executor()->isUIThread());
}

TEST(LumraExecutor, AQuitWaitedForFromAnotherThreadReturnsAfterTheLoopTookIt) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    std::atomic<bool> before{false};
    std::atomic<bool> seenBeforeReturn{false};
    std::thread quitter([&] {
        ASSERT_TRUE(zqtest::waitFor([] { return executor()->loopState() == LoopState::Running; }));
        // Queued ahead of the quit: done by the time the quit ran.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { before.store(true); }, Qt::QueuedConnection);
        EXPECT_EQ(executor()->quitUI(user, true), 0u);
        seenBeforeReturn.store(before.load());
    });
    EXPECT_EQ(executor()->execUI(user, false), 0u);
    quitter.join();
    EXPECT_TRUE(seenBeforeReturn.load());
    EXPECT_EQ(executor()->loopState(), LoopState::Ended);

    // On the user-interface thread the quit is made at once.
    QTimer::singleShot(0, [user] { EXPECT_EQ(executor()->quitUI(user, true), 0u); });
    EXPECT_EQ(executor()->execUI(user, false), 0u);
}

TEST(LumraExecutor, AfterTheLoopEndedBlockingCallsReturnAtOnce) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    QTimer::singleShot(0, [user] { executor()->quitUI(user, false); });
    ASSERT_EQ(executor()->execUI(user, false), 0u);
    ASSERT_EQ(executor()->loopState(), LoopState::Ended);
    std::thread late([&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(executor()->quitUI(user, true), 0u);
        lumra::SWarnDialogParam param{};
        param.wait = true;
        param.type = 1;
        param.title = "late";
        int32_t answer = 77;
        EXPECT_EQ(core()->showWarnDialog(&param, &answer), 0xE0010000u);
        EXPECT_EQ(answer, 77);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
    });
    late.join();
    // The requests queued meanwhile are dropped with the loop's end: nothing builds them.
    QCoreApplication::processEvents();
    closeAllDialogs();
    lumra::DialogWaiters::get().open();
}

TEST(LumraExecutor, ALoopThatEndsReleasesTheRequestsWaitingInIt) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    std::atomic<ErrorCode> result{1};
    std::thread asker([&] {
        ASSERT_TRUE(zqtest::waitFor([] { return executor()->loopState() == LoopState::Running; }));
        lumra::SWarnDialogParam param{};
        param.wait = true;
        param.type = 2;
        param.title = "waiting";
        // The warning must not close by itself before the loop ends under it.
        param.countDown = 3600;
        result.store(core()->showWarnDialog(&param, nullptr));
    });
    // Once the dialog is up the loop is ended under it: the asker must come back.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [user] {
        if (!shownDialogsOf("lumra::CWarnDialog").empty()) {
            executor()->quitUI(user, false);
        }
    });
    poll.start(10);
    ASSERT_EQ(executor()->execUI(user, false), 0u);
    poll.stop();
    const auto ended = std::chrono::steady_clock::now();
    asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - ended, kPromptly);
    EXPECT_EQ(result.load(), 0xE0010000u);
    closeAllDialogs();
    lumra::DialogWaiters::get().open();
}

TEST(LumraExecutor, AnotherConsoleUserEndsTheLoopAndReleasesTheDialogsWaitingInIt) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    ScriptedSession& session = env().session;
    std::atomic<ErrorCode> result{1};
    std::thread asker([&] {
        ASSERT_TRUE(zqtest::waitFor([] { return executor()->loopState() == LoopState::Running; }));
        lumra::SWarnDialogParam param{};
        param.wait = true;
        param.type = 2;
        param.title = "waiting";
        // The warning must not close by itself before the loop ends under it.
        param.countDown = 3600;
        result.store(core()->showWarnDialog(&param, nullptr));
    });
    // The user changes while a dialog waits for its answer.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!shownDialogsOf("lumra::CWarnDialog").empty()) {
            session.uid.store(1001);
        }
    });
    poll.start(10);
    // A loop that outlived the watch would stay: end it after a while and say so.
    bool timedOut = false;
    QTimer::singleShot(10000, [&] {
        timedOut = true;
        executor()->quitUI(user, false);
    });
    EXPECT_EQ(executor()->execUI(user, false), 0u);
    poll.stop();
    const auto ended = std::chrono::steady_clock::now();
    asker.join();
    EXPECT_FALSE(timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, kPromptly);
    EXPECT_EQ(result.load(), 0xE0010000u);
    closeAllDialogs();
    lumra::DialogWaiters::get().open();
    // Back to the first user: the watch sees it now, outside any loop.
    session.uid.store(1000);
    QTest::qWait(4 * session.intervalMs);
}

// The platform's console session, looked at every `intervalMs`.
class PlatformSessionEvery : public ScriptedSession {
public:
    explicit PlatformSessionEvery(int interval) { intervalMs = interval; }
    bool consoleUser(uint32_t* uid) override { return lumra::platformUiSession().consoleUser(uid); }
    std::vector<std::string> consoleUserFiles() override {
        return lumra::platformUiSession().consoleUserFiles();
    }
};

TEST(LumraExecutor, TheLinuxWatchFollowsLogindsSeatFile) {
    zqtest::TempDir logind;
    std::filesystem::create_directories(logind.file("seats"));
    const std::string seat = logind.file("seats/seat0");
    sys::hostpaths::setSeatFilePath(seat);
    sys::hostpaths::setUtmpPath(logind.file("no-utmp"));
    // logind replaces the file by renaming a new one into place.
    auto replaceSeat = [&](uint32_t uid) {
        zqtest::writeFile(seat + ".new", "ACTIVE_UID=" + std::to_string(uid) + "\n");
        ASSERT_EQ(::rename((seat + ".new").c_str(), seat.c_str()), 0);
    };
    replaceSeat(0);
    for (int interval : {60000, 50}) {
        SCOPED_TRACE(interval);
        // Watched files alone (the look every minute never comes), or the look alone.
        PlatformSessionEvery session(interval);
        int changes = 0;
        lumra::CConsoleUserWatch watch(session, 0, [&] { ++changes; });
        QTest::qWait(100);
        EXPECT_EQ(changes, 0);
        replaceSeat(65534);
        EXPECT_TRUE(uiWait([&] { return changes == 1; }));
        replaceSeat(0);
        EXPECT_TRUE(uiWait([&] { return changes == 2; }));
        std::filesystem::remove(seat);
        EXPECT_TRUE(uiWait([&] { return changes == 3; }));
        replaceSeat(0);
        EXPECT_TRUE(uiWait([&] { return changes == 4; }));
    }
    sys::hostpaths::setSeatFilePath("");
    sys::hostpaths::setUtmpPath("");
}

TEST(LumraExecutor, TheEndOfTheLoopGivesBackTheWindowsSingleInstanceLocks) {
    const std::string name = "lumra-test-lock-" + std::to_string(::getpid());
    ErrorCode error = 0;
    auto lock = std::make_unique<Aldrix::NamedMutex<1>>(name.c_str(), &error);
    ASSERT_EQ(error, 0u);
    ASSERT_TRUE(lock->try_lock());
    lumra::uimanager::holdInstanceLock(std::move(lock));
    {
        Aldrix::NamedMutex<1> other(name.c_str(), nullptr);
        EXPECT_FALSE(other.try_lock());
    }
    QTimer::singleShot(0, [] { executor()->quitUI(nullptr, false); });
    ASSERT_EQ(executor()->execUI(zqtest::frameworkUser(), false), 0u);
    {
        Aldrix::NamedMutex<1> other(name.c_str(), nullptr);
        EXPECT_TRUE(other.try_lock());
    }
    lumra::DialogWaiters::get().open();
    const int id = ::semget(Aldrix::namedMutexKey(name.c_str()), 1, 0600);
    if (id >= 0) {
        ::semctl(id, 0, IPC_RMID);
    }
}

TEST(LumraBundleStore, ValuesAreCopiedCheckedAndReadByTheBufferProtocol) {
    for (Aldrix::IDataBundleBase* bundle :
         {static_cast<Aldrix::IDataBundleBase*>(executor()),
          static_cast<Aldrix::IDataBundleBase*>(lumra::CLumraUIImplEx::instance())}) {
        const char value[] = "value";
        struct Put {
            const char* key;
            int type;
            const void* data;
            size_t length;
            bool overwrite;
            ErrorCode rc;
        };
        const std::string key = "k" + std::to_string(reinterpret_cast<uintptr_t>(bundle));
        const Put puts[] = {
            {nullptr, 15, value, 6, true, 0xE0010004},
            {"", 15, value, 6, true, 0xE0010004},
            {key.c_str(), 15, nullptr, 6, true, 0xE0010004},
            {key.c_str(), 15, value, 0, true, 0xE0010004},
            {key.c_str(), 9, value, 6, true, 0xE0010004},
            {key.c_str(), 11, value, 6, true, 0xE0010004},
            {key.c_str(), 15, value, 6, false, 0},
            {key.c_str(), 15, "other", 6, false, 0xE0011032},
        };
        for (const Put& p : puts) {
            EXPECT_EQ(bundle->putBundleValue(p.key, static_cast<Aldrix::VALUETYPE>(p.type), p.data,
                                             p.length, p.overwrite),
                      p.rc)
                << (p.key != nullptr ? p.key : "null") << " " << p.type;
        }
        unsigned char buffer[16] = {};
        size_t length = 5;
        EXPECT_EQ(bundle->getBundleValue(key.c_str(), Aldrix::VT_STRING, buffer, &length),
                  0xE0010005u);
        EXPECT_EQ(length, 6u);
        length = sizeof(buffer);
        ASSERT_EQ(bundle->getBundleValue(key.c_str(), Aldrix::VT_STRING, buffer, &length), 0u);
        EXPECT_EQ(length, 6u);
        EXPECT_STREQ(reinterpret_cast<char*>(buffer), "value");
        EXPECT_EQ(bundle->getBundleValue(key.c_str(), Aldrix::VT_UTF8, buffer, &length),
                  0xE0011031u);
        EXPECT_EQ(bundle->getBundleValue("absent", Aldrix::VT_STRING, buffer, &length),
                  0xE0011030u);
        EXPECT_EQ(bundle->getBundleValue(key.c_str(), Aldrix::VT_STRING, buffer, nullptr),
                  0xE0010004u);
        EXPECT_EQ(bundle->getBundleValue("", Aldrix::VT_STRING, buffer, &length), 0xE0010004u);
        // Overwriting replaces the bytes whole.
        EXPECT_EQ(bundle->putBundleValue(key.c_str(), Aldrix::VT_STRING, "xy", 3, true), 0u);
        length = sizeof(buffer);
        ASSERT_EQ(bundle->getBundleValue(key.c_str(), Aldrix::VT_STRING, buffer, &length), 0u);
        EXPECT_EQ(length, 3u);
        bool present = false;
        size_t count = 0;
        EXPECT_EQ(bundle->hasBundleValue(key.c_str(), present), 0xE0010001u);
        EXPECT_EQ(bundle->getBundleValueCount(count), 0xE0010001u);
        EXPECT_EQ(bundle->clearBundle(), 0xE0010001u);
    }
}

TEST(LumraExtension, TheCommandLineIsReadWholeAndStartUIHandsItOver) {
    auto* ui = lumra::CLumraUIImplEx::instance();
    EXPECT_EQ(ui->startUI(nullptr), 0xE0010004u);
    // Before any line is stored: the empty line.
    EXPECT_EQ(ui->commandLine(), "");
    EXPECT_EQ(ui->startUI(zqtest::frameworkUser()), 0u);
    std::string line = "-mainUI -path:";
    line.append(10000, 'p');
    ASSERT_EQ(
        ui->putBundleValue("cmdline", Aldrix::VT_STRING, line.c_str(), line.size() + 1, false), 0u);
    EXPECT_EQ(ui->commandLine(), line);
    EXPECT_EQ(ui->startUI(zqtest::frameworkUser()), 0u);
}

}  // namespace
