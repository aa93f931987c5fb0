// The administrator's notices and the silent mode as the plug-in host drives them: notice tasks
// and strategies handed to the plug-in, the notices shown through a dialog service whose user
// the test plays (or the real interface package, which has no interface to show them in this
// process), their feedback recorded, saved notices handed out by a saved-task list of the
// test's making, and the real one-thread pool of the plug-in.
#include <algorithm>
#include <condition_variable>
#include <optional>

#include "CAgentTray.h"
#include "CAgentTray_mac.h"
#include "CDisplayPlugin.h"
#include "ILumraUI.h"
#include "IMisc.h"
#include "IssueNoticeTask.h"
#include "PlugShowTest.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

namespace {

using Aldrix::ErrorCode;
using namespace plugshowtest;
using PlugShow::IssueNoticeTaskMgr;
using plugtest::answersTo;
using plugtest::Feedback;
using plugtest::TestInstruction;

constexpr auto kWait = std::chrono::seconds(60);

const char kShownText[] = "任务执行成功";
const char kBacklogText[] = "终端积压的下发通知任务已到达上限，任务执行失败";
const char kSilentText[] = "静默模式下无法执行下发通知任务，任务执行失败";
const char kNotQueuedText[] = "通知任务无法加入任务队列，任务执行失败";
const char kDialogFailedText[] = "无法正常弹出通知弹窗，任务执行失败";

// A dialog service whose user is the test: each request is recorded and waits until the test
// answers it (or answers at once with the reply set for every request).
class ScriptedDialogs : public lumra::ILumraWarnDialog {
public:
    struct Request {
        int32_t taskOrder = 0;
        bool wait = false;
        uint32_t type = 0;
        uint32_t position = 0;
        uint32_t countDown = 0;
        std::string title;
        std::string text;
        std::optional<std::string> link;
        bool restEmpty = false;  // every other text and array null, no rows
        bool answerHolder = false;
    };

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (answersTo<lumra::ILumraWarnDialog>(name) || answersTo<Aldrix::IAldrixUnknown>(name)) {
            *out = static_cast<lumra::ILumraWarnDialog*>(this);
            return 0;
        }
        return Aldrix::ERR_NO_INTERFACE;
    }
    ErrorCode reserved() override { return 0; }

    ErrorCode showWarnDialog(lumra::SWarnDialogParam* p, int* answer) override {
        Request r;
        r.wait = p->wait;
        r.type = p->type;
        r.position = p->position;
        r.countDown = p->countDown;
        r.title = p->title != nullptr ? p->title : "(null)";
        r.text = p->text != nullptr ? p->text : "(null)";
        if (p->tipText != nullptr) {
            r.link = p->tipText;
        }
        r.restEmpty = p->detailKeys == nullptr && p->detailValues == nullptr &&
                      p->detailCount == 0 && p->tipTitle == nullptr && p->cancelText == nullptr &&
                      p->okText == nullptr && p->countDownText == nullptr &&
                      p->targetPath == nullptr && p->targetFileName == nullptr;
        r.answerHolder = answer != nullptr;
        std::unique_lock<std::mutex> hold(m_lock);
        m_requests.push_back(r);
        ++m_open;
        m_maxOpen = std::max(m_maxOpen, m_open);
        m_changed.notify_all();
        const bool answered = m_changed.wait_for(
            hold, kWait, [&] { return m_consumed < m_replies.size() || m_autoReply.has_value(); });
        ErrorCode rc = 0xE00100FF;
        if (answered) {
            rc = m_consumed < m_replies.size() ? m_replies[m_consumed++] : *m_autoReply;
        }
        --m_open;
        m_changed.notify_all();
        return rc;
    }

    // The user answers the oldest waiting request with the service's result `rc`.
    void answerNext(ErrorCode rc = 0) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_replies.push_back(rc);
        m_changed.notify_all();
    }
    // Every request from now on is answered at once with `rc`.
    void answerAll(ErrorCode rc) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_autoReply = rc;
        m_changed.notify_all();
    }
    bool waitForRequests(size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, kWait, [&] { return m_requests.size() >= count; });
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_requests;
    }
    size_t maxOpen() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_maxOpen;
    }
    void reset() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_requests.clear();
        m_replies.clear();
        m_autoReply.reset();
        m_consumed = 0;
        m_open = 0;
        m_maxOpen = 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Request> m_requests;
    std::vector<ErrorCode> m_replies;
    std::optional<ErrorCode> m_autoReply;
    size_t m_consumed = 0;
    size_t m_open = 0;
    size_t m_maxOpen = 0;
};

