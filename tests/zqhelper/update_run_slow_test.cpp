// The update requests' back-off with the product's clock: ten tries against a server that
// answers 500, each try 2 s later than the gap before it; and the second stage of the staged
// zqHelper with its real two-minute wait.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "UpdateRunTree.h"

namespace {

using namespace updrun;
namespace fs = std::filesystem;

class UpdateRunSlow : public UpdateRunTree {};

TEST_F(UpdateRunSlow, TenTriesWithRealGapsOfTwoSecondsMoreEachTime) {
    stage();
    Json::Value failing;
    failing["status"] = 500;
    failing["body"] = "{}";
    failing["repeat"] = 10;
    ASSERT_TRUE(server().queueReply("/api/updateCheck", failing));
    Json::Value s = scenario();
    s["realClock"] = true;
    const RunResult r = run({"-update"}, s);
    EXPECT_EQ(r.status, 11) << r.log;
    const std::vector<Json::Value> checks = posts("updateCheck");
    ASSERT_EQ(checks.size(), 10u);
    for (size_t k = 1; k < checks.size(); ++k) {
        const double gap = checks[k]["time"].asDouble() - checks[k - 1]["time"].asDouble();
        const double asked = 2.0 * static_cast<double>(k);
        EXPECT_GE(gap, asked - 0.2) << "before try " << k + 1;
        // A gap also holds one refused request, which a starved machine stretches by
        // seconds: the bound only tells the schedule from one that doubles its wait.
        EXPECT_LT(gap, 1.5 * asked + 5.0) << "before try " << k + 1;
    }
}

// The product's "-update" whose update core replaced "pchcore": the signed zqHelper starts
// itself again for the rest, steps aside for its whole wait and exits 100; the second
// process takes the job lock, asks again and updates the rest.
TEST_F(UpdateRunSlow, TheSecondStageIsAnotherProcessThatFinishesTheRunWhileTheFirstWaits) {
    stage();
    // The driver records the identifiers, the channel and the modules in the tree's store.
    queue("updateCheck", checkReply({}));
    Json::Value s = scenario();
    s["jobs"] = true;
    ASSERT_EQ(run({"-update"}, s).status, 5);
    const std::string helper = m_tree.file("zqHelper");
    fs::copy_file(zqtest::testPath("ZQ_STAGED_HELPER"), helper);
    Json::Value modules;
    modules["base"] = module("base", "2.0", "a.dylib", "new a");
    modules["pchcore"] = module("pchcore", "1.1", "p.dylib", "new p");
    for (int stageRun = 0; stageRun < 2; ++stageRun) {
        queue("updateCheck", checkReply({{"program", "2.1.0.5"}}));
        queue("updateIndex", indexReply("program", "2.1.0.5", modules));
    }
    fs::remove_all(m_tree.file("log"));
    const auto began = std::chrono::steady_clock::now();
    const zqtest::ProcessResult first =
        zqtest::runProcess({helper, "-update"}, std::chrono::seconds(300));
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(first.exitCode, 100);
    EXPECT_GE(waited, std::chrono::seconds(120));
    // The second process reports the channel and restarts the agent before it ends.
    ASSERT_TRUE(
        zqtest::waitFor([&] { return !posts("updateReport").empty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(
        zqtest::waitFor([&] { return fileOf("zqGuard.calls").find('\n') != std::string::npos; },
                        std::chrono::seconds(60)));
    // No copy of the helper is left running.
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            for (const auto& e : fs::directory_iterator("/proc")) {
                std::error_code ec;
                if (fs::read_symlink(e.path() / "exe", ec).string() == helper) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(posts("updateCheck").size(), 3u);  // the driver's, then one per stage
    const std::vector<Json::Value> reports = posts("updateReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(parse(zqtest::HttpsStandin::body(reports[0]))["data"]["status"].asInt(), 1);
    EXPECT_EQ(fileOf("lib/p.dylib"), "new p");
    EXPECT_EQ(fileOf("lib/a.dylib"), "new a");
    // Two processes, each logging its own command line.
    const std::string log = zqtest::treeLogs(m_tree.path());
    const std::regex line(R"(\[(\d+)\]-\[\d+\] \[TRACE\] 进程命令行: \[[^\]]* (-update[^\]]*)\])");
    std::map<std::string, std::string> byPid;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        byPid[(*it)[1]] = (*it)[2];
    }
    ASSERT_EQ(byPid.size(), 2u) << log;
    std::vector<std::string> lines;
    for (const auto& p : byPid) {
        lines.push_back(p.second);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, std::vector<std::string>({"-update", "-update -nopchcore:1.1"}));
    EXPECT_NE(log.find("本进程已经等待120秒，即将退出"), std::string::npos);
}

}  // namespace
