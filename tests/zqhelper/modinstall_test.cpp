// zqHelper's module install ("-modinstall") as the helper process runs it, in a staged tree
// with the HTTPS stand-in as the management server: the request body, a whole install
// through the real update core with its states, program version and restart, the program
// version rules, replies that end or repeat the attempts, a failed install's states, the
// update core's failure to record versions, a held job lock, names that are not module
// names, and a restart that finds no daemon or no guard it can start.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "UpdateRunTree.h"

namespace {

using namespace updrun;
namespace fs = std::filesystem;

class ModInstall : public UpdateRunTree {
protected:
    void stageWithHips(TreeOptions options = TreeOptions()) {
        options.hips = true;
        stage(options);
    }

    // Identifiers stored; "program" at 1.5; edr installed at 1.2, hips known but not
    // installed, tool installed.
    static Json::Value installScenario() {
        Json::Value s;
        s["ids"]["uuid"] = kUuid;
        s["ids"]["umid"] = kUmid;
        s["channels"]["program"] = "1.5";
        s["modules"]["edr"] = "1.2";
        s["modules"]["tool"] = "1.0";
        s["moduleStates"]["hips"] = 0;
        return s;
    }

    // A scripted update core that ends at once: success, or failure with `code`.
    static Json::Value withCore(Json::Value s, bool succeed, const std::string& code = "") {
        s["fakeCore"]["succeed"] = succeed;
        s["fakeCore"]["code"] = code;
        return s;
    }

    // A clean start for the next run in the same tree: the server's journal and queues, the
    // guard's record, and a daemon that has not been asked to stop yet.
    void again() {
        ASSERT_TRUE(server().reset());
        ASSERT_TRUE(server().serveFiles(m_served.path()));
        fs::remove(m_tree.file("zqGuard.calls"));
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGKILL);
            zqtest::waitExit(m_daemon);
        }
        fs::remove(daemonRecord());
        fs::remove(daemonRecord() + ".ready");
        m_daemon = zqhtree::startDaemon(m_tree);
        ASSERT_TRUE(zqhtree::daemonServes(m_tree));
    }

    void queueInstall(const std::string& body, int status = 200) {
        queue("newModInstall", body, status);
    }

    // An install reply naming `modules`, with `batch` unless it is empty.
    static std::string installReply(const Json::Value& modules, const std::string& batch) {
        Json::Value r;
        r["code"] = 0;
        if (!batch.empty()) {
            r["data"]["update_batch"] = batch;
        }
        r["data"]["modules"] = modules;
        return compact(r);
    }

    static Json::Value someModules() {
        Json::Value m;
        m["edr"]["version"] = "1.3";
        return m;
    }

    std::string guardCalls() {
        const std::string calls = m_tree.file("zqGuard.calls");
        zqtest::waitFor([&] {
            return fs::exists(calls) && zqtest::readFile(calls).find('\n') != std::string::npos;
        });
        return fileOf("zqGuard.calls");
    }
    bool daemonAskedToExit() {
        return zqtest::readFile(daemonRecord()).find("0x10010002 5 exit.") != std::string::npos;
    }
    // Whether the agent was restarted (the helper has ended: its guard start, if any, is
    // only waited for).
    bool restarted(const RunResult& r) {
        if (r.log.find("经判断需要重启进程") == std::string::npos) {
            return false;
        }
        return guardCalls() == "-restart\n" && daemonAskedToExit();
    }
};

