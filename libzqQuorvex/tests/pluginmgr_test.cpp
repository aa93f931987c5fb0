// The plug-in objects and the plug-in manager driven in this process with a real framework
// user: encrypted plug-in configurations packed into temporary directories, and signed,
// unsigned and faulty stand-in plug-ins (tests/plugins) that record every call they get.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "NamedMutex.h"
#include "TestSupport.h"
#include "module/CModuleImpl.h"
#include "plugin/CPlugin.h"
#include "plugin/CPluginMgr.h"
#include "report/CReportDataMgr.h"
#include "system/blockedipc.h"

namespace fs = std::filesystem;
using Quorvex::CPlugin;
using Quorvex::CPluginMgr;
using Quorvex::PluginHost;

namespace {

constexpr Aldrix::ErrorCode kLockHeld = 0xE0011304;

// The stand-in plug-in signed with the maker's identity, and its build whose start fails.
std::string signedPlugin() {
    return zqtest::testPath("ZQ_TEST_PLUGIN_SIGNED");
}
std::string failingPlugin() {
    return zqtest::testPath("ZQ_TEST_PLUGIN_FAILSTART");
}

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string configs(const Entries& entries) {
    std::string text;
    for (const auto& [name, value] : entries) {
        text += "  <config name=\"" + name + "\" value=\"" + value + "\"/>\n";
    }
    return text;
}

// A plug-in configuration: the entries of each of the four sections, in section order.
std::string pluginXml(const Entries& common, const Entries& report = {},
                      const Entries& instruction = {}, const Entries& perform = {}) {
    return "<?xml version=\"1.0\"?>\n<!-- a plug-in -->\n<plugin>\n <common_configs>\n" +
           configs(common) + " </common_configs>\n <report_configs>\n" + configs(report) +
           " </report_configs>\n <instruction_configs>\n" + configs(instruction) +
           " </instruction_configs>\n <perform_configs>\n" + configs(perform) +
           " </perform_configs>\n</plugin>\n";
}

// One test's install tree: a plug-in configuration directory, a library directory and a
// settings directory, and the host objects of this process pointed at them.
class PluginTree : public ::testing::Test {
protected:
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        Quorvex::CQuorvexImpl* host = Quorvex::CQuorvexImpl::instance();
        host->setAldrixUser(user);
        host->createCommonUsefulInterfaces();
        Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle");
        fs::create_directories(confDir());
        fs::create_directories(libDir());
    }

    std::string confDir() const { return dir.file("conf"); }
    std::string libDir() const { return dir.file("lib"); }

    PluginHost hostFor(Aldrix::ProcessRole role) const {
        PluginHost h = PluginHost::fromQuorvexHost();
        h.role = role;
        h.roleText = role == Aldrix::ProcessRole_Master ? "Master" : "Worker";
        h.plugconfPath = confDir();
        return h;
    }

    // A copy of a built stand-in under `name` in the library directory; the value of "path"
    // that names it (relative to the test binary's directory).
    std::string library(const std::string& built, const std::string& name) const {
        const std::string to = libDir() + "/" + name;
        fs::copy_file(built, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
        return fs::relative(to, exeDir()).string();
    }

    // Packs `xml` as conf.<name>.xml (into `sub` of the configuration directory).
    std::string writeConf(const std::string& name, const std::string& xml,
                          const std::string& sub = "") const {
        const std::string at = sub.empty() ? confDir() : confDir() + "/" + sub;
        fs::create_directories(at);
        const std::string path = at + "/conf." + name + ".xml";
        EXPECT_EQ(zqtest::packDataFile(dir.file("plain.xml"), xml, path, 1).exitCode, 0);
        return path;
    }

    // A plug-in named `name` of module `module`, a copy of `built`, with further entries.
    std::string writePlugin(const std::string& name, const std::string& built,
                            const std::string& module, const Entries& more = {}) const {
        Entries common{{"path", library(built, "lib" + name + ".dylib")},
                       {"module", module},
                       {"business", "Biz" + name},
                       {"user", "Usr" + name}};
        common.insert(common.end(), more.begin(), more.end());
        return writeConf(name, pluginXml(common));
    }

    void setAgentEnabled(int32_t value) const {
        void* p = nullptr;
        ASSERT_EQ(user->createAldrixInterface("aldrix.ISettingStrorage", &p), 0u);
        auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
        ASSERT_EQ(store->openStrorage("pluginmgr"), 0u);
        EXPECT_EQ(store->putBundleValue("plugin_enabled_key", Aldrix::VT_INT32, &value,
                                        sizeof(value), true),
                  0u);
        store->release();
    }

    // The calls recorded by the plug-ins of the library directory: "<library> <call>".
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream in(zqtest::readFile(libDir() + "/calls.log"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string library, call;
            words >> library >> call;
            if (call == "createPlugin") {
                std::string names;
                words >> names;
                call += " " + names;
            }
            out.push_back(library + " " + call);
        }
        return out;
    }

    zqtest::TempDir dir;
    Aldrix::IAldrixUser* user = nullptr;
};

// Records the worker-process operations the manager asks for; `held` lists whose liveness
// lock is held.
class FakeWorkers : public CPluginMgr::IWorkerProcessControl {
public:
    Aldrix::ErrorCode claimWorkerLock(const std::string& list) override {
        log.push_back("claim " + list);
        return held.count(list) != 0 ? kLockHeld : 0;
    }
    Aldrix::ErrorCode checkWorkerProcess(const std::string& list) override {
        log.push_back("check " + list);
        return held.count(list) != 0 ? kLockHeld : 0;
    }
    Aldrix::ErrorCode startSystemWorker(const std::string& list) override {
        log.push_back("system " + list);
        return 0;
    }
    Aldrix::ErrorCode startUserWorker(const std::string& list) override {
        log.push_back("user " + list);
        return 0;
    }
    void startWorkerGuard() override { log.push_back("guard"); }

    std::map<std::string, int> held;
    std::vector<std::string> log;
};

// Records every broadcast it gets as "<type>:<text>"; freed by its last release.
class BroadcastRecorder final : public Aldrix::rpc::IBroadcastReceiver {
public:
    uint32_t addRef() override { return ++m_refs; }
    uint32_t release() override {
        const uint32_t now = --m_refs;
        if (now == 0) {
            delete this;
        }
        return now;
    }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char* text) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.push_back(std::to_string(type) + ":" + (text != nullptr ? text : ""));
        return 0;
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_got;
    }

