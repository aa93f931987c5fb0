// zqHelper's signature-database update ("-bdSpecialUpgrade") and first install
// ("-firstinstall") in install trees: the driver with the program's own entry and jobs (a
// recording clock), or the staged zqHelper itself, beside libAldrix, the plug-in host with a
// module configuration naming "hips" and "bitdefender", the settings store, the update SDK's
// recording stand-in with an empty "bdcore.so", the guard's stub and the service daemon's
// stand-in.
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataFilePack.h"
#include "HelperTreeSupport.h"
#include "HttpsStandin.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using zqhtree::compact;
using zqhtree::parse;

// getline drops the line ends, and a final newline adds no empty element: "a\n\nb\n" gives "a", ""
// and "b". An empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// rfind with position 0 can match only at the very start, so a line that holds the prefix further
// on is left out. The order of the lines is kept.
std::vector<std::string> startingWith(const std::vector<std::string>& all, const std::string& p) {
    std::vector<std::string> out;
    for (const std::string& l : all) {
        if (l.rfind(p, 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

struct TreeOptions {
    // Channels of the module configuration, in order.
    std::vector<std::string> channels = {"program", "virus"};
    // Tests that set this judge the run by its exit code, log, SDK record and files, and not by
    // the outcome, which the driver writes.
    bool realHelper = false;
    std::string gatewayHost;  // the real gateway naming this host for the scan engine's server
};

// What one call of run() leaves behind. A missing outcome.json shows as an empty object and a
// missing SDK record as an empty list, so a test can assert that something did not happen.
struct RunResult {
    int status = -1;
    Json::Value outcome;
    std::string log;
    std::vector<std::string> sdk;  // the SDK's record, line by line
};

// The clock the driver is given. Being fixed, it makes the name of a fresh database directory
// predictable: "db.1765000123/".
constexpr int64_t kNow = 1765000123;
constexpr const char* kServer = "https://bd.example.test/av64bitcat";

class JobTree : public testing::Test {
protected:
    void TearDown() override {
        // The test for a positive number matters: kill with -1 would signal every process the
        // caller may signal. m_daemon is not reset here, so a test that calls TearDown itself must
        // set it to -1, or the fixture's own TearDown would signal a process number that is
        // already gone.
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGKILL);
            zqtest::waitExit(m_daemon);
        }
    }

    // Expects an empty directory, because fs::copy_file throws when its target exists. The daemon
    // comes last, when the whole tree is in place.
    void stage(const TreeOptions& options = TreeOptions()) {
        ::chmod(m_tree.path().c_str(), 0755);
        // The two libraries are staged beside whichever program runs, the driver or the real
        // helper.
        m_exe = zqtest::stageCopy(
            m_tree.path(),
            zqtest::testPath(options.realHelper ? "ZQ_STAGED_HELPER" : "ZQ_JOBS_DRIVER"),
            {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::testPath("ZQ_STAGED_QUORVEX")});
        fs::copy_file(zqtest::testPath("ZQ_ACTIONLOG_SIGNED"), m_tree.file("libactionlog.dylib"));
        pack("libAldrix.xml", zqhtree::mainConfig(true));
        fs::create_directories(m_tree.file("plugins"));
        std::string host = "<?xml version=\"1.0\"?>\n<quorvex>\n<configs/>\n<channel_configs>\n";
        // The channels are written in the order the test gives, which lets a case put "virus"
        // before "program" and check that the job does not depend on it.
        for (const std::string& c : options.channels) {
            host += " <channel name=\"" + c + "\" desp=\"d\" forceUpd=\"1\"/>\n";
        }
        // The modules form a chain: "bitdefender" depends on "hips", and "hips" on "base". The
        // names here are the ones that the scenarios' "modules" and "probe" members refer to.
        host +=
            "</channel_configs>\n<mod_configs>\n"
            " <mod name=\"base\" desp=\"b\" depends=\"\"/>\n"
            " <mod name=\"hips\" desp=\"h\" depends=\"base\"/>\n"
            " <mod name=\"bitdefender\" desp=\"s\" depends=\"hips\"/>\n"
            "</mod_configs>\n<report_configs/>\n</quorvex>\n";
        pack("plugins/libzqQuorvex.xml", host);
        // Without a host no gateway library is staged, and the server address has to come from the
        // scenario's "bdServer" member.
        if (!options.gatewayHost.empty()) {
            fs::create_directories(m_tree.file("framework"));
            fs::copy_file(zqtest::testPath("ZQ_STAGED_CLOUDGATE"),
                          m_tree.file("framework/libcloudgate.dylib"));
            pack("framework/NetConfig.xml",
                 "<?xml version=\"1.0\"?>\n<NetConfig>\n <hostConfigs>\n  <config name=\"host\" "
                 "value=\"" +
                     options.gatewayHost +
                     "\" dm=\"0\"/>\n </hostConfigs>\n <configs>\n  <config "
                     "name=\"bdServerAv64bitCat\" API=\"/api/bdServerAv64bitCat\" "
                     "protocol=\"https\"/>\n </configs>\n</NetConfig>\n");
        }
        fs::create_directories(m_tree.file(kEngine));
        fs::copy_file(zqtest::testPath("ZQ_BDSDK_STANDIN"), sdkPath());
        zqtest::writeFile(m_tree.file(std::string(kEngine) + "bdcore.so"), "");
        fs::copy_file(zqtest::testPath("ZQ_GUARD_STUB_SIGNED"), m_tree.file("zqGuard"));
        zqtest::writeFile(m_tree.file("logger.dat"), "log_level=5\nis_sync_write=1\n");
        // The process number is stored before the assertion below, so TearDown can end the daemon
        // even when it never begins to serve.
        m_daemon = zqhtree::startDaemon(m_tree);
        ASSERT_TRUE(zqhtree::daemonServes(m_tree));
    }

    // Returns void because ASSERT_TRUE may be used only in functions without a result. A failure
    // ends this function, not the test that called it.
    void pack(const std::string& relative, const std::string& plain) {
        ASSERT_TRUE(zqhtree::pack(m_tree, relative, plain)) << relative;
    }

    // Writes both scenarios, clears what an earlier run recorded, starts the program and collects
    // its traces. It can be called repeatedly in one tree; the databases, the stored settings and
    // actionlog.jsonl are carried over from one call to the next.
    RunResult run(const std::vector<std::string>& args, const Json::Value& scenario,
                  const Json::Value& sdkScenario = Json::Value(Json::objectValue)) {
        zqtest::writeFile(m_tree.file("driver.json"), compact(scenario));
        zqtest::writeFile(m_tree.file("sdk.json"), compact(sdkScenario));
        // Without these removals, a run that writes nothing would be judged by the files of the
        // run before it. The log goes as well, because tests count how often a message appears in
        // a single run.
        fs::remove(m_tree.file("outcome.json"));
        fs::remove(m_tree.file("sdk.record"));
        fs::remove(m_tree.file("zqGuard.calls"));
        fs::remove_all(m_tree.file("log"));
        // env sets the two variables for the child alone and then becomes the program, so the exit
        // code received is the program's own.
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "ZQ_BDSDK_SCENARIO=" + m_tree.file("sdk.json"),
                                         "ZQ_BDSDK_RECORD=" + m_tree.file("sdk.record"), m_exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(120));
        // EXPECT rather than ASSERT, as this function returns a value; the traces are still
        // gathered after a timeout.
        EXPECT_FALSE(r.timedOut);
        RunResult out;
        out.status = r.exitCode;
        out.outcome = parse(fs::exists(m_tree.file("outcome.json"))
                                ? zqtest::readFile(m_tree.file("outcome.json"))
                                : std::string("{}"));
        out.log = zqtest::treeLogs(m_tree.path());
        out.sdk = lines(fileOf("sdk.record"));
        return out;
    }

    // A scenario of the driver: the scan engine's server known, the clock at kNow.
    static Json::Value scenario() {
        Json::Value s;
        s["bdServer"] = kServer;
        s["now"] = static_cast<Json::Int64>(kNow);
        return s;
    }

    std::string engine(const std::string& relative = "") const {
        return m_tree.file(kEngine) + relative;
    }
    std::string sdkPath() const { return engine("libupdatesdk.dylib"); }
    std::string daemonRecord() const { return zqhtree::daemonRecord(m_tree); }
    // A missing file and an empty one both read as empty text, which lets a test compare with ""
    // to show that nothing was recorded.
    std::string fileOf(const std::string& relative) const {
        return fs::exists(m_tree.file(relative)) ? zqtest::readFile(m_tree.file(relative))
                                                 : std::string();
    }
    // The guard stub's record once it holds a whole line (empty when it never started).
    std::string guardCalls(bool expectCall) {
        // The guard may still be writing after the helper has ended, so an expected call is waited
        // for, up to 15 seconds. The stub ends its line with a newline, which marks it as
        // complete. When no call is expected, the file is read at once.
        if (expectCall) {
            zqtest::waitFor([&] { return fileOf("zqGuard.calls").find('\n') != std::string::npos; },
                            std::chrono::seconds(15));
        }
        return fileOf("zqGuard.calls");
    }
    // The action logger's entries, as parsed texts.
    std::vector<Json::Value> actionEntries() const {
        // The "init" lines are skipped, and each entry is parsed a second time because it is JSON
        // text inside a JSON string. The journal grows over all runs in one tree.
        std::vector<Json::Value> out;
        for (const std::string& line : lines(fileOf("actionlog.jsonl"))) {
            const Json::Value call = parse(line);
            if (call["call"].asString() == "write") {
                out.push_back(parse(call["entry"].asString()));
            }
        }
        return out;
    }

    static constexpr const char* kEngine = "security/dazererir/engines/bd/";
    zqtest::TempDir m_tree;
    std::string m_exe;
    // -1 means that no daemon is running; TearDown acts only on a positive number.
    pid_t m_daemon = -1;
};

// The numbers of the options the SDK was given, in order.
std::vector<std::string> optionOrder(const std::vector<std::string>& sdk) {
    std::vector<std::string> out;
    for (const std::string& l : startingWith(sdk, "option ")) {
        // "option " takes 7 characters and the numbers the tests expect have 3 digits, so "option
        // 699 /x" gives "699".
        out.push_back(l.substr(7, 3));
    }
    return out;
}

std::string optionValue(const std::vector<std::string>& sdk, const std::string& number) {
    for (const std::string& l : startingWith(sdk, "option " + number + " ")) {
        return l.substr(11);
    }
    return "<unset>";
}

Json::Value downloads(const std::vector<std::string>& names) {
    Json::Value s;
    // append returns a reference to the element just added, so its "event" member can be set in
    // the same statement.
    s["events"].append(Json::Value(Json::objectValue))["event"] = 0;
    Json::Value total;
    total["event"] = 60;
    total["size"] = 4096;
    s["events"].append(total);
    for (const std::string& n : names) {
        Json::Value e;
        e["event"] = 40;
        e["name"] = n;
        s["events"].append(e);
        Json::Value size;
        size["event"] = 50;
        size["size"] = 2048;
        s["events"].append(size);
    }
    Json::Value sofar;
    sofar["event"] = 70;
    sofar["size"] = 4096;
    s["events"].append(sofar);
    Json::Value install;
    install["event"] = 90;
    install["count"] = 2;
    s["events"].append(install);
    s["events"].append(Json::Value(Json::objectValue))["event"] = 10;
    return s;
}

// ---- the signature-database update

TEST_F(JobTree, TheFirstUpdateOnDemandInstallsIntoTheFixedDirectoryAndRestartsTheAgent) {
    // No BD_dbpath is stored, so this counts as a first update: it goes into the fixed "db/", and
    // option 695, which names a source database, is never set.
    stage();
    const RunResult r = run({"-bdSpecialUpgrade"}, scenario(), downloads({"a.dat"}));
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.outcome["result"].asInt(), 0);
    // The whole order is compared, not just the set of options, so a step added to or moved within
    // the SDK setup shows up here.
    EXPECT_EQ(optionOrder(r.sdk),
              std::vector<std::string>({"600", "615", "605", "602", "603", "699", "700"}))
        << r.log;
    EXPECT_EQ(optionValue(r.sdk, "600"), kServer);
    EXPECT_EQ(optionValue(r.sdk, "615"), "1");
    EXPECT_EQ(optionValue(r.sdk, "605"), "1");
    EXPECT_EQ(optionValue(r.sdk, "699"), engine("db/"));
    EXPECT_EQ(optionValue(r.sdk, "700"), engine("bdcore.so"));
    EXPECT_EQ(r.sdk.front(), "create");
    EXPECT_EQ(r.sdk.back(), "destroy");
    EXPECT_EQ(startingWith(r.sdk, "install -> 0").size(), 1u);
    // Every event reached the callback and none asked for a retry.
    EXPECT_EQ(startingWith(r.sdk, "event ").size(), 7u);
    for (const std::string& l : startingWith(r.sdk, "event ")) {
        EXPECT_EQ(l.substr(l.size() - 4), "-> 0") << l;
    }
    // The driver reports the stored bytes as they are, and the text is stored with its final NUL,
    // hence the extra character.
    EXPECT_EQ(r.outcome["settings"]["BD_dbpath"].asString(), engine("db/") + std::string(1, '\0'));
    EXPECT_EQ(zqtest::readFile(engine("db/a.dat")), "data of a.dat");
    EXPECT_TRUE(fs::exists(engine("db/install.marker")));
    const std::vector<Json::Value> entries = actionEntries();
    ASSERT_EQ(entries.size(), 1u) << fileOf("actionlog.jsonl");
    EXPECT_EQ(entries[0]["update_type"].asInt(), 40);
    EXPECT_EQ(entries[0]["deal_result"].asInt(), 0);
    EXPECT_FALSE(entries[0].isMember("new_version"));
    EXPECT_EQ(guardCalls(true), "-restart\n");
    EXPECT_NE(fileOf("data/rpc/record.txt").find("exit"), std::string::npos);
    EXPECT_NE(r.log.find("Total size of download: [4096] bytes"), std::string::npos);
    EXPECT_NE(r.log.find("BD 升级结束，升级错误码:[0]"), std::string::npos);
}

