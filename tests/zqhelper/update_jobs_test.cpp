// zqHelper's automatic, task and manual update jobs in install trees: the product's jobs in
// the helper process with the real update core, gateway and plug-in host against the HTTPS
// stand-in; the task's result read from the report cache with sqlite3; the manual job's events
// as the listener's stand-in received them; and, where "hips" is installed, the scan engine's
// update SDK (its stand-in) run after the channel.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "UpdateRunTree.h"

namespace {

using namespace updrun;
namespace fs = std::filesystem;

class UpdateJobs : public UpdateRunTree {
protected:
    // A check and an index naming channel "program" at 2.1.0.5 with module "base" and its one
    // file lib/a.dylib.
    Json::Value serveProgram() {
        Json::Value modules;
        modules["base"] = module("base", "2.0", "a.dylib", "new a");
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", indexReply("program", "2.1.0.5", modules));
        return modules;
    }
    // A check naming no channel: nothing to update.
    void serveLatest() { queue("updateCheck", checkReply({})); }

    static Json::Value jobs(Json::Value s = scenario()) {
        s["jobs"] = true;
        return s;
    }

    // The frames the listener received, "type:text" each (the text without its NUL).
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        std::istringstream in(listenerFrames());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("0x", 0) != 0) {
                continue;
            }
            const size_t space = line.find(' ');
            const size_t second = line.find(' ', space + 1);
            const unsigned long type = std::stoul(line.substr(0, space), nullptr, 16);
            std::string text = line.substr(second + 1);
            if (!text.empty() && text.back() == '.') {
                text.pop_back();
            }
            out.push_back(std::to_string(type) + ":" + text);
        }
        return out;
    }

    // The rows of the report cache, "type|detail" each (a detail may hold line feeds).
    std::string cachedReports() const {
        if (!fs::exists(m_tree.file("data/crDATA"))) {
            return "<no database>";
        }
        return zqtest::runProcess({"/usr/bin/sqlite3", m_tree.file("data/crDATA"),
                                   "SELECT type || '|' || detail FROM crDATA;"})
            .output;
    }

    std::vector<Json::Value> gets(const std::string& prefix) {
        std::vector<Json::Value> out;
        for (const Json::Value& r : server().journal()) {
            if (r["method"].asString() == "GET" && r["path"].asString().rfind(prefix, 0) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::string guardCalls() {
        zqtest::waitFor([&] { return fileOf("zqGuard.calls").find('\n') != std::string::npos; });
        return fileOf("zqGuard.calls");
    }

    // A file below the tree named `name`, found anywhere; empty when there is none.
    std::string findFile(const std::string& name) const {
        for (const auto& e : fs::recursive_directory_iterator(m_tree.path())) {
            if (e.path().filename() == name) {
                return e.path().string();
            }
        }
        return std::string();
    }

    static Json::Value sdkDownloads() {
        return parse(R"({"events":[{"event":0},{"event":40,"name":"a.dat"},{"event":10}]})");
    }

    // The product's jobs, with "hips" installed when `hips`, another process holding the job
    // lock of family `holdLock` unless it is negative, and the update SDK's stand-in answering
    // its update with `sdkUpdate` after its downloads.
    Json::Value sdkJobs(bool hips, int holdLock, int sdkUpdate) {
        Json::Value s = jobs();
        if (hips) {
            s["modules"]["hips"] = "1.0";
        }
        if (holdLock >= 0) {
            s["holdLock"] = holdLock;
        }
        Json::Value sdk = sdkDownloads();
        sdk["update"] = sdkUpdate;
        sdkScenario(sdk);
        return s;
    }
};

std::string detailOf(const std::string& row) {
    return row.substr(row.find('|') + 1);
}

// ---- the automatic update

TEST_F(UpdateJobs, AnAutomaticUpdateEndsWithTheResultOfItsChannel) {
    struct Case {
        const char* name;
        int corrupt;  // 0 nothing, 1 the index's md5, 2 the file's content
        int status;
        const char* errorCode;  // of the report; null for a success
    };
    for (const Case& c : {Case{"one module, one file", 0, 0, nullptr},
                          Case{"wrong index md5", 1, 7, "3"}, Case{"wrong file md5", 2, 9, "7"}}) {
        SCOPED_TRACE(c.name);
        stage();
        fs::create_directories(m_tree.file("lib"));
        zqtest::writeFile(m_tree.file("lib/a.dylib"), "old a");
        Json::Value modules;
        modules["base"] = module("base", "2.0", "a.dylib", "new a");
        if (c.corrupt == 1) {
            modules["base"]["md5"] = std::string(32, '0');
        } else if (c.corrupt == 2) {
            cab("f/base-a.dylib.cab", "a.dylib", "tampered");
        }
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", indexReply("program", "2.1.0.5", modules));
        const RunResult r = run({"-update"}, jobs());
        EXPECT_EQ(r.status, c.status) << r.log;
        EXPECT_NE(r.log.find("通道[program]的升级错误码是[" + std::to_string(c.status) + "]"),
                  std::string::npos)
            << r.log;
        const std::vector<Json::Value> reports = posts("updateReport");
        ASSERT_EQ(reports.size(), 1u) << r.log;
        const Json::Value data = parse(zqtest::HttpsStandin::body(reports[0]))["data"];
        if (c.corrupt == 0) {
            EXPECT_EQ(fileOf("lib/a.dylib"), "new a");
            EXPECT_EQ(data["status"].asInt(), 1);
            const std::string local = findFile("local.file.json");
            ASSERT_FALSE(local.empty());
            EXPECT_NE(zqtest::readFile(local).find("a.dylib"), std::string::npos);
            const std::string stored = findFile("agent.module.attr");
            ASSERT_FALSE(stored.empty());
            const std::string settings = zqtest::readFile(stored);
            EXPECT_NE(settings.find("2.1.0.5"), std::string::npos) << settings;
            EXPECT_NE(settings.find("2.0"), std::string::npos) << settings;
            EXPECT_EQ(guardCalls(), "-restart\n");
            EXPECT_NE(zqtest::readFile(daemonRecord()).find("exit"), std::string::npos);
        } else {
            EXPECT_EQ(fileOf("lib/a.dylib"), "old a");
            EXPECT_EQ(data["status"].asInt(), 2);
            EXPECT_EQ(data["error_code"].asString(), c.errorCode);
            EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
        }
        if (c.corrupt == 1) {
            // One retry of the index, and no file asked for.
            EXPECT_EQ(gets("/idx/").size(), 2u);
            EXPECT_TRUE(gets("/f/").empty());
        }
        resetTree();
    }
}

TEST_F(UpdateJobs, AnAutomaticUpdateGivesUpOnABusyLockOrAServerThatNeverAnswers) {
    stage();
    Json::Value held = jobs();
    held["holdLock"] = 0;
    const RunResult busy = run({"-update"}, held);
    EXPECT_TRUE(busy.outcome["otherHeldLock"].asBool());
    EXPECT_EQ(busy.status, 254) << busy.log;
    EXPECT_NE(busy.log.find("检查到另一个Helper[0]类型实例存在"), std::string::npos);
    EXPECT_NE(busy.log.find("当前有另外的升级或者模块安装实例在运行，本实例退出"),
              std::string::npos);
    EXPECT_TRUE(posts("updateCheck").empty());

    for (int i = 0; i < 10; ++i) {
        queue("updateCheck", "{}", 500);
    }
    const RunResult failing = run({"-update"}, jobs());
    EXPECT_EQ(failing.status, 11) << failing.log;
    EXPECT_EQ(posts("updateCheck").size(), 10u);
    EXPECT_TRUE(posts("updateIndex").empty());
}

// ---- the task update

TEST_F(UpdateJobs, ATaskUpdateStoresItsOutcomeForTheAgentToSend) {
    struct Case {
        const char* name;
        bool hips;
        int holdLock;   // -1: none
        int sdkUpdate;  // what the SDK's PerformUpdate answers
        int status;
        const char* detail;
        bool sdkRan;
    };
    const std::vector<Case> cases = {
        {"latest, no hips", false, -1, 0, 5, "Agent版本已经是最新，无需更新", false},
        {"latest, signature update done", true, -1, 0, 5, "Agent版本已经是最新，无需更新", true},
        {"latest, signature update failed", true, -1, 9, 5,
         "病毒库升级失败，Agent版本已经是最新，无需更新", true},
        {"latest, signature update busy", true, 3, 0, 5,
         "当前病毒库正在升级，Agent版本已经是最新，无需更新", false},
        {"job lock busy", false, 0, 0, 4, "当前Agent正在升级，任务执行失败", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.hips = c.hips;
        stage(options);
        serveLatest();
        const Json::Value s = sdkJobs(c.hips, c.holdLock, c.sdkUpdate);
        const RunResult r = run({"-taskUpdate", "-taskid:7", "-channel:program"}, s);
        EXPECT_EQ(r.status, 0) << r.log;
        const std::string rows = cachedReports();
        // One task result (type 0x10000001); its detail is written with a closing line feed.
        ASSERT_EQ(count(rows, "|"), 1u) << rows << r.log;
        EXPECT_EQ(rows.substr(0, rows.find('|')), "268435457");
        Json::Value expected;
        expected["taskDetail"] = c.detail;
        expected["taskId"] = 7;
        expected["taskStatus"] = c.status;
        EXPECT_EQ(parse(detailOf(rows)), expected) << rows;
        EXPECT_EQ(fileOf("sdk.record") != "<missing>", c.sdkRan) << fileOf("sdk.record");
        if (c.sdkUpdate != 0) {
            EXPECT_EQ(count(fileOf("sdk.record"), "create"), 5u);
        }
        EXPECT_NE(r.log.find("上报终端升级任务taskid[7]，结果[" + std::to_string(c.status) +
                             "]，Info:[" + c.detail + "],错误码[0x0]"),
                  std::string::npos)
            << r.log;
        resetTree();
    }
}

TEST_F(UpdateJobs, ATaskResultIsStoredOnceTheReportCacheIsFreeAgain) {
    stage();
    serveLatest();
    Json::Value s = jobs();
    s["holdReportLock"] = true;
    const RunResult r = run({"-taskUpdate", "-taskid:7", "-channel:program"}, s);
    ASSERT_TRUE(r.outcome["reportLockHeld"].asBool()) << r.log;
    EXPECT_EQ(r.status, 0) << r.log;
    // The first store waited out the lock and failed; the one after the pause stored it, once.
    EXPECT_EQ(count(r.log, "上报终端升级任务taskid[7]，结果[5]"), 2u) << r.log;
    EXPECT_EQ(count(r.log,
                    "上报终端升级任务taskid[7]，结果[5]，Info:[Agent版本已经是最新，无需更新],"
                    "错误码[0x0]"),
              1u)
        << r.log;
    const std::vector<uint32_t> sleeps = sleepsOf(r);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10000u), 1);
    const std::string rows = cachedReports();
    ASSERT_EQ(count(rows, "|"), 1u) << rows;
    EXPECT_EQ(parse(detailOf(rows))["taskStatus"].asInt(), 5) << rows;
}

TEST_F(UpdateJobs, ATaskResultThatCannotBeStoredMakesTheJobFail) {
    stage();
    serveLatest();
    // A report cache that can never be opened (a directory stands where its file belongs).
    fs::create_directories(m_tree.file("data/crDATA/x"));
    const RunResult r = run({"-taskUpdate", "-taskid:7", "-channel:program"}, jobs());
    EXPECT_EQ(r.status, 256 - 6) << r.log;
    EXPECT_EQ(r.outcome["result"].asInt(), -6);
    EXPECT_EQ(count(r.log, "上报终端升级任务taskid[7]，结果[5]"), 6u) << r.log;
    EXPECT_NE(r.log.find("终端升级任务taskid[7]的结果无法保存，任务结果将丢失"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("运行过程中，进程非正常退出，退出码: [-6]"), std::string::npos) << r.log;
    const std::vector<uint32_t> sleeps = sleepsOf(r);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10000u), 5);
    EXPECT_TRUE(fs::is_directory(m_tree.file("data/crDATA/x")));
}

