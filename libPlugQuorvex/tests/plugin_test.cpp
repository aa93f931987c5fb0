// The task plug-in object as the host drives it, in this process: createPlugin with a user that
// answers the host's services through stand-ins (and fails chosen identifiers), init over a
// packed configuration, and the dispatch of strategies and tasks.
#include <gtest/gtest.h>

#include <algorithm>

#include "CQuorvexPlugin.h"
#include "PlugTestSupport.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

namespace fs = std::filesystem;

namespace {

using Aldrix::ErrorCode;
using plugtest::TestInstruction;

class Plugin : public plugtest::PluginTest {
protected:
    // The plug-in created and initialised.
    Quorvex::IPlugin* ready() {
        Quorvex::IPlugin* plugin = nullptr;
        EXPECT_EQ(create(&plugin), 0u);
        EXPECT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->init(), 0u);
        return plugin;
    }

    // The identifiers asked for that name framework rows of the base, in order.
    static std::vector<std::string> frameworkRowsAsked() {
        std::vector<std::string> rows;
        for (const std::string& id : plugtest::standins().user.asked()) {
            for (const auto& row : Quorvex::CPluginImplBase::kFrameworkRows) {
                if (id == row.identifier) {
                    rows.push_back(id);
                }
            }
        }
        return rows;
    }
};

TEST_F(Plugin, CreationArguments) {
    Quorvex::IPlugin* plugin = nullptr;
    EXPECT_EQ(createPlugin(nullptr, &plugin), 0xE0010004u);
    EXPECT_EQ(createPlugin(&plugtest::standins().user, nullptr), 0xE0010004u);
    EXPECT_TRUE(plugtest::standins().user.asked().empty());

    ASSERT_EQ(create(&plugin), 0u);
    Quorvex::IPlugin* again = nullptr;
    ASSERT_EQ(create(&again), 0u);
    EXPECT_EQ(again, plugin);
    // Every row, in the table's order, once per creation.
    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& row : Quorvex::CPluginImplBase::kFrameworkRows) {
            expected.push_back(row.identifier);
        }
    }
    EXPECT_EQ(frameworkRowsAsked(), expected);
    EXPECT_EQ(plugin->start(), 0u);
    EXPECT_EQ(plugin->stop(), 0u);
}

TEST_F(Plugin, FirstMissingInterfaceEndsTheCreation) {
    struct Case {
        const char* id;
        ErrorCode answered;  // 0: no object and no code
        ErrorCode result;
        const char* logged;
    };
    const Case cases[] = {
        {"aldrix.ISignVerify", 0xE00A0001, 0xE0010002,
         "创建[ISignVerify]失败！错误码[e00a0001]，本模块将无法初始化！"},
        {"aldrix.IDataFileCrypto", 0xE0010013, 0xE0010002, "创建[IDataFileCrypto]失败！"},
        {"path.IFilePath", 0xE0010012, 0xE0010012,
         "创建[IFilePath]失败！错误码[e0010012]，本模块将无法初始化！"},
        {"os.IProcessThreadUtilsV2", 0, 0xE0010002, "创建[IProcessThreadUtilsV2]失败！"},
        {"him.\"B5AA75EC-760D-41CB-B996-A90337553D61\"", 0xE00A0002, 0xE00A0002,
         "创建[HIM_UserGenEx]失败！"},
        {"quorvex.report.IReportData", 0xE0010012, 0xE0010002,
         "创建[quorvex.report.IReportData]失败！错误码[e0010012]，插件将无法初始化！"},
        {"aldrix.ISettingStrorage", 0xE00A0003, 0xE00A0003,
         "创建[aldrix.ISettingStrorage]失败！错误码[e00a0003]，插件将无法初始化！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        plugtest::PluginStandins& s = plugtest::standins();
        s.user.clearFailures();
        s.user.clearAsked();
        s.user.fail(c.id, c.answered);
        Quorvex::IPlugin* plugin = nullptr;
        EXPECT_EQ(create(&plugin), c.result);
        EXPECT_EQ(plugin, nullptr);
        EXPECT_TRUE(plugtest::LogCapture::get().has(c.logged));
        // Nothing after the missing one was asked for.
        const std::vector<std::string> asked = s.user.asked();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), c.id);
    }
}

// The display plug-in's base holds every interface but "strconv.IStrConv".
class WithoutStrConv : public Quorvex::CPluginImplBase {
public:
    WithoutStrConv() : CPluginImplBase(BaseRows::WithoutStrConv, nullptr) {}
    ErrorCode onInstructionArrived(Quorvex::instruction::IInstructionData*) override { return 0; }
    ErrorCode init() override { return 0; }
    ErrorCode create(Aldrix::IAldrixUser* user) {
        Quorvex::IPlugin* out = nullptr;
        return _createBase(user, &out);
    }
    bool holdsStrConv() const { return static_cast<bool>(m_pStrConv); }
    bool holdsPackageManager() const { return static_cast<bool>(m_pPackageManager); }
};