TEST_F(ModInstall, TheServersModulesArePlacedTheStatesSetTheVersionRecordedAndTheAgentRestarts) {
    stageWithHips();
    Json::Value modules;
    modules["edr"] = module("edr", "1.3", "e.dylib", "new e");
    modules["hips"] = module("hips", "1.0", "h.dylib", "new h");
    queueInstall(installReply(modules, "2.1"));

    const RunResult r = run({"-modinstall", "edr;hips;"}, installScenario());
    EXPECT_EQ(r.status, 0) << r.log;
    const std::vector<Json::Value> requests = posts("newModInstall");
    ASSERT_EQ(requests.size(), 1u) << r.log;
    EXPECT_EQ(zqtest::HttpsStandin::body(requests[0]),
              std::string("{\"module_version_list\":[{\"name\":\"edr\",\"version\":\"1.2\"},"
                          "{\"name\":\"hips\",\"version\":\"0.0.0.0\"}],\"os_type\":2,"
                          "\"umid\":\"") +
                  kUmid + "\",\"uuid\":\"" + kUuid + "\",\"version\":\"1.5\"}\n");
    EXPECT_EQ(zqtest::HttpsStandin::header(requests[0], "Content-Type"), "Application/json");

    EXPECT_EQ(fileOf("lib/e.dylib"), "new e");
    EXPECT_EQ(fileOf("lib/h.dylib"), "new h");
    EXPECT_EQ(r.outcome["states"]["edr"].asInt(), 1);
    EXPECT_EQ(r.outcome["states"]["hips"].asInt(), 1);
    EXPECT_EQ(r.outcome["program"].asString(), "2.1");
    // "installing" was set on both while the core worked, never on "base".
    EXPECT_NE(r.log.find("模块[edr]设置状态为[2]"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("模块[hips]设置状态为[2]"), std::string::npos);
    EXPECT_TRUE(restarted(r)) << r.log;
    // The identifiers never reach the log in the clear.
    EXPECT_EQ(r.log.find(kUuid), std::string::npos);
    EXPECT_EQ(r.log.find(kUmid), std::string::npos);
    EXPECT_NE(r.log.find("模块安装结束, 安装结果：[0]"), std::string::npos);
    // One try and one attempt; the other waits are the core's 200 ms polls and the stop
    // request's (one-second steps, and a half-second pause before a second ask).
    const std::vector<uint32_t> sleeps = sleepsOf(r);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps[0], 0u);
    for (uint32_t ms : sleeps) {
        EXPECT_TRUE(ms == 0 || ms == 200 || ms == 500 || ms == 1000) << ms;
    }
    EXPECT_EQ(r.log.find("模块安装失败"), std::string::npos);
}

TEST_F(ModInstall, BaseKeepsItsStateAndItsVersionIsAskedWithTheOthers) {
    stageWithHips();
    queueInstall(installReply(someModules(), ""));
    const RunResult r = run({"-modinstall", "base;edr;"}, withCore(installScenario(), true));
    EXPECT_EQ(r.status, 0) << r.log;
    const std::vector<Json::Value> requests = posts("newModInstall");
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse(zqtest::HttpsStandin::body(requests[0]));
    ASSERT_EQ(body["module_version_list"].size(), 2u);
    EXPECT_EQ(body["module_version_list"][0]["name"].asString(), "base");
    EXPECT_EQ(r.log.find("模块[base]设置状态为[2]"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("模块[base]设置状态为[1]"), std::string::npos);
}

TEST_F(ModInstall, TheProgramVersionAskedForAndTheOneRecorded) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;  // after the list
        std::string batch;
        const char* askedVersion;  // "" when the body must have no "version"
        const char* programAfter;
    };
    const std::vector<Case> cases = {
        {"target asked, newer batch recorded", {"-ProgramVersion:2.0"}, "2.1", "2.0", "2.1"},
        {"batch equal to the target", {"-ProgramVersion:2.0"}, "2.0", "2.0", "1.5"},
        {"batch equal without regard to case",
         {"-ProgramVersion:2.0-rc"},
         "2.0-RC",
         "2.0-rc",
         "1.5"},
        {"batch of no version", {}, "0.0.0.0", "1.5", "1.5"},
        {"no batch", {}, "", "1.5", "1.5"},
    };
    stageWithHips();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        queueInstall(installReply(someModules(), c.batch));
        Json::Value s = withCore(installScenario(), true);
        std::vector<std::string> args = {"-modinstall", "edr;"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args, s);
        EXPECT_EQ(r.status, 0) << r.log;
        const std::vector<Json::Value> requests = posts("newModInstall");
        ASSERT_EQ(requests.size(), 1u);
        const Json::Value body = parse(zqtest::HttpsStandin::body(requests[0]));
        if (*c.askedVersion == '\0') {
            EXPECT_FALSE(body.isMember("version"));
        } else {
            EXPECT_EQ(body["version"].asString(), c.askedVersion);
        }
        if (*c.programAfter == '\0') {
            EXPECT_FALSE(r.outcome.isMember("program"));
        } else {
            EXPECT_EQ(r.outcome["program"].asString(), c.programAfter);
        }
        EXPECT_TRUE(restarted(r));
    }
}

