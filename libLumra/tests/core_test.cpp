// The core: product facts from the settings store, the deferred local settings (with the
// outside scan-auxiliary package's stand-in), module lines from the plug-in host's module
// service, the virus-database version from the scan package's stand-in, and the logo.
#include <QLabel>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IModule.h"
#include "ISignVerify.h"
#include "LumraTest.h"
#include "packages/aldrix/CAldrix.h"

namespace {

using namespace lumratest;

// These sections hold what the tests store. A value reaches the core only when it reads the store
// again, so the tests write first and then call loadProductInfo, init, reloadLogo or a module
// query.
constexpr char kCommon[] = "agent.common.attr";
constexpr char kModules[] = "agent.module.attr";

TEST(LumraCore, ProductFactsFollowTheStoredValues) {
    // Unreadable and empty values take their two different stand-ins.
    eraseValue(kCommon, "agent.public.ip");
    // Stored but empty is a different case from the erased address above: this name shows "-",
    // while a value that cannot be read shows "获取中...".
    putText(kCommon, "agent.computer.name", "");
    putText(kCommon, "agent.program.version", "3.2.1.0");
    putText(kCommon, "agent.client.name", "某企业");
    std::vector<std::string> modules;
    core()->loadProductInfo(modules);
    EXPECT_STREQ(core()->getPublicIp(), "获取中...");
    EXPECT_STREQ(core()->getComputerName(), "-");
    EXPECT_STREQ(core()->getProgramVersion(), "3.2.1.0");
    EXPECT_STREQ(core()->getEnterpriseName(), "某企业");

    // The same key now goes from erased to empty to filled, with a load after each change, so a
    // load that kept the text of the previous one would fail here.
    putText(kCommon, "agent.public.ip", "");
    core()->loadProductInfo(modules);
    EXPECT_STREQ(core()->getPublicIp(), "-");
    putText(kCommon, "agent.public.ip", "203.0.113.9");
    core()->loadProductInfo(modules);
    EXPECT_STREQ(core()->getPublicIp(), "203.0.113.9");

    // The product name is read when the core initialises: absent, empty, given.
    struct Case {
        // When false the key is erased before the core initialises, and `stored` is not used.
        bool present;
        const char* stored;
        const char* shown;
    };
    for (const Case& c :
         {Case{false, "", "Korvane Agent"}, Case{true, "", "-"}, Case{true, "企业版", "企业版"}}) {
        if (c.present) {
            putText(kCommon, "agent.product.name", c.stored);
        } else {
            eraseValue(kCommon, "agent.product.name");
        }
        // Initialising the running core again has to succeed, because the product name is not
        // refreshed by loadProductInfo in this test. A failed init would leave the name of the
        // previous case, so the test stops there.
        ASSERT_EQ(core()->init(zqtest::frameworkUser(), 2), 0u);
        EXPECT_STREQ(core()->getProductName(), c.shown);
    }
}

TEST(LumraCore, DeferredSettingsAreRetriedAndRebuiltWhole) {
    // No settings directory: the section cannot be opened, nothing is loaded, and the next
    // deferred operation tries again.
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    // A copy, since the member is cleared on the next line and put back afterwards. The root
    // object is shared, so the check in between is an EXPECT: even when it fails, the directory is
    // restored for the tests that follow.
    const std::string bundleDir = root->m_bundleDir;
    root->m_bundleDir.clear();
    EXPECT_EQ(core()->_localInit(), 0xE0010000u);
    root->m_bundleDir = bundleDir;

    putInt("lumra", "hips.av.engine.local", 1);
    putInt("lumra", "hips.av.engine.cloud", 1);
    putInt("lumra", "hips.onaccess.switch", 1);
    putInt("lumra", "hips.av.switch", 0);
    putInt("lumra", "hips.av.action", 3);
    putInt("lumra", "hips.av.file_type", 2);
    ::setenv("LUMRA_TEST_AUX_E1", "exe", 1);
    ::unsetenv("LUMRA_TEST_AUX_E2");

    // The settings above were written after the failed run and _localInit has not been called
    // since, so this getter has to trigger the load itself. With both engines on the order is
    // "2;6"; with the cloud engine off, further down, it is "6", so 2 stands for the cloud engine
    // and 6 for the local one.
    EXPECT_STREQ(core()->getEngineOrder(), "2;6");
    std::vector<int32_t> engines;
    EXPECT_TRUE(core()->getEngineList(engines));
    EXPECT_EQ(engines, (std::vector<int32_t>{2, 6}));
    EXPECT_STREQ(core()->getFileExtensionList(), "exe");
    EXPECT_EQ(core()->getThreatActionPolicy(), 3u);
    // States are not the stored numbers: a stored 1 reads as 1 and a stored 0 as 2. That leaves 0
    // for an id the core has no switch for, such as 7.
    EXPECT_EQ(core()->getSwitchState(lumra::kSwitchRealTimeProtection), 1);
    EXPECT_EQ(core()->getSwitchState(lumra::kSwitchVirusScan), 2);
    EXPECT_EQ(core()->getSwitchState(7), 0);
    EXPECT_EQ(core()->getReservedValue(), 0u);
    // The result is a state and not an error code; it is 2 once the getters above have loaded the
    // settings.
    EXPECT_EQ(core()->ensureLocalInit(), 2);
    // The outside package's objects and the framework's JSON objects are there.
    EXPECT_NE(core()->getThreatLog(), nullptr);
    EXPECT_NE(core()->getTrustedZone(), nullptr);
    EXPECT_NE(core()->getJsonReader(), nullptr);
    EXPECT_NE(core()->getJsonFastWriter(), nullptr);
    EXPECT_NE(core()->getJsonValueFactory(), nullptr);

    // A second run sees the second extension and builds the lists anew, not on top.
    ::setenv("LUMRA_TEST_AUX_E2", "doc", 1);
    EXPECT_EQ(core()->_localInit(), 0u);
    EXPECT_STREQ(core()->getFileExtensionList(), "exe|doc");
    EXPECT_STREQ(core()->getEngineOrder(), "2;6");
    // `engines` still holds {2, 6} from the first call, so an equal result also shows that
    // getEngineList replaces the contents and does not append.
    EXPECT_TRUE(core()->getEngineList(engines));
    EXPECT_EQ(engines, (std::vector<int32_t>{2, 6}));

    // One engine only, and an unreadable action and file type.
    putInt("lumra", "hips.av.engine.cloud", 0);
    eraseValue("lumra", "hips.av.action");
    eraseValue("lumra", "hips.av.file_type");
    EXPECT_EQ(core()->_localInit(), 0u);
    EXPECT_STREQ(core()->getEngineOrder(), "6");
    // The erased action falls back to 2 and does not keep the 3 loaded earlier.
    EXPECT_EQ(core()->getThreatActionPolicy(), 2u);
    // Both extension variables are still set at this point, so the empty list comes from the
    // missing file type alone.
    EXPECT_STREQ(core()->getFileExtensionList(), "");
    ::unsetenv("LUMRA_TEST_AUX_E1");
    ::unsetenv("LUMRA_TEST_AUX_E2");
}

TEST(LumraCore, ModuleLinesAndTheVirusDatabaseVersionComeFromTheModuleService) {
    putInt(kModules, "mod.edr.state", 1);
    putText(kModules, "mod.edr.version", "2.1.0");
    putInt(kModules, "mod.hips.state", 2);
    putInt(kModules, "mod.quiet.state", 1);
    putText(kModules, "mod.quiet.version", "1.0");
    std::vector<std::string> lines;
    ASSERT_EQ(core()->getModuleList(lines, false), 0u);
    // "base" is installed without a version; "quiet" has no description.
    EXPECT_EQ(lines, (std::vector<std::string>{"终端检测", "病毒防护 (正在安装...)"}));
    // This mode gives the names of installed modules. "hips" is left out because its state is 2,
    // still installing, while "base" and "quiet" appear although the descriptive mode skips them.
    // The vector is reused and comes back without the earlier lines.
    ASSERT_EQ(core()->getModuleList(lines, true), 0u);
    EXPECT_EQ(lines, (std::vector<std::string>{"base", "edr", "quiet"}));

    // Installing, "hips" leaves the version empty; installed, the scan package names it.
    std::vector<std::string> shown;
    core()->loadProductInfo(shown);
    EXPECT_EQ(shown, (std::vector<std::string>{"终端检测", "病毒防护 (正在安装...)"}));
    EXPECT_STREQ(core()->getVirusDbVersion(), "");
    // State 1 removes the installing suffix. The version stored next is the module's own, 5.0, and
    // is not the one shown as the database version.
    putInt(kModules, "mod.hips.state", 1);
    putText(kModules, "mod.hips.version", "5.0");
    core()->loadProductInfo(shown);
    EXPECT_EQ(shown, (std::vector<std::string>{"终端检测", "病毒防护"}));
    EXPECT_STREQ(core()->getVirusDbVersion(), "2026.12.14.0600");
}

TEST(LumraCore, AnEmptyModuleTableGivesNoneInBothModes) {
    void* p = nullptr;
    // The object comes back as a bare void pointer, so the interface name asked for and the type
    // in the cast below have to match; nothing checks them. The assertion keeps a failed creation
    // from being used.
    ASSERT_EQ(zqtest::frameworkUser()->createAldrixInterface("quorvex.module.IModuleDataArray", &p),
              0u);
    auto* table = static_cast<Quorvex::module::IModuleDataArray*>(p);
    // The old entry has to disappear: the single line "无" replaces the contents in both modes.
    std::vector<std::string> lines{"stale"};
    core()->_listModules(table, false, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"无"});
    core()->_listModules(table, true, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"无"});
    // Gives back the reference obtained from createAldrixInterface, after the last use of the
    // table.
    table->release();
}