TEST_F(Plugin, DisplayBaseLeavesOutStrConv) {
    static WithoutStrConv* base = new WithoutStrConv();
    ASSERT_EQ(base->create(&plugtest::standins().user), 0u);
    const std::vector<std::string> asked = frameworkRowsAsked();
    EXPECT_EQ(asked.size(), Quorvex::CPluginImplBase::kFrameworkRowCount - 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "strconv.IStrConv"), 0);
    EXPECT_FALSE(base->holdsStrConv());
    EXPECT_TRUE(base->holdsPackageManager());
}

TEST_F(Plugin, InitWithoutTheOptionalMiscService) {
    // In this process the package "quorvex" cannot be loaded, so "quorvex.misc.IQuorvexMisc"
    // is missing, as the host may leave it.
    Quorvex::IPlugin* plugin = ready();
    ASSERT_NE(plugin, nullptr);
    plugtest::LogCapture& log = plugtest::LogCapture::get();
    EXPECT_TRUE(log.has("获取接口[quorvex.misc.IQuorvexMisc]失败，错误码[0x"));
    EXPECT_TRUE(log.has("插件初始化成功！"));
    EXPECT_TRUE(fs::exists(tree.dir.file("bundle/plugbase")));
    EXPECT_EQ(PluginQuorvex::CQuorvexPlugin::instance()->uninstallResponses().size(), 7u);
    EXPECT_EQ(PluginQuorvex::CQuorvexPlugin::instance()->uninstallResponses().at(6),
              "存在卸载进程正在执行，任务执行失败");
    EXPECT_EQ(plugin->start(), 0u);
    EXPECT_EQ(plugin->stop(), 0u);
}

TEST_F(Plugin, InitStopsOnAMissingKeyOrService) {
    plugtest::ConfigText noUninst;
    noUninst.common = plugtest::entries({{"xdata", plugtest::xdataKey()}});
    tree.writeConfig(noUninst.xml());
    Quorvex::IPlugin* plugin = nullptr;
    ASSERT_EQ(create(&plugin), 0u);
    EXPECT_EQ(plugin->init(), 0xE0010000u);
    EXPECT_TRUE(
        plugtest::LogCapture::get().has("配置文件初始化失败！错误码[e0010000]，无法进行初始化"));

    tree.writeConfig(plugtest::ConfigText{}.xml());
    plugtest::standins().user.fail("quorvex.report.IReportEx", 0xE00A0004);
    EXPECT_EQ(plugin->init(), 0xE00A0004u);
    EXPECT_TRUE(plugtest::LogCapture::get().has(
        "获取接口[quorvex.report.IReportEx]失败！错误码[e00a0004],无法进行初始化"));
    plugtest::standins().user.clearFailures();
    plugtest::standins().user.fail("quorvex.IQuorvex", 0xE00A0005);
    EXPECT_EQ(plugin->init(), 0xE0010002u);
}

TEST_F(Plugin, TasksByType) {
    Quorvex::IPlugin* plugin = ready();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->onInstructionArrived(nullptr), 0xE0010004u);
    struct Case {
        int32_t type;  // INT32_MIN: no "task_type"
        ErrorCode result;
        const char* logged;
    };
    const Case cases[] = {
        {10230, 0, "收到新任务，任务类型[10230]是终端迁移任务，开始执行"},
        {10400, 0, "收到新任务，任务类型[10400]是脚本执行任务，开始执行"},
        {10310, 0x80000000, "收到新任务，任务类型[10310]是DUMP获取任务，开始执行"},
        {10320, 0x80000000, "收到新任务，任务类型[10320]是采集目录快照信息任务，开始执行"},
        {77, 0x80000000, "收到新任务，任务类型[77]是不支持的任务，无法执行"},
        {INT32_MIN, 0x80000000, "收到新任务，任务类型[-1]是不支持的任务，无法执行"},
    };
    for (const Case& c : cases) {
        TestInstruction* t = TestInstruction::task(zqtest::frameworkUser(), c.type, 3);
        EXPECT_EQ(plugin->onInstructionArrived(t), c.result) << c.type;
        t->release();
        EXPECT_TRUE(plugtest::LogCapture::get().has(c.logged)) << c.logged;
    }
    EXPECT_TRUE(plugtest::standins().instruction.feedback().empty());
}

