// The exit from the tray and the uninstall question with a scripted user at the prompt: the
// protection switch and password as the task plug-in stores them, hashes made the server's way
// by sha256sum and sha1sum, and an allowed exit told to a broadcast receiver and to the
// service daemon's stand-in.
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "CAgentTray.h"
#include "CDisplayPlugin.h"
#include "ExitProtection.h"
#include "ILumraUI.h"
#include "PlugShowTest.h"
#include "ProtectionPassword.h"
#include "ScriptedPrompt.h"
#include "ServerHash.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);
extern "C" Aldrix::ErrorCode checkCanUninstall(Aldrix::IAldrixUser* user);

namespace fs = std::filesystem;
namespace protection = Quorvex::protection;

namespace {

using Aldrix::ErrorCode;
using PlugShow::CAgentTray;
using namespace plugshowtest;

constexpr ErrorCode kRefused = 0xE0010013;

// The user interface's executor, recording the quit the exit asks for.
class RecordingExecutor : public lumra::ILumraUIExcutor {
public:
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode clearBundle() override { return 0; }
    ErrorCode cloneBundle(Aldrix::IDataBundleBase*, bool) override { return 0; }
    ErrorCode hasBundleValue(const char*, bool& present) override {
        present = false;
        return 0;
    }
    ErrorCode eraseBundleValue(const char*) override { return 0xE0011030; }
    ErrorCode getBundleValueType(const char*, Aldrix::VALUETYPE& type) override {
        type = static_cast<Aldrix::VALUETYPE>(-1);
        return 0;
    }
    ErrorCode putBundleValue(const char*, Aldrix::VALUETYPE, const void*, size_t, bool) override {
        return 0;
    }
    ErrorCode getBundleValue(const char*, Aldrix::VALUETYPE, unsigned char*, size_t*) override {
        return 0xE0011030;
    }
    ErrorCode getBundleValueCount(size_t& count) override {
        count = 0;
        return 0;
    }
    ErrorCode getBundleKeyList(Aldrix::IBundleKeyList**) override { return Aldrix::ERR_GENERAL; }
    ErrorCode initUI(Aldrix::IAldrixUser*) override { return 0; }
    ErrorCode execUI(Aldrix::IAldrixUser*, bool) override { return 0; }
    ErrorCode quitUI(Aldrix::IAldrixUser*, bool wait) override {
        (wait ? waitingQuits : quits).fetch_add(1);
        return 0;
    }
    std::atomic<int> quits{0};
    std::atomic<int> waitingQuits{0};
};

// Another agent process: a client of the plug-in's broadcast hub that records the broadcasts
// of type 1 it receives.
class QuitReceiver : public Aldrix::rpc::IBroadcastReceiver {
public:
    QuitReceiver() {
        m_manager = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
        Aldrix::IAldrixUser* user = zqtest::frameworkUser();
        Aldrix::rpc::BroadcastType types[] = {static_cast<Aldrix::rpc::BroadcastType>(1)};
        ok = m_manager != nullptr && m_manager->init(user, false, "zqagent") == 0 &&
             m_manager->registerReceiver(user, types, 1, this) == 0;
    }
    ~QuitReceiver() {
        if (m_manager != nullptr) {
            m_manager->unregisterReceiver(zqtest::frameworkUser(), this);
            m_manager->uninit(zqtest::frameworkUser());
            m_manager->release();
        }
    }
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char* text) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.push_back(std::to_string(type) + ":" + (text != nullptr ? text : "(null)"));
        return 0;
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_got;
    }

    bool ok = false;

private:
    Aldrix::rpc::IBroadcastManager* m_manager = nullptr;
    std::mutex m_lock;
    std::vector<std::string> m_got;
};

class ExitProtection : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        standins().user.clearFailures();
        standins().user.answer("lumra.ILumraUIExcutor",
                               static_cast<lumra::ILumraUIExcutor*>(&executor));
        LogCapture::get().clear();
        tree.trayConfig(
            "<TrayConfig><MouseAction><Actions/></MouseAction><HotKey><Keys/></HotKey>\n"
            "<Menu><Items>\n <Item Type=\"exit\" Text=\"退出\"/>\n</Items></Menu></TrayConfig>\n");
        ErrorCode rc = 0xFFFFFFFF;
        ASSERT_TRUE(onHostThread([&] {
            Quorvex::IPlugin* plugin = nullptr;
            rc = createPlugin(&standins().user, &plugin);
            rc = rc == 0 ? plugin->init() : rc;
            rc = rc == 0 ? plugin->start() : rc;
        }));
        ASSERT_EQ(rc, 0u);
    }
    void TearDown() override {
        CAgentTray::instance()->setVerifyPrompts(nullptr);
        ASSERT_TRUE(onHostThread([] { CAgentTray::instance()->DeleteNotificationIcon(); }));
        standins().user.forget("lumra.ILumraUIExcutor");
        standins().user.clearFailures();
    }

    // The user's answers to the prompts of what follows.
    ScriptedPrompts& user(std::vector<Answer> answers) {
        m_prompts = std::make_unique<ScriptedPrompts>(std::move(answers));
        CAgentTray::instance()->setVerifyPrompts(m_prompts.get());
        return *m_prompts;
    }

    Tree tree;
    RecordingExecutor executor;
    std::unique_ptr<ScriptedPrompts> m_prompts;
};

