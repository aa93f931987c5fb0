// A whole run killed at each of its file-system steps in turn. It starts a staged program twice
// per step, which takes minutes under the sanitizers, so it runs with the slow cases.
#include <csignal>

#include "FileOperator.h"
#include "RunScenario.h"

namespace {

namespace fs = std::filesystem;

class KillRun : public pctest::RunScenario {};

std::string md5Of(const std::string& path) {
    return pctest::digestHex(path, "md5");
}

// For N = 1, 2, ... the run is killed at its Nth file-system step below the install tree;
// after each kill a fresh process only starts the update core (init). Every target is then
// all old or all new, never missing, the record agrees with the files and no journal is left.

TEST_F(KillRun, AKillAtAnyStepIsUndoneByTheNextStart) {
    fs::create_directories(target("lib2"));
    Json::Value modules;
    modules["base"] =
        module("base", "2.0",
               {{"a.dylib", "new a"}, {"b.dat", "new b", ""}, {"c.dylib", "new c", "lib2/"}});
    const std::string json = config("program", "2.0", modules);
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"lib/a.dylib", {"old a", "new a"}},
        {"b.dat", {"<missing>", "new b"}},
        {"lib2/c.dylib", {"old c", "new c"}},
    };
    // The record before the run: the old files as a run once placed them.
    auto reset = [&] {
        fs::remove_all(updateDir());
        fs::create_directories(updateDir());
        zqtest::writeFile(target("lib/a.dylib"), "old a");
        zqtest::writeFile(target("lib2/c.dylib"), "old c");
        fs::remove(target("b.dat"));
        Json::Value state;
        state["a.dylib"]["ver"] = "1.0";
        state["a.dylib"]["md5"] = md5Of(target("lib/a.dylib"));
        state["a.dylib"]["path"] = tree.file("lib/");
        state["c.dylib"]["ver"] = "1.0";
        state["c.dylib"]["md5"] = md5Of(target("lib2/c.dylib"));
        state["c.dylib"]["path"] = tree.file("lib2/");
        zqtest::writeFile(updateDir() + "local.file.json", Json::StyledWriter().write(state));
    };
    Json::Value runSteps(Json::arrayValue);
    runSteps.append(moduleStep("base", 1, "1.0"));
    runSteps.append(channelStep("program", "1.0"));
    Json::Value step = runStep(json);
    step["fakeClock"] = true;
    runSteps.append(step);
    Json::Value initSteps(Json::arrayValue);
    initSteps.append(initStep(json));

    size_t kills = 0;
    bool completed = false;
    for (long n = 1; n <= 400 && !completed; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        reset();
        int exitCode = 0;
        run(runSteps, shim("rename,link,fsync", "kill", {"lib", "lib2", "b.dat", "update"}, n, 1),
            &exitCode);
        if (exitCode == 0) {
            completed = true;
        } else {
            ASSERT_EQ(exitCode, 128 + SIGKILL);
            ++kills;
        }
        const Json::Value started = run(initSteps);
        ASSERT_EQ(started.size(), 1u);
        ASSERT_EQ(started[0]["initRc"].asUInt(), 0u) << started[0]["log"];
        size_t fresh = 0;
        for (const auto& f : files) {
            const std::string now = content(f.first);
            EXPECT_TRUE(now == f.second.first || now == f.second.second) << f.first << ": " << now;
            fresh += now == f.second.second ? 1 : 0;
        }
        // All old or all new.
        EXPECT_TRUE(fresh == 0 || fresh == files.size()) << fresh << " new";
        if (completed) {
            EXPECT_EQ(fresh, files.size());
        }
        EXPECT_NE(content("lib/a.dylib"), "<missing>");
        EXPECT_NE(content("lib2/c.dylib"), "<missing>");
        // The record agrees with every file it names.
        Json::Value state;
        ASSERT_TRUE(Json::Reader().parse(zqtest::readFile(updateDir() + "local.file.json"), state));
        for (const std::string& name : state.getMemberNames()) {
            const std::string path = state[name]["path"].asString() + name;
            ASSERT_TRUE(fs::exists(path)) << name;
            EXPECT_EQ(state[name]["md5"].asString(), md5Of(path)) << name;
        }
        EXPECT_FALSE(fs::exists(updateDir() + update::kReplaceJournalName));
        EXPECT_FALSE(fs::exists(updateDir() + "backup"));
        EXPECT_FALSE(fs::exists(target("lib/a.dylib.updtemp")));
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_TRUE(completed);
    // The run had steps of every kind to be killed at.
    EXPECT_GT(kills, 20u);
}

}  // namespace
