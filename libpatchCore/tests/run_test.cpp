// Whole runs in an install tree of their own: what the caller's sink hears and in which order,
// the short runs, the "pchcore" first stage and its second-stage command line, a file that does
// not verify and file-system faults while files are replaced.
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "FileOperator.h"
#include "RunScenario.h"

namespace {

namespace fs = std::filesystem;
using pctest::RunScenario;
using pctest::ServedFile;

// What a second start returns in ShortRuns while the first run is still going; unsigned, since the
// results are read with asUInt.
constexpr uint32_t kInProgress = 0xE0011301;

// Read from the file on disk when called, so a record compared with it has to match what really
// stands at the target.
std::string md5Of(const std::string& path) {
    return pctest::digestHex(path, "md5");
}

// A test appends steps to one JSON array, hands it to run() and reads the answers at the same
// index. The prologue takes 0 and 1, so the first step a test adds answers at out[2]. A step put
// in between shifts the indexes of those after it.
class RunTest : public RunScenario {
protected:
    // The tree before a run: "lib/a.dylib" old, "b.dat" not there; module "base" 1.0 installed,
    // channel "program" at 1.0.
    void SetUp() override {
        RunScenario::SetUp();
        fs::create_directories(tree.file("lib"));
        zqtest::writeFile(target("lib/a.dylib"), "old a");
    }
    // The third element of a file is its directory in the tree. Left out, as for "a.dylib", the
    // file belongs in "lib/"; empty, as for "b.dat", it belongs at the top of the tree.
    Json::Value baseModule(const std::string& version = "2.0") {
        return module("base", version, {{"a.dylib", "new a"}, {"b.dat", "new b", ""}});
    }
    Json::Value prologue() {
        Json::Value steps(Json::arrayValue);
        steps.append(moduleStep("base", 1, "1.0"));
        steps.append(channelStep("program", "1.0"));
        return steps;
    }
};

TEST_F(RunTest, AFullChannelRunTellsEveryPhaseAndPlacesTheFiles) {
    Json::Value modules;
    modules["base"] = baseModule();
    Json::Value steps = prologue();
    steps.append(runStep(config("program", "2.1.0.5", modules)));
    steps.append(versionsStep());
    const Json::Value out = run(steps);
    ASSERT_EQ(out.size(), 4u);
    const Json::Value& r = out[2];
    EXPECT_EQ(r["initRc"].asUInt(), 0u);
    EXPECT_EQ(r["startRc"].asUInt(), 0u);
    EXPECT_EQ(r["result"].asInt(), 1) << lines(r);
    EXPECT_EQ(r["firstIdleResult"].asInt(), 1);
    EXPECT_TRUE(r["inUpdateAtEnd"].asBool());
    // The list is compared as a whole, so a missing, added or swapped call fails. The 2 in
    // OnEndCheckUpdateFiles counts the files to do: "a.dylib" has other content than the index
    // lists, and "b.dat" is not there.
    EXPECT_EQ(strings(r["calls"]), (std::vector<std::string>{
                                       "OnBeginUpdate(program)",
                                       "OnBeginCheckChannelIndex(program)",
                                       "OnEndCheckChannelIndex(program,1,1)",
                                       "OnBeginGetRemoteFileConfigs(program)",
                                       "OnEndGetRemoteFileConfigs(program,1)",
                                       "OnBeginCheckUpdateFiles(program)",
                                       "OnEndCheckUpdateFiles(program,2)",
                                       "OnBeginDownloadUpdateFiles(program)",
                                       "OnEndDownloadUpdateFiles(program,1)",
                                       "OnBeginReplaceUpdateFiles(program)",
                                       "OnEndReplaceUpdateFiles(program,1)",
                                       "OnBeginUpdateModVersion(program)",
                                       "OnEndUpdateModVersion(program,[base=2.0],1)",
                                       "OnEndUpdate(program,1)",
                                   }));
    EXPECT_EQ(logged(r, "本次通道升级成功！"), 1u);
    EXPECT_EQ(logged(r, "升级线程退出执行! lastUpdateEC: 1"), 1u) << lines(r);

    // The files (readable; not programs of the maker, so not executable), their records, and
    // the versions.
    for (const char* placed : {"lib/a.dylib", "b.dat"}) {
        struct stat st {};
        ASSERT_EQ(::stat(target(placed).c_str(), &st), 0) << placed;
        // The mask drops the file type bits of st_mode but keeps the set-id and sticky bits, so
        // one of those set by mistake would fail the check too.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << placed;
    }
    EXPECT_EQ(content("lib/a.dylib"), "new a");
    EXPECT_EQ(content("b.dat"), "new b");
    Json::Value state;
    ASSERT_TRUE(Json::Reader().parse(zqtest::readFile(updateDir() + "local.file.json"), state));
    // Records are keyed by the bare file name, and "path" holds the directory with its closing
    // slash, without the name.
    EXPECT_EQ(state["a.dylib"]["md5"].asString(), md5Of(target("lib/a.dylib")));
    EXPECT_EQ(state["a.dylib"]["path"].asString(), tree.file("lib/"));
    EXPECT_EQ(state["b.dat"]["ver"].asString(), "2.0");
    EXPECT_EQ(out[3]["modules"]["base"].asString(), "2.0");
    EXPECT_EQ(out[3]["channel"].asString(), "2.1.0.5");
    // Nothing of the replacement is left.
    EXPECT_FALSE(fs::exists(updateDir() + update::kReplaceJournalName));
    // The backup directory may stay as long as it is empty. The exists() test has to come first,
    // as is_empty() throws for a path that is not there.
    EXPECT_FALSE(fs::exists(updateDir() + "backup") && !fs::is_empty(updateDir() + "backup"));
}

// The steps share one state: a version recorded by one run is what the next compares with. That is
// why module steps stand between the runs, and why moving a step changes the outcome of those
// after it.
TEST_F(RunTest, ShortRuns) {
    Json::Value modules;
    modules["base"] = baseModule();
    // The index of "base" lists a file already there with its content: nothing to fetch.
    Json::Value current;
    // The content is the one SetUp wrote, so "base" is due by its version (1.0 against 2.0) while
    // its one file already matches.
    current["base"] = module("base", "2.0", {{"a.dylib", "old a"}});
    Json::Value steps = prologue();
    // Equal to the config's version on purpose: 5.0 against 5.0 has to be refused, not just a
    // lower one.
    steps.append(channelStep("program", "5.0"));
    steps.append(runStep(config("program", "5.0", modules)));  // 3: not older
    steps.append(moduleStep("base", 1, "2.0"));
    steps.append(runStep(config("program", "6.0", modules)));  // 5: no module to do
    steps.append(versionsStep());
    // The run at 5 needed the module at 2.0; set back to 1.0, it is due again for the run at 8.
    steps.append(moduleStep("base", 1, "1.0"));
    steps.append(runStep(config("program", "7.0", current)));  // 8: no file to do
    steps.append(versionsStep());
    Json::Value twice = runStep(config("program", "8.0", current));
    twice["hold"] = true;
    // The run at 8 recorded 2.0 for the module, so it goes back once more. The order of the
    // appends counts, not that "twice" was built earlier.
    steps.append(moduleStep("base", 1, "1.0"));
    steps.append(twice);  // 11: started twice
    const Json::Value out = run(steps);
    ASSERT_EQ(out.size(), 12u);

    // A refused channel ends with a result of its own, 13, and the sink hears no OnEndUpdate after
    // its OnBeginUpdate.
    EXPECT_EQ(out[3]["result"].asInt(), 13) << lines(out[3]);
    EXPECT_EQ(strings(out[3]["calls"]), std::vector<std::string>{"OnBeginUpdate(program)"});
    EXPECT_EQ(logged(out[3], "本地通道版本号不低于云端通道版本，本次升级直接失败"), 1u);

    EXPECT_EQ(out[5]["result"].asInt(), 1) << lines(out[5]);
    // With no module due, the first number of OnEndCheckChannelIndex is 0 and the run goes
    // straight to its end, still as a success.
    EXPECT_EQ(strings(out[5]["calls"]), (std::vector<std::string>{
                                            "OnBeginUpdate(program)",
                                            "OnBeginCheckChannelIndex(program)",
                                            "OnEndCheckChannelIndex(program,0,1)",
                                            "OnEndUpdate(program,1)",
                                        }));
    // The channel moves from 5.0 to 6.0 although no module had anything to do; otherwise the same
    // config would be taken up again at the next run.
    EXPECT_EQ(out[6]["channel"].asString(), "6.0");

    EXPECT_EQ(out[8]["result"].asInt(), 1) << lines(out[8]);
    // The download and replace phases are left out when no file is due, but the version phase
    // still runs, which is how the module gets to 2.0.
    EXPECT_EQ(strings(out[8]["calls"]), (std::vector<std::string>{
                                            "OnBeginUpdate(program)",
                                            "OnBeginCheckChannelIndex(program)",
                                            "OnEndCheckChannelIndex(program,1,1)",
                                            "OnBeginGetRemoteFileConfigs(program)",
                                            "OnEndGetRemoteFileConfigs(program,1)",
                                            "OnBeginCheckUpdateFiles(program)",
                                            "OnEndCheckUpdateFiles(program,0)",
                                            "OnBeginUpdateModVersion(program)",
                                            "OnEndUpdateModVersion(program,[base=2.0],1)",
                                            "OnEndUpdate(program,1)",
                                        }));
    EXPECT_EQ(out[9]["channel"].asString(), "7.0");
    EXPECT_EQ(out[9]["modules"]["base"].asString(), "2.0");
    // The file on disk already had the listed content, so its cabinet was not asked for.
    EXPECT_EQ(pctest::getsOf("/f/base-a.dylib.cab"), 0u);

    EXPECT_EQ(out[11]["startRc"].asUInt(), 0u);
    // The second start is turned down with its own code and does not disturb the first, which
    // still ends with 1.
    EXPECT_EQ(out[11]["secondStartRc"].asUInt(), kInProgress);
    EXPECT_EQ(out[11]["result"].asInt(), 1) << lines(out[11]);
}

TEST_F(RunTest, PchcoreIsBroughtUpToDateFirst) {
    zqtest::writeFile(target("lib/p.dylib"), "old p");
    Json::Value modules;
    modules["base"] = baseModule();
    modules["pchcore"] = module("pchcore", "1.1", {{"p.dylib", "new p"}});
    const std::string json = config("program", "2.0", modules);
    Json::Value steps = prologue();
    steps.append(moduleStep("pchcore", 1, "1.0"));
    steps.append(runStep(json, "-update -x"));                 // 3: the first stage alone
    // The first stage puts the switch at the end of the line it builds; here it stands in the
    // middle, so it has to be found wherever it is.
    steps.append(runStep(json, "-update -nopchcore:1.1 -x"));  // 4: started again
    // 6: "pchcore" selected again (its version not recorded), but the line names that version.
    steps.append(moduleStep("pchcore", 1, "1.0"));
    // The channel goes up to 3.0 because the run at 4 has brought it to 2.0, and the same version
    // again would be refused before any module is looked at.
    steps.append(runStep(config("program", "3.0", modules), "-update -nopchcore:1.1 -x"));
    steps.append(versionsStep());
    const Json::Value out = run(steps);
    ASSERT_EQ(out.size(), 8u);

    // 14 tells the caller that the run stopped after "pchcore" and has to be started again with
    // the command line in secondStage.
    EXPECT_EQ(out[3]["result"].asInt(), 14) << lines(out[3]);
    EXPECT_EQ(out[3]["secondStage"].asString(), "-update -x -nopchcore:1.1");
    // The first stage ends inside the index check, so that phase gets no closing call, and neither
    // does the run.
    EXPECT_EQ(strings(out[3]["calls"]), (std::vector<std::string>{
                                            "OnBeginUpdate(program)",
                                            "OnBeginCheckChannelIndex(program)",
                                        }));
    EXPECT_EQ(logged(out[3], "提前升级pchcore模块完成！"), 1u);

    EXPECT_EQ(out[4]["result"].asInt(), 1) << lines(out[4]);
    EXPECT_EQ(content("lib/p.dylib"), "new p");
    EXPECT_EQ(content("lib/a.dylib"), "new a");

    EXPECT_EQ(out[6]["result"].asInt(), 1) << lines(out[6]);
    EXPECT_EQ(logged(out[6],
                     "从升级平台获取的pchcore模块的版本号[1.1]和终端已升级的pchcore模块的"
                     "版本号一致,将跳过更新pchcore模块"),
              1u)
        << lines(out[6]);
    // Fetched by the first stage only.
    EXPECT_EQ(pctest::getsOf("/idx/pchcore.cab"), 1u);
    EXPECT_EQ(pctest::getsOf("/f/pchcore-p.dylib.cab"), 1u);
    // Skipping does not record the module: it keeps the 1.0 set at step 5, while the channel still
    // goes on to 3.0.
    EXPECT_EQ(out[7]["modules"]["pchcore"].asString(), "1.0");
    EXPECT_EQ(out[7]["channel"].asString(), "3.0");
}

TEST_F(RunTest, WithoutABundleEverythingIsDoneInOneRun) {
    zqtest::writeFile(target("lib/p.dylib"), "old p");
    Json::Value modules;
    modules["base"] = baseModule();
    modules["pchcore"] = module("pchcore", "1.1", {{"p.dylib", "new p"}});
    Json::Value steps = prologue();
    steps.append(moduleStep("pchcore", 1, "1.0"));
    // No command line is given here, unlike in the test above, and the run goes on to the other
    // files instead of ending with 14.
    steps.append(runStep(config("program", "2.0", modules)));
    steps.append(versionsStep());
    // A version that is not one is never put on a command line.
    Json::Value bad = modules;
    // After "-nopchcore:" this text would read as two switches, the second being -ForcedRestart.
    bad["pchcore"]["version"] = "1.2 -ForcedRestart";
    steps.append(moduleStep("pchcore", 1, "1.0"));
    steps.append(runStep(config("program", "3.0", bad), "-update"));
    const Json::Value out = run(steps);
    ASSERT_EQ(out.size(), 7u);

    EXPECT_EQ(out[3]["result"].asInt(), 1) << lines(out[3]);
    EXPECT_EQ(content("lib/p.dylib"), "new p");
    EXPECT_EQ(content("lib/a.dylib"), "new a");
    // The array was made before the first stage took "pchcore" off the list.
    EXPECT_EQ(strings(out[3]["calls"])[12],
              "OnEndUpdateModVersion(program,[base=2.0,pchcore=1.1],1)");
    EXPECT_EQ(out[4]["modules"]["pchcore"].asString(), "1.1");
    EXPECT_EQ(out[4]["channel"].asString(), "2.0");

    // The run fails with 3 in the index check, before any second-stage line is made.
    EXPECT_EQ(out[6]["result"].asInt(), 3) << lines(out[6]);
    EXPECT_EQ(strings(out[6]["calls"]), (std::vector<std::string>{
                                            "OnBeginUpdate(program)",
                                            "OnBeginCheckChannelIndex(program)",
                                        }));
    EXPECT_EQ(out[6]["secondStage"].asString(), "<none>");
    // The one fetch belongs to the run at 3; the bad version is turned down before its index is
    // asked for.
    EXPECT_EQ(pctest::getsOf("/idx/pchcore.cab"), 1u);
}

TEST_F(RunTest, AFileThatDoesNotVerifyIsFetchedTwiceAndNothingIsTouched) {
    Json::Value modules;
    // The module is built first because it puts the matching cabinet in place; the other order
    // would write over the odd one.
    modules["base"] = baseModule();
    // The index promises other bytes than the cabinet of "a.dylib" holds.
    pctest::gcabOne(served.file("f/base-a.dylib.cab"), "a.dylib", "something else");
    struct stat before {};
    ASSERT_EQ(::stat(target("lib/a.dylib").c_str(), &before), 0);
    Json::Value steps = prologue();
    // No fakeClock here: the pause between the two fetches is measured below.
    steps.append(runStep(config("program", "2.0", modules)));  // the real clock
    const Json::Value out = run(steps);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2]["result"].asInt(), 7) << lines(out[2]);
    const std::vector<std::string> calls = strings(out[2]["calls"]);
    // Stepping back three from end() is defined only for a list of at least three, so this has to
    // stop the test.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"OnBeginDownloadUpdateFiles(program)",
                                        "OnEndDownloadUpdateFiles(program,0)",
                                        "OnEndUpdate(program,0)"}));
    std::vector<double> times;
    for (const Json::Value& r : pctest::server().journal()) {
        if (r["path"].asString() == "/f/base-a.dylib.cab") {
            times.push_back(r["time"].asDouble());
        }
    }
    ASSERT_EQ(times.size(), 2u);
    // The times are those the server noted. Requests at 10.0 and 11.0 seconds pass with a gap of
    // 1.0; at 10.0 and 10.9 the gap of 0.9 fails.
    EXPECT_GE(times[1] - times[0], 0.95);
    // The run gives up on the first file that fails twice and does not go on to the next.
    EXPECT_EQ(pctest::getsOf("/f/base-b.dat.cab"), 0u);
    struct stat after {};
    ASSERT_EQ(::stat(target("lib/a.dylib").c_str(), &after), 0);
    // Moving a new file over the target would give the path another inode, so this also catches a
    // replacement with the same bytes, which the content check alone would miss.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(content("lib/a.dylib"), "old a");
    EXPECT_FALSE(fs::exists(target("b.dat")));
}

