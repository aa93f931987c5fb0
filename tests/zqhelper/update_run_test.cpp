// The channel update run of zqHelper as the helper process runs it: the update check and its
// bodies, the replies that end a run, the index, a whole run through the real update core with
// its report, action-log entries and restart, a failed run, the second stage, two channels,
// and a server whose certificate the install's CA does not vouch for.
#include <filesystem>
#include <string>
#include <vector>

#include "UpdateRunTree.h"

namespace {

using namespace updrun;
namespace fs = std::filesystem;

size_t countOf(const std::vector<uint32_t>& list, uint32_t value) {
    size_t n = 0;
    for (uint32_t v : list) {
        n += v == value ? 1 : 0;
    }
    return n;
}

std::string events(const RunResult& r) {
    std::string out;
    for (const Json::Value& e : r.outcome["events"]) {
        out += std::to_string(e["type"].asInt()) + ":" + compact(parse(e["text"].asString())) + ";";
    }
    return out;
}

class UpdateRun : public UpdateRunTree {};

TEST_F(UpdateRun, TheCheckBodyDescribesTheMachineAndItsChannels) {
    stage();
    // Nothing stored yet: no identifiers, so no request at all.
    Json::Value noIds = scenario();
    noIds.removeMember("ids");
    const RunResult before = run({"-update"}, noIds);
    EXPECT_EQ(before.status, 11) << before.log;
    EXPECT_NE(before.log.find("升级请求参数生成模块初始化失败！"), std::string::npos) << before.log;
    EXPECT_TRUE(posts("updateCheck").empty());

    Json::Value s = scenario();
    s["bodies"] = true;
    const RunResult r = run({"-update"}, s);
    EXPECT_EQ(r.status, 5) << r.log;
    const std::vector<Json::Value> checks = posts("updateCheck");
    ASSERT_EQ(checks.size(), 1u) << r.log;
    const std::string expected =
        std::string(
            "{\"channel_version_list\":[{\"name\":\"program\",\"version\":\"1.0.0.1\"}],"
            "\"os_bit\":\"N/A\",\"os_subVer\":\"N/A\",\"os_type\":2,\"os_version\":\"N/A\","
            "\"umid\":\"") +
        kUmid + "\",\"upgrade_type\":1,\"uuid\":\"" + kUuid + "\"}\n";
    EXPECT_EQ(zqtest::HttpsStandin::body(checks[0]), expected);
    EXPECT_EQ(zqtest::HttpsStandin::header(checks[0], "Content-Type"), "Application/json");

    const Json::Value& bodies = r.outcome["bodies"];
    const Json::Value task = parse(bodies["task"].asString());
    EXPECT_FALSE(task.isMember("upgrade_type"));
    EXPECT_EQ(task["channel_version_list"].size(), 1u);
    EXPECT_TRUE(task.isMember("uuid"));
    // A manual check names only its channel, and none the host does not know.
    EXPECT_FALSE(parse(bodies["manualUnknown"].asString()).isMember("channel_version_list"))
        << bodies["manualUnknown"];
    const Json::Value mac = parse(bodies["mac"].asString());
    EXPECT_EQ(mac["os_version"].asString(), "macOS");
    EXPECT_EQ(mac["os_bit"].asString(), "64");
    EXPECT_EQ(mac["os_subVer"].asString(), "14.5.0");
    EXPECT_EQ(mac["os_type"].asInt(), 2);
    const Json::Value index = parse(bodies["index"].asString());
    EXPECT_EQ(index.getMemberNames(),
              (std::vector<std::string>{"channel_name", "os_bit", "os_subVer", "os_type",
                                        "os_version", "umid", "uuid", "version"}));
    EXPECT_EQ(index["version"].asString(), "2.1.0.5");
    const Json::Value failed = parse(bodies["reportFailed"].asString());
    EXPECT_EQ(failed["data"]["error_code"].asString(), "7");
    EXPECT_EQ(failed["data"]["error_msg"].asString(), "下载失败");
    const Json::Value done = parse(bodies["reportDone"].asString());
    EXPECT_FALSE(done["data"].isMember("error_code"));
    EXPECT_FALSE(done["data"].isMember("error_msg"));

    // The identifiers reach the log only masked.
    EXPECT_EQ(r.log.find(kUuid), std::string::npos);
    EXPECT_EQ(r.log.find(kUmid), std::string::npos);
    EXPECT_NE(r.log.find(std::string(32, '*') + "2c11"), std::string::npos) << r.log;
}

TEST_F(UpdateRun, CheckRepliesThatEndTheRunBeforeAnyIndex) {
    stage();
    struct Case {
        const char* name;
        std::string reply;
        bool manual;
        int result;
        std::string events;
        const char* logged;
    };
    const std::string program = "{\"channel_name\":\"program\",\"version\":\"2.0\"}";
    const std::vector<Case> cases = {
        {"empty", "{\"code\":0,\"data\":[]}", false, 5, "", "版本已经最新，无需升级"},
        {"empty manual", "{\"code\":0,\"data\":[]}", true, 5,
         "15:{\"channelName\":\"program\",\"channelVersion\":\"\",\"result\":0};", nullptr},
        {"code as text", "{\"code\":\"0\",\"data\":[" + program + "]}", true, 11,
         "1:{\"channelName\":\"program\",\"result\":1};", "返回Json中响应码为失败,respCode:-1"},
        {"string element", "{\"code\":0,\"data\":[" + program + ",\"program\"]}", false, 11, "",
         "拆分data数据块出现异常,中止!"},
        {"data not an array", "{\"code\":0,\"data\":{}}", false, 11, "", "未找到data数据块"},
        {"not json", "<html>", false, 11, "", "返回内容无法正确解析"},
        {"too deep", std::string(2000, '[') + std::string(2000, ']'), false, 11, "",
         "返回内容无法正确解析"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server().reset());
        queue("updateCheck", c.reply);
        const RunResult r = run(c.manual ? std::vector<std::string>{"-manualUpdate", "program"}
                                         : std::vector<std::string>{"-update"},
                                scenario());
        EXPECT_EQ(r.status, c.result) << r.log;
        EXPECT_EQ(events(r), c.events);
        EXPECT_TRUE(posts("updateIndex").empty());
        EXPECT_TRUE(posts("updateReport").empty());
        if (c.logged != nullptr) {
            EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        }
    }

    // Of two entries of one channel the first wins.
    ASSERT_TRUE(server().reset());
    queue("updateCheck", checkReply({{"program", "2.0"}, {"program", "3.0"}}));
    const RunResult r = run({"-update"}, scenario());
    EXPECT_EQ(r.status, 6) << r.log;
    const std::vector<Json::Value> index = posts("updateIndex");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(parse(zqtest::HttpsStandin::body(index[0]))["version"].asString(), "2.0");
}

TEST_F(UpdateRun, AnIndexReplyOfTheWrongShapeFailsTheChannelBeforeTheCore) {
    stage();
    struct Case {
        const char* name;
        std::string reply;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"other channel", indexReply("virus", "2.1.0.5", Json::Value(Json::objectValue)),
         "服务端返回的通道信息不符合预期! 无法进行升级"},
        {"data array", "{\"code\":0,\"data\":[{\"update_channel\":\"program\"}]}",
         "通道索引接口返回内容data数据块内容有问题! 无法进行升级"},
        {"no modules",
         "{\"code\":0,\"data\":{\"update_channel\":\"program\",\"update_batch\":\"2.1.0.5\"}}",
         "通道索引接口返回内容data数据块内容有问题! 无法进行升级"},
        {"channel a number",
         "{\"code\":0,\"data\":{\"update_channel\":5,\"update_batch\":\"2\",\"modules\":{}}}",
         "通道索引接口未返回升级通道信息! 无法进行升级"},
        {"no data", "{\"code\":0}", "通道索引接口返回内容未找到data数据块, 无法进行升级"},
        {"code 1", "{\"code\":1,\"data\":{}}", "通道索引接口返回内容中响应码为失败,respCode:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server().reset());
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", c.reply);
        const RunResult r = run({"-update"}, scenario());
        EXPECT_EQ(r.status, 6) << r.log;
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        // The update core never started on it.
        EXPECT_EQ(r.log.find("开始升级通道"), std::string::npos);
        EXPECT_EQ(r.log.find("PatchCore初始化失败"), std::string::npos);
        // The channel's failure is still reported.
        const std::vector<Json::Value> reports = posts("updateReport");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(parse(zqtest::HttpsStandin::body(reports[0]))["data"]["status"].asInt(), 2);
        EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
    }
}

// A check and an index naming channel "program" at 2.1.0.5 with modules "base" (one file) and
// "tool" (one file; not a business module).
class WholeRun : public UpdateRunTree {
protected:
    void serveProgram(bool baseServed = true) {
        Json::Value modules;
        modules["base"] = module("base", "2.0", "a.dylib", "new a", baseServed);
        modules["tool"] = module("tool", "2.0", "t.dylib", "new t");
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", indexReply("program", "2.1.0.5", modules));
    }
    // The guard stub's record once it holds a whole line. The helper has ended when this is
    // read, and it started the guard before it ended, if at all: only the stub's own write
    // is waited for.
    std::string guardCalls() {
        const std::string calls = m_tree.file("zqGuard.calls");
        zqtest::waitFor([&] {
            return fs::exists(calls) && zqtest::readFile(calls).find('\n') != std::string::npos;
        });
        return fileOf("zqGuard.calls");
    }
};

TEST_F(WholeRun, ASuccessfulManualRunReportsRecordsEachBusinessModuleAndRestarts) {
    stage();
    serveProgram();
    const RunResult r = run({"-manualUpdate", "program"}, scenario());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(fileOf("lib/a.dylib"), "new a");
    EXPECT_EQ(fileOf("lib/t.dylib"), "new t");

    const std::vector<Json::Value> reports = posts("updateReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(zqtest::HttpsStandin::body(reports[0]),
              std::string("{\"data\":{\"batch_version\":\"2.1.0.5\",\"channel_name\":\"program\","
                          "\"status\":1},\"os_type\":2,\"type\":\"upgrade\",\"umid\":\"") +
                  kUmid + "\",\"uuid\":\"" + kUuid + "\"}\n");
    EXPECT_EQ(events(r),
              "2:{\"channelName\":\"program\",\"result\":0};"
              "15:{\"channelName\":\"program\",\"channelVersion\":\"2.1.0.5\",\"result\":0};");

    // One entry per business module of the run, then the channel's.
    const std::vector<Json::Value> entries = actionEntries();
    ASSERT_EQ(entries.size(), 2u) << fileOf("actionlog.jsonl");
    EXPECT_EQ(compact(entries[0]),
              "{\"_flags\":1,\"_kind\":4,\"deal_object_name\":\"base\",\"deal_result\":0,"
              "\"log_version\":1,\"new_version\":\"2.0\",\"update_type\":8}");
    EXPECT_EQ(compact(entries[1]),
              "{\"_flags\":1,\"_kind\":4,\"deal_object_name\":\"program\",\"deal_result\":0,"
              "\"log_version\":1,\"new_version\":\"2.1.0.5\",\"update_type\":9}");

    // The daemon was asked to stop, then the guard restarted the agent.
    EXPECT_EQ(guardCalls(), "-restart\n");
    EXPECT_NE(zqtest::readFile(daemonRecord()).find("0x10010002 5 exit."), std::string::npos);

    // The core's progress, in the helper's log.
    for (const char* line :
         {"开始升级通道：[program]", "结束检查通道：[program]的索引文件，bSucceed: 1",
          "结束获取通道：[program]的需要升级的文件列表，文件列表大小：2",
          "结束下载 通道：[program]的需要升级的文件，bSucceed: 1",
          "结束更新 通道：[program]的版本号以及通道内升级完成的模块版本号, bSucceed: 1",
          "通道：[program]升级完成, bSucceed: 1", "升级结果上报成功!"}) {
        EXPECT_EQ(count(r.log, line), 1u) << line << "\n" << r.log;
    }
    // Waits: no back-off, only the one-second polls while the core worked (and, on a busy
    // machine, the restart's half-second pause before it asks the daemon a second time).
    for (uint32_t ms : sleepsOf(r)) {
        EXPECT_TRUE(ms == 0 || ms == 1000 || ms == 500) << ms;
    }
    EXPECT_EQ(r.log.find(kUuid), std::string::npos);
    // A refused event or callback leaves no line.
    EXPECT_EQ(r.log.find("开始升级通道：[]"), std::string::npos);
    EXPECT_EQ(r.outcome["emptyEvent"].asUInt(), 0xE0010004u);
    EXPECT_EQ(r.outcome["emptyCallback"].asUInt(), 0xE0010004u);
}

TEST_F(WholeRun, WithoutAnActionLoggerEveryEntryFailsAndTheRunGoesOn) {
    TreeOptions options;
    options.actionLogger = false;
    stage(options);
    serveProgram();
    const RunResult r = run({"-update"}, scenario());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(count(r.log, "日志接口为nullptr，本次日志无法写入，升级事件type[8]"), 1u) << r.log;
    EXPECT_EQ(count(r.log, "日志接口为nullptr，本次日志无法写入，升级事件type[9]"), 1u);
    EXPECT_EQ(count(r.log, "调用行为日志模块写模块升级日志失败，错误码[0xe0010002]"), 2u);
    EXPECT_EQ(posts("updateReport").size(), 1u);
    EXPECT_EQ(guardCalls(), "-restart\n");
}

TEST_F(WholeRun, AFailedDownloadIsReportedWithItsCodeAndNothingRestarts) {
    stage();
    serveProgram(false);
    const RunResult r = run({"-update"}, scenario());
    EXPECT_EQ(r.status, 9) << r.log;
    const std::vector<Json::Value> reports = posts("updateReport");
    ASSERT_EQ(reports.size(), 1u);
    const Json::Value data = parse(zqtest::HttpsStandin::body(reports[0]))["data"];
    EXPECT_EQ(data["status"].asInt(), 2);
    EXPECT_EQ(data["error_code"].asString(), "7");
    EXPECT_TRUE(data.isMember("error_msg"));
    EXPECT_NE(r.log.find("通道[program]升级失败! error_code[7]!"), std::string::npos) << r.log;
    EXPECT_TRUE(actionEntries().empty());
    EXPECT_EQ(r.log.find("开始重启Agent进程"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
    EXPECT_EQ(zqtest::readFile(daemonRecord()).find("exit"), std::string::npos);
}

// The core replaces "pchcore" first and asks for a second stage.
class SecondStage : public WholeRun {
protected:
    void servePchcore(const std::vector<std::pair<std::string, std::string>>& checked) {
        Json::Value modules;
        modules["base"] = module("base", "2.0", "a.dylib", "new a");
        modules["pchcore"] = module("pchcore", "1.1", "p.dylib", "new p");
        queue("updateCheck", checkReply(checked));
        queue("updateIndex", indexReply("program", "2.1.0.5", modules));
    }
    // A tree with both channels, both of which the check names, and the case's scenario with
    // the signed program as the second stage.
    Json::Value stageBothChannelsWithSignedSecondStage() {
        TreeOptions options;
        options.twoChannels = true;
        stage(options);
        servePchcore({{"program", "2.1.0.5"}, {"virus", "3.0"}});
        Json::Value s = scenario();
        s["secondStage"] = "second/zqHelper";
        return s;
    }
};

TEST_F(SecondStage, TheSecondProcessTakesOverAndTheFirstStepsAsideAtOnce) {
    const Json::Value s = stageBothChannelsWithSignedSecondStage();
    const RunResult r = run({"-update"}, s);
    EXPECT_EQ(r.status, 100) << r.log;
    // The signed program got this job's command line with the version placed.
    EXPECT_EQ(fileOf("second/zqGuard.calls"), "-update -nopchcore:1.1\n");
    EXPECT_EQ(fileOf("lib/p.dylib"), "new p");
    // 120 s asked of the clock, with the job lock free for the second process all along.
    const std::vector<uint32_t> sleeps = sleepsOf(r);
    EXPECT_EQ(countOf(sleeps, 2000), 60u);
    ASSERT_EQ(r.outcome["freeDuringWait"].size(), 60u);
    for (const Json::Value& free : r.outcome["freeDuringWait"]) {
        EXPECT_TRUE(free.asBool());
    }
    EXPECT_FALSE(r.outcome["heldAfterRun"].asBool());
    EXPECT_NE(r.log.find("本进程已经等待120秒，即将退出"), std::string::npos);
    // Nothing of this channel is told by the first process, and the second channel is left
    // to the second process.
    EXPECT_EQ(posts("updateIndex").size(), 1u);
    EXPECT_TRUE(posts("updateReport").empty());
    EXPECT_TRUE(actionEntries().empty());
    EXPECT_EQ(events(r), "");
    EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
}

TEST_F(SecondStage, AProgramThatIsNotSignedIsNotStartedAndTheJobKeepsItsLock) {
    stage();
    servePchcore({{"program", "2.1.0.5"}});
    Json::Value s = scenario();
    s["secondStage"] = "second/unsigned";
    const RunResult r = run({"-manualUpdate", "program"}, s);
    EXPECT_EQ(r.status, 11) << r.log;
    EXPECT_FALSE(fs::exists(m_tree.file("second/zqGuard.calls")));
    EXPECT_NE(r.log.find("校验签名失败，错误码[e00110db]，无法启动进程["), std::string::npos)
        << r.log;
    EXPECT_TRUE(r.outcome["heldAfterRun"].asBool());
    EXPECT_EQ(countOf(sleepsOf(r), 2000), 0u);
    const std::vector<Json::Value> reports = posts("updateReport");
    ASSERT_EQ(reports.size(), 1u);
    const Json::Value data = parse(zqtest::HttpsStandin::body(reports[0]))["data"];
    EXPECT_EQ(data["status"].asInt(), 2);
    EXPECT_EQ(data["error_code"].asString(), "14");
    EXPECT_EQ(events(r),
              "2:{\"channelName\":\"program\",\"result\":0};"
              "15:{\"channelName\":\"program\",\"channelVersion\":\"\",\"result\":1};");
    EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
}

TEST_F(SecondStage, AJobLockTakenWhileTheSecondStageFailedToStartEndsTheRunAtOnce) {
    Json::Value s = stageBothChannelsWithSignedSecondStage();
    s["stealLock"] = true;
    const RunResult r = run({"-update"}, s);
    EXPECT_EQ(r.status, 14) << r.log;
    ASSERT_TRUE(r.outcome["otherHeldLock"].asBool()) << r.log;
    EXPECT_FALSE(r.outcome["heldAfterRun"].asBool());
    EXPECT_NE(r.log.find("第二阶段升级进程未能启动，且无法重新获取任务锁"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("任务锁已被其他进程持有，本次升级立即结束，错误码[14]"), std::string::npos)
        << r.log;
    // The first stage ran under the lock; after the lock went nothing more is done: no other
    // module of the channel, no other channel, no report and no restart.
    EXPECT_EQ(fileOf("lib/p.dylib"), "new p");
    EXPECT_EQ(fileOf("lib/a.dylib"), "<missing>");
    EXPECT_EQ(posts("updateIndex").size(), 1u);
    EXPECT_TRUE(posts("updateReport").empty());
    EXPECT_EQ(r.log.find("开始重启Agent进程"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
}

TEST_F(SecondStage, ByDefaultTheSecondStageIsThisProgramWhateverItsNameSays) {
    stage();
    servePchcore({{"program", "2.1.0.5"}});
    zqtest::writeFile(m_tree.file("decoy"), "#!/bin/sh\necho ran > decoy.ran\n");
    ::chmod(m_tree.file("decoy").c_str(), 0755);
    const RunResult r = run({"-update"}, scenario(), m_tree.file("decoy"));
    // The driver is not signed: the start is refused, naming the program it would have run.
    EXPECT_EQ(r.status, 11) << r.log;
    EXPECT_NE(r.log.find("无法启动进程[" + m_exe + "]，cmdline: -update -nopchcore:1.1"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("无法启动进程[" + m_tree.file("decoy")), std::string::npos);
    EXPECT_FALSE(fs::exists(m_tree.file("decoy.ran")));
}

TEST_F(WholeRun, ChannelsRunInByteOrderAndEachOneIsReportedOnItsOwn) {
    TreeOptions options;
    options.twoChannels = true;
    stage(options);
    Json::Value modules;
    modules["base"] = module("base", "2.0", "a.dylib", "new a");
    queue("updateCheck", checkReply({{"zeta", "1.0"}, {"program", "2.1.0.5"}, {"alpha", "1.0"}}));
    queue("updateIndex", indexReply("other", "1.0", modules));        // alpha
    queue("updateIndex", indexReply("program", "2.1.0.5", modules));  // program
    queue("updateIndex", "{\"code\":1}");                             // zeta
    Json::Value s = scenario();
    s["bodies"] = true;
    const RunResult r = run({"-update"}, s);
    // The first failure is the run's result, not the last channel's.
    EXPECT_EQ(r.status, 6) << r.log;
    std::vector<std::string> indexed;
    for (const Json::Value& p : posts("updateIndex")) {
        indexed.push_back(parse(zqtest::HttpsStandin::body(p))["channel_name"].asString());
    }
    EXPECT_EQ(indexed, (std::vector<std::string>{"alpha", "program", "zeta"}));
    // A channel that failed before the core ran is not told as the earlier channel's success.
    std::vector<std::string> reported;
    for (const Json::Value& p : posts("updateReport")) {
        const Json::Value data = parse(zqtest::HttpsStandin::body(p))["data"];
        reported.push_back(data["channel_name"].asString() + "=" +
                           std::to_string(data["status"].asInt()));
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"alpha=2", "program=1", "zeta=2"}));
    EXPECT_EQ(fileOf("lib/a.dylib"), "new a");
    ASSERT_EQ(actionEntries().size(), 2u);
    EXPECT_EQ(actionEntries()[1]["deal_object_name"].asString(), "program");
    // The successful channel still restarts the agent.
    EXPECT_EQ(guardCalls(), "-restart\n");

    // Of the host's two channels a manual check names only its own; the others name both.
    const Json::Value manual = parse(r.outcome["bodies"]["manual"].asString());
    ASSERT_EQ(manual["channel_version_list"].size(), 1u);
    EXPECT_EQ(manual["channel_version_list"][0]["name"].asString(), "virus");
    EXPECT_EQ(manual["channel_version_list"][0]["version"].asString(), "0.0.0.0");
    EXPECT_EQ(parse(r.outcome["bodies"]["task"].asString())["channel_version_list"].size(), 2u);
}

TEST_F(WholeRun, TheCoresOutcomeDecidesTheResultTheReportAndTheRestart) {
    stage();
    struct Case {
        const char* name;
        Json::Value core;
        int result;
        int status;
        const char* code;
        bool restart;
    };
    auto core = [](int raw, bool succeed, const char* code, bool base = false,
                   uint32_t errorRc = 0) {
        Json::Value c;
        c["raw"] = raw;
        c["succeed"] = succeed;
        c["code"] = code;
        c["base"] = base;
        c["errorRc"] = errorRc;
        return c;
    };
    const std::vector<Case> cases = {
        // Versions not recorded: files did change, so the agent restarts.
        {"versions", core(5, false, "5"), 8, 2, "5", true},
        {"module version", core(16, false, "16"), 11, 2, "16", false},
        {"no file needed work", core(11, false, "11"), 0, 2, "11", false},
        // Only the base interface: the outcome comes from its success flag and error text.
        {"base failed", core(0, false, "7", true), 9, 2, "7", false},
        {"base succeeded", core(0, true, "", true), 0, 1, nullptr, true},
        // The error text cannot be had: the report still goes, with empty texts.
        {"error unreadable", core(7, false, "7", false, 0xE0010005), 9, 2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server().reset());
        fs::remove(m_tree.file("zqGuard.calls"));
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", indexReply("program", "2.1.0.5", Json::Value(Json::objectValue)));
        Json::Value s = scenario();
        s["fakeCore"] = c.core;
        const RunResult r = run({"-update"}, s);
        EXPECT_EQ(r.status, c.result) << r.log;
        const std::vector<Json::Value> reports = posts("updateReport");
        ASSERT_EQ(reports.size(), 1u);
        const Json::Value data = parse(zqtest::HttpsStandin::body(reports[0]))["data"];
        EXPECT_EQ(data["status"].asInt(), c.status);
        if (c.code != nullptr) {
            EXPECT_EQ(data["error_code"].asString(), c.code);
        } else {
            EXPECT_FALSE(data.isMember("error_code"));
        }
        EXPECT_EQ(r.log.find("判断需要重启进程，开始重启Agent进程") != std::string::npos,
                  c.restart);
        if (data["error_code"] == "") {
            EXPECT_NE(r.log.find("getUpdateError失败，错误码: 0xe0010005"), std::string::npos);
        }
        if (c.restart) {
            EXPECT_EQ(guardCalls(), "-restart\n");
        }
    }
}

TEST_F(UpdateRun, AServerTheInstallsCaDoesNotVouchForGetsNothingAfterTenTries) {
    TreeOptions options;
    options.wrongCa = true;
    stage(options);
    const RunResult r = run({"-update"}, scenario());
    EXPECT_EQ(r.status, 11) << r.log;
    EXPECT_EQ(sleepsOf(r), (std::vector<uint32_t>{0, 2000, 4000, 6000, 8000, 10000, 12000, 14000,
                                                  16000, 18000}));
    EXPECT_EQ(count(r.log, "数据发送失败，HTTP状态码：["), 10u) << r.log;
    EXPECT_NE(r.log.find("升级控制接口Http请求失败，且重试次数达到上限"), std::string::npos);
    // No request got past the handshake.
    EXPECT_TRUE(posts("updateCheck").empty());
}

}  // namespace