TEST_F(JobTree, ALaterUpdateDownloadsFreshRecordsItAndRemovesTheSourceAndStaleDirectories) {
    stage();
    fs::create_directories(engine("db"));
    zqtest::writeFile(engine("db/old.dat"), "old");
    fs::create_directories(engine("db.111/part"));  // left by a failed run
    zqtest::writeFile(engine("notes.txt"), "a file is never removed");
    Json::Value s = scenario();
    // A recorded directory that exists turns this into a later update: it becomes the source, and
    // the download goes into a fresh directory named after the clock.
    s["settings"]["bdsetting"]["BD_dbpath"] = engine("db/");
    const RunResult r = run({"-bdSpecialUpgrade", "now"}, s, downloads({"b.dat", "c.dat"}));
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string fresh = engine("db." + std::to_string(kNow) + "/");
    // Compared with a first update there is one more option, 695, set last and holding the old
    // database as source.
    EXPECT_EQ(optionOrder(r.sdk),
              std::vector<std::string>({"600", "615", "605", "602", "603", "699", "700", "695"}));
    EXPECT_EQ(optionValue(r.sdk, "699"), fresh);
    EXPECT_EQ(optionValue(r.sdk, "695"), engine("db/"));
    // The setting has moved to the fresh directory, so the old "db" and the stale "db.111" are no
    // longer referred to and are expected to be gone, while the plain file beside them stays.
    EXPECT_EQ(r.outcome["settings"]["BD_dbpath"].asString(), fresh + std::string(1, '\0'));
    EXPECT_EQ(zqtest::readFile(fresh + "c.dat"), "data of c.dat");
    EXPECT_FALSE(fs::exists(engine("db"))) << r.log;
    EXPECT_FALSE(fs::exists(engine("db.111")));
    EXPECT_TRUE(fs::exists(engine("notes.txt")));
    EXPECT_EQ(guardCalls(true), "-restart\n");
}