TEST_F(ModInstall, WithoutAProgramChannelNoVersionIsAskedOrRecorded) {
    TreeOptions options;
    options.noProgram = true;
    stageWithHips(options);
    queueInstall(installReply(someModules(), "2.1"));
    Json::Value s = withCore(installScenario(), true);
    s.removeMember("channels");
    const RunResult r = run({"-modinstall", "edr;", "-ProgramVersion:2.0"}, s);
    EXPECT_EQ(r.status, 0) << r.log;
    const std::vector<Json::Value> requests = posts("newModInstall");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(parse(zqtest::HttpsStandin::body(requests[0])).isMember("version"));
    EXPECT_FALSE(r.outcome.isMember("program"));
    EXPECT_NE(r.log.find("初始化Agent版本号失败"), std::string::npos) << r.log;
}

TEST_F(ModInstall, RepliesThatEndOrRepeatTheAttempts) {
    struct Case {
        const char* name;
        std::string reply;
        int status;
        size_t posts;
        int exit;
    };
    const std::vector<Case> cases = {
        {"no modules", "{\"code\":0,\"data\":{\"update_batch\":\"2.1\"}}", 200, 1, 247},
        {"empty modules", "{\"data\":{\"modules\":{}}}", 200, 1, 247},
        {"data without members", "{\"data\":{}}", 200, 3, 249},
        {"data not an object", "{\"data\":[1]}", 200, 3, 249},
        {"not JSON", "<html>", 200, 3, 249},
        {"server error", "{\"data\":{\"modules\":{\"edr\":{}}}}", 500, 15, 249},
    };
    stageWithHips();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        Json::Value action;
        action["status"] = c.status;
        action["body"] = c.reply;
        action["repeat"] = 20;
        ASSERT_TRUE(server().queueReply("/api/newModInstall", action));
        const RunResult r = run({"-modinstall", "edr;hips;"}, withCore(installScenario(), true));
        EXPECT_EQ(r.status, c.exit) << r.log;
        EXPECT_EQ(posts("newModInstall").size(), c.posts);
        // Nothing reached the core: no state changed, nothing restarted.
        EXPECT_EQ(r.outcome["states"]["edr"].asInt(), 1);
        EXPECT_EQ(r.outcome["states"]["hips"].asInt(), 0);
        EXPECT_EQ(r.log.find("经判断需要重启进程"), std::string::npos);
        EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
        if (c.posts == 15) {
            // Five tries 0..4 s apart, then a one-second pause, three times.
            const std::vector<uint32_t> attempt = {0, 1000, 2000, 3000, 4000, 1000};
            std::vector<uint32_t> expected;
            for (int i = 0; i < 3; ++i) {
                expected.insert(expected.end(), attempt.begin(), attempt.end());
            }
            EXPECT_EQ(sleepsOf(r), expected);
            EXPECT_NE(r.log.find("Times[5], 数据发送失败，HTTP状态码：[500]"), std::string::npos);
        }
    }
}