private:
    ~BroadcastRecorder() = default;
    std::atomic<uint32_t> m_refs{1};
    std::mutex m_lock;
    std::vector<std::string> m_got;
};

using PluginConfiguration = PluginTree;

TEST_F(PluginConfiguration, KeysOfEverySectionAreReadAndTheLastOneWins) {
    const std::string path = writeConf(
        "full", pluginXml({{"path", "plugins/libfull.dylib"},
                           {"runTypeInMaster", "1"},
                           {"runTypeInSystem", "1"},
                           {"module", "scan"},
                           {"business", "Scan"},
                           {"user", "Engine"},
                           {"needSaveTaskType", "10030#log;;10290#dir;"},
                           {"pluginOrder", "12abc"}},
                          {{"reportChannel", "virus"}, {"reportType", "event"}, {"module", ""}},
                          {{"instructionType", "1003;10290"},
                           {"runTypeInMaster", "0"},
                           {"needSaveTaskType", "#20000#x"},
                           {"pluginOrder", "0"}},
                          {{"cpuUsage", "30%"}, {"memoryUsage", "200"}, {"Path", "ignored"}}));
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Master));
    CPlugin plugin(&mgr, "full", path.c_str());
    ASSERT_EQ(plugin.init(), 0u);
    EXPECT_EQ(plugin.getName(), "full");
    EXPECT_EQ(plugin.getConfigPath(), path);
    EXPECT_EQ(plugin.getLibraryPath(), exeDir() + "plugins/libfull.dylib");
    EXPECT_FALSE(plugin.isRunInMaster());
    EXPECT_TRUE(plugin.isRunInSystem());
    EXPECT_EQ(plugin.getModule(), "scan");
    EXPECT_EQ(plugin.getBusinessName(), "Scan");
    EXPECT_EQ(plugin.getUserName(), "Engine");
    EXPECT_EQ(plugin.getReportChannel(), "virus");
    EXPECT_EQ(plugin.getReportType(), "event");
    EXPECT_EQ(plugin.getInstructionTypes(), "1003;10290");
    EXPECT_EQ(plugin.getNeedSaveTaskTypes(), (std::vector<std::string>{"10030", "10290", "20000"}));
    EXPECT_EQ(plugin.getPluginOrder(), 12);
    EXPECT_EQ(plugin.getCpuUsage(), 30);
    EXPECT_EQ(plugin.getMemoryUsage(), 200);
    // The limits are told only once a plug-in object exists.
    EXPECT_EQ(plugin._getCpuUsageLimit(), 0);
    EXPECT_EQ(plugin._getMemoryUsageLimit(), 0);
    EXPECT_FALSE(plugin.isStarted());
    EXPECT_EQ(plugin.stop(), 0x80000000u);
    EXPECT_EQ(plugin.distributeInstruction(nullptr), 0xE0010004u);
    int data = 0;
    EXPECT_EQ(plugin.distributeInstruction(
                  reinterpret_cast<Quorvex::instruction::IInstructionData*>(&data)),
              0u);
}

TEST_F(PluginConfiguration, OrdersFlagsAndEmptyEntries) {
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Master));
    const struct {
        std::string order;
        int64_t expected;
    } orders[] = {{"7", 7},
                  {"0", 0x0FFFFFFF},
                  {"-3", 0x0FFFFFFF},
                  {"268435456", 0x0FFFFFFF},
                  {"268435455", 0x0FFFFFFF},
                  {"1", 1},
                  {"12abc", 12},
                  {"abc", 0x0FFFFFFF}};
    for (const auto& c : orders) {
        const std::string path = writeConf("o", pluginXml({{"pluginOrder", c.order}}));
        CPlugin plugin(&mgr, "o", path.c_str());
        ASSERT_EQ(plugin.init(), 0u) << c.order;
        EXPECT_EQ(plugin.getPluginOrder(), c.expected) << c.order;
    }
    // A later valid order replaces an earlier one; a later invalid one leaves it.
    const std::string twice =
        writeConf("t", pluginXml({{"pluginOrder", "5"}}, {{"pluginOrder", "268435456"}},
                                 {{"runTypeInSystem", "true"}}, {{"runTypeInMaster", "01"}}));
    CPlugin plugin(&mgr, "t", twice.c_str());
    ASSERT_EQ(plugin.init(), 0u);
    EXPECT_EQ(plugin.getPluginOrder(), 5);
    EXPECT_FALSE(plugin.isRunInSystem());
    EXPECT_TRUE(plugin.isRunInMaster());

    // Entries without a value, with an empty one or without a name change nothing.
    const std::string empty =
        writeConf("e",
                  "<plugin><common_configs><config name=\"module\"/>"
                  "<config name=\"module\" value=\"\"/><config value=\"x\"/>"
                  "<config name=\"user\" value=\"u\"/></common_configs>"
                  "<report_configs/><instruction_configs/><perform_configs/></plugin>");
    CPlugin defaults(&mgr, "e", empty.c_str());
    ASSERT_EQ(defaults.init(), 0u);
    EXPECT_EQ(defaults.getModule(), "");
    EXPECT_EQ(defaults.getUserName(), "u");
    EXPECT_EQ(defaults.getLibraryPath(), "");
    EXPECT_FALSE(defaults.isRunInMaster());
    EXPECT_FALSE(defaults.isRunInSystem());
    EXPECT_EQ(defaults.getPluginOrder(), 0x0FFFFFFF);
    EXPECT_EQ(defaults.getCpuUsage(), 0);
    // An empty library path names no file.
    EXPECT_EQ(defaults.start(), 0xE001000Du);
    EXPECT_FALSE(defaults.isLoaded());
}