TEST_F(JobTree, NothingDownloadedInstallsNothingAndRemovesOnlyAFreshDirectory) {
    stage();
    // Both rounds share one tree. The round without a recorded path runs first, because the second
    // stores one that would remain in the settings.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later);
        fs::create_directories(engine("db"));
        Json::Value s = scenario();
        if (later) {
            s["settings"]["bdsetting"]["BD_dbpath"] = engine("db/");
        }
        Json::Value nothing;
        nothing["events"].append(Json::Value(Json::objectValue))["event"] = 0;
        // No event 40 is sent, so no file counts as downloaded even though PerformUpdate answers
        // 0. The job then has to end with 0 but skip the install, the restart and the action log
        // entry.
        nothing["events"].append(Json::Value(Json::objectValue))["event"] = 30;
        const RunResult r = run({"-bdSpecialUpgrade"}, s, nothing);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(startingWith(r.sdk, "install").empty());
        EXPECT_NE(r.log.find("无任何文件升级"), std::string::npos);
        // In the second round this directory is the download target and must be removed again;
        // "db", the target of the first round and the source of the second, must remain in both.
        EXPECT_FALSE(fs::exists(engine("db." + std::to_string(kNow))));
        EXPECT_TRUE(fs::exists(engine("db")));
        // A setting that was never stored is a null value in the outcome, and its text is "".
        EXPECT_EQ(r.outcome["settings"]["BD_dbpath"].asString(),
                  later ? engine("db/") + std::string(1, '\0') : "");
        EXPECT_EQ(guardCalls(false), "");
        EXPECT_TRUE(actionEntries().empty());
    }
}