// The plug-in host's saved-task list as the test fills it.
class SavedTasks : public Quorvex::misc::IQuorvexMisc {
public:
    struct Entry {
        int64_t id;
        int64_t type;
        std::string content;
    };

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (answersTo<Quorvex::misc::IQuorvexMisc>(name) ||
            answersTo<Aldrix::IAldrixUnknown>(name)) {
            *out = static_cast<Quorvex::misc::IQuorvexMisc*>(this);
            return 0;
        }
        return Aldrix::ERR_NO_INTERFACE;
    }
    PLUGTEST_FORWARD_BUNDLE(m_none)

    uint32_t interfaceVersion(Aldrix::IAldrixUser*) override { return 1; }
    ErrorCode getQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                  Aldrix::IDataBundleList** out) override {
        if (user == nullptr || out == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        if (kind != 1) {
            return 0xE0010014;
        }
        if (failure != 0) {
            return failure;
        }
        auto* list = zqtest::createThrough<Aldrix::IDataBundleList>("aldrix.IDataBundleList");
        if (list == nullptr) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        for (const Entry& e : entries) {
            Aldrix::IDataBundle* b = plugtest::newBundle(zqtest::frameworkUser());
            b->putBundleValue("taskID", Aldrix::VT_INT64, &e.id, sizeof(e.id), true);
            b->putBundleValue("taskType", Aldrix::VT_INT64, &e.type, sizeof(e.type), true);
            b->putBundleValue("taskContent", Aldrix::VT_UTF8, e.content.c_str(),
                              e.content.size() + 1, true);
            list->addInstance(b);
            b->release();
        }
        *out = list;
        return 0;
    }
    ErrorCode removeQuorvexMiscInfos(Aldrix::IAldrixUser*, int, Aldrix::IDataBundle*) override {
        return 0;
    }

    std::vector<Entry> entries;
    ErrorCode failure = 0;

private:
    Aldrix::IDataBundle* m_none = nullptr;
};

std::string savedNotice(int id, const std::string& title, bool withUrl = true) {
    return "{\"task_id\":" + std::to_string(id) +
           ",\"task_type\":10270,\"task_content\":{\"title\":\"" + title + "\",\"content\":\"c\"" +
           (withUrl ? ",\"url\":\"\"" : "") + "}}";
}

ScriptedDialogs& dialogs() {
    static ScriptedDialogs* s = new ScriptedDialogs();
    return *s;
}
SavedTasks& saved() {
    static SavedTasks* s = new SavedTasks();
    return *s;
}

IssueNoticeTaskMgr* notices() {
    return IssueNoticeTaskMgr::instance();
}

class Notices : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        standins().user.clearFailures();
        // Notices of earlier tests are over before this one counts feedback.
        ASSERT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 0; }, kWait));
        standins().instruction.clear();
        LogCapture::get().clear();
        dialogs().reset();
        saved().entries.clear();
        saved().failure = 0;
        standins().user.answer("lumra.ILumraWarnDialog",
                               static_cast<lumra::ILumraWarnDialog*>(&dialogs()));
        standins().user.answer("quorvex.misc.IQuorvexMisc",
                               static_cast<Quorvex::misc::IQuorvexMisc*>(&saved()));
    }
    void TearDown() override {
        // Nothing stays pending for the next test.
        dialogs().answerAll(0);
        EXPECT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 0; }, kWait));
        standins().user.forget("lumra.ILumraWarnDialog");
        standins().user.forget("quorvex.misc.IQuorvexMisc");
        ASSERT_TRUE(
            onHostThread([] { PlugShow::CAgentTray::instance()->DeleteNotificationIcon(); }));
    }

    Quorvex::IPlugin* plugin() { return PlugShow::CDisplayPlugin::instance(); }

    // createPlugin and init (and start) on a host thread.
    void startPlugin(bool withTray = false) {
        ErrorCode rc = 0xFFFFFFFF;
        ASSERT_TRUE(onHostThread([&] {
            Quorvex::IPlugin* p = nullptr;
            rc = createPlugin(&standins().user, &p);
            if (rc == 0) {
                rc = p->init();
            }
            if (rc == 0 && withTray) {
                rc = p->start();
            }
        }));
        ASSERT_EQ(rc, 0u);
    }

    // One notice task handed over as the host does; its result.
    ErrorCode notice(int32_t id, const std::string& title = "T", const std::string& content = "C",
                     const std::optional<std::string>& url = std::string()) {
        auto* task = TestInstruction::task(zqtest::frameworkUser(), 10270, id);
        task->putText("task_content.title", title);
        task->putText("task_content.content", content);
        if (url) {
            task->putText("task_content.url", *url);
        }
        const ErrorCode rc = plugin()->onInstructionArrived(task);
        task->release();
        return rc;
    }

    // A strategy of `type` (switch absent when nullopt), on a host thread as it would arrive.
    ErrorCode strategy(const std::string& type, std::optional<int32_t> silentSwitch) {
        auto* s = new TestInstruction(zqtest::frameworkUser());
        s->putInt("instructionClass", 1);
        if (silentSwitch) {
            s->putInt("silent_run_mode.switch", *silentSwitch);
        }
        s->setType(type);
        ErrorCode rc = 0xFFFFFFFF;
        EXPECT_TRUE(onHostThread([&] { rc = plugin()->onInstructionArrived(s); }));
        s->release();
        return rc;
    }

    static std::vector<Feedback> feedback() { return standins().instruction.feedback(); }
    static bool waitForFeedback(size_t n) { return standins().instruction.waitForFeedback(n); }
    static bool fedBack(long long id, long long status, const std::string& text) {
        for (const Feedback& f : feedback()) {
            if (f.taskId == id && f.status == status && f.detail == text) {
                return true;
            }
        }
        return false;
    }

    Tree tree;
};

