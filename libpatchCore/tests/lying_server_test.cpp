// An update server that lies: an index that names the settings store or the other areas the
// processes trust as they are, a script that wants to be started, and answers larger than the
// index declares (or, without a declaration, than the update settings allow). Whole runs in an
// install tree of their own against the HTTPS stand-in.
#include <sys/stat.h>

#include "RunScenario.h"

namespace {

namespace fs = std::filesystem;
using pctest::RunScenario;
using pctest::ServedFile;

class LyingServer : public RunScenario {
protected:
    Json::Value runOnce(const Json::Value& modules, const Json::Value& before = Json::Value()) {
        Json::Value steps(Json::arrayValue);
        for (const Json::Value& s : before) {
            steps.append(s);
        }
        steps.append(moduleStep("base", 1, "1.0"));
        steps.append(channelStep("program", "1.0"));
        Json::Value step = runStep(config("program", "2.0", modules));
        step["fakeClock"] = true;
        steps.append(step);
        const Json::Value out = run(steps);
        return out[out.size() - 1];
    }
    mode_t modeOf(const std::string& relative) const {
        struct stat st {};
        return ::stat(target(relative).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

TEST_F(LyingServer, TargetsInAreasTheProcessesTrustAsTheyAreAreRefused) {
    const struct {
        const char* dir;
        bool refused;
    } cases[] = {
        {"bundle/", true},
        {"bundle/deeper/", true},
        {"Bundle/", true},
        {"content/", true},
        {"framework/strategy/", true},
        {"data/param/", true},
        {"data/rpc/", true},
        {"data/proc/", true},
        {"log/", true},
        {"log/process/", true},
        {"update/zqagent_update/", true},
        // Beside them, and the maker's encrypted configuration files: updatable.
        {"framework/", false},
        {"plugins/conf/", false},
        {"bundles/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string relative = std::string(c.dir) + "lumra";
        fs::remove_all(tree.file("update/zqagent_update"));
        fs::remove(target(relative));
        Json::Value modules;
        modules["base"] = module("base", "2.0", {{"lumra", "ui.link.opener=/tmp/run.sh", c.dir}});
        const Json::Value out = runOnce(modules);
        if (c.refused) {
            EXPECT_EQ(out["result"].asInt(), 3) << lines(out);
            EXPECT_EQ(logged(out, "升级不允许放置文件"), 1u) << lines(out);
            EXPECT_EQ(logged(out, "错误码: 0xe0010013"), 1u) << lines(out);
            EXPECT_FALSE(fs::exists(target(relative)));
            EXPECT_EQ(pctest::getsOf("/f/base-lumra.cab"), 0u);
        } else {
            EXPECT_EQ(out["result"].asInt(), 1) << lines(out);
            EXPECT_EQ(content(relative), "ui.link.opener=/tmp/run.sh");
        }
    }
}

TEST_F(LyingServer, OnlyTheMakersProgramsBecomeExecutable) {
    fs::create_directories(tree.file("lib"));
    // The old script was executable: its replacement is not.
    zqtest::writeFile(target("lib/run.sh"), "#!/bin/sh\necho old\n");
    ::chmod(target("lib/run.sh").c_str(), 0755);
    const std::string program = zqtest::readFile(zqtest::testPath("ZQ_ACTION_PROG_SIGNED"));
    const std::string unsignedProgram =
        zqtest::readFile(zqtest::testPath("ZQ_ACTION_PROG_UNSIGNED"));
    Json::Value modules;
    modules["base"] = module("base", "2.0",
                             {{"run.sh", "#!/bin/sh\ntouch /tmp/owned\n"},
                              {"signed_prog", program},
                              {"unsigned_prog", unsignedProgram}});
    const Json::Value out = runOnce(modules);
    ASSERT_EQ(out["result"].asInt(), 1) << lines(out);
    EXPECT_EQ(content("lib/run.sh"), "#!/bin/sh\ntouch /tmp/owned\n");
    EXPECT_EQ(modeOf("lib/run.sh"), 0644u);
    EXPECT_EQ(modeOf("lib/unsigned_prog"), 0644u);
    EXPECT_EQ(modeOf("lib/signed_prog"), 0755u);
    EXPECT_EQ(logged(out, "不是带有效签名的程序，将不设置可执行权限"), 2u) << lines(out);
}

TEST_F(LyingServer, AnAnswerLargerThanAnnouncedIsCutAndFailsTheRun) {
    fs::create_directories(tree.file("lib"));
    zqtest::writeFile(target("lib/a.dylib"), "old a");
    ServedFile a{"a.dylib", "new a"};
    a.size = ServedFile::kCabinetSize;
    // Far more than announced, and more than the whole transfer could read in its time were it
    // not cut: each of the two tries is.
    Json::Value huge(Json::objectValue);
    huge["body_size"] = 48 << 20;
    huge["repeat"] = 2;
    {
        Json::Value modules;
        modules["base"] = module("base", "2.0", {a});
        ASSERT_TRUE(pctest::server().queueReply("/f/base-a.dylib.cab", huge));
        const Json::Value out = runOnce(modules);
        EXPECT_EQ(out["result"].asInt(), 7) << lines(out);
        EXPECT_EQ(logged(out, "]到本地["), 2u) << lines(out);
        EXPECT_EQ(logged(out, "失败，错误码[e0010008]"), 2u) << lines(out);
        EXPECT_EQ(pctest::getsOf("/f/base-a.dylib.cab"), 2u);
        EXPECT_EQ(content("lib/a.dylib"), "old a");
    }
    // The same file as announced is placed.
    {
        ASSERT_TRUE(pctest::server().reset());
        ASSERT_TRUE(pctest::server().serveFiles(served.path()));
        Json::Value modules;
        modules["base"] = module("base", "2.0", {a});
        const Json::Value out = runOnce(modules);
        EXPECT_EQ(out["result"].asInt(), 1) << lines(out);
        EXPECT_EQ(content("lib/a.dylib"), "new a");
    }
    // An index cabinet larger than its module announces.
    {
        ASSERT_TRUE(pctest::server().reset());
        ASSERT_TRUE(pctest::server().serveFiles(served.path()));
        Json::Value modules;
        modules["base"] = module("base", "3.0", {{"a.dylib", "newer a"}});
        modules["base"]["size"] = 16;
        const Json::Value out = runOnce(modules);
        EXPECT_EQ(out["result"].asInt(), 3) << lines(out);
        EXPECT_EQ(logged(out, "]失败，错误码[e0010008]"), 2u) << lines(out);
        EXPECT_EQ(content("lib/a.dylib"), "new a");
    }
}

TEST_F(LyingServer, WithoutAnAnnouncedSizeTheUpdateSettingsCapTheDownload) {
    fs::create_directories(tree.file("lib"));
    zqtest::writeFile(target("lib/a.dylib"), "old a");
    Json::Value cap(Json::arrayValue);
    cap.append(settingStep("update", "download.max.size", 4096));
    Json::Value big(Json::objectValue);
    big["body_size"] = 64 << 10;
    big["repeat"] = 2;
    Json::Value modules;
    modules["base"] = module("base", "2.0", {{"a.dylib", "new a"}});
    ASSERT_TRUE(pctest::server().queueReply("/f/base-a.dylib.cab", big));
    const Json::Value out = runOnce(modules, cap);
    EXPECT_EQ(out["result"].asInt(), 7) << lines(out);
    EXPECT_EQ(logged(out, "失败，错误码[e0010008]"), 2u) << lines(out);
    EXPECT_EQ(content("lib/a.dylib"), "old a");

    // The index cabinet and the file's fit under the cap: placed.
    ASSERT_TRUE(pctest::server().reset());
    ASSERT_TRUE(pctest::server().serveFiles(served.path()));
    const Json::Value placed = runOnce(modules, cap);
    EXPECT_EQ(placed["result"].asInt(), 1) << lines(placed);
    EXPECT_EQ(content("lib/a.dylib"), "new a");
}

}  // namespace