TEST_F(PluginConfiguration, UnreadableFilesAndMissingElements) {
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Master));
    const std::string plain = confDir() + "/conf.plain.xml";
    zqtest::writeFile(plain, pluginXml({}));
    const struct {
        std::string name;
        std::string path;
        Aldrix::ErrorCode code;
    } cases[] = {
        {"empty path", "", 0xE0010000},
        {"missing", confDir() + "/conf.absent.xml", 0xE0010000},
        {"not encrypted", plain, 0xE0010000},
        {"other first element",
         writeConf("first",
                   "<other/><plugin><common_configs/><report_configs/>"
                   "<instruction_configs/><perform_configs/></plugin>"),
         0xE001000C},
        {"no element", writeConf("none", "<!-- nothing -->"), 0xE0010000},
        {"no common section",
         writeConf("c",
                   "<plugin><report_configs/><instruction_configs/><perform_configs/>"
                   "</plugin>"),
         0xE001000C},
        {"no perform section",
         writeConf("p",
                   "<plugin><common_configs/><report_configs/><instruction_configs/>"
                   "</plugin>"),
         0xE001000C},
    };
    for (const auto& c : cases) {
        CPlugin plugin(&mgr, "x", c.path.c_str());
        const Aldrix::ErrorCode rc = plugin.init();
        // A document without any element does not load at all.
        if (c.name == "no element") {
            EXPECT_NE(rc, 0u) << c.name;
        } else {
            EXPECT_EQ(rc, c.code) << c.name;
        }
    }
    // Values read before the missing section stay.
    const std::string path =
        writeConf("keep",
                  "<plugin><common_configs><config name=\"module\" value=\"base\"/>"
                  "</common_configs><report_configs/><perform_configs/></plugin>");
    CPlugin plugin(&mgr, "keep", path.c_str());
    EXPECT_EQ(plugin.init(), 0xE001000Cu);
    EXPECT_EQ(plugin.getModule(), "base");
}

// One instruction as the instruction manager hands it over, over a framework bundle.
class Instruction final : public Quorvex::instruction::IInstructionData {
public:
    explicit Instruction(Aldrix::IAldrixUser* user) {
        void* p = nullptr;
        EXPECT_EQ(user->createAldrixInterface("aldrix.IDataBundle", &p), 0u);
        m_inner = static_cast<Aldrix::IDataBundle*>(p);
    }
    ~Instruction() {
        if (m_inner != nullptr) {
            m_inner->release();
        }
    }
    Instruction(const Instruction&) = delete;
    Instruction& operator=(const Instruction&) = delete;
    Instruction& number(const char* key, int32_t value) {
        m_inner->putBundleValue(key, Aldrix::VT_INT32, &value, sizeof(value), true);
        return *this;
    }
    Instruction& text(const char* key, const std::string& value) {
        m_inner->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true);
        return *this;
    }

    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode clearBundle() override { return m_inner->clearBundle(); }
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) override {
        return m_inner->cloneBundle(target, overwrite);
    }
    Aldrix::ErrorCode hasBundleValue(const char* key, bool& present) override {
        return m_inner->hasBundleValue(key, present);
    }
    Aldrix::ErrorCode eraseBundleValue(const char* key) override {
        return m_inner->eraseBundleValue(key);
    }
    Aldrix::ErrorCode getBundleValueType(const char* key, Aldrix::VALUETYPE& type) override {
        return m_inner->getBundleValueType(key, type);
    }
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override {
        return m_inner->putBundleValue(key, type, data, length, overwrite);
    }
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override {
        return m_inner->getBundleValue(key, type, buffer, length);
    }
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override {
        return m_inner->getBundleValueCount(count);
    }
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** list) override {
        return m_inner->getBundleKeyList(list);
    }
    Aldrix::ErrorCode getType(char*, unsigned long*) override { return Aldrix::ERR_NOT_IMPL; }

private:
    Aldrix::IDataBundle* m_inner = nullptr;
};

using PluginObject = PluginTree;

TEST_F(PluginObject, SignedPluginRunsWithItsOwnUser) {
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Master));
    const std::string path =
        writePlugin("A", signedPlugin(), "base", {{"cpuUsage", "15"}, {"memoryUsage", "64"}});
    CPlugin plugin(&mgr, "A", path.c_str());
    ASSERT_EQ(plugin.init(), 0u);
    ASSERT_EQ(plugin.start(), 0u);
    EXPECT_TRUE(plugin.isStarted());
    EXPECT_EQ(plugin._getCpuUsageLimit(), 15);
    EXPECT_EQ(plugin._getMemoryUsageLimit(), 64);
    Instruction instruction(user);
    EXPECT_EQ(plugin.distributeInstruction(&instruction), 0u);
    EXPECT_EQ(plugin.distributeInstruction(nullptr), 0xE0010004u);
    EXPECT_EQ(plugin.stop(), 0u);
    EXPECT_FALSE(plugin.isStarted());
    EXPECT_EQ(plugin.stop(), 0x80000000u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"libA.dylib createPlugin BizA/UsrA",
                                                 "libA.dylib init", "libA.dylib start",
                                                 "libA.dylib instruction", "libA.dylib stop"}));
    // Another start runs every step again on the library that stays loaded.
    EXPECT_EQ(plugin.start(), 0u);
    EXPECT_EQ(calls().size(), 8u);
}

