// The display plug-in as the host drives it, in this process: createPlugin, init and start on
// a host thread while this thread runs the application's events, with the real module service,
// user-interface and permission packages; and the product settings init settles.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "CAgentTray.h"
#include "CDisplayPlugin.h"
#include "PlugShowTest.h"

extern "C" Aldrix::ErrorCode checkCanUninstall(Aldrix::IAldrixUser* user);

namespace fs = std::filesystem;

namespace {

using Aldrix::ErrorCode;
using namespace plugshowtest;

// A module service that cannot read its lists.
class NoListsModule : public Quorvex::module::IModule {
public:
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode getModulesInfo(Quorvex::module::IModuleDataArray**) override { return 0xE0010017; }
    ErrorCode setModuleInfo(Quorvex::module::IModuleData*) override { return 0xE0010017; }
    ErrorCode getChannelsInfo(Quorvex::module::IModuleDataArray**) override { return 0xE0010017; }
    ErrorCode setChannelInfo(Quorvex::module::IModuleData*) override { return 0xE0010017; }
    ErrorCode excuteModuleAct(const char*, const char*) override { return 0xE0010017; }
};

class DisplayPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        standins().user.clearFailures();
        standins().user.clearAsked();
        LogCapture::get().clear();
    }

    std::vector<std::string> asked() const { return standins().user.asked(); }
    bool wasAsked(const std::string& id) const {
        const auto list = asked();
        return std::find(list.begin(), list.end(), id) != list.end();
    }

    Tree tree;
};

TEST_F(DisplayPlugin, EntryAndLifecycle) {
    Quorvex::IPlugin* plugin = nullptr;
    EXPECT_EQ(createPlugin(nullptr, &plugin), 0xE0010004u);
    EXPECT_EQ(createPlugin(&standins().user, nullptr), 0xE0010004u);
    EXPECT_TRUE(asked().empty());

    ASSERT_EQ(createPlugin(&standins().user, &plugin), 0u);
    ASSERT_EQ(plugin, PlugShow::CDisplayPlugin::instance());
    EXPECT_FALSE(wasAsked("strconv.IStrConv"));
    EXPECT_TRUE(wasAsked("crypto.IDigest"));

    ASSERT_EQ(createAndInitPlugin(), 0u);
    for (const char* id :
         {"quorvex.module.IModule", "rpc.IBroadcastManager", "lumra.ILumraWarnDialog",
          "lumra.ILumraUIExcutor", "SysGrant.ISysGrantUIServer", "quorvex.misc.IQuorvexMisc"}) {
        EXPECT_TRUE(wasAsked(id)) << id;
    }
    EXPECT_TRUE(LogCapture::get().has("插件初始化完成"));
    // The permission-prompt server's name is taken now (by the first init): the failure is
    // logged and the plug-in goes on without it.
    LogCapture::get().clear();
    ErrorCode again = 1;
    ASSERT_TRUE(onHostThread([&] { again = plugin->init(); }));
    EXPECT_EQ(again, 0u);
    EXPECT_TRUE(LogCapture::get().has("初始化权限弹窗服务失败！错误码[0x"))
        << LogCapture::get().all();
    EXPECT_TRUE(LogCapture::get().has("插件初始化完成"));
    ErrorCode started = 1;
    ASSERT_TRUE(onHostThread([&] { started = plugin->start(); }));
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(plugin->stop(), 0u);
    // Instructions still arrive after stop.
    auto* task = plugtest::TestInstruction::task(zqtest::frameworkUser(), 10270, 5);
    EXPECT_EQ(plugin->onInstructionArrived(task), 0u);
    task->release();
    EXPECT_EQ(plugin->onInstructionArrived(nullptr), 0xE0010004u);
    PlugShow::CAgentTray::instance()->DeleteNotificationIcon();
}