TEST_F(JobTree, ErrorEventsAreRetriedTenTimesPerFileAndAnotherNameStartsAgain) {
    stage();
    auto errorEvent = [](int event, const char* name, int times) {
        Json::Value e;
        e["event"] = event;
        if (name != nullptr) {
            e["name"] = name;
        }
        if (times > 0) {
            e["times"] = times;
        }
        return e;
    };
    Json::Value sdk;
    sdk["events"].append(errorEvent(80, "a.dat", 0));  // until it gives up
    sdk["events"].append(errorEvent(81, "b.dat", 3));  // another name: counted afresh
    sdk["events"].append(errorEvent(82, nullptr, 0));  // no name counts against b.dat
    sdk["events"].append(errorEvent(80, "c.dat", 1));
    const RunResult r = run({"-bdSpecialUpgrade"}, scenario(), sdk);
    EXPECT_EQ(r.status, 0) << r.log;
    std::vector<std::string> answers;
    for (const std::string& l : startingWith(r.sdk, "event ")) {
        // Packs the event number and the answer into one short text: "event 80 a.dat -> 1" becomes
        // "801". A single last character suffices since the answers are 0 or 1.
        answers.push_back(l.substr(6, 2) + l.substr(l.size() - 1));
    }
    // For a.dat ten retries are granted and the eleventh call is refused. b.dat starts at zero and
    // uses three; the event without a name goes on with that count, so seven more are granted (3 +
    // 7 = 10) before the refusal. c.dat starts afresh.
    std::vector<std::string> expected(10, "801");
    expected.push_back("800");
    expected.insert(expected.end(), 3, "811");
    expected.insert(expected.end(), 7, "821");
    expected.push_back("820");
    expected.push_back("801");
    EXPECT_EQ(answers, expected);
    // Giving up on a.dat logs this once; the single event 80 for c.dat is granted a retry and adds
    // no second line.
    EXPECT_EQ(count(r.log, "Error message:[80] - exit"), 1u);
}