TEST(LumraCore, LogoNamesThatReachOutsideTheResourceDirectoryAreRefused) {
    // The link resolves to the running test binary, so the expected paths follow the build
    // directory wherever the test is started from.
    const std::string dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    struct Case {
        std::string name;
        std::string path;  // empty: the built-in logo
    };
    // Empty names, names with a slash and the two dot names fall back to the built-in logo. The
    // length limit is inclusive: 250 characters are accepted and 251 are not.
    const Case cases[] = {
        {"", ""},
        {"logo.png", dir + "/resource\\logo.png"},
        {"../etc/x.png", ""},
        {"a/b.png", ""},
        {".", ""},
        {"..", ""},
        {std::string(250, 'l'), dir + "/resource\\" + std::string(250, 'l')},
        {std::string(251, 'l'), ""},
    };
    for (const Case& c : cases) {
        putText(kCommon, "agent.indivisual.logoName", c.name);
        core()->reloadLogo();
        // The right-hand side is a std::string, so the characters are compared and not the
        // addresses. The printed length tells the two long names apart.
        EXPECT_EQ(core()->getLogoPath(),
                  c.path.empty() ? std::string(":/mainWindow/agentLogo.png") : c.path)
            << c.name.size();
    }
    eraseValue(kCommon, "agent.indivisual.logoName");
    core()->reloadLogo();
    EXPECT_STREQ(core()->getLogoPath(), ":/mainWindow/agentLogo.png");
    // The built-in logo is part of the package.
    EXPECT_FALSE(QPixmap(QString::fromUtf8(core()->getLogoPath())).isNull());
}

