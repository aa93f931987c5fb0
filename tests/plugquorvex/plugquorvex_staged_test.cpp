// The staged task plug-in in a process of its own (tests/plugquorvex/plugquorvex_probe): what it
// exports, its signed load, and one runtime-log task with real pauses whose archive holds the
// probe's real logs. The probe runs in a private mount namespace in which /var/log is a tmpfs
// and /var/log/zqagent is the tree's own log directory, the way the agent's logger directory
// meets the plug-in's log directory in the product.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <json/json.h>

#include "HttpsStandin.h"
#include "PlugCheckTools.h"
#include "PluginKeysTestSetup.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

bool privateMountsAvailable() {
    return ::getuid() == 0 &&
           zqtest::runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"})
                   .exitCode == 0;
}

TEST(PlugQuorvexStaged, OnlyCreatePluginIsExported) {
    const std::string library = zqtest::testPath("ZQ_STAGE_DIR") + "/plugins/libPlugQuorvex.dylib";
    const zqtest::ProcessResult r = plugtest::tool({"nm", "-D", "--defined-only", library});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> symbols;
    std::istringstream lines(r.output);
    std::string address;
    std::string kind;
    std::string name;
    while (lines >> address >> kind >> name) {
        symbols.insert(name);
    }
    EXPECT_EQ(symbols, std::set<std::string>{"createPlugin"});
}

TEST(PlugQuorvexStaged, RuntimeLogTaskWithRealPauses) {
    if (!privateMountsAvailable()) {
        GTEST_SKIP() << "needs root and private mounts";
    }
    zqtest::TempDir dir;
    const std::string tree = dir.file("tree");
    const std::string stage = zqtest::testPath("ZQ_STAGE_DIR");
    const std::string probe = zqtest::stageCopy(
        tree, zqtest::testPath("ZQ_PLUG_PROBE"),
        {stage + "/libAldrix.dylib", stage + "/libAldrix.xml", stage + "/7z.dylib"});
    fs::create_directories(tree + "/plugins");
    fs::copy_file(stage + "/plugins/libPlugQuorvex.dylib", tree + "/plugins/libPlugQuorvex.dylib");
    fs::copy_file(stage + "/plugins/PlugQuorvex.xml", tree + "/plugins/PlugQuorvex.xml");
    zqtest::writeFile(tree + "/logger.dat", "log_level=5\nis_sync_write=1\n");
    zqtest::writeFile(tree + "/data/proc/zqAgentSrv.pid", "4242\n");
    fs::create_directories(tree + "/log");
    fs::create_directories(dir.file("records"));

    const pid_t pid = zqtest::startInPrivateMounts(
        "mount -t tmpfs tmpfs /var/log && mkdir -p /var/log/zqagent && mount --bind '" + tree +
            "/log' /var/log/zqagent",
        {probe, dir.file("records"), "5"});
    ASSERT_EQ(zqtest::waitExit(pid, std::chrono::seconds(180)), 0) << zqtest::treeLogs(tree);

    EXPECT_EQ(zqtest::readFile(dir.file("records/feedback.txt")), "5 0 任务执行成功\n")
        << zqtest::treeLogs(tree);
    std::istringstream upload(zqtest::readFile(dir.file("records/upload.txt")));
    std::string reportId;
    std::string taskId;
    std::string md5;
    std::string name;
    upload >> reportId >> taskId >> md5 >> name;
    EXPECT_EQ(reportId, "20000001");
    EXPECT_EQ(taskId, "5");
    EXPECT_EQ(name.rfind("zqAgent_log_5-", 0), 0u) << name;
    EXPECT_EQ(plugtest::md5sum(dir.file("records/upload.bin")), md5);
    // Both 3000 ms pauses were taken.
    EXPECT_GE(std::stol(zqtest::readFile(dir.file("records/elapsed_ms"))), 6000);

    ASSERT_TRUE(plugtest::decryptBlocks(dir.file("records/upload.bin"),
                                        zqtest::pluginkeys::kXdataPrivate, dir.file("log.7z"),
                                        dir.path()));
    EXPECT_EQ(plugtest::tool({"7z", "t", dir.file("log.7z")}).exitCode, 0);
    bool plugLog = false;
    std::set<std::string> names;
    for (const auto& [path, time] : plugtest::archiveEntries(dir.file("log.7z"))) {
        names.insert(path);
        plugLog = plugLog || (path.rfind("agentLog/", 0) == 0 &&
                              path.find("_PlugQuorvex_") != std::string::npos);
    }
    EXPECT_TRUE(plugLog) << "the archive holds the plug-in's own log";
    EXPECT_EQ(names.count("agentData/logger.dat"), 1u);
    EXPECT_EQ(names.count("agentData/proc/zqAgentSrv.pid"), 1u);

    const std::string logs = zqtest::treeLogs(tree);
    for (const char* line : {"插件初始化成功！", "运行日志上传任务分发成功！",
                             "运行日志任务[5]执行成功！", "终端运行日志上传结果为[0]"}) {
        EXPECT_NE(logs.find(line), std::string::npos) << line;
    }
}

// The management-server stand-in answers the next task pull with a task the test raised, and
// the pull after it with the empty default.
TEST(PlugQuorvexStaged, StandinRaisesATaskForTheNextPull) {
    zqtest::HttpsStandin standin;
    std::string why;
    ASSERT_TRUE(standin.start(&why, true)) << why;
    Json::Value task;
    task["task_id"] = 5;
    task["task_type"] = 10030;
    task["task_content"]["upload_max_size"] = 50;
    ASSERT_TRUE(standin.raiseTask(task));
    auto pull = [&]() {
        const zqtest::ProcessResult r =
            plugtest::tool({"curl", "-sS", "--cacert", standin.caFile(), "-X", "POST", "-d", "{}",
                            standin.url("https", "/api/getTask")});
        Json::Value reply;
        EXPECT_TRUE(Json::Reader().parse(r.output, reply)) << r.output;
        return reply;
    };
    const Json::Value first = pull();
    ASSERT_EQ(first["data"]["tasks"].size(), 1u);
    EXPECT_EQ(first["data"]["tasks"][0]["task_id"].asInt(), 5);
    EXPECT_EQ(first["data"]["tasks"][0]["task_type"].asInt(), 10030);
    EXPECT_EQ(first["data"]["tasks"][0]["task_content"]["upload_max_size"].asInt(), 50);
    EXPECT_GT(first["data"]["task_update_time"].asInt64(), 1700000000);
    EXPECT_EQ(pull()["data"]["tasks"].size(), 0u);
    standin.stop();
}

}  // namespace