TEST_F(Notices, ANoticeIsShownAsTheNoticeDialogAndItsAnswerFedBack) {
    startPlugin();
    const std::string url = "https://example.invalid/a b?x=\"1\"";
    ASSERT_EQ(notice(71, "T", "C", url), 0u);
    ASSERT_TRUE(dialogs().waitForRequests(1));
    ScriptedDialogs::Request r = dialogs().requests()[0];
    EXPECT_TRUE(r.wait);
    EXPECT_EQ(r.type, 10u);
    EXPECT_EQ(r.position, 10u);
    EXPECT_EQ(r.countDown, 10u);
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.text, "C");
    ASSERT_TRUE(r.link.has_value());
    EXPECT_EQ(*r.link, url);
    EXPECT_TRUE(r.restEmpty);
    EXPECT_FALSE(r.answerHolder);
    // Not finished while the user has not answered.
    EXPECT_TRUE(feedback().empty());
    EXPECT_EQ(notices()->pendingCount(), 1);
    dialogs().answerNext(0);
    ASSERT_TRUE(waitForFeedback(1));
    EXPECT_TRUE(fedBack(71, 0, kShownText));
    EXPECT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 0; }));
    EXPECT_TRUE(LogCapture::get().has("展示下发通知弹窗，任务id：71"));
    EXPECT_TRUE(LogCapture::get().has("下发通知任务[71]执行成功"));
    // The line follows the feedback, which the test saw arrive.
    EXPECT_TRUE(zqtest::waitFor([] {
        return LogCapture::get().has("下发通知任务反馈已发送，任务id：71，状态：0 任务执行成功");
    }));

    // Without a link (absent or empty) the notice has no link line.
    standins().instruction.clear();
    ASSERT_EQ(notice(72, "T2", "C2", std::nullopt), 0u);
    ASSERT_EQ(notice(73, "T3", "C3", std::string()), 0u);
    dialogs().answerNext(0);
    dialogs().answerNext(0);
    ASSERT_TRUE(waitForFeedback(2));
    const auto all = dialogs().requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].title, "T2");
    EXPECT_FALSE(all[1].link.has_value());
    EXPECT_FALSE(all[2].link.has_value());
}

