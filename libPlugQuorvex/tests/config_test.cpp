// The plug-in configuration read from packed "PlugQuorvex.xml" files: key rules, defaults,
// group failures and the 64-bit size limits.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "ConfigHelper.h"
#include "PlugTestSupport.h"

namespace {

using PluginQuorvex::ConfigHelper;
using PluginQuorvex::kMiB;
using plugtest::ConfigText;
using plugtest::entries;

// Reads `text` packed into a fresh tree with a fresh reader.
struct Read {
    explicit Read(const ConfigText& text) {
        tree.writeConfig(text.xml());
        rc = config.readFile(zqtest::frameworkUser(), tree.configPath());
    }
    plugtest::Tree tree;
    ConfigHelper config;
    Aldrix::ErrorCode rc = 0;
};

TEST(PlugConfig, KeysAndDefaults) {
    Read r{ConfigText{}};
    ASSERT_EQ(r.rc, 0u);
    // The PEM text comes back whole, line breaks included, so it imports as a key.
    EXPECT_EQ(r.config.fileCryptKey(), plugtest::xdataKey());
    EXPECT_EQ(r.config.uninstKey(), plugtest::uninstKey());
    EXPECT_EQ(r.config.maxSizeCompressDir(), 500 * kMiB);
    EXPECT_EQ(r.config.maxSizeSingleFile(), 10 * kMiB);
    EXPECT_EQ(r.config.maxSizeDir(), 80 * kMiB);
    EXPECT_EQ(r.config.dumpTimeoutMs(), 900000);
    EXPECT_EQ(r.config.maxSnapCount(), 200u);
    EXPECT_EQ(r.config.zipPassword(), "plumvestor");
    EXPECT_TRUE(r.config.agentFiles().empty());
}

TEST(PlugConfig, NumberRules) {
    struct Case {
        const char* group;  // "common", "log", "dir" or "snap"
        const char* name;
        const char* value;
        std::function<int64_t(const ConfigHelper&)> read;
        int64_t expected;
    };
    auto dump = [](const ConfigHelper& c) { return c.dumpTimeoutMs(); };
    auto dir = [](const ConfigHelper& c) { return c.maxSizeDir(); };
    auto pack = [](const ConfigHelper& c) { return c.maxSizeCompressDir(); };
    auto single = [](const ConfigHelper& c) { return c.maxSizeSingleFile(); };
    auto snap = [](const ConfigHelper& c) { return static_cast<int64_t>(c.maxSnapCount()); };
    const Case cases[] = {
        {"common", "dumptimeout", "15", dump, 900000},
        {"common", "dumptimeout", "16", dump, 900000},
        {"common", "dumptimeout", "0", dump, 900000},
        {"common", "dumptimeout", "1", dump, 60000},
        {"common", "dumptimeout", " +3min", dump, 180000},
        {"dir", "maxSizeDir", "0", dir, 80 * kMiB},
        {"dir", "maxSizeDir", "-5", dir, 80 * kMiB},
        {"dir", "maxSizeDir", "7", dir, 7 * kMiB},
        {"log", "maxSizeCompressDir", "0", pack, 0},
        {"log", "maxSizeCompressDir", "abc", pack, 0},
        // Beyond 2047 MiB: held in 64 bits, neither wrapped nor refused.
        {"log", "maxSizeCompressDir", "4096", pack, 4096 * kMiB},
        {"log", "maxSizeSingleFile", "-3000", single, -3000 * kMiB},
        {"log", "maxSizeSingleFile", "99999999999999999999999", single, INT64_MAX},
        {"snap", "maxSnapCount", "-1", snap, 200},
        {"snap", "maxSnapCount", "9", snap, 9},
    };
    for (const Case& c : cases) {
        ConfigText text;
        const std::string entry = entries({{c.name, c.value}});
        if (std::string(c.group) == "common") {
            text.common += entry;
        } else if (std::string(c.group) == "log") {
            text.logUpload = entry;
        } else if (std::string(c.group) == "dir") {
            text.collectDir = entry;
        } else {
            text.collectSnap = entry;
        }
        Read r{text};
        ASSERT_EQ(r.rc, 0u) << c.name << "=" << c.value;
        EXPECT_EQ(c.read(r.config), c.expected) << c.name << "=" << c.value;
    }
}

TEST(PlugConfig, EntriesAndPassword) {
    ConfigText text;
    text.agentPaths = entries({{"logs", "log"}, {"conf", "a.conf"}, {"logs", "other"}}, "path") +
                      "  <path name=\"noValue\"/>\n";
    // An empty password leaves the default; a later entry of the same name replaces an earlier.
    text.logUpload = entries({{"maxSizeSingleFile", "3"}, {"maxSizeSingleFile", "4"}});
    text.collectDir = entries({{"zipCompressPasswd", ""}});
    Read r{text};
    ASSERT_EQ(r.rc, 0u);
    const std::map<std::string, std::string> expected{{"conf", "a.conf"}, {"logs", "log"}};
    EXPECT_EQ(r.config.agentFiles(), expected);
    EXPECT_EQ(r.config.maxSizeSingleFile(), 4 * kMiB);
    EXPECT_EQ(r.config.zipPassword(), "plumvestor");

    plugtest::LogCapture::get().clear();
    ConfigText secret;
    secret.collectDir = entries({{"zipCompressPasswd", "s3cr3t-pw"}});
    Read s{secret};
    EXPECT_EQ(s.config.zipPassword(), "s3cr3t-pw");
    EXPECT_TRUE(plugtest::LogCapture::get().has("采集目录文件配置：m_zipPasswdCollectDir="));
    for (const std::string& line : plugtest::LogCapture::get().lines()) {
        EXPECT_EQ(line.find("s3cr3t-pw"), std::string::npos) << line;
    }
}

TEST(PlugConfig, MissingKeyStopsTheRead) {
    plugtest::LogCapture::get().clear();
    ConfigText text;
    text.common = entries({{"xdata", plugtest::xdataKey()}, {"uninstKey", ""}});
    text.logUpload = entries({{"maxSizeSingleFile", "3"}});
    text.collectDir = entries({{"zipCompressPasswd", "x"}});
    Read r{text};
    EXPECT_EQ(r.rc, 0xE0010000u);
    EXPECT_TRUE(plugtest::LogCapture::get().has("读取加密公钥失败"));
    // The groups after the keys were not read.
    EXPECT_EQ(r.config.maxSizeSingleFile(), 10 * kMiB);
    EXPECT_EQ(r.config.zipPassword(), "");

    ConfigText noCommon;
    noCommon.common.clear();
    Read n{noCommon};
    EXPECT_EQ(n.rc, 0xE0010000u);
    EXPECT_TRUE(plugtest::LogCapture::get().has("公钥读取失败，将导致无法加密文件！"));
}

TEST(PlugConfig, UnreadableFilesKeepTheDefaults) {
    plugtest::Tree tree;
    const std::string wrongRoot = "<?xml version=\"1.0\"?>\n<other><plugin/></other>\n";
    for (const std::string& content : {std::string(), wrongRoot}) {
        if (!content.empty()) {
            tree.writeConfig(content);
        }
        ConfigHelper config;
        EXPECT_EQ(config.readFile(zqtest::frameworkUser(), tree.configPath()), 0u);
        EXPECT_TRUE(config.fileCryptKey().empty());
        EXPECT_TRUE(config.zipPassword().empty());
        EXPECT_EQ(config.maxSizeCompressDir(), 500 * kMiB);
    }
    // A plain (not encrypted) file is not read either.
    zqtest::writeFile(tree.configPath(), ConfigText{}.xml());
    ConfigHelper plain;
    EXPECT_EQ(plain.readFile(zqtest::frameworkUser(), tree.configPath()), 0u);
    EXPECT_TRUE(plain.fileCryptKey().empty());
}

TEST(PlugConfig, InstallDirectoryComesFromBasedir) {
    plugtest::PluginStandins& s = plugtest::standins();
    plugtest::Tree tree;
    ConfigText text;
    text.logUpload = entries({{"maxSizeCompressDir", "12"}});
    tree.writeConfig(text.xml());
    s.installDir.set(tree.install());
    ConfigHelper config;
    EXPECT_EQ(config.initConfigs(zqtest::frameworkUser(), &s.installDir), 0u);
    EXPECT_EQ(config.maxSizeCompressDir(), 12 * kMiB);

    plugtest::LogCapture::get().clear();
    ConfigHelper none;
    EXPECT_EQ(none.initConfigs(zqtest::frameworkUser(), nullptr), 0xE0010004u);
    EXPECT_TRUE(plugtest::LogCapture::get().has("解析环境变量[%basedir%]失败"));
}

}  // namespace
