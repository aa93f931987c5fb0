// The road of a runtime-log task through the whole agent: the staged service daemon with the
// real host, the real signed gateway and the task plug-in, against the management-server
// stand-in. The stand-in raises task 10030; the plug-in collects the daemon's own logs, and
// the server receives the encrypted archive and the task's feedback. The daemon runs in a
// private mount namespace: /etc an overlay in the test's directory, /var/log a tmpfs with the
// tree's log directory at /var/log/zqagent.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "AgentRun.h"
#include "GatewayFixture.h"
#include "PlugCheckTools.h"
#include "PluginKeysTestSetup.h"
#include "StagedDaemon.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using gwhost::requestsTo;

// The staged daemon with the real gateway and the task plug-in in a directory of its own, run
// in a private mount namespace: /etc an overlay kept in the directory, /var/log a tmpfs with
// the directory's "log" at /var/log/zqagent. Killed when a check ends the test early.
struct PlugDaemon {
    ~PlugDaemon() { kill(); }

    void stage(zqtest::HttpsStandin& server) {
        ASSERT_TRUE(server.reset());
        exe = gwhost::stageDaemon(dir, zqtest::testPath("ZQ_STAGED_CLOUDGATE"));
        const std::string stage = zqtest::testPath("ZQ_STAGE_DIR");
        fs::copy_file(stage + "/plugins/libPlugQuorvex.dylib",
                      dir.file("plugins/libPlugQuorvex.dylib"));
        fs::copy_file(stage + "/plugins/PlugQuorvex.xml", dir.file("plugins/PlugQuorvex.xml"));
        fs::copy_file(stage + "/plugins/conf/conf.PlugQuorvex.xml",
                      dir.file("plugins/conf/conf.PlugQuorvex.xml"));
        fs::copy_file(stage + "/7z.dylib", dir.file("7z.dylib"));
        ASSERT_TRUE(gwtest::stageGatewayInstall(dir.path(), server, {{"heartInterval", "30"}}));
    }

    // Starts it, or starts it again over what it left in the directory.
    void start() {
        fs::create_directories(dir.file("etc-upper"));
        fs::create_directories(dir.file("etc-work"));
        fs::create_directories(dir.file("log"));
        pid = zqtest::startInPrivateMounts(
            "mount -t overlay overlay -o 'lowerdir=/etc,upperdir=" + dir.file("etc-upper") +
                ",workdir=" + dir.file("etc-work") +
                "' /etc && mount -t tmpfs tmpfs /var/log && mkdir -p /var/log/zqagent && "
                "mount --bind '" +
                dir.file("log") + "' /var/log/zqagent",
            {exe, "Korvane"});
    }

    // Ends it as the system does; its exit status.
    int stop() {
        ::kill(pid, SIGTERM);
        const int status = zqtest::waitExit(pid, std::chrono::seconds(30));
        pid = -1;
        return status;
    }

    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            zqtest::waitExit(pid);
            pid = -1;
        }
    }

    zqtest::TempDir dir;
    std::string exe;
    pid_t pid = -1;
};

// Raises `task` at the stand-in and has the first heartbeat ask for a task pull.
bool raiseAtFirstHeartbeat(zqtest::HttpsStandin& server, const Json::Value& task) {
    return server.raiseTask(task) &&
           server.queueReply("/api/heart", 200,
                             "{\"code\":0,\"data\":{\"strategy_update\":1,\"task_update\":1}}");
}

// The part named `name` of a multipart request ("" when absent).
std::string part(const Json::Value& request, const std::string& name, bool file = false) {
    for (const Json::Value& p : request["parts"]) {
        if ((file && !p["filename"].asString().empty()) ||
            (!file && p["name"].asString() == name)) {
            return zqtest::HttpsStandin::decode64(p["data_b64"]);
        }
    }
    return std::string();
}

TEST(PlugQuorvexDaemon, RuntimeLogTaskReachesTheServer) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    PlugDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.stage(server));
    const zqtest::TempDir& dir = daemon.dir;

    // The first heartbeat asks for a task pull, which carries the runtime-log task.
    Json::Value task;
    task["task_id"] = 5;
    task["task_type"] = 10030;
    task["task_content"]["upload_max_size"] = 50;
    ASSERT_TRUE(raiseAtFirstHeartbeat(server, task));

    daemon.start();

    ASSERT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/taskFeedback").empty(); },
                                std::chrono::seconds(120)))
        << gwhost::logs(dir);
    const std::vector<Json::Value> uploads = requestsTo(server, "/api/logfileUpload");
    ASSERT_EQ(uploads.size(), 1u) << gwhost::logs(dir);
    const Json::Value& upload = uploads[0];
    EXPECT_EQ(part(upload, "task_id"), "5");
    zqtest::writeFile(dir.file("sent.enc"), part(upload, "", true));
    EXPECT_EQ(plugtest::md5sum(dir.file("sent.enc")), part(upload, "md5"));
    ASSERT_TRUE(plugtest::decryptBlocks(dir.file("sent.enc"), zqtest::pluginkeys::kXdataPrivate,
                                        dir.file("sent.7z"), dir.path()));
    EXPECT_EQ(plugtest::tool({"7z", "t", dir.file("sent.7z")}).exitCode, 0);
    bool daemonLog = false;
    for (const auto& [name, time] : plugtest::archiveEntries(dir.file("sent.7z"))) {
        daemonLog = daemonLog || (name.rfind("agentLog/", 0) == 0 &&
                                  name.find("/zqAgentSrv_") != std::string::npos);
    }
    EXPECT_TRUE(daemonLog) << "the archive holds the daemon's own log";

    const Json::Value feedback =
        gwhost::jsonBody(requestsTo(server, "/api/taskFeedback").back())["task_feedback"][0];
    EXPECT_EQ(feedback["task_id"].asInt(), 5);
    EXPECT_EQ(feedback["task_status"].asInt(), 0);
    EXPECT_EQ(feedback["task_detail"].asString(), "任务执行成功");

    EXPECT_EQ(daemon.stop(), 255);
}

