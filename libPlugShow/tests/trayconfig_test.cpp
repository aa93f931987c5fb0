// The tray configuration and the resource list read from packed (encrypted) files, with the
// module test answered by the plug-in host's real module service over the test's settings.
#include <fstream>

#include "CTrayConfigLoader.h"
#include "PlugShowTest.h"

namespace {

using PlugShow::CTrayConfigLoader;
using namespace plugshowtest;

class TrayConfig : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        LogCapture::get().clear();
        // A fresh module service reads the states of this test's settings.
        m_module = zqtest::createThrough<Quorvex::module::IModule>("quorvex.module.IModule");
        ASSERT_NE(m_module, nullptr);
        PlugShow::setTrayModuleService(m_module);
        m_converter = zqtest::createThrough<Aldrix::encoding::IConverter>("encoding.IConverter");
        ASSERT_NE(m_converter, nullptr);
    }
    void TearDown() override {
        PlugShow::setTrayModuleService(nullptr);
        m_module->release();
        m_converter->release();
    }

    Aldrix::ErrorCode load(const std::string& body, const std::string& resources = "") {
        tree.trayConfig("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrayConfig>\n" + body +
                        "</TrayConfig>\n");
        const std::string path = tree.install() + "plugins/trayConfigMac.xml";
        return CTrayConfigLoader::loadTrayConfig(zqtest::frameworkUser(), m_converter, path.c_str(),
                                                 resources.c_str(), mouse, keys, items);
    }

    Tree tree;
    Quorvex::module::IModule* m_module = nullptr;
    Aldrix::encoding::IConverter* m_converter = nullptr;
    std::vector<SAgentTrayMouseActions> mouse;
    std::vector<SAgentTrayHotKeyActions> keys;
    std::vector<SAgentTrayMenuItem> items;
};

const char kEmptyActions[] = "<MouseAction><Actions/></MouseAction>\n<HotKey><Keys/></HotKey>\n";

TEST_F(TrayConfig, MenuEntriesFollowTheirModules) {
    moduleState("edr", 1);
    const std::string menu =
        std::string(kEmptyActions) +
        "<Menu><Items>\n"
        " <Item Type=\"open\" Text=\"打开\" Action=\"zqAgent\" Param=\"-mainUI\"/>\n"
        " <Item Type=\"SeParator\"/>\n"
        " <Item Type=\"exit\" Text=\"退出\" AgentProcess=\"0\"/>\n"
        " <Item Type=\"text\" Text=\"版本\" OwingMod=\"edr\"/>\n"
        " <Item Type=\"open\" Text=\"无EDR\" OwingMod=\"~edr\"/>\n"
        " <Item Type=\"bogus\" Text=\"?\"/>\n"
        "</Items></Menu>\n";
    EXPECT_EQ(load(menu), 0u);
    ASSERT_EQ(items.size(), 5u);
    const uint32_t types[] = {1, 3, 2, 4, 0};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].type, types[i]) << i;
    }
    EXPECT_STREQ(items[0].text, "打开");
    EXPECT_STREQ(items[0].action, "zqAgent");
    EXPECT_STREQ(items[0].param, "-mainUI");
    EXPECT_EQ(items[0].agentProcess, 1u);
    EXPECT_EQ(items[2].agentProcess, 0u);
    EXPECT_TRUE(LogCapture::get().has("获取到6个菜单项"));

    // The same file while edr is not installed: the "~edr" entry stays, the "edr" one goes.
    moduleState("edr", 0);
    m_module->release();
    m_module = zqtest::createThrough<Quorvex::module::IModule>("quorvex.module.IModule");
    PlugShow::setTrayModuleService(m_module);
    EXPECT_EQ(load(menu), 0u);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_STREQ(items[3].text, "无EDR");
}

TEST_F(TrayConfig, FieldsAreCutAndIconsMustExist) {
    const std::string resources = tree.install() + "resource/";
    { std::ofstream(resources + "open.png") << "x"; }
    const std::string forty(40, 'a');
    EXPECT_EQ(
        load(std::string(kEmptyActions) + "<Menu><Items>\n <Item Type=\"text\" Text=\"" + forty +
                 "\" Icon=\"open.png\"/>\n <Item Type=\"open\" Text=\"\" Action=\"\" "
                 "Param=\"\" Icon=\"missing.png\"/>\n</Items></Menu>\n",
             resources),
        0u);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::string(items[0].text), forty.substr(0, 29));
    EXPECT_EQ(std::string(items[0].icon), resources + "open.png");
    EXPECT_STREQ(items[1].icon, "");
    EXPECT_STREQ(items[1].text, "");
}

TEST_F(TrayConfig, AMissingSectionStopsTheReading) {
    const std::string menu = "<Menu><Items><Item Type=\"open\" Text=\"a\"/></Items></Menu>\n";
    EXPECT_EQ(load("<MouseAction/>\n<HotKey><Keys/></HotKey>\n" + menu), 0x80000000u);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(LogCapture::get().has("XML解析失败@148"));
    EXPECT_EQ(load("<MouseAction><Actions/></MouseAction>\n" + menu), 0x80000000u);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(LogCapture::get().has("XML解析失败@224"));
    EXPECT_EQ(load("<Other/>"), 0x80000000u);
    EXPECT_EQ(load(std::string(kEmptyActions) + "<Menu><Items/></Menu>"), 0x80000000u);

    // Not a tray configuration at all.
    std::vector<SAgentTrayMouseActions> m;
    std::vector<SAgentTrayHotKeyActions> k;
    const std::string missing = tree.install() + "plugins/none.xml";
    EXPECT_EQ(CTrayConfigLoader::loadTrayConfig(zqtest::frameworkUser(), m_converter,
                                                missing.c_str(), "", m, k, items),
              0xE001000Du);
    const std::string plain = tree.install() + "plugins/plain.xml";
    { std::ofstream(plain) << "<TrayConfig/>"; }
    EXPECT_EQ(CTrayConfigLoader::loadTrayConfig(zqtest::frameworkUser(), m_converter, plain.c_str(),
                                                "", m, k, items),
              0xE001000Cu);
    EXPECT_EQ(
        CTrayConfigLoader::loadTrayConfig(nullptr, m_converter, plain.c_str(), "", m, k, items),
        0xE0010004u);
}