// The file-system fault shim in the run: the old files stay whenever a file cannot be placed,
// and nothing of the run is recorded.
TEST_F(RunTest, FileSystemFaultsWhileFilesAreReplaced) {
    const std::string a = "lib/a.dylib";
    const std::string c = "lib2/c.dylib";  // placed after "a": its directory's moves fail
    // Relative to the tree, like the other directories handed to the shim.
    const std::string kBackup = "update/zqagent_update/backup";
    fs::create_directories(target("lib2"));
    // An empty "logged" marks a case that has to succeed, and the checks for a failed run are then
    // left out. "a" and "c" are the contents expected at the two targets afterwards.
    const struct {
        const char* name;
        std::vector<std::string> env;
        int result;
        const char* logged;
        const char* a;
        const char* c;
    } cases[] = {
        {"every move into lib fails (EXDEV)", shim("rename", "EXDEV", {"lib"}), 10,
         "Win32 lastErr: 18", "old a", "old c"},
        {"moves into lib2 fail (EIO): a is put back", shim("rename", "EIO", {"lib2"}), 10,
         "Win32 lastErr: 5", "old a", "old c"},
        {"the new file cannot be synced",
         shim("fsync", "EIO", {"update/zqagent_update/zqagent_temp/files/1/out"}), 10,
         "Win32 lastErr: 5", "old a", "old c"},
        // Moves into lib2 fail, and so do moves out of the backup directory: the old file of
        // "a" comes back as a copy.
        {"kept files on another file system", shim("rename", "EXDEV", {"lib2", kBackup}, 1, 0), 10,
         "Win32 lastErr: 18", "old a", "old c"},
        // No hard links: the old files are copied.
        {"links fail (EXDEV)", shim("link", "EXDEV", {"lib", "lib2"}), 1, "", "new a", "new c"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        zqtest::writeFile(target(a), "old a");
        zqtest::writeFile(target(c), "old c");
        // Downloads and records of the case before would otherwise carry over, and a later case
        // could pass or fail because of them.
        fs::remove_all(updateDir());
        Json::Value modules;
        modules["base"] =
            module("base", "2.0", {{"a.dylib", "new a"}, {"c.dylib", "new c", "lib2/"}});
        Json::Value steps = prologue();
        Json::Value step = runStep(config("program", "2.0", modules));
        // A failing case goes through two passes; how long lies between them is not measured here.
        step["fakeClock"] = true;
        steps.append(step);
        steps.append(versionsStep());
        const Json::Value out = run(steps, cs.env);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[2]["result"].asInt(), cs.result) << lines(out[2]);
        if (cs.logged[0] != '\0') {
            // Once in each pass.
            EXPECT_EQ(logged(out[2], cs.logged), 2u) << lines(out[2]);
            const std::vector<std::string> calls = strings(out[2]["calls"]);
            EXPECT_EQ(calls.back(), "OnEndUpdate(program,0)");
            EXPECT_EQ(calls[calls.size() - 2], "OnEndReplaceUpdateFiles(program,0)");
            // Nothing of the run recorded.
            Json::Value state;
            // The outcome of the parse is not looked at, as a failed run need not have written
            // records: with no object read, state stays null, and isMember gives false for that.
            Json::Reader().parse(zqtest::readFile(updateDir() + "local.file.json"), state);
            EXPECT_FALSE(state.isMember("a.dylib"));
            EXPECT_EQ(out[3]["modules"]["base"].asString(), "1.0");
        }
        EXPECT_EQ(content(a), cs.a);
        EXPECT_EQ(content(c), cs.c);
        EXPECT_FALSE(fs::exists(updateDir() + update::kReplaceJournalName));
        // An old file can be kept under this name beside its target; it has to be gone after a
        // failed run as well as after a good one.
        EXPECT_FALSE(fs::exists(target(a) + ".updtemp"));
        EXPECT_FALSE(fs::exists(target(a) + ".updrestore"));
    }
}

TEST_F(RunTest, AStartWithoutAThreadLeavesNoRunBehind) {
    Json::Value modules;
    modules["base"] = baseModule();
    Json::Value steps = prologue();
    Json::Value step = runStep(config("program", "2.0", modules));
    step["noThread"] = true;
    steps.append(step);
    const Json::Value out = run(steps);
    ASSERT_EQ(out.size(), 3u);
    // The system's error number, and a caller polling isInUpdate waits for nothing.
    EXPECT_EQ(out[2]["startRc"].asUInt(), static_cast<unsigned>(EAGAIN));
    // A start that marks the run as going before it makes the thread has to take the mark back on
    // failure, or such a caller would wait for good.
    EXPECT_FALSE(out[2]["inUpdateAfter"].asBool());
    // Still 0, neither the 1 of a good run nor one of the failure results, since no run has ended;
    // the sink, too, hears not even OnBeginUpdate.
    EXPECT_EQ(out[2]["result"].asInt(), 0);
    EXPECT_TRUE(strings(out[2]["calls"]).empty());
    EXPECT_EQ(content("lib/a.dylib"), "old a");
}

}  // namespace