TEST_F(JobTree, FailedAttemptsAreRepeatedFiveTimesTwoSecondsApartThen12) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Json::Value scenario;
        // False for the cases that fail before the SDK is created, so its record must stay empty.
        bool loadsSdk;
        const char* logged;
    };
    Json::Value notInstalled = scenario();
    // State 0 does not count as installed, and a "timerupd" run then refuses to update.
    notInstalled["modules"]["bitdefender"] = 0;
    Json::Value noServer = scenario();
    noServer["bdServer"] = "";
    Json::Value unrecorded = scenario();
    // Only the presence of this member counts; the loop replaces its value with the path in the
    // staged tree.
    unrecorded["settings"]["bdsetting"]["BD_dbpath"] = "<db>";
    // The driver's settings store answers 0xE0011099 for this key, the code the logged line must
    // show. The refusal begins only after the scenario's own settings are stored, so the old path
    // is still in place.
    unrecorded["failPut"] = "BD_dbpath";
    const std::vector<Case> cases = {
        {"timer update without the module",
         {"-bdSpecialUpgrade", "timerupd"},
         notInstalled,
         false,
         "检测到当前BD模块未安装，因此不进行升级"},
        {"no server",
         {"-bdSpecialUpgrade"},
         noServer,
         false,
         "未获取到BD升级的Server，无法进行BD的升级"},
        {"the new directory cannot be recorded",
         {"-bdSpecialUpgrade"},
         unrecorded,
         true,
         "BD升级返回值:[0xe0011099]"},
    };
    // Each case is copied because its scenario is changed in the loop.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        stage();
        fs::create_directories(engine("db"));
        if (c.scenario["settings"]["bdsetting"].isMember("BD_dbpath")) {
            c.scenario["settings"]["bdsetting"]["BD_dbpath"] = engine("db/");
        }
        const RunResult r = run(c.args, c.scenario, downloads({"a.dat"}));
        EXPECT_EQ(r.status, 12) << r.log;
        // Five waits for five attempts: there is one after the last failure too, before the job
        // gives up with 12.
        EXPECT_EQ(r.outcome["sleeps"], parse("[2000,2000,2000,2000,2000]"));
        EXPECT_EQ(count(r.log, c.logged), 5u) << r.log;
        // A new SDK object is created for each attempt, none being reused after a failure.
        EXPECT_EQ(startingWith(r.sdk, "create").size(), c.loadsSdk ? 5u : 0u);
        EXPECT_EQ(guardCalls(false), "");
        if (c.loadsSdk) {
            // Each attempt installed, could not record, and removed what it installed.
            EXPECT_EQ(startingWith(r.sdk, "install -> 0").size(), 5u);
            EXPECT_FALSE(fs::exists(engine("db." + std::to_string(kNow))));
            EXPECT_EQ(r.outcome["settings"]["BD_dbpath"].asString(),
                      engine("db/") + std::string(1, '\0'));
            EXPECT_TRUE(fs::exists(engine("db")));
        }
        // Prepares the directory for the next stage(): the daemon is ended, its number reset so
        // that it is not signalled again, and the tree emptied, because stage() cannot copy over
        // existing files.
        TearDown();
        m_daemon = -1;
        fs::remove_all(m_tree.path());
        fs::create_directories(m_tree.path());
    }
}