// A dialog that cannot be shown is a failed notice, never a shown one: with the real interface
// package (no interface runs in this test process) and with a service that answers an error.
// An interface that ended while the notice waited lets the pool go on without finishing the
// task, which stays saved for the next start.
TEST_F(Notices, DialogFailuresAndTheEndOfTheInterface) {
    standins().user.forget("lumra.ILumraWarnDialog");
    startPlugin();
    ASSERT_EQ(notice(81), 0u);
    ASSERT_TRUE(waitForFeedback(1));
    EXPECT_TRUE(fedBack(81, 4, kDialogFailedText));
    EXPECT_TRUE(LogCapture::get().has("创建通知弹窗失败，错误码[0xe0010017]，弹窗任务失败"))
        << LogCapture::get().all();

    standins().user.answer("lumra.ILumraWarnDialog",
                           static_cast<lumra::ILumraWarnDialog*>(&dialogs()));
    startPlugin();
    standins().instruction.clear();
    ASSERT_EQ(notice(82), 0u);
    ASSERT_EQ(notice(83), 0u);
    ASSERT_EQ(notice(84), 0u);
    ASSERT_EQ(notice(85), 0u);
    ASSERT_TRUE(dialogs().waitForRequests(1));
    dialogs().answerNext(0xE0010017);
    // The interface's loop ends while 83 waits: the pool thread is free again at once.
    ASSERT_TRUE(dialogs().waitForRequests(2));
    dialogs().answerNext(lumra::kErrUiLoopEnded);
    // The request failed inside the interface: that is the notice's failure, not the end.
    ASSERT_TRUE(dialogs().waitForRequests(3));
    dialogs().answerNext(lumra::kErrDialogFailed);
    ASSERT_TRUE(dialogs().waitForRequests(4));
    dialogs().answerNext(0);
    ASSERT_TRUE(waitForFeedback(3));
    ASSERT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 0; }));
    const auto got = feedback();
    ASSERT_EQ(got.size(), 3u) << "the notice the interface's end cut short is not finished";
    EXPECT_TRUE(fedBack(82, 4, kDialogFailedText));
    EXPECT_TRUE(fedBack(84, 4, kDialogFailedText));
    EXPECT_TRUE(fedBack(85, 0, kShownText));
    EXPECT_TRUE(LogCapture::get().has("下发通知任务[83]未能展示完成"));
}

TEST_F(Notices, TenPendingRefuseTheEleventhUntilOneCloses) {
    startPlugin();
    for (int id = 1; id <= 10; ++id) {
        ASSERT_EQ(notice(id), 0u);
    }
    ASSERT_TRUE(dialogs().waitForRequests(1));
    EXPECT_EQ(notices()->pendingCount(), 10);
    EXPECT_EQ(notice(11), 0xE0010023u);
    ASSERT_TRUE(waitForFeedback(1));
    EXPECT_TRUE(fedBack(11, 1, kBacklogText));
    EXPECT_TRUE(
        LogCapture::get().has("由于终端积压的下发通知任务已到达上限，下发通知任务执行失败"));

    dialogs().answerNext(0);
    ASSERT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 9; }));
    EXPECT_EQ(notice(12), 0u);
    dialogs().answerAll(0);
    ASSERT_TRUE(waitForFeedback(12));
    // One at a time, in the order they came.
    EXPECT_EQ(dialogs().maxOpen(), 1u);
    std::vector<long long> shownOrder;
    for (const Feedback& f : feedback()) {
        if (f.status == 0) {
            shownOrder.push_back(f.taskId);
        }
    }
    EXPECT_EQ(shownOrder, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
}

TEST_F(Notices, SilentModeRefusesNoticesAndSkipsTheQueuedOnes) {
    startPlugin();
    AgentTray::silentStatus.store(true);
    EXPECT_EQ(notice(21), 0xE0010000u);
    ASSERT_TRUE(waitForFeedback(1));
    EXPECT_TRUE(fedBack(21, 2, kSilentText));
    EXPECT_EQ(notices()->pendingCount(), 0);

    // One showing and three queued when the strategy turns silent mode on.
    AgentTray::silentStatus.store(false);
    standins().instruction.clear();
    for (int id = 22; id <= 25; ++id) {
        ASSERT_EQ(notice(id), 0u);
    }
    ASSERT_TRUE(dialogs().waitForRequests(1));
    EXPECT_EQ(strategy("global", 1), 0u);
    dialogs().answerNext(0);
    ASSERT_TRUE(waitForFeedback(4));
    EXPECT_TRUE(fedBack(22, 0, kShownText));
    for (int id = 23; id <= 25; ++id) {
        EXPECT_TRUE(fedBack(id, 2, kSilentText)) << id;
    }
    EXPECT_EQ(dialogs().requests().size(), 1u);
    EXPECT_TRUE(LogCapture::get().has("当前终端处于静默模式，无法执行弹窗"));
}