TEST_F(ModInstall, WithoutAKnownModuleOrAPlainNameNothingIsAsked) {
    stageWithHips();
    const RunResult none = run({"-modinstall", "nosuch;"}, withCore(installScenario(), true));
    EXPECT_EQ(none.status, 249) << none.log;
    EXPECT_TRUE(posts("newModInstall").empty());
    EXPECT_EQ(sleepsOf(none), (std::vector<uint32_t>{1000, 1000, 1000}));
    EXPECT_NE(none.log.find("无法获取到模块版本信息，无法进行模块安装"), std::string::npos);

    // Names that would be options or paths are dropped, each with a line; the rest goes on.
    again();
    queueInstall(installReply(someModules(), ""));
    const RunResult r =
        run({"-modinstall", "edr;hips -ForcedRestart;../tool;"}, withCore(installScenario(), true));
    EXPECT_EQ(r.status, 0) << r.log;
    const std::vector<Json::Value> requests = posts("newModInstall");
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value list = parse(zqtest::HttpsStandin::body(requests[0]))["module_version_list"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"].asString(), "edr");
    EXPECT_NE(r.log.find("模块名[hips -ForcedRestart]不合法"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("模块名[../tool]不合法"), std::string::npos);
}

TEST_F(ModInstall, AFailedInstallLeavesBusinessModulesUninstalledAndOthersInstalled) {
    struct Case {
        const char* name;
        bool forced;
        const char* code;
        bool restart;
    };
    const std::vector<Case> cases = {
        {"failed", false, "7", false},
        {"failed, forced restart", true, "7", true},
        // Files were placed but their versions not recorded: a failure, tried again, and the
        // agent runs new files, so it restarts.
        {"versions not recorded", false, "5", true},
    };
    stageWithHips();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        for (int i = 0; i < 3; ++i) {
            queueInstall(installReply(someModules(), "2.1"));
        }
        Json::Value s = withCore(installScenario(), false, c.code);
        s["moduleStates"]["base"] = 7;
        std::vector<std::string> args = {"-modinstall", "base;edr;hips;tool;"};
        if (c.forced) {
            args.push_back("-ForcedRestart");
        }
        const RunResult r = run(args, s);
        EXPECT_EQ(r.status, 249) << r.log;
        EXPECT_EQ(posts("newModInstall").size(), 3u);
        EXPECT_EQ(r.outcome["states"]["edr"].asInt(), 0);
        EXPECT_EQ(r.outcome["states"]["hips"].asInt(), 0);
        EXPECT_EQ(r.outcome["states"]["tool"].asInt(), 1);
        EXPECT_EQ(r.outcome["states"]["base"].asInt(), 7);
        EXPECT_EQ(r.outcome["program"].asString(), "1.5");
        EXPECT_NE(r.log.find("模块[tool]为非业务模块，不设置为未安装状态"), std::string::npos);
        EXPECT_NE(r.log.find("模块安装失败3次，最多尝试3次"), std::string::npos) << r.log;
        if (c.restart) {
            EXPECT_TRUE(restarted(r)) << r.log;
        } else {
            EXPECT_EQ(r.log.find("经判断需要重启进程"), std::string::npos);
            EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
        }
    }
}

TEST_F(ModInstall, AHeldJobLockEndsTheJobAndOnlyAForcedRestartStillRestarts) {
    stageWithHips();
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "plain");
        again();
        Json::Value s = withCore(installScenario(), true);
        s["holdLock"] = 0;  // the update and module-install family
        std::vector<std::string> args = {"-modinstall", "edr;"};
        if (forced) {
            args.push_back("-ForcedRestart");
        }
        const RunResult r = run(args, s);
        EXPECT_EQ(r.status, 254) << r.log;
        EXPECT_TRUE(posts("newModInstall").empty());
        EXPECT_NE(r.log.find("检测到当前有模块安装实例在运行，本实例退出。"), std::string::npos);
        EXPECT_EQ(r.log.find("模块安装结束"), std::string::npos);
        if (forced) {
            EXPECT_TRUE(restarted(r)) << r.log;
            // Answered, or asked once more when the answer missed its looks (see below).
            EXPECT_EQ(count(r.log, "[TRACE] master服务退出成功") +
                          count(r.log, "[ERROR] master服务退出失败，重试一次"),
                      1u)
                << r.log;
            EXPECT_EQ(count(r.log, "[TRACE] guard重启成功"), 1u);
        } else {
            EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
        }
    }
}