// Feedback the server refuses waits in crDATA: a master killed with it pending sends it once
// it runs again.
TEST(PlugQuorvexDaemon, RefusedFeedbackSurvivesAKilledMaster) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    PlugDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.stage(server));
    const zqtest::TempDir& dir = daemon.dir;

    Json::Value task;
    task["task_id"] = 6;
    task["task_type"] = 10030;
    task["task_content"]["upload_max_size"] = 50;
    ASSERT_TRUE(raiseAtFirstHeartbeat(server, task));
    ASSERT_TRUE(server.queueReply("/api/taskFeedback", 200, "{\"code\":500,\"msg\":\"busy\"}"));

    daemon.start();
    ASSERT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/taskFeedback").empty(); },
                                std::chrono::seconds(120)))
        << gwhost::logs(dir);
    // The refused feedback is on disk before the master goes.
    std::string db;
    auto stored = [&] {
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            if (e.path().filename() == "crDATA") {
                db = e.path().string();
            }
        }
        return !db.empty() &&
               zqtest::runProcess({"/usr/bin/sqlite3", db, "SELECT type FROM crDATA;"}).output ==
                   "268435457\n";
    };
    ASSERT_TRUE(zqtest::waitFor(stored, std::chrono::seconds(30))) << gwhost::logs(dir);
    daemon.kill();
    const size_t before = requestsTo(server, "/api/taskFeedback").size();

    daemon.start();
    ASSERT_TRUE(
        zqtest::waitFor([&] { return requestsTo(server, "/api/taskFeedback").size() > before; },
                        std::chrono::seconds(120)))
        << gwhost::logs(dir);
    const Json::Value feedback =
        gwhost::jsonBody(requestsTo(server, "/api/taskFeedback").back())["task_feedback"][0];
    EXPECT_EQ(feedback["task_id"].asInt(), 6);
    EXPECT_EQ(feedback["task_status"].asInt(), 0);
    EXPECT_TRUE(zqtest::waitFor(
        [&] {
            return zqtest::runProcess({"/usr/bin/sqlite3", db, "SELECT COUNT(*) FROM crDATA;"})
                       .output == "0\n";
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(daemon.stop(), 255);
}

// A directory-collection task through the whole agent: the archive of what fits under the
// default 80 MiB reaches the server with "upload_type" 4 and opens with the default password;
// the archive directory below the daemon's /var/log/zqagent is gone afterwards.
TEST(PlugQuorvexDaemon, DirectoryCollectionTaskReachesTheServer) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    PlugDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.stage(server));
    const zqtest::TempDir& dir = daemon.dir;

    // Files without room on disk: 50 MiB fits, 40 MiB would pass the limit, 20 MiB fits.
    const std::string collect = dir.file("collect");
    fs::create_directories(collect);
    for (const auto& [name, mib] :
         {std::pair<const char*, int>{"a50.bin", 50}, {"b40.bin", 40}, {"c20.bin", 20}}) {
        std::ofstream(collect + "/" + name).close();
        fs::resize_file(collect + "/" + name, static_cast<uintmax_t>(mib) << 20);
    }
    Json::Value task;
    task["task_id"] = 7;
    task["task_type"] = 10290;
    task["task_content"]["dir_path"] = collect + "/";
    ASSERT_TRUE(raiseAtFirstHeartbeat(server, task));

    daemon.start();

    ASSERT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/taskFeedback").empty(); },
                                std::chrono::seconds(120)))
        << gwhost::logs(dir);
    const std::vector<Json::Value> uploads = requestsTo(server, "/api/logfileUpload");
    ASSERT_EQ(uploads.size(), 1u) << gwhost::logs(dir);
    EXPECT_EQ(part(uploads[0], "task_id"), "7");
    EXPECT_EQ(part(uploads[0], "upload_type"), "4");
    std::string sentName;
    for (const Json::Value& p : uploads[0]["parts"]) {
        sentName = p["filename"].asString().empty() ? sentName : p["filename"].asString();
    }
    EXPECT_TRUE(std::regex_match(sentName, std::regex("collect_[0-9]{14}\\.zip"))) << sentName;
    const std::string archive = dir.file("sent.zip");
    zqtest::writeFile(archive, part(uploads[0], "", true));
    EXPECT_EQ(plugtest::md5sum(archive), part(uploads[0], "md5"));
    const zqtest::ProcessResult x =
        plugtest::tool({"7z", "x", "-y", "-pplumvestor", "-o" + dir.file("out"), archive});
    ASSERT_EQ(x.exitCode, 0) << x.output;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("out"))) {
        names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a50.bin", "c20.bin"}));
    EXPECT_EQ(fs::file_size(dir.file("out/a50.bin")), 50u << 20);
    EXPECT_EQ(fs::file_size(dir.file("out/c20.bin")), 20u << 20);

    const Json::Value feedback =
        gwhost::jsonBody(requestsTo(server, "/api/taskFeedback").back())["task_feedback"][0];
    EXPECT_EQ(feedback["task_id"].asInt(), 7);
    EXPECT_EQ(feedback["task_status"].asInt(), 0);
    EXPECT_EQ(feedback["task_detail"].asString(), "目录下文件总大小超过80M，仅上传部分文件");
    EXPECT_TRUE(zqtest::waitFor([&] { return !fs::exists(dir.file("log/vbGetDirTask")); }));

    EXPECT_EQ(daemon.stop(), 255);
}

}  // namespace