TEST_F(Notices, SavedNoticesAreQueuedAtStartBeyondTheBacklog) {
    for (int id = 101; id <= 112; ++id) {
        saved().entries.push_back({id, 10270, savedNotice(id, "saved" + std::to_string(id))});
    }
    saved().entries.insert(saved().entries.begin() + 3, {300, 10030, "{\"task_id\":300}"});
    saved().entries.push_back({301, 10270, savedNotice(301, "nourl", false)});
    saved().entries.push_back({302, 10270, "not json"});
    startPlugin();
    ASSERT_TRUE(dialogs().waitForRequests(1));
    EXPECT_EQ(notices()->pendingCount(), 12);
    EXPECT_TRUE(LogCapture::get().has("本地任务[300]，任务类型[10030]，非下发通知任务，跳过处置"));
    EXPECT_TRUE(LogCapture::get().has("解析下发通知任务[301]任务失败，错误码[0xe0010004]"));
    EXPECT_TRUE(LogCapture::get().has("解析下发通知任务[302]任务失败，错误码[0xe0010009]"));
    EXPECT_TRUE(LogCapture::get().has("本地积压弹窗任务数量：14,加入线程池中任务数量：12"));
    EXPECT_EQ(dialogs().requests()[0].title, "saved101");

    // New ones are refused until fewer than ten are pending.
    EXPECT_EQ(notice(1), 0xE0010023u);
    for (int closed = 1; closed <= 2; ++closed) {
        dialogs().answerNext(0);
        ASSERT_TRUE(zqtest::waitFor([&] { return notices()->pendingCount() == 12 - closed; }));
        EXPECT_EQ(notice(1 + closed), 0xE0010023u);
    }
    dialogs().answerNext(0);
    ASSERT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 9; }));
    EXPECT_EQ(notice(4), 0u);
    dialogs().answerAll(0);
    ASSERT_TRUE(zqtest::waitFor([] { return notices()->pendingCount() == 0; }, kWait));
    for (int id = 101; id <= 112; ++id) {
        EXPECT_TRUE(fedBack(id, 0, kShownText)) << id;
    }
    EXPECT_TRUE(fedBack(4, 0, kShownText));
    for (int id : {300, 301, 302}) {
        for (const Feedback& f : feedback()) {
            EXPECT_NE(f.taskId, id);
        }
    }

    // No saved list: nothing queued, new notices still handled.
    saved().entries.clear();
    saved().failure = 0xE0010017;
    LogCapture::get().clear();
    startPlugin();
    EXPECT_TRUE(
        LogCapture::get().has("获取本地任务列表失败，错误码[0xe0010017],无法继续处理未完成的任务"));
    EXPECT_EQ(notices()->pendingCount(), 0);
    EXPECT_EQ(notice(5), 0u);
}

// A pool that takes no task (never started here): the notice is finished as not queued and the
// pool's code returned.
TEST_F(Notices, ANoticeThePoolRefusesIsFinishedAsNotQueued) {
    auto* pool = zqtest::createThrough<Aldrix::workpool::IThreadPool>("workpool.IThreadPool");
    ASSERT_NE(pool, nullptr);
    IssueNoticeTaskMgr own;
    PlugShow::NoticeServices services;
    services.user = PlugShow::borrowInterface<decltype(services.user)>(&standins().user);
    services.pool = decltype(services.pool)(pool);
    services.dialogs = PlugShow::borrowInterface<decltype(services.dialogs)>(&dialogs());
    services.finisher = PlugShow::borrowInterface<decltype(services.finisher)>(
        static_cast<Quorvex::instruction::IInstructionEx*>(&standins().instruction));
    own.init(std::move(services));

    auto* task = TestInstruction::task(zqtest::frameworkUser(), 10270, 91);
    EXPECT_EQ(own.handleIssueNoticeInstruction(task), 0xE0011091u);
    task->release();
    EXPECT_EQ(own.pendingCount(), 0);
    ASSERT_TRUE(waitForFeedback(1));
    EXPECT_TRUE(fedBack(91, 3, kNotQueuedText));
    EXPECT_TRUE(LogCapture::get().has("无法将下发通知任务加入线程池，错误码[0xe0011091]"));
    EXPECT_TRUE(dialogs().requests().empty());
}

// ---- the global strategy's silent mode