TEST(LumraCore, TheFrameworkInterfacesAreHeld) {
    EXPECT_EQ(core()->getUser(), zqtest::frameworkUser());
    EXPECT_NE(core()->getConverter(), nullptr);
    EXPECT_NE(core()->getStrings(), nullptr);
    EXPECT_NE(core()->getSettingStorage(), nullptr);
    EXPECT_NE(core()->getTime(), nullptr);
    EXPECT_NE(core()->getRpcManager(), nullptr);
    EXPECT_NE(core()->getBroadcastManager(), nullptr);
    EXPECT_NE(core()->getProcessThreadUtils(), nullptr);
    Aldrix::ISignVerify* verify = core()->getSignVerify();
    ASSERT_NE(verify, nullptr);
    // The signature verifier is the one interface this test releases, so the getter hands its
    // caller a reference to give back.
    static_cast<Aldrix::IAldrixUnknown*>(verify)->release();
    EXPECT_EQ(core()->getRunMode(), 2u);
    EXPECT_EQ(core()->reserved1(), 0xE0010001u);
    EXPECT_EQ(core()->reserved4(), 0xE0010001u);
    // A null framework user is refused with an error code.
    EXPECT_EQ(core()->init(nullptr, 2), 0xE0010004u);
}

}  // namespace