TEST_F(TrayConfig, ActionsAndHotKeys) {
    EXPECT_EQ(load("<MouseAction><Actions>\n"
                   " <Action MouseType=\"l\" Type=\"menu\"/>\n"
                   " <Action MouseType=\"l\" Type=\"open\" Action=\"\"/>\n"
                   " <Action Type=\"open\"/>\n"
                   " <Action MouseType=\"r\" Type=\"OPEN\" Action=\"bin/x\" Param=\"-a\"/>\n"
                   "</Actions></MouseAction>\n<HotKey><Keys>\n"
                   " <Key Modifiers=\"ctrl\" Vk=\"65\" Type=\"showSwitch\"/>\n"
                   " <Key Modifiers=\"ctrl\" Vk=\"A\" Type=\"hide\" AgentProcess=\"2\"/>\n"
                   " <Key Vk=\"1\" Type=\"show\"/>\n"
                   "</Keys></HotKey>\n<Menu><Items/></Menu>\n"),
              0xE0010004u);
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].type, 3u);
    EXPECT_EQ(mouse[1].type, 1u);
    EXPECT_EQ(std::wstring(mouse[1].action), L"bin/x");
    EXPECT_EQ(std::wstring(mouse[1].param), L"-a");
    EXPECT_TRUE(
        LogCapture::get().has("第[2]个MouseAction的Action属性解析失败! code[e0010004]跳过."));
    EXPECT_TRUE(LogCapture::get().has("第[3]个MouseAction没有MouseType或Type属性!跳过."));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, 4u);
    EXPECT_EQ(keys[0].vk, 65u);
    EXPECT_EQ(keys[1].type, 6u);
    EXPECT_EQ(keys[1].vk, 0u);
    EXPECT_EQ(keys[1].agentProcess, 0u);
    EXPECT_TRUE(LogCapture::get().has("第[3]个HotKey属性不全!跳过."));
}

TEST_F(TrayConfig, ModuleExpressionsReadFromLeftToRight) {
    moduleState("edr", 1);
    moduleState("hips", 0);
    moduleState("software_ctrl", 1);
    m_module->release();
    m_module = zqtest::createThrough<Quorvex::module::IModule>("quorvex.module.IModule");
    PlugShow::setTrayModuleService(m_module);
    struct Case {
        const char* expr;
        bool match;
    };
    const Case cases[] = {
        {"", true},
        {"edr", true},
        {"hips", false},
        {"~hips", true},
        {"~edr", false},
        {"hips|edr", true},
        {"hips&edr", false},
        {"edr|hips&hips", false},
        {"hips|edr&software_ctrl", true},
        {"edr&&hips|", true},
        {"nosuch", false},
        {"|", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTrayConfigLoader::_isMatchMods(c.expr), c.match) << c.expr;
    }
    EXPECT_TRUE(CTrayConfigLoader::_isMatchMods(nullptr));
    // Without a module list every module-bound entry disappears, "~" ones included.
    PlugShow::setTrayModuleService(nullptr);
    EXPECT_FALSE(CTrayConfigLoader::isModInstalled("~hips"));
    EXPECT_TRUE(CTrayConfigLoader::isModInstalled(""));
}

TEST_F(TrayConfig, TheResourceDirectoryFollowsTheProductName) {
    auto* os = zqtest::createThrough<Aldrix::os::IOS>("os.IOS");
    ASSERT_NE(os, nullptr);
    Aldrix::IAldrixUser* user = &standins().user;
    auto resourcePath = [&] {
        return CTrayConfigLoader::getResourcePath(user, m_converter, &standins().installDir);
    };
    // No list: "resource/".
    EXPECT_EQ(resourcePath(), tree.install() + "resource/");
    EXPECT_TRUE(LogCapture::get().has("ResourcePosix.xml]不存在!"));

    tree.pack("resource/ResourcePosix.xml",
              "<Resource><respaths>\n"
              " <respath producttype=\"Other\" path=\"res/other/\"/>\n"
              " <respath isdefault=\"1\" path=\"res/first/\"/>\n"
              " <respath producttype=\"Acme\"/>\n"
              " <respath producttype=\"Acme\" path=\"res/acme/\"/>\n"
              " <respath isdefault=\"1\" path=\"res/second/\" producttype=\"Korvane Agent\"/>\n"
              "</respaths></Resource>\n");
    EXPECT_EQ(resourcePath(), tree.install() + "res/second/");
    EXPECT_TRUE(LogCapture::get().has("第[3]个Item的path属性解析失败!跳过."));
    AgentTray::appName = "Acme";
    EXPECT_EQ(resourcePath(), tree.install() + "res/acme/");
    EXPECT_EQ(CTrayConfigLoader::getResourcePath(nullptr, m_converter, os), "");
    EXPECT_EQ(CTrayConfigLoader::getConfigPath(&standins().installDir),
              tree.install() + "plugins/trayConfigMac.xml");
    EXPECT_EQ(CTrayConfigLoader::getConfigPath(nullptr), "");
    os->release();
}

}  // namespace