TEST_F(DisplayPlugin, InitStopsAtTheFirstMissingService) {
    struct Case {
        const char* id;
        const char* logged;
    };
    const Case cases[] = {
        {"quorvex.module.IModule",
         "未获取到接口[quorvex.module.IModule]插件无法进行初始化!错误码[0xe0010012]"},
        {"lumra.ILumraWarnDialog",
         "创建[lumra.ILumraWarnDialog]失败，插件无法进行初始化！错误码[0xe0010012]"},
        {"SysGrant.ISysGrantUIServer", "获取接口[SysGrant.ISysGrantUIServer]失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        standins().user.clearFailures();
        standins().user.clearAsked();
        standins().user.fail(c.id, 0xE0010012);
        EXPECT_EQ(createAndInitPlugin(), 0xE0010012u);
        EXPECT_TRUE(LogCapture::get().has(c.logged)) << LogCapture::get().all();
        const auto list = asked();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back(), c.id);
    }
    // Without the user-interface package nothing after the dialog service is asked for: the
    // thread pool among them.
    standins().user.clearFailures();
    standins().user.clearAsked();
    standins().user.fail("lumra.ILumraWarnDialog", 0xE0010012);
    EXPECT_EQ(createAndInitPlugin(), 0xE0010012u);
    EXPECT_FALSE(wasAsked("workpool.IThreadPool"));
    EXPECT_FALSE(wasAsked("lumra.ILumraUIExcutor"));
}

TEST_F(DisplayPlugin, LimitedInitNeedsNoPluginHost) {
    for (const char* id :
         {"quorvex.report.IReport", "quorvex.report.IReportData",
          "quorvex.instruction.IInstruction", "quorvex.module.IModule", "lumra.ILumraUIExcutor"}) {
        standins().user.fail(id, 0xE0010012);
    }
    EXPECT_EQ(PlugShow::CDisplayPlugin::instance()->limitInit(&standins().user), 0u);
    for (const std::string& id : asked()) {
        EXPECT_NE(id.rfind("quorvex.", 0), 0u) << id;
        EXPECT_NE(id.rfind("lumra.", 0), 0u) << id;
    }
    standins().user.fail("crypto.IDigest", 0xE0010012);
    EXPECT_EQ(PlugShow::CDisplayPlugin::instance()->limitInit(&standins().user), 0xE0010012u);
    EXPECT_TRUE(
        LogCapture::get().has("获取接口[crypto.IDigest]失败，插件无法初始化，错误码[0xe0010012]"));
    EXPECT_EQ(PlugShow::CDisplayPlugin::instance()->limitInit(nullptr), 0xE0010004u);
    // The uninstaller is refused until it can be asked for the administrator's password.
    EXPECT_EQ(checkCanUninstall(&standins().user), 0xE0010013u);
}

// ---- product settings

TEST_F(DisplayPlugin, SilentModeFromTheInstallationOrTheLastRun) {
    struct Case {
        const char* installMode;  // null: absent
        int cached;               // -1: absent
        bool silent;
        bool writesSilentMode;
        bool unexpected;
        bool keepsInstallMode = false;
    };
    const Case cases[] = {
        {"silent", -1, true, true, false},      {"interactive", 1, false, true, false},
        {"quiet please", 1, false, true, true}, {nullptr, -1, false, false, false},
        {nullptr, 1, true, true, false},        {"", 0, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installMode != nullptr ? c.installMode : "(none)");
        Tree own;
        resetProductState();
        LogCapture::get().clear();
        if (c.installMode != nullptr) {
            putText("product", "install_mode", c.installMode);
        }
        if (c.cached >= 0) {
            putBool("product", "silent_mode", c.cached == 1);
        }
        ASSERT_EQ(createAndInitPlugin(), 0u);
        EXPECT_EQ(AgentTray::silentStatus.load(), c.silent);
        EXPECT_EQ(hasKey("product", "install_mode"), c.keepsInstallMode);
        EXPECT_EQ(hasKey("product", "silent_mode"), c.writesSilentMode);
        if (c.writesSilentMode) {
            EXPECT_EQ((readValue<bool, Aldrix::VT_BOOL>("product", "silent_mode", !c.silent)),
                      c.silent);
        }
        EXPECT_EQ(LogCapture::get().has("product中install_mode字段的值不符合预期,静默状态为默认值"),
                  c.unexpected);
    }
}