TEST_F(ExitProtection, TheSwitchDecidesBetweenConfirmationAndPassword) {
    struct Row {
        const char* name;
        std::function<void()> store;  // what the strategy left in "plugbase"
        bool password;
    };
    const Row rows[] = {
        {"absent", [] {}, false},
        {"zero", [] { putInt("plugbase", protection::kExitSwitchKey, 0); }, false},
        {"two", [] { putInt("plugbase", protection::kExitSwitchKey, 2); }, true},
        // A switch that cannot be read as a number does not open the protection.
        {"unreadable", [] { putText("plugbase", protection::kExitSwitchKey, "0"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Aldrix::ISettingStrorage* s = section("plugbase");
        ASSERT_NE(s, nullptr);
        s->eraseBundleValue(protection::kExitSwitchKey);
        s->release();
        row.store();
        LogCapture::get().clear();
        ScriptedPrompts& prompts = user({{false, ""}});
        EXPECT_FALSE(CAgentTray::instance()->_checkExit());
        const std::vector<ShownPrompt> shown = prompts.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, "Agent安全退出");
        EXPECT_EQ(shown[0].withPassword, row.password);
        EXPECT_EQ(shown[0].informative, row.password
                                            ? "管理员设置了退出保护，请输入密码以退出Agent程序"
                                            : "是否要退出 Korvane Agent？");
        EXPECT_EQ(LogCapture::get().has("当前防退出已关闭"), !row.password);
        EXPECT_TRUE(LogCapture::get().has("离开退出验证流程，结果为[禁止退出]"));
    }
    // Off: "确认" allows.
    Aldrix::ISettingStrorage* s = section("plugbase");
    ASSERT_NE(s, nullptr);
    s->eraseBundleValue(protection::kExitSwitchKey);
    s->release();
    user({{true, ""}});
    EXPECT_TRUE(CAgentTray::instance()->_checkExit());
    EXPECT_TRUE(LogCapture::get().has("离开退出验证流程，结果为[允许退出]"));
}

TEST_F(ExitProtection, AWrongPasswordAsksAgainAndNothingSecretIsLogged) {
    const std::string right = "Tr0ub4dor&3-exit";
    const std::string stored = serverHash(right);
    putInt("plugbase", protection::kExitSwitchKey, 1);
    putText("plugbase", protection::kExitHashKey, stored);

    ScriptedPrompts& prompts = user({{true, "px"}, {true, right}});
    EXPECT_TRUE(CAgentTray::instance()->_checkExit());
    EXPECT_EQ(prompts.wrongPasswordNotices(), 1);
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_TRUE(prompts.shown()[1].withPassword);
    std::string logs = LogCapture::get().all();
    EXPECT_NE(logs.find("不匹配"), std::string::npos) << logs;
    EXPECT_NE(logs.find("密码匹配"), std::string::npos) << logs;
    EXPECT_NE(logs.find("结果为[允许退出]"), std::string::npos) << logs;

    // "取消" after wrong passwords refuses; attempts are not limited.
    const std::string wrong = "wr0ng-typed-pass";
    ScriptedPrompts& again = user({{true, "a"}, {true, "b"}, {true, wrong}, {false, ""}});
    EXPECT_FALSE(CAgentTray::instance()->_checkExit());
    EXPECT_EQ(again.wrongPasswordNotices(), 3);
    EXPECT_TRUE(LogCapture::get().has("结果为[禁止退出]"));
    logs = LogCapture::get().all();
    for (const std::string& secret :
         {right, wrong, stored.substr(0, 16), serverHash(wrong).substr(0, 16)}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ExitProtection, OnlyTheFirstSixteenCharactersOfTheHashCount) {
    putInt("plugbase", protection::kExitSwitchKey, 1);
    const std::string pw = "s3cret";
    const std::string full = serverHash(pw);
    std::string tailChanged = full;
    for (size_t i = 16; i < tailChanged.size(); ++i) {
        tailChanged[i] = tailChanged[i] == '0' ? '1' : '0';
    }
    struct Row {
        const char* name;
        std::string stored;
        std::string typed;
        bool accepted;
    };
    const Row rows[] = {
        {"whole hash", full, pw, true},
        {"same first sixteen", tailChanged, pw, true},
        {"upper case is another hash",
         [&] {
             std::string u = full;
             for (char& c : u)
                 c = static_cast<char>(toupper(c));
             return u;
         }(),
         pw, full.find_first_of("abcdef") >= 16},
        {"fifteen characters", full.substr(0, 15), pw, false},
        {"sixteen characters", full.substr(0, 16), pw, true},
        {"other password", full, "s3cres", false},
        {"empty password", serverHash(""), "", true},
        {"empty stored hash", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        putText("plugbase", protection::kExitHashKey, row.stored);
        EXPECT_EQ(PlugShow::verifyExitPassword(row.typed.c_str()), row.accepted);
        EXPECT_FALSE(PlugShow::verifyExitPassword(nullptr));
    }
}

TEST_F(ExitProtection, AnAllowedExitTellsTheGuardTheAgentAndTheDaemon) {
    const std::string right = "let-me-go";
    putInt("plugbase", protection::kExitSwitchKey, 1);
    putText("plugbase", protection::kExitHashKey, serverHash(right));
    QuitReceiver receiver;
    ASSERT_TRUE(receiver.ok);
    const std::string socket = sys::systemobj::socketDirectory() + "pipe.process.agent.srv";
    fs::create_directories(sys::systemobj::socketDirectory());
    const std::string record = tree.dir.file("daemon.txt");
    const pid_t daemon =
        zqtest::startProcess({zqtest::testPath("ZQ_AGENTSRV_STANDIN"), socket, "answer", record});
    // The stand-in ends on "exit"; a test that fails before it got one ends it here.
    bool reaped = false;
    std::shared_ptr<void> reaper(nullptr, [&](void*) {
        if (!reaped) {
            zqtest::waitExit(daemon, std::chrono::milliseconds(0));
        }
    });
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(record + ".ready"); }));
    ASSERT_EQ(CAgentTray::instance()->menuItems().size(), 1u);

    // Refused: nothing is told and the agent keeps running.
    user({{false, ""}});
    CAgentTray::TrayWinProc(0);
    EXPECT_EQ((readValue<int32_t, Aldrix::VT_INT32>("PlugShow", "guard.mode", -1)), 1);
    EXPECT_EQ(executor.quits.load() + executor.waitingQuits.load(), 0);

    // Allowed: guard mode 0, broadcast 1 to every agent process, "exit" with its NUL to the
    // daemon, and the user interface's loop asked to end.
    user({{true, right}});
    CAgentTray::TrayWinProc(0);
    EXPECT_EQ((readValue<int32_t, Aldrix::VT_INT32>("PlugShow", "guard.mode", -1)), 0);
    ASSERT_TRUE(zqtest::waitFor([&] { return !receiver.got().empty(); }));
    EXPECT_EQ(receiver.got(), std::vector<std::string>{"1:"});
    EXPECT_EQ(zqtest::waitExit(daemon), 0);
    reaped = true;
    EXPECT_EQ(zqtest::readFile(record), "connect\n0x10010002 5 exit.\nexited\n");
    EXPECT_EQ(executor.waitingQuits.load(), 1);
    EXPECT_TRUE(LogCapture::get().has("发送广播退出消息成功"));
    EXPECT_TRUE(LogCapture::get().has("连接AgentSrv RPC服务连接成功，开始发送消息退出之"));
}

TEST_F(ExitProtection, WithoutTheDaemonTheBroadcastIsStillSent) {
    QuitReceiver receiver;
    ASSERT_TRUE(receiver.ok);
    user({{true, ""}});
    CAgentTray::TrayWinProc(0);
    ASSERT_TRUE(zqtest::waitFor([&] { return !receiver.got().empty(); }));
    EXPECT_EQ((readValue<int32_t, Aldrix::VT_INT32>("PlugShow", "guard.mode", -1)), 0);
    EXPECT_FALSE(LogCapture::get().has("连接AgentSrv RPC服务连接成功"));
    EXPECT_EQ(executor.waitingQuits.load(), 1);
}

TEST_F(ExitProtection, TheUninstallQuestion) {
    const std::string right = "remove-it";
    putInt("plugbase", protection::kUninstallSwitchKey, 1);
    putText("plugbase", protection::kUninstallHashKey, serverHash(right));
    // The exit protection is another switch.
    putInt("plugbase", protection::kExitSwitchKey, 0);

    ScriptedPrompts& prompts = user({{true, "px"}, {true, right}});
    EXPECT_EQ(checkCanUninstall(&standins().user), 0u);
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(prompts.shown()[0].message, "Agent安全卸载");
    EXPECT_EQ(prompts.shown()[0].informative, "管理员设置了退出卸载，请输入密码以卸载Agent程序");
    EXPECT_EQ(prompts.wrongPasswordNotices(), 1);
    EXPECT_TRUE(LogCapture::get().has("离开卸载验证流程，结果为[允许卸载]"));

    user({{false, ""}});
    EXPECT_EQ(checkCanUninstall(&standins().user), kRefused);

    // Without the digest service no password could be checked: refused without a prompt.
    LogCapture::get().clear();
    standins().user.fail("crypto.IDigest", 0xE0010002);
    ScriptedPrompts& none = user({{true, right}});
    EXPECT_EQ(checkCanUninstall(&standins().user), kRefused);
    EXPECT_TRUE(none.shown().empty());
    EXPECT_TRUE(LogCapture::get().has("卸载验证的初始化失败"));
    EXPECT_TRUE(LogCapture::get().has("离开卸载验证流程，结果为[禁止卸载]"));
    EXPECT_EQ(checkCanUninstall(nullptr), kRefused);
}

}  // namespace