TEST_F(JobTree, AHeldLockEndsTheJobWith13AtOnce) {
    stage();
    Json::Value s = scenario();
    // Family 3 is the lock of the database update; the first install has its own, family 4.
    s["holdLock"] = 3;
    const RunResult r = run({"-bdSpecialUpgrade"}, s, downloads({"a.dat"}));
    EXPECT_EQ(r.status, 13) << r.log;
    // Shows that the other process really held the lock; without it, the exit code could have
    // another cause.
    EXPECT_TRUE(r.outcome["otherHeldLock"].asBool());
    // A held lock is not treated as a failed attempt: there is no wait and no repetition, and the
    // SDK is not touched.
    EXPECT_EQ(r.outcome["sleeps"], parse("[]"));
    EXPECT_TRUE(r.sdk.empty());
    EXPECT_NE(r.log.find("当前有BD升级实例在运行，本实例退出"), std::string::npos);
    EXPECT_EQ(r.log.find("BD 升级结束"), std::string::npos);
}

TEST_F(JobTree, AnSdkOthersCouldChangeIsNeverLoaded) {
    for (const std::string what :
         {"world-writable file", "world-writable directory", "file of another user"}) {
        SCOPED_TRACE(what);
        stage();
        // The directory is tried as well as the file, since whoever may write to a directory can
        // replace a file in it whatever the file's own mode is.
        if (what == "world-writable file") {
            ::chmod(sdkPath().c_str(), 0666);
        } else if (what == "world-writable directory") {
            ::chmod(engine().c_str(), 0777);
        } else {
            // Giving a file to another user needs root rights, so this case ends the test with a
            // failure when run without them.
            ASSERT_EQ(::chown(sdkPath().c_str(), 65534, 65534), 0);
        }
        const RunResult r = run({"-bdSpecialUpgrade"}, scenario(), downloads({"a.dat"}));
        EXPECT_EQ(r.status, 12) << r.log;
        EXPECT_TRUE(r.sdk.empty()) << fileOf("sdk.record");
        EXPECT_EQ(count(r.log, "libupdatesdk.dylib]加载失败！错误码[0xe0010011], BD将无法升级！"),
                  5u)
            << r.log;
        TearDown();
        m_daemon = -1;
        fs::remove_all(m_tree.path());
        fs::create_directories(m_tree.path());
    }
}