TEST_F(Notices, TheGlobalStrategySwitchesSilentModeStoresItAndTellsTheTray) {
    tree.trayConfig(
        "<TrayConfig>\n<MouseAction><Actions/></MouseAction>\n<HotKey><Keys/></HotKey>\n"
        "<Menu><Items>\n <Item Type=\"text\" Text=\"a\"/>\n <Item Type=\"exit\" Text=\"b\"/>\n"
        "</Items></Menu>\n</TrayConfig>\n");
    startPlugin(true);
    auto* tray = PlugShow::CAgentTray::instance();
    ASSERT_TRUE(tray->iconShown());
    auto stored = [] { return readValue<bool, Aldrix::VT_BOOL>("product", "silent_mode", false); };
    auto told = [] { return LogCapture::get().has("触发策略静默模式状态变更事件"); };

    EXPECT_EQ(strategy("global", 5), 0u);
    EXPECT_TRUE(AgentTray::silentStatus.load());
    EXPECT_TRUE(hasKey("product", "silent_mode"));
    EXPECT_TRUE(stored());
    EXPECT_FALSE(tray->iconShown());
    EXPECT_FALSE(PlugShow::CAgentTray_mac::instance()->recording()->exists());

    // No switch while on: off, stored, the tray told.
    LogCapture::get().clear();
    EXPECT_EQ(strategy("global", std::nullopt), 0u);
    EXPECT_FALSE(AgentTray::silentStatus.load());
    EXPECT_TRUE(hasKey("product", "silent_mode"));
    EXPECT_FALSE(stored());
    EXPECT_TRUE(tray->iconShown());
    EXPECT_TRUE(told());
    EXPECT_TRUE(LogCapture::get().has("静默模式通过策略置为禁用"));
    // The same again: nothing to change, nothing stored.
    Aldrix::ISettingStrorage* product = section("product");
    ASSERT_NE(product, nullptr);
    ASSERT_EQ(product->eraseBundleValue("silent_mode"), 0u);
    LogCapture::get().clear();
    EXPECT_EQ(strategy("global", std::nullopt), 0xE0011030u);
    EXPECT_FALSE(hasKey("product", "silent_mode"));
    EXPECT_FALSE(told());
    // Switch 1 twice: the second one stores nothing and leaves the tray alone.
    EXPECT_EQ(strategy("global", 1), 0u);
    EXPECT_TRUE(stored());
    EXPECT_FALSE(tray->iconShown());
    ASSERT_EQ(product->eraseBundleValue("silent_mode"), 0u);
    LogCapture::get().clear();
    EXPECT_EQ(strategy("global", 1), 0u);
    EXPECT_FALSE(hasKey("product", "silent_mode"));
    EXPECT_FALSE(told());
    EXPECT_TRUE(LogCapture::get().has("静默模式通过策略置为启用"));
    product->release();

    // Declined: another task, another strategy ("base" too), no class; the mode stays.
    auto* update = TestInstruction::task(zqtest::frameworkUser(), 10090, 7);
    EXPECT_EQ(plugin()->onInstructionArrived(update), 0xE0010000u);
    update->release();
    EXPECT_EQ(strategy("base", 0), 0xE0010000u);
    EXPECT_EQ(strategy("Global", 0), 0xE0010000u);
    auto* classless = new TestInstruction(zqtest::frameworkUser());
    classless->putInt("task_type", 10270);
    EXPECT_EQ(plugin()->onInstructionArrived(classless), 0xE0010000u);
    classless->release();
    EXPECT_TRUE(AgentTray::silentStatus.load());
    EXPECT_TRUE(dialogs().requests().empty());
    EXPECT_TRUE(feedback().empty());
}

TEST_F(Notices, AModeThatCannotBeStoredStillHoldsForThisRun) {
    startPlugin();
    // Without a bundle directory the section cannot be bound.
    Aldrix::CAldrix::instance()->m_bundleDir.clear();
    const ErrorCode rc = strategy("global", 1);
    Aldrix::CAldrix::instance()->m_bundleDir = tree.dir.file("bundle/");
    EXPECT_EQ(rc, 0xE0010000u);
    EXPECT_TRUE(AgentTray::silentStatus.load());
    EXPECT_TRUE(LogCapture::get().has(
        "ISettingStrorage putBundleValue StorageProductAttrSilentMode失败！错误码[0xe0010000]"));
    EXPECT_TRUE(LogCapture::get().has("触发策略静默模式状态变更事件"));
    // A switch that cannot be read leaves the mode as it is.
    auto* s = new TestInstruction(zqtest::frameworkUser());
    s->putInt("instructionClass", 1);
    s->putText("silent_run_mode.switch", "0");
    s->setType("global");
    ErrorCode wrongType = 0;
    ASSERT_TRUE(onHostThread([&] { wrongType = plugin()->onInstructionArrived(s); }));
    s->release();
    EXPECT_EQ(wrongType, 0xE0011031u);
    EXPECT_TRUE(AgentTray::silentStatus.load());
    EXPECT_TRUE(LogCapture::get().has("读取策略silent_run_mode.switch失败！错误码[0xe0011031]"));
}

}  // namespace