// A restart whose stop request finds no daemon, or whose guard cannot run, says so: nothing
// else tells that the agent stays down.
TEST_F(ModInstall, AForcedRestartLogsAStopNobodyAnsweredAndAGuardThatDoesNotStart) {
    stageWithHips();
    const std::string guard = m_tree.file("zqGuard");
    struct Case {
        const char* name;
        bool daemon;
        const char* guardStub;  // ZQ_GUARD_STUB_... copied as zqGuard; null: none
        fs::perms mode;
        bool guardStarts;
    };
    const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    for (const Case& c :
         {Case{"no daemon", false, "ZQ_GUARD_STUB_SIGNED", runnable, true},
          Case{"no guard", true, nullptr, runnable, false},
          Case{"unsigned guard", true, "ZQ_GUARD_STUB_UNSIGNED", runnable, false},
          Case{"guard not executable", true, "ZQ_GUARD_STUB_SIGNED", readOnly, false}}) {
        SCOPED_TRACE(c.name);
        again();
        if (!c.daemon) {
            ::kill(m_daemon, SIGKILL);
            zqtest::waitExit(m_daemon);
            m_daemon = -1;
        }
        fs::remove(guard);
        if (c.guardStub != nullptr) {
            fs::copy_file(zqtest::testPath(c.guardStub), guard);
            fs::permissions(guard, c.mode);
        }
        Json::Value s = withCore(installScenario(), true);
        s["holdLock"] = 0;
        const RunResult r = run({"-modinstall", "edr;", "-ForcedRestart"}, s);
        EXPECT_EQ(r.status, 254) << r.log;
        // Nobody there: the stop is asked twice and both fail. A daemon there is asked once;
        // a starved machine may run its answer after the helper's looks for it, and the
        // product's answer to that is one more request half a second later, which finds the
        // daemon gone (it ended on the first). Which of the two happened is the machine's.
        const size_t retried = count(r.log, "[ERROR] master服务退出失败，重试一次");
        if (c.daemon) {
            EXPECT_TRUE(daemonAskedToExit()) << r.log;
        } else {
            EXPECT_EQ(retried, 1u) << r.log;
            EXPECT_EQ(count(r.log, "[ERROR] master服务仍然退出失败，会再重启一次master"), 1u);
        }
        EXPECT_EQ(count(r.log, "[TRACE] master服务退出成功") + retried, 1u) << r.log;
        const std::vector<uint32_t> sleeps = sleepsOf(r);
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 500u), static_cast<long>(retried));
        EXPECT_EQ(count(r.log, "[ERROR] guard[" + guard + "]启动失败，错误码[0x"),
                  c.guardStarts ? 0u : 1u)
            << r.log;
        EXPECT_EQ(count(r.log, "[TRACE] guard重启成功"), c.guardStarts ? 1u : 0u);
        if (c.guardStarts) {
            EXPECT_EQ(guardCalls(), "-restart\n");
        } else {
            EXPECT_FALSE(fs::exists(m_tree.file("zqGuard.calls")));
        }
    }
}

TEST_F(ModInstall, AServerTheInstallsCaDoesNotVouchForIsNeverAsked) {
    TreeOptions options;
    options.wrongCa = true;
    stageWithHips(options);
    const RunResult r = run({"-modinstall", "edr;"}, withCore(installScenario(), true));
    EXPECT_EQ(r.status, 249) << r.log;
    EXPECT_TRUE(posts("newModInstall").empty());
    EXPECT_EQ(r.log.find("模块安装接口返回"), std::string::npos);
}

}  // namespace