TEST_F(JobTree, ARecordedDatabaseThatIsGoneOrOutsideTheEngineIsNeverAReasonToRemove) {
    stage();
    // A database directory that no setting names. It looks like a leftover, yet it must survive
    // while the recorded directory is missing.
    fs::create_directories(engine("db.5"));
    zqtest::writeFile(engine("db.5/x.dat"), "the only database");
    fs::create_directories(m_tree.file("outside"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string recorded;
        // True where the run must be handled as a first update: into "db/" and without a source.
        bool zeroToOne;
    };
    // Both cases run in the same tree, the second with what the first installed; each stores its
    // own BD_dbpath before the job starts.
    for (const Case& c : {Case{"timer, recorded directory gone",
                               {"-bdSpecialUpgrade", "timerupd"},
                               engine("db.999/"),
                               true},
                          Case{"on demand, recorded outside",
                               {"-bdSpecialUpgrade"},
                               m_tree.file("outside") + "/",
                               false}}) {
        SCOPED_TRACE(c.name);
        Json::Value s = scenario();
        // A timer update requires the module to be installed, which only state 1 means.
        s["modules"]["bitdefender"] = 1;
        s["settings"]["bdsetting"]["BD_dbpath"] = c.recorded;
        const RunResult r = run(c.args, s, downloads({"a.dat"}));
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(optionValue(r.sdk, "699"),
                  c.zeroToOne ? engine("db/") : engine("db." + std::to_string(kNow) + "/"));
        // A path outside the engine directory is still given to the SDK as the source, but the
        // directory itself must not be removed afterwards.
        EXPECT_EQ(optionValue(r.sdk, "695"), c.zeroToOne ? "<unset>" : c.recorded);
        EXPECT_TRUE(fs::exists(m_tree.file("outside")));
        // Checked for the missing source only; the other case makes no statement about "db.5".
        if (c.zeroToOne) {
            // Nothing was removed around the missing source.
            EXPECT_EQ(zqtest::readFile(engine("db.5/x.dat")), "the only database");
        }
        EXPECT_EQ(guardCalls(true), "-restart\n");
    }
}

TEST_F(JobTree, TheStagedHelperTakesTheServerFromTheGatewayAndRunsTheFirstUpdate) {
    TreeOptions options;
    options.realHelper = true;
    options.gatewayHost = "127.0.0.1:4443";
    stage(options);
    // The real helper gets an empty scenario, so the server must come from the staged gateway
    // configuration.
    const RunResult r = run({"-bdSpecialUpgrade"}, Json::Value(), downloads({"a.dat"}));
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(optionValue(r.sdk, "600"), "https://127.0.0.1:4443/api/bdServerAv64bitCat");
    EXPECT_EQ(optionValue(r.sdk, "699"), engine("db/"));
    EXPECT_EQ(zqtest::readFile(engine("db/a.dat")), "data of a.dat");
    EXPECT_EQ(guardCalls(true), "-restart\n");
    EXPECT_EQ(actionEntries().size(), 1u);
}

// ---- first install

TEST_F(JobTree, FirstInstallRecordsTheVersionAndTheTimeOnlyOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> channels;
        std::string programBefore;  // empty: nothing recorded
        Json::Value storedTime;     // null: nothing stored
        std::string given;
        Json::Value expectedTime;
        Json::Value expectedChannels;
    };
    const Json::Value none;
    const Json::Value program2 = parse("{\"program\":\"2.0\"}");
    const std::vector<Case> cases = {
        {"no version, nothing stored", {"program", "virus"}, "", none, "2.0", kNow, program2},
        {"no version, a time stored",
         {"program"},
         "0.0.0.0",
         1700000000,
         "2.0",
         1700000000,
         program2},
        {"no version, a stored 0", {"program"}, "", 0, "2.0", kNow, program2},
        {"a real version, older given",
         {"virus", "program"},
         "1.5",
         none,
         "1.0",
         none,
         parse("{\"program\":\"1.0\"}")},
        {"no program channel", {"virus"}, "", none, "2.0", none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.channels = c.channels;
        stage(options);
        Json::Value s = scenario();
        if (!c.programBefore.empty()) {
            s["channels"]["program"] = c.programBefore;
        }
        // A stored 0 is not null, so it really goes into the settings, unlike the cases that store
        // nothing.
        if (!c.storedTime.isNull()) {
            s["settings"]["product"]["first_install_time"] = c.storedTime;
        }
        const RunResult r = run({"-firstinstall", c.given}, s);
        EXPECT_EQ(r.status, 0) << r.log;
        // A time that was not stored reads as null and equals the null expectation. The channels
        // are compared as a whole, so a version recorded for "virus" would fail as well.
        EXPECT_EQ(r.outcome["settings"]["first_install_time"], c.expectedTime);
        EXPECT_EQ(r.outcome["channels"], c.expectedChannels);
        // The walk (in the host's order, by name) ends at the "program" channel.
        EXPECT_EQ(count(r.log, "channelName: "), 1u) << r.log;
        // The next case needs other channels and empty settings, so the tree is built anew.
        TearDown();
        m_daemon = -1;
        fs::remove_all(m_tree.path());
        fs::create_directories(m_tree.path());
    }
}

TEST_F(JobTree, ASecondFirstInstallExitsAtOnceAndAnUpdateDoesNotBlockIt) {
    stage();
    // Family 4, the job's own lock, must end the run with 254 before anything is recorded. Family
    // 0, held by another process, must not hinder it. The blocked run comes first, so the second
    // starts from a tree without a version.
    for (int family : {4, 0}) {
        SCOPED_TRACE(family);
        Json::Value s = scenario();
        s["holdLock"] = family;
        const RunResult r = run({"-firstinstall", "2.0"}, s);
        EXPECT_TRUE(r.outcome["otherHeldLock"].asBool());
        if (family == 4) {
            EXPECT_EQ(r.status, 254) << r.log;
            EXPECT_NE(r.log.find("当前有首次安装辅助实例在运行，本实例退出"), std::string::npos);
            EXPECT_FALSE(r.outcome.isMember("channels"));
            EXPECT_FALSE(r.outcome["settings"].isMember("first_install_time"));
        } else {
            EXPECT_EQ(r.status, 0) << r.log;
            EXPECT_EQ(r.outcome["channels"]["program"].asString(), "2.0");
        }
    }
}

TEST_F(JobTree, TheStagedHelperRecordsTheFirstInstall) {
    TreeOptions options;
    options.realHelper = true;
    stage(options);
    // The real helper uses the wall clock, so the log is checked for the time's label only and not
    // for its value.
    const RunResult r = run({"-firstinstall", "2.0.1"}, Json::Value());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("写program_version: [2.0.1], 错误码:[0]"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("写first_install_time: ["), std::string::npos);
}

// ---- the helpers the update jobs share

TEST_F(JobTree, TheSharedHelpersCleanOldCopiesCountState1AndRecordChannelVersions) {
    stage();
    // The removal goes by file name at any depth, even inside a directory that has the suffix
    // itself. That directory stays, as does a name with more text after ".updtemp" and a name that
    // consists of nothing else.
    fs::create_directories(m_tree.file("a/x.updtemp"));
    zqtest::writeFile(m_tree.file("a/b.updtemp"), "old");
    zqtest::writeFile(m_tree.file("a/x.updtemp/inner.updtemp"), "old");
    zqtest::writeFile(m_tree.file("c.updtemp.bak"), "kept");
    zqtest::writeFile(m_tree.file("a/.updtemp"), "kept");
    zqtest::writeFile(m_tree.file("top.updtemp"), "old");
    Json::Value s = scenario();
    // Only state 1 counts as installed. State 2, a module never recorded ("edr") and a name in
    // other case ("HIPS") all give false.
    s["modules"]["hips"] = 1;
    s["modules"]["bitdefender"] = 2;
    s["probe"] = parse("[\"hips\",\"bitdefender\",\"edr\",\"HIPS\"]");
    // The empty version for "virus" is there to be refused. The refusal comes back as 3758161924,
    // which is 0xE0010004, the code in the log line, and no "virus" version is stored.
    s["setChannel"] = parse("[[\"program\",\"3.1\"],[\"virus\",\"\"]]");
    // The probes run before the job is chosen, so an unknown job name lets them work without a
    // real job following. The exit code is not checked for that reason.
    const RunResult r = run({"-nosuchjob"}, s);
    EXPECT_TRUE(r.outcome["cleaned"].asBool()) << r.log;
    EXPECT_FALSE(fs::exists(m_tree.file("a/b.updtemp")));
    EXPECT_FALSE(fs::exists(m_tree.file("a/x.updtemp/inner.updtemp")));
    EXPECT_FALSE(fs::exists(m_tree.file("top.updtemp")));
    EXPECT_TRUE(fs::is_directory(m_tree.file("a/x.updtemp")));
    EXPECT_TRUE(fs::exists(m_tree.file("c.updtemp.bak")));
    EXPECT_TRUE(fs::exists(m_tree.file("a/.updtemp")));
    EXPECT_EQ(r.outcome["installed"],
              parse("{\"hips\":true,\"bitdefender\":false,\"edr\":false,\"HIPS\":false}"));
    // A channel version is recorded through the helper; the host's refusal comes back.
    EXPECT_EQ(r.outcome["setChannel"], parse("[0,3758161924]"));
    EXPECT_EQ(r.outcome["channels"], parse("{\"program\":\"3.1\"}"));
    EXPECT_NE(r.log.find("设置通道[program]的版本号[3.1]成功"), std::string::npos);
    EXPECT_NE(r.log.find("设置通道[virus]的版本号[]失败，错误码:[0xe0010004]"), std::string::npos);
}

TEST_F(JobTree, OldCopiesAnUnfinishedReplacementStillNeedsAreKept) {
    stage();
    // A run of the update core was cut short: its journal names the old copies it kept.
    fs::create_directories(m_tree.file("update/zqagent_update"));
    fs::create_directories(m_tree.file("lib"));
    zqtest::writeFile(m_tree.file("update/zqagent_update/replace.journal"), "{\"entries\":[]}");
    zqtest::writeFile(m_tree.file("lib/a.dylib.updtemp"), "old a");
    Json::Value s = scenario();
    // The driver cleans old copies only if "probe" is present; an empty list triggers that without
    // asking about a module.
    s["probe"] = Json::Value(Json::arrayValue);
    const RunResult kept = run({"-nosuchjob"}, s);
    // Keeping the old copies is a regular result and not a failure, so the call still reports
    // true.
    EXPECT_TRUE(kept.outcome["cleaned"].asBool()) << kept.log;
    EXPECT_EQ(fileOf("lib/a.dylib.updtemp"), "old a");
    EXPECT_NE(kept.log.find("存在未完成的文件替换日志，保留1个旧文件"), std::string::npos)
        << kept.log;
    // Once the update core has undone that run (and removed its journal) they go.
    fs::remove(m_tree.file("update/zqagent_update/replace.journal"));
    // The same scenario again, with the journal's absence as the only change, so the removal can
    // be put down to it.
    const RunResult cleaned = run({"-nosuchjob"}, s);
    EXPECT_TRUE(cleaned.outcome["cleaned"].asBool()) << cleaned.log;
    EXPECT_FALSE(fs::exists(m_tree.file("lib/a.dylib.updtemp")));
}

}  // namespace