// ---- a run cut short

TEST_F(UpdateJobs, AnUpdateKilledAfterKeepingOldFilesBesideTheirTargetsIsUndoneByTheNextJob) {
    stage();
    fs::create_directories(m_tree.file("lib"));
    zqtest::writeFile(m_tree.file("lib/a.dylib"), "old a");
    zqtest::writeFile(m_tree.file("lib/b.dylib"), "old b");
    Json::Value modules;
    modules["base"] = module("base", "2.0", "a.dylib", "new a");
    modules["edr"] = module("edr", "2.0", "b.dylib", "new b");
    queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
    queue("updateIndex", indexReply("program", "2.1.0.5", modules));
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> shim = {
        "LD_PRELOAD=" + zqtest::testPath("ZQ_FSFAULT_SHIM"),
        // No old file can be kept in the update core's directory: each is kept beside its
        // target.
        "ZQ_FSFAULT_FAIL_PATHS=" + m_tree.file("update/zqagent_update/backup"),
        // Killed as it moves the second new file in.
        "ZQ_FSFAULT_PATHS=" + m_tree.file("lib"), "ZQ_FSFAULT_OPS=rename", "ZQ_FSFAULT_ACTION=kill",
        "ZQ_FSFAULT_AT=2",
        // The shim comes before the sanitizer's runtime in a sanitized build.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
    const RunResult killed = run({"-update"}, jobs(), std::string(), shim);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.log;
    ASSERT_EQ(fileOf("lib/a.dylib"), "new a");
    ASSERT_EQ(fileOf("lib/a.dylib.updtemp"), "old a");
    ASSERT_EQ(fileOf("lib/b.dylib.updtemp"), "old b");
    ASSERT_TRUE(fs::exists(m_tree.file("update/zqagent_update/replace.journal")));

    // The next job: its update core undoes the cut run before anything else (and this run
    // then fails, its indexes gone from the server).
    fs::remove_all(m_served.file("idx"));
    queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
    queue("updateIndex", indexReply("program", "2.1.0.5", modules));
    const RunResult next = run({"-update"}, jobs());
    EXPECT_EQ(next.status, 7) << next.log;
    EXPECT_EQ(fileOf("lib/a.dylib"), "old a");
    EXPECT_EQ(fileOf("lib/b.dylib"), "old b");
    EXPECT_FALSE(fs::exists(m_tree.file("lib/a.dylib.updtemp")));
    EXPECT_FALSE(fs::exists(m_tree.file("lib/b.dylib.updtemp")));
    EXPECT_FALSE(fs::exists(m_tree.file("update/zqagent_update/replace.journal")));
    EXPECT_NE(next.log.find("已还原上次未完成替换的"), std::string::npos) << next.log;
}

TEST_F(UpdateJobs, ATaskHandedToASecondStageIsLeftForItToReport) {
    stage();
    Json::Value modules;
    modules["base"] = module("base", "2.0", "a.dylib", "new a");
    modules["pchcore"] = module("pchcore", "1.1", "p.dylib", "new p");
    queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
    queue("updateIndex", indexReply("program", "2.1.0.5", modules));
    Json::Value s = jobs();
    s["secondStage"] = "second/zqHelper";
    const RunResult r = run({"-taskUpdate", "-taskid:7", "-channel:program"}, s);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(fileOf("second/zqGuard.calls"),
              "-taskUpdate -taskid:7 -channel:program -nopchcore:1.1\n");
    const std::string rows = cachedReports();
    EXPECT_TRUE(rows.empty() || rows == "<no database>") << rows;
    EXPECT_EQ(r.log.find("上报终端升级任务"), std::string::npos);
}

// ---- the manual update

TEST_F(UpdateJobs, AManualUpdateTellsTheListenerEachStepAndTheEnd) {
    stage();
    startListener();
    serveProgram();
    const RunResult r = run({"-manualUpdate", "program"}, jobs());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(frames(), std::vector<std::string>(
                            {"2:{\"channelName\":\"program\",\"result\":0}",
                             "15:{\"channelName\":\"program\",\"channelVersion\":\"2.1.0.5\","
                             "\"result\":0}"}))
        << listenerFrames();
    EXPECT_EQ(fileOf("lib/a.dylib"), "new a");
    // The job's last pause, through the helper's clock.
    ASSERT_FALSE(r.outcome["sleeps"].empty());
    EXPECT_EQ(r.outcome["sleeps"][r.outcome["sleeps"].size() - 1].asUInt(), 1000u);
    EXPECT_NE(r.log.find("手动升级结束"), std::string::npos);
}

TEST_F(UpdateJobs, AManualUpdateEndsWithTheFailureOrTheSignatureUpdatesOutcome) {
    const std::string checkFailed = "1:{\"channelName\":\"program\",\"result\":1}";
    struct Case {
        const char* name;
        bool hips;
        int holdLock;
        int sdkUpdate;
        int status;
        std::vector<std::string> lastFrames;  // the frames that end the list
    };
    const std::vector<Case> cases = {
        {"failed channel, no hips", false, -1, 0, 252, {checkFailed}},
        {"failed channel, signature update done", true, -1, 0, 0, {checkFailed, "40:0"}},
        {"failed channel, signature update failed", true, -1, 9, 248, {checkFailed, "40:-8"}},
        {"signature update busy", true, 3, 0, 246, {checkFailed, "40:-10"}},
        // The listener is told that nothing ran.
        {"job lock busy", true, 0, 0, 252, {checkFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.hips = c.hips;
        stage(options);
        startListener();
        // An index reply of the wrong shape fails the channel with 6.
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", "{\"code\":0,\"data\":{}}");
        const Json::Value s = sdkJobs(c.hips, c.holdLock, c.sdkUpdate);
        const RunResult r = run({"-manualUpdate", "program"}, s);
        EXPECT_EQ(r.status, c.status) << r.log;
        const std::vector<std::string> got = frames();
        ASSERT_GE(got.size(), c.lastFrames.size()) << listenerFrames();
        EXPECT_EQ(std::vector<std::string>(got.end() - c.lastFrames.size(), got.end()),
                  c.lastFrames)
            << listenerFrames();
        if (c.holdLock == 0) {
            EXPECT_EQ(got.size(), 1u);
            EXPECT_TRUE(posts("updateCheck").empty());
            EXPECT_EQ(fileOf("sdk.record"), "<missing>");
        }
        resetTree();
    }
}

TEST_F(UpdateJobs, WithoutAListenerItMayTrustNoUpdateRuns) {
    for (const std::string listener : {"absent", "another user"}) {
        SCOPED_TRACE(listener);
        stage();
        if (listener == "another user") {
            ::chmod(m_tree.file("data/rpc").c_str(), 0777);
            startListener("never", "65534");
        }
        serveProgram();
        const RunResult r = run({"-manualUpdate", "program"}, jobs());
        EXPECT_EQ(r.status, 252) << r.log;
        EXPECT_NE(r.log.find("连接rpc server失败，错误码["), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("手动升级事件发送失败！升级检查更新事件发送失败！错误码：e0011021"),
                  std::string::npos);
        EXPECT_TRUE(posts("updateCheck").empty());
        EXPECT_TRUE(frames().empty()) << listenerFrames();
        EXPECT_EQ(fileOf("lib/a.dylib"), "<missing>");
        resetTree();
    }
}

TEST_F(UpdateJobs, AListenerThatLeavesMidRunLosesTheLaterEventsAndTheRunGoesOn) {
    stage();
    startListener("close");
    serveProgram();
    const RunResult r = run({"-manualUpdate", "program"}, jobs());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(frames(), std::vector<std::string>({"2:{\"channelName\":\"program\",\"result\":0}"}));
    EXPECT_EQ(fileOf("lib/a.dylib"), "new a");
    EXPECT_NE(r.log.find("手动升级结束"), std::string::npos) << r.log;
}

}  // namespace