TEST_F(DisplayPlugin, TheBundleFollowsTheProductName) {
    struct Case {
        const char* name;    // null: absent
        const char* shown;   // the product name afterwards
        const char* bundle;  // the bundle afterwards
        bool targetIsAFile;  // the new name is taken by a file
    };
    const Case cases[] = {
        {nullptr, "Korvane Agent", "Korvane Agent.app", false},
        {"Acme", "Acme", "Acme.app", false},
        {"../x", "../x", "Korvane Agent.app", false},
        {"..", "..", "Korvane Agent.app", false},
        {"Acme", "Acme", "Korvane Agent.app", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(none)") +
                     (c.targetIsAFile ? " taken" : ""));
        Tree own;
        resetProductState();
        const std::string old = own.apps() + "Korvane Agent.app";
        fs::create_directories(old + "/Contents/MacOS");
        { std::ofstream(old + "/Contents/MacOS/zqLaunch") << "launcher"; }
        if (c.targetIsAFile) {
            std::ofstream(own.apps() + "Acme.app") << "not a bundle";
        }
        if (c.name != nullptr) {
            putText("agent.common.attr", "agent.product.name", c.name);
        }
        ASSERT_EQ(createAndInitPlugin(), 0u);
        EXPECT_EQ(AgentTray::productName, c.shown);
        EXPECT_EQ(AgentTray::appName, c.shown);
        EXPECT_EQ(zqtest::readFile(own.apps() + c.bundle + "/Contents/MacOS/zqLaunch"), "launcher");
        // Nothing was created or removed outside the applications directory.
        EXPECT_FALSE(fs::exists(own.dir.file("x.app")));
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(own.apps())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, c.targetIsAFile ? 2u : 1u);
    }
}

TEST_F(DisplayPlugin, VersionsForTheTip) {
    putText("agent.module.attr", "channel_program_version", "3.1.0.7");
    putText("agent.module.attr", "channel_aaa_version", "9.9.9.9");
    ASSERT_EQ(createAndInitPlugin(), 0u);
    EXPECT_EQ(AgentTray::productVersion, "3.1.0.7");
    EXPECT_FALSE(AgentTray::isHipsInstalled);
    EXPECT_EQ(AgentTray::avVersion, "");
    EXPECT_EQ(PlugShow::trayTip(), "Korvane Agent\r\n版本号：3.1.0.7");

    Tree own;
    resetProductState();
    moduleState("hips", 1);
    ASSERT_EQ(createAndInitPlugin(), 0u);
    EXPECT_TRUE(AgentTray::isHipsInstalled);
    EXPECT_EQ(AgentTray::productVersion, "0.0.0.0");
    EXPECT_EQ(AgentTray::avVersion, "2026.12.14.0600");
    EXPECT_EQ(PlugShow::trayTip(), "Korvane Agent\r\n版本号：0.0.0.0\r\n病毒库：2026.12.14.0600");

    // Without the scan package the line is left out.
    Tree third;
    resetProductState();
    moduleState("hips", 1);
    standins().user.fail("dazererir.IDazerErirSimpleHelper", 0xE0010012);
    ASSERT_EQ(createAndInitPlugin(), 0u);
    EXPECT_EQ(AgentTray::avVersion, "");
    EXPECT_TRUE(LogCapture::get().has("创建dazererirSimpleHelper接口失败"));
    EXPECT_EQ(PlugShow::trayTip(), "Korvane Agent\r\n版本号：0.0.0.0");

    // No channel list at all: the default version, and no module counts as installed.
    Tree fourth;
    resetProductState();
    moduleState("hips", 1);
    static NoListsModule noLists;
    standins().user.answer("quorvex.module.IModule",
                           static_cast<Quorvex::module::IModule*>(&noLists));
    const ErrorCode rc = createAndInitPlugin();
    standins().user.forget("quorvex.module.IModule");
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(AgentTray::productVersion, "1.0.0.0");
    EXPECT_FALSE(AgentTray::isHipsInstalled);
    EXPECT_TRUE(LogCapture::get().has("通道信息获取失败,无法获取产品版本号，错误码: e0010017"));
    EXPECT_TRUE(LogCapture::get().has("模块信息获取失败，错误码: e0010017"));
}

TEST_F(DisplayPlugin, AnUnbindableProductSectionKeepsEveryDefault) {
    putText("agent.common.attr", "agent.product.name", "Acme");
    putText("agent.module.attr", "channel_program_version", "3.1.0.7");
    fs::create_directories(tree.apps() + "Korvane Agent.app");
    // Without a bundle directory no section can be bound.
    Aldrix::CAldrix::instance()->m_bundleDir.clear();
    const ErrorCode rc = createAndInitPlugin();
    Aldrix::CAldrix::instance()->m_bundleDir = tree.dir.file("bundle/");
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(LogCapture::get().has(
        "ISettingStrorage openStrorage StorageProductAttrModName失败！错误码[0xe0010000]"))
        << LogCapture::get().all();
    EXPECT_EQ(AgentTray::productName, "Korvane Agent");
    EXPECT_EQ(AgentTray::productVersion, "");
    EXPECT_FALSE(AgentTray::silentStatus.load());
    EXPECT_TRUE(fs::exists(tree.apps() + "Korvane Agent.app"));
}

}  // namespace