TEST_F(PluginObject, RefusedLibrariesAndFailingPlugins) {
    const struct {
        std::string name;
        std::string built;
        Aldrix::ErrorCode code;
        bool loaded;
        bool created;
    } cases[] = {
        {"Unsigned", zqtest::testPath("ZQ_TEST_PLUGIN_UNSIGNED"), 0xE0010011, false, false},
        {"NoExport", zqtest::testPath("ZQ_TEST_PLUGIN_NOEXPORT"), 0x80000000, true, false},
        {"FailStart", failingPlugin(), 0xE00A0001, true, true},
        {"NoUser", signedPlugin(), 0xE0010004, true, false},
    };
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Worker));
    for (const auto& c : cases) {
        // Without a business name the host's user refuses to make the plug-in's user.
        const std::string path =
            c.name == "NoUser"
                ? writeConf(c.name, pluginXml({{"path", library(c.built, "libNoUser.dylib")},
                                               {"user", "Usr"}}))
                : writePlugin(c.name, c.built, "base");
        CPlugin plugin(&mgr, c.name.c_str(), path.c_str());
        ASSERT_EQ(plugin.init(), 0u) << c.name;
        EXPECT_EQ(plugin.start(), c.code) << c.name;
        EXPECT_FALSE(plugin.isStarted()) << c.name;
        EXPECT_EQ(plugin.isLoaded(), c.loaded) << c.name;
        EXPECT_EQ(plugin.isCreated(), c.created) << c.name;
        EXPECT_EQ(plugin.stop(), 0x80000000u) << c.name;
    }
    // Only the plug-in with a start got as far as calling it.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"libFailStart.dylib createPlugin BizFailStart/"
                                        "UsrFailStart",
                                        "libFailStart.dylib init", "libFailStart.dylib start"}));

    // Outside Master and Worker nothing is loaded.
    PluginHost helper = hostFor(Aldrix::ProcessRole_Master);
    helper.role = Aldrix::ProcessRole_Helper;
    CPluginMgr other(helper);
    const std::string path = writePlugin("H", signedPlugin(), "base");
    CPlugin plugin(&other, "H", path.c_str());
    ASSERT_EQ(plugin.init(), 0u);
    EXPECT_EQ(plugin.start(), 0xE0011307u);
    EXPECT_FALSE(plugin.isLoaded());
}

using PluginManager = PluginTree;

TEST_F(PluginManager, MasterFindsConfigurationsRecursivelyAWorkerOnlyFlat) {
    const std::string xml = pluginXml({{"module", "base"}});
    writeConf("Top", xml);
    writeConf("Sub", xml, "deeper/still");
    writeConf("a.b", xml);
    writeConf("", xml);  // conf..xml
    zqtest::writeFile(confDir() + "/conf.a.xmlx", "x");
    zqtest::writeFile(confDir() + "/a.conf.b.xml", "x");
    zqtest::writeFile(confDir() + "/conf.broken.xml", "not a data file");
    fs::create_directories(confDir() + "/conf.dir.xml");
    // The same name deeper down: the shallower file wins.
    writeConf("Top", pluginXml({{"module", "deep"}}), "deeper");

    CPluginMgr master(hostFor(Aldrix::ProcessRole_Master));
    ASSERT_EQ(master.init(nullptr), 0u);
    EXPECT_EQ(master.getCurrentProcessWorkerPluginNames(), "");
    EXPECT_EQ(master.getPluginNames(), (std::vector<std::string>{"Sub", "Top", "a.b"}));
    EXPECT_EQ(master.getPlugin("Top")->getModule(), "base");

    CPluginMgr worker(hostFor(Aldrix::ProcessRole_Worker));
    // A name never reaches into another directory: "conf.dir.xml/../deeper/still/conf.Sub.xml"
    // names an existing file.
    const std::string names = "Sub;;Top;missing;dir.xml/../deeper/still/conf.Sub;";
    ASSERT_EQ(worker.init(names.c_str()), 0u);
    EXPECT_EQ(worker.getCurrentProcessWorkerPluginNames(), names);
    EXPECT_EQ(worker.getPluginNames(), std::vector<std::string>{"Top"});
    EXPECT_EQ(worker.loadWorkerPlugins("a.b;"), 0u);
    EXPECT_EQ(worker.getPluginNames(), (std::vector<std::string>{"Top", "a.b"}));

    CPluginMgr nameless(hostFor(Aldrix::ProcessRole_Worker));
    EXPECT_EQ(nameless.init(nullptr), 0xE0010000u);
    EXPECT_TRUE(nameless.getPluginNames().empty());

    PluginHost gone = hostFor(Aldrix::ProcessRole_Master);
    gone.plugconfPath = dir.file("absent");
    CPluginMgr missing(gone);
    EXPECT_EQ(missing.init(nullptr), 0xE0011071u);
    EXPECT_TRUE(missing.getPluginNames().empty());

    // Without a settings directory the section cannot be opened.
    Aldrix::CAldrix::instance()->m_bundleDir.clear();
    CPluginMgr unsettled(hostFor(Aldrix::ProcessRole_Master));
    EXPECT_EQ(unsettled.init(nullptr), 0xE0010000u);
    EXPECT_TRUE(unsettled.getPluginNames().empty());
}

TEST_F(PluginManager, MasterPlacesByFlagsAndOrderAndStartsBasePluginsWhileDisabled) {
    writePlugin("A", signedPlugin(), "base", {{"runTypeInSystem", "1"}, {"pluginOrder", "5"}});
    writePlugin("B", signedPlugin(), "base", {{"runTypeInSystem", "1"}});
    writePlugin("C", signedPlugin(), "base", {{"runTypeInSystem", "1"}, {"pluginOrder", "5"}});
    writePlugin("D", signedPlugin(), "scan", {{"runTypeInSystem", "1"}});
    writePlugin("M", signedPlugin(), "base", {{"runTypeInMaster", "1"}, {"runTypeInSystem", "1"}});
    writePlugin("N", failingPlugin(), "base", {{"runTypeInMaster", "1"}, {"pluginOrder", "1"}});
    writePlugin("U", signedPlugin(), "base");
    setAgentEnabled(0);

    FakeWorkers workers;
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Master));
    mgr.setWorkerProcessControl(&workers);
    ASSERT_EQ(mgr.init(nullptr), 0u);
    EXPECT_EQ(mgr.getAgentEnabledFlag(), 0);
    unsigned long count = 99;
    EXPECT_EQ(mgr.getWorkerProcessCntInMaster(count), 0xE0010000u);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(calls().empty());

    workers.held["U;"] = 1;
    ASSERT_EQ(mgr.start(), 0u);
    EXPECT_TRUE(mgr.isStarted());
    EXPECT_EQ(mgr.getMasterPluginList(), "N;M;");
    EXPECT_EQ(mgr.getSystemWorkerPluginList(), "A;C;B;");
    EXPECT_EQ(mgr.getUserWorkerPluginList(), "U;");
    EXPECT_EQ(mgr.getWorkerProcessCntInMaster(count), 0u);
    EXPECT_EQ(count, 2u);
    // The module "scan" is not installed: D is placed nowhere.
    EXPECT_EQ(mgr.getSystemWorkerPluginList().find("D;"), std::string::npos);
    // Disabled: the master's base plug-ins start (N fails), and no worker is started.
    EXPECT_TRUE(mgr.getPlugin("M")->isStarted());
    EXPECT_FALSE(mgr.getPlugin("N")->isStarted());
    EXPECT_FALSE(mgr.getPlugin("A")->isLoaded());
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"libN.dylib createPlugin BizN/UsrN", "libN.dylib init",
                                        "libN.dylib start", "libM.dylib createPlugin BizM/UsrM",
                                        "libM.dylib init", "libM.dylib start"}));
    EXPECT_EQ(workers.log,
              (std::vector<std::string>{"check A;C;B;", "check U;", "check A;C;B;", "check A;C;B;",
                                        "check U;", "check U;", "guard"}));

    // A second start does nothing.
    workers.log.clear();
    EXPECT_EQ(mgr.start(), 0u);
    EXPECT_TRUE(workers.log.empty());

    // Stop: the workers are told to exit and the master's started plug-ins stop.
    EXPECT_EQ(mgr.stop(), 0u);
    EXPECT_EQ(workers.log, (std::vector<std::string>{"check A;C;B;", "check U;"}));
    EXPECT_EQ(calls().back(), "libM.dylib stop");
    EXPECT_FALSE(mgr.getPlugin("M")->isStarted());
    EXPECT_EQ(mgr.stop(), 0u);
    EXPECT_EQ(calls().back(), "libM.dylib stop");
    EXPECT_EQ(calls().size(), 7u);
}