TEST_F(Plugin, StrategiesAndTheReadingRule) {
    Quorvex::IPlugin* plugin = ready();
    ASSERT_NE(plugin, nullptr);
    // No class, class 1, and a class of another value type: strategies, answered 0.
    auto* none = new TestInstruction(zqtest::frameworkUser());
    none->putInt("task_type", 77);
    EXPECT_EQ(plugin->onInstructionArrived(none), 0u);
    none->putInt("instructionClass", 1);
    EXPECT_EQ(plugin->onInstructionArrived(none), 0u);
    const int64_t wide = 2;
    none->putBundleValue("instructionClass", Aldrix::VT_INT64, &wide, sizeof(wide), true);
    EXPECT_EQ(plugin->onInstructionArrived(none), 0u);
    // A value longer than the first read's 1024 bytes is read again at its length.
    std::string longValue(2000, '\0');
    const int32_t two = 2;
    std::memcpy(&longValue[0], &two, sizeof(two));
    none->putBundleValue("instructionClass", Aldrix::VT_INT32, longValue.data(), longValue.size(),
                         true);
    EXPECT_EQ(plugin->onInstructionArrived(none), 0x80000000u);
    none->release();
    EXPECT_FALSE(plugtest::LogCapture::get().has("任务类型[-1]"));
    EXPECT_EQ(plugtest::LogCapture::get().count("收到新任务，任务类型[77]"), 1u);
}

TEST_F(Plugin, RuntimeLogTaskOnThePluginsPool) {
    zqtest::writeFile(tree.logDir() + "/zqAgentSrv.log", "started\n");
    Quorvex::IPlugin* plugin = ready();
    ASSERT_NE(plugin, nullptr);
    TestInstruction* t = TestInstruction::task(zqtest::frameworkUser(), 10030, 5);
    EXPECT_EQ(plugin->onInstructionArrived(t), 0u);
    ASSERT_TRUE(plugtest::standins().instruction.waitForFeedback(1));
    const plugtest::Feedback fb = plugtest::standins().instruction.feedback().at(0);
    EXPECT_EQ(fb.taskId, 5);
    EXPECT_EQ(fb.status, 0);
    EXPECT_EQ(fb.detail, "任务执行成功");
    ASSERT_EQ(plugtest::standins().report.uploads().size(), 1u);
    EXPECT_EQ(plugtest::standins().time.pauses(), (std::vector<uint32_t>{3000, 3000}));
    // The request's reference to the instruction is given back once the job is done.
    EXPECT_TRUE(zqtest::waitFor([&] { return t->refs() == 1; }));
    t->release();
    EXPECT_TRUE(plugtest::LogCapture::get().has(
        "收到新任务，任务类型[10030]是终端运行日志获取任务，开始执行"));
    EXPECT_TRUE(plugtest::LogCapture::get().has("运行日志上传任务分发成功！"));
    EXPECT_TRUE(zqtest::waitFor([&] { return !fs::exists(tree.tmpDir()); }));
}

TEST_F(Plugin, DirectoryCollectionTaskOnThePluginsPool) {
    zqtest::writeFile(tree.dir.file("collect/f.txt"), "collected");
    fs::create_directories(tree.root() + "/var/log/zqagent");
    Quorvex::IPlugin* plugin = ready();
    ASSERT_NE(plugin, nullptr);
    TestInstruction* t = TestInstruction::task(zqtest::frameworkUser(), 10290, 9);
    t->putText("task_content.dir_path", tree.dir.file("collect"));
    EXPECT_EQ(plugin->onInstructionArrived(t), 0u);
    t->release();
    ASSERT_TRUE(plugtest::standins().instruction.waitForFeedback(1));
    const plugtest::Feedback fb = plugtest::standins().instruction.feedback().at(0);
    EXPECT_EQ(fb.taskId, 9);
    EXPECT_EQ(fb.status, 0);
    EXPECT_EQ(fb.detail, "任务执行成功");
    ASSERT_EQ(plugtest::standins().report.uploads().size(), 1u);
    EXPECT_EQ(plugtest::standins().report.uploads()[0].taskId, 9);
    plugtest::LogCapture& log = plugtest::LogCapture::get();
    EXPECT_TRUE(log.has("收到新任务，任务类型[10290]是采集目录文件信息任务，开始执行"));
    EXPECT_TRUE(log.has("即将开始执行获取目录文件任务"));
    EXPECT_TRUE(log.has("获取目录文件任务分发成功"));
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return !fs::exists(tree.root() + "/var/log/zqagent/vbGetDirTask"); }));

    // A refused request is answered and its code returned.
    plugtest::standins().instruction.clear();
    TestInstruction* bad = TestInstruction::task(zqtest::frameworkUser(), 10290, 10);
    EXPECT_EQ(plugin->onInstructionArrived(bad), 0xE0010004u);
    bad->release();
    ASSERT_EQ(plugtest::standins().instruction.feedback().size(), 1u);
    EXPECT_EQ(plugtest::standins().instruction.feedback()[0].status, 1);
    EXPECT_TRUE(log.has("分发获取目录文件任务失败，错误码[0xe0010004]"));
}

}  // namespace
