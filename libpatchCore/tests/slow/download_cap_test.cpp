// A file whose download does not end within the transfer limit of 60 seconds fails (twice, one
// second apart) and the run ends with 7, its targets untouched.
#include "RunScenario.h"

namespace {

class SlowRun : public pctest::RunScenario {};

TEST_F(SlowRun, ADownloadPastTheSixtySecondLimitFailsTheRun) {
    std::filesystem::create_directories(tree.file("lib"));
    zqtest::writeFile(target("lib/a.dylib"), "old a");
    Json::Value modules;
    modules["base"] = module("base", "2.0", {{"a.dylib", "new a"}});
    // The stand-in holds the file's request unanswered.
    Json::Value never(Json::objectValue);
    never["mode"] = "never";
    never["repeat"] = 5;
    ASSERT_TRUE(pctest::server().queueReply("/f/base-a.dylib.cab", never));
    Json::Value steps(Json::arrayValue);
    steps.append(moduleStep("base", 1, "1.0"));
    steps.append(channelStep("program", "1.0"));
    steps.append(runStep(config("program", "2.0", modules)));
    const auto begin = std::chrono::steady_clock::now();
    const Json::Value out = run(steps);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2]["result"].asInt(), 7);
    const std::vector<std::string> calls = strings(out[2]["calls"]);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "OnEndDownloadUpdateFiles(program,0)");
    EXPECT_EQ(calls.back(), "OnEndUpdate(program,0)");
    // Both tries fail; under load the second may end in the connection's own time-out, which
    // is told by another code.
    size_t failures = 0;
    size_t timeouts = 0;
    std::string failed;
    for (const Json::Value& line : out[2]["log"]) {
        const std::string text = line.asString();
        if (text.find("下载文件[a.dylib]") != std::string::npos &&
            text.find("失败，错误码[") != std::string::npos) {
            ++failures;
            failed += text + "\n";
        }
        timeouts += text.find("失败，错误码[e0011102]") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(failures, 2u) << failed;
    EXPECT_GE(timeouts, 1u) << failed;
    EXPECT_EQ(pctest::getsOf("/f/base-a.dylib.cab"), 2u);
    // Each try was cut at its limit, not earlier.
    EXPECT_GE(took, std::chrono::seconds(120));
    EXPECT_EQ(content("lib/a.dylib"), "old a");
}

}  // namespace