TEST_F(PluginManager, EnabledMasterStartsTheWorkersWhoseLocksAreFree) {
    writePlugin("S", signedPlugin(), "base", {{"runTypeInSystem", "1"}});
    writePlugin("U", signedPlugin(), "base", {{"runTypeInSystem", "0"}});
    FakeWorkers workers;
    workers.held["S;"] = 1;
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Master));
    mgr.setWorkerProcessControl(&workers);
    ASSERT_EQ(mgr.init(nullptr), 0u);
    EXPECT_EQ(mgr.getAgentEnabledFlag(), 1);
    ASSERT_EQ(mgr.start(), 0u);
    // The system worker still holds its lock when tested again: left to the guard.
    EXPECT_EQ(workers.log, (std::vector<std::string>{"check S;", "check U;", "check S;", "check S;",
                                                     "check U;", "check U;", "user U;", "guard"}));
    EXPECT_EQ(mgr.getMasterPluginList(), "");
    EXPECT_TRUE(calls().empty());
}

// The instruction manager waits for this many workers: the worker places count, whether or
// not the master hosts plug-ins itself.
TEST_F(PluginManager, WorkerCountIsTheWorkerPlacesOnly) {
    const Entries master{{"runTypeInMaster", "1"}};
    const Entries system{{"runTypeInSystem", "1"}};
    const Entries user{};
    const struct {
        const char* name;
        std::vector<Entries> plugins;
        unsigned long count;
    } cases[] = {{"none", {}, 0},
                 {"masterOnly", {master}, 0},
                 {"systemOnly", {system}, 1},
                 {"userOnly", {user}, 1},
                 {"bothWorkers", {system, user}, 2}};
    for (const auto& c : cases) {
        const std::string sub = c.name;
        for (size_t i = 0; i < c.plugins.size(); ++i) {
            const std::string name = sub + std::to_string(i);
            Entries common{{"path", library(signedPlugin(), "lib" + name + ".dylib")},
                           {"module", "base"}};
            common.insert(common.end(), c.plugins[i].begin(), c.plugins[i].end());
            writeConf(name, pluginXml(common), sub);
        }
        fs::create_directories(confDir() + "/" + sub);
        PluginHost host = hostFor(Aldrix::ProcessRole_Master);
        host.plugconfPath = confDir() + "/" + sub;
        FakeWorkers workers;
        CPluginMgr mgr(host);
        mgr.setWorkerProcessControl(&workers);
        ASSERT_EQ(mgr.init(nullptr), 0u) << c.name;
        mgr.setAgentEnabledFlag(0);  // no worker is started
        ASSERT_EQ(mgr.start(), 0u) << c.name;
        unsigned long count = 99;
        EXPECT_EQ(mgr.getWorkerProcessCntInMaster(count), 0u) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        mgr.stop();
    }
}

TEST_F(PluginManager, WorkerStartsItsListInPluginOrder) {
    writePlugin("A", signedPlugin(), "base", {{"pluginOrder", "5"}});
    writePlugin("B", signedPlugin(), "base");
    writePlugin("C", signedPlugin(), "base", {{"pluginOrder", "5"}});
    writePlugin("F", failingPlugin(), "base", {{"pluginOrder", "1"}});
    writePlugin("X", signedPlugin(), "scan", {{"pluginOrder", "2"}});

    FakeWorkers workers;
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Worker));
    mgr.setWorkerProcessControl(&workers);
    ASSERT_EQ(mgr.init("A;C;B;F;X;"), 0u);
    mgr.setAgentEnabledFlag(0);
    ASSERT_EQ(mgr.start(), 0u);
    std::vector<std::string> starts;
    for (const std::string& call : calls()) {
        if (call.find(" start") != std::string::npos) {
            starts.push_back(call);
        }
    }
    // Disabled: X of the module "scan" is not started; F fails and the others still start.
    EXPECT_EQ(starts, (std::vector<std::string>{"libF.dylib start", "libA.dylib start",
                                                "libC.dylib start", "libB.dylib start"}));
    EXPECT_FALSE(mgr.getPlugin("F")->isStarted());
    EXPECT_FALSE(mgr.getPlugin("X")->isLoaded());
    EXPECT_TRUE(mgr.getPlugin("B")->isStarted());
    EXPECT_EQ(workers.log, std::vector<std::string>{"claim A;C;B;F;X;"});
    // A worker stops nothing, and the worker count is the master's to tell.
    EXPECT_EQ(mgr.stop(), 0u);
    EXPECT_TRUE(mgr.getPlugin("B")->isStarted());
    unsigned long count = 9;
    EXPECT_EQ(mgr.getWorkerProcessCntInMaster(count), 0xE0010000u);
    EXPECT_EQ(count, 0u);

    // A second worker of the same list finds the lock held and makes nothing.
    workers.held["A;C;B;F;X;"] = 1;
    CPluginMgr second(hostFor(Aldrix::ProcessRole_Worker));
    second.setWorkerProcessControl(&workers);
    EXPECT_EQ(second.init("A;C;B;F;X;"), kLockHeld);
    EXPECT_TRUE(second.getPluginNames().empty());
}

TEST_F(PluginManager, StartAndStopTellTheWorkersToExitThroughTheBroadcastHub) {
    // The hub's socket lives in this process's own temporary directory.
    static zqtest::TempDir sockets;
    sys::systemobj::setSocketDirectories(sockets.file("exe/"), sockets.file("fallback/"));
    auto create = [&](const char* id) {
        void* p = nullptr;
        EXPECT_EQ(user->createAldrixInterface(id, &p), 0u) << id;
        return p;
    };
    auto* hub =
        static_cast<Aldrix::rpc::IBroadcastMessageCenter*>(create("rpc.IBroadcastMessageCenter"));
    ASSERT_NE(hub, nullptr);
    const std::string name = "plugins." + std::to_string(::getpid());
    ASSERT_EQ(hub->start(user, name.c_str()), 0u);
    auto* sender = static_cast<Aldrix::rpc::IBroadcastManager*>(create("rpc.IBroadcastManager"));
    auto* listener = static_cast<Aldrix::rpc::IBroadcastManager*>(create("rpc.IBroadcastManager"));
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(sender->init(user, false, name.c_str()), 0u);
    ASSERT_EQ(listener->init(user, false, name.c_str()), 0u);
    auto* recorder = new BroadcastRecorder();
    Aldrix::rpc::BroadcastType types[] = {Aldrix::rpc::BroadcastType(2),
                                          Aldrix::rpc::MSG_WORKER_PROCESS_EXIT};
    ASSERT_EQ(listener->registerReceiver(user, types, 2, recorder), 0u);

    writePlugin("S", signedPlugin(), "base", {{"runTypeInSystem", "1"}});
    writePlugin("U", signedPlugin(), "base");
    FakeWorkers workers;
    workers.held["S;"] = 1;
    PluginHost host = hostFor(Aldrix::ProcessRole_Master);
    host.broadcast = sender;
    CPluginMgr mgr(host);
    mgr.setWorkerProcessControl(&workers);
    ASSERT_EQ(mgr.init(nullptr), 0u);
    // Start first tells every worker of an earlier run to exit, then the running system
    // worker once more before it would be started.
    ASSERT_EQ(mgr.start(), 0u);
    const std::vector<std::string> atStart{"2:", "3:", "3:S;", "3:S;"};
    EXPECT_TRUE(zqtest::waitFor([&] { return recorder->got().size() >= atStart.size(); }));
    EXPECT_EQ(recorder->got(), atStart);
    // Stop: 2, then an empty 3 for every worker, then 3 for each worker still running.
    ASSERT_EQ(mgr.stop(), 0u);
    std::vector<std::string> all = atStart;
    all.insert(all.end(), {"2:", "3:", "3:S;"});
    EXPECT_TRUE(zqtest::waitFor([&] { return recorder->got().size() >= all.size(); }));
    EXPECT_EQ(recorder->got(), all);

    listener->unregisterReceiver(user, recorder);
    listener->uninit(user);
    sender->uninit(user);
    listener->release();
    sender->release();
    recorder->release();
    hub->release();
}

}  // namespace

namespace Quorvex {
// Tests put the host into states its start cannot reach here.
struct CQuorvexImplTestAccess {
    static void set(CQuorvexImpl* host, Aldrix::ProcessRole role, bool initialised) {
        host->m_role.store(role);
        host->m_initialised.store(initialised);
    }
};
}  // namespace Quorvex

namespace {

using Quorvex::CQuorvexImplTestAccess;

// The install tree plus the module service: the host's module configuration is set here and
// the states are stored in the test's own settings directory. The host counts as initialised
// in the Helper role, so a repair's restart ends the process with status -1.
class ModuleTree : public PluginTree {
protected:
    void SetUp() override {
        PluginTree::SetUp();
        Quorvex::CQuorvexImpl* host = Quorvex::CQuorvexImpl::instance();
        CQuorvexImplTestAccess::set(host, Aldrix::ProcessRole_Helper, true);
        host->modConfigs = {{"base", {"", ""}},  {"dz", {"", "x;;y"}}, {"ma", {"", "mb"}},
                            {"mb", {"", "mzz"}}, {"mc", {"", "mb"}},   {"pend", {"", ""}},
                            {"scan", {"", ""}},  {"x", {"", ""}},      {"y", {"", ""}}};
        Quorvex::CReportDataMgr::instance()->setCallRecorder([this](const std::string& call) {
            std::lock_guard<std::mutex> hold(m_callLock);
            m_reportCalls.push_back(call);
        });
    }
    void TearDown() override {
        Quorvex::CReportDataMgr::instance()->setCallRecorder(nullptr);
        Quorvex::CQuorvexImpl* host = Quorvex::CQuorvexImpl::instance();
        host->modConfigs.clear();
        CQuorvexImplTestAccess::set(host, Aldrix::ProcessRole_Master, false);
    }

    // A fresh module service, as the master's start makes it.
    Quorvex::module::IModule* moduleService() {
        Aldrix::IAldrixUnknown* made = nullptr;
        EXPECT_EQ(Quorvex::module::CModuleImpl::InternalCreateInstance(&made), 0u);
        void* face = nullptr;
        EXPECT_EQ(made->queryInterface("IModule", &face), 0u);
        made->release();
        m_services.emplace_back(static_cast<Quorvex::module::IModule*>(face));
        return m_services.back().get();
    }

    void storeStates(const std::vector<std::pair<std::string, int32_t>>& states) {
        void* p = nullptr;
        ASSERT_EQ(user->createAldrixInterface("aldrix.ISettingStrorage", &p), 0u);
        auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
        ASSERT_EQ(store->openStrorage("agent.module.attr"), 0u);
        for (const auto& [name, value] : states) {
            const std::string key = "mod." + name + ".state";
            EXPECT_EQ(
                store->putBundleValue(key.c_str(), Aldrix::VT_INT32, &value, sizeof(value), true),
                0u);
        }
        store->release();
    }

    int32_t storedState(const std::string& name) {
        void* p = nullptr;
        EXPECT_EQ(user->createAldrixInterface("aldrix.ISettingStrorage", &p), 0u);
        auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
        EXPECT_EQ(store->openStrorage("agent.module.attr"), 0u);
        const std::string key = "mod." + name + ".state";
        const int32_t value =
            store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(key.c_str(), -99);
        store->release();
        return value;
    }

    // A master started over the stored states.
    std::unique_ptr<CPluginMgr> startMaster() {
        auto mgr = std::make_unique<CPluginMgr>(hostFor(Aldrix::ProcessRole_Master));
        mgr->setModuleService(moduleService());
        EXPECT_EQ(mgr->init(nullptr), 0u);
        EXPECT_EQ(mgr->start(), 0u);
        return mgr;
    }

    std::vector<std::string> reportCalls() {
        std::lock_guard<std::mutex> hold(m_callLock);
        return m_reportCalls;
    }
    void clearReportCalls() {
        std::lock_guard<std::mutex> hold(m_callLock);
        m_reportCalls.clear();
    }

private:
    struct Release {
        void operator()(Quorvex::module::IModule* p) const { p->release(); }
    };
    std::vector<std::unique_ptr<Quorvex::module::IModule, Release>> m_services;
    std::mutex m_callLock;
    std::vector<std::string> m_reportCalls;
};

// zqHelper's job lock, held by a forked child until it is killed.
class JobLockHolder {
public:
    explicit JobLockHolder(const std::string& flag) {
        m_pid = ::fork();
        if (m_pid == 0) {
            auto* lock = new Aldrix::NameMutex<1>(Quorvex::module::kZqHelperJobLock, nullptr);
            if (!lock->try_lock()) {
                ::_exit(3);
            }
            const int fd = ::open(flag.c_str(), O_CREAT | O_WRONLY, 0600);
            ::close(fd);
            for (;;) {
                ::pause();
            }
        }
        m_held = m_pid > 0 && zqtest::waitFor([&] { return fs::exists(flag); });
    }
    ~JobLockHolder() { stop(); }
    bool held() const { return m_held; }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

using ModuleStatesInManager = ModuleTree;

TEST_F(ModuleStatesInManager, RepairAtMasterStartThenPlacementByState) {
    writePlugin("P", signedPlugin(), "pend", {{"runTypeInMaster", "1"}});
    writePlugin("S", signedPlugin(), "scan", {{"runTypeInMaster", "1"}});
    writePlugin("Z", signedPlugin(), "dz", {{"runTypeInMaster", "1"}});
    storeStates({{"base", 0}, {"dz", 1}, {"x", 1}, {"y", 1}, {"pend", 2}, {"scan", 1}});
    {
        // While zqHelper's job runs, 2 stands; "base" reads as 1 whatever is stored, without a
        // restart; "x;;y" asks for x and y only.
        JobLockHolder holder(dir.file("held"));
        ASSERT_TRUE(holder.held());
        auto mgr = startMaster();
        EXPECT_EQ(storedState("pend"), 2);
        EXPECT_EQ(storedState("dz"), 1);
        EXPECT_EQ(mgr->getMasterPluginList(), "S;Z;");
        EXPECT_TRUE(mgr->getPlugin("S")->isStarted());
        EXPECT_FALSE(mgr->getPlugin("P")->isLoaded());
        EXPECT_EQ(mgr->getModuleStateByName("pend"), 2);
        EXPECT_EQ(mgr->getModuleStateByName("base"), 1);
        EXPECT_EQ(mgr->getModuleStateByName("nothere"), -11);
        EXPECT_EQ(mgr->getModuleStateByName(nullptr), -11);
        int32_t state = 0;
        std::string depends;
        std::string version = "untouched";
        EXPECT_EQ(mgr->getModuleStateAndDependsByName("dz", state, depends, version), 0u);
        EXPECT_EQ(state, 1);
        EXPECT_EQ(depends, "x;;y");
        EXPECT_EQ(version, "");
        EXPECT_EQ(mgr->getModuleStateAndDependsByName("", state, depends, version), 0xE0010004u);
        mgr->stop();
    }
    // The job is over: 2 becomes 0 and the process ends for a restart (status -1).
    EXPECT_EXIT(startMaster(), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(storedState("pend"), 0);

    // mb misses its dependency and mc (after it) depends on mb: both in one pass; ma, listed
    // before mb, on the next start.
    storeStates({{"ma", 1}, {"mb", 1}, {"mc", 1}});
    EXPECT_EXIT(startMaster(), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(storedState("mb"), 0);
    EXPECT_EQ(storedState("mc"), 0);
    EXPECT_EQ(storedState("ma"), 1);
    EXPECT_EXIT(startMaster(), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(storedState("ma"), 0);
    // x is gone: dz falls to 0 too.
    storeStates({{"x", 0}});
    EXPECT_EXIT(startMaster(), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(storedState("dz"), 0);
    // Nothing left to repair: the master stays and places by the stored states.
    auto mgr = startMaster();
    EXPECT_EQ(mgr->getMasterPluginList(), "S;");
    EXPECT_EQ(mgr->getModuleStateByName("ma"), 0);
    mgr->stop();
}

TEST_F(ModuleStatesInManager, WorkersKeepNoModuleList) {
    writePlugin("S", signedPlugin(), "scan");
    storeStates({{"scan", 1}});
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Worker));
    mgr.setModuleService(moduleService());
    ASSERT_EQ(mgr.init("S;"), 0u);
    ASSERT_EQ(mgr.start(), 0u);
    EXPECT_EQ(mgr.getModuleStateByName("scan"), -11);
    EXPECT_EQ(mgr.getModuleStateByName("base"), -11);
    int32_t state = 0;
    std::string depends;
    std::string version;
    EXPECT_EQ(mgr.getModuleStateAndDependsByName("scan", state, depends, version), 0xE0010004u);
}

using Routing = ModuleTree;

TEST_F(Routing, MasterChecksTasksThenDeliversToStartedPlugins) {
    writePlugin("A", signedPlugin(), "base",
                {{"runTypeInMaster", "1"},
                 {"instructionType", "10030;10290;7000"},
                 {"needSaveTaskType", "10030#x;10290"}});
    writePlugin("B", signedPlugin(), "base",
                {{"runTypeInMaster", "1"}, {"instructionType", "7000"}});
    writePlugin("C", signedPlugin(), "scan",
                {{"runTypeInMaster", "1"}, {"instructionType", "5000"}});
    writePlugin("D", signedPlugin(), "base",
                {{"runTypeInMaster", "1"}, {"instructionType", "6000"}});
    writePlugin("E", signedPlugin(), "base",
                {{"runTypeInMaster", "1"}, {"instructionType", "6000"}});
    writePlugin(
        "W", signedPlugin(), "base",
        {{"runTypeInSystem", "1"}, {"instructionType", "8000"}, {"needSaveTaskType", "8000"}});
    storeStates({{"scan", 0}});
    zqtest::writeFile(libDir() + "/libB.dylib.fail", "");
    auto mgr = startMaster();
    ASSERT_TRUE(mgr->getPlugin("A")->isStarted());
    ASSERT_TRUE(mgr->getPlugin("E")->isStarted());
    // D's library goes away after the start: the check looks at the file system each time.
    ASSERT_TRUE(mgr->getPlugin("D")->isStarted());
    fs::remove(libDir() + "/libD.dylib");
    fs::remove(libDir() + "/calls.log");
    clearReportCalls();

    const int32_t kStrategy = 1;
    const int32_t kTask = 2;
    const struct {
        const char* type;
        int32_t kind;  // 0: no class
        int32_t taskId;
        Aldrix::ErrorCode result;
        std::vector<std::string> report;
        std::vector<std::string> delivered;
    } cases[] = {
        // "1003" is a substring of A's "10030": taken; not a need-save type (exact match).
        {"1003", kTask, 11, 0, {}, {"libA.dylib instruction"}},
        {"10030",
         kTask,
         12,
         0,
         {"saveTaskContent 12 10030 {\"t\":1}", "refreshTaskInfo"},
         {"libA.dylib instruction"}},
        // B fails, A answers 0: the failure is the result, and both got it.
        {"7000", kTask, 13, 0xE00A0002, {}, {"libA.dylib instruction", "libB.dylib instruction"}},
        // Only C (module not installed) takes 5000: not executable, not delivered.
        {"5000", kTask, 14, 0xE0011311, {"saveReportTaskData 14 268435455 "}, {}},
        // A strategy skips the check; C is not started in this process.
        {"5000", kStrategy, 0, 0xE0011311, {}, {}},
        // D, the first taker, has no library: refused though E could take it.
        {"6000", kTask, 15, 0xE0011311, {"saveReportTaskData 15 268435455 "}, {}},
        {"6000", kStrategy, 0, 0, {}, {"libD.dylib instruction", "libE.dylib instruction"}},
        // W runs in a worker: the check passes and the task is saved, but nothing here takes it.
        {"8000",
         kTask,
         16,
         0xE0011311,
         {"saveTaskContent 16 8000 {\"t\":1}", "refreshTaskInfo"},
         {}},
        // No class: delivered without a check.
        {"5000", 0, 0, 0xE0011311, {}, {}},
        {"10290", 0, 0, 0, {}, {"libA.dylib instruction"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " class " + std::to_string(c.kind));
        Instruction data(user);
        if (c.kind != 0) {
            data.number("instructionClass", c.kind);
        }
        data.number("task_id", c.taskId).text("rawContent", "{\"t\":1}");
        std::string type = c.type;
        EXPECT_EQ(mgr->distributInstruction(type, &data), c.result);
        EXPECT_EQ(reportCalls(), c.report);
        EXPECT_EQ(calls(), c.delivered);
        fs::remove(libDir() + "/calls.log");
        clearReportCalls();
    }
    // Task ids beyond 32 bits arrive in the wider integer types and are kept whole.
    for (const auto& [vt, bytes] : std::vector<std::pair<Aldrix::VALUETYPE, std::string>>{
             {Aldrix::VT_UINT64, std::string("\x01\x00\x00\x00\x01\x00\x00\x00", 8)},
             {Aldrix::VT_INT64, std::string("\x01\x00\x00\x00\x01\x00\x00\x00", 8)},
             {Aldrix::VT_UINT32, std::string("\x00\x00\x00\x80", 4)}}) {
        Instruction data(user);
        data.number("instructionClass", kTask);
        data.putBundleValue("task_id", vt, bytes.data(), bytes.size(), true);
        std::string type = "5000";
        EXPECT_EQ(mgr->distributInstruction(type, &data), 0xE0011311u);
        const std::string id = vt == Aldrix::VT_UINT32 ? "2147483648" : "4294967297";
        EXPECT_EQ(reportCalls(),
                  (std::vector<std::string>{"saveReportTaskData " + id + " 268435455 "}));
        clearReportCalls();
    }
    std::string type = "1003";
    EXPECT_EQ(mgr->distributInstruction(type, nullptr), 0xE0010004u);
    mgr->stop();
}

TEST_F(Routing, WorkersOnlyDeliver) {
    writePlugin("C", signedPlugin(), "scan", {{"instructionType", "5000"}});
    writePlugin("F", signedPlugin(), "scan", {{"instructionType", "9000"}});
    CPluginMgr mgr(hostFor(Aldrix::ProcessRole_Worker));
    ASSERT_EQ(mgr.init("C;"), 0u);
    ASSERT_EQ(mgr.start(), 0u);
    fs::remove(libDir() + "/calls.log");
    clearReportCalls();
    // No module list in a worker, no library check and no record: a task goes straight to
    // the started plug-ins of this process.
    Instruction data(user);
    data.number("instructionClass", 2).number("task_id", 21);
    std::string type = "5000";
    EXPECT_EQ(mgr.distributInstruction(type, &data), 0u);
    type = "9000";
    EXPECT_EQ(mgr.distributInstruction(type, &data), 0xE0011311u);
    EXPECT_TRUE(reportCalls().empty());
    EXPECT_EQ(calls(), (std::vector<std::string>{"libC.dylib instruction"}));
}

}  // namespace
