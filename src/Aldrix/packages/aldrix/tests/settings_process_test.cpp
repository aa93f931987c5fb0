// Several processes on one section: concurrent writers lose nothing, a writer killed in the
// middle of its writes leaves a file that parses and holds every value it reported stored.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "SettingsTestUtil.h"

namespace Aldrix {
namespace {

using test::Child;
using test::SettingsSandbox;
using test::Store;

// The section file as JSON; fails the test when it does not parse as an object.
Json::Value parsedSection(const std::string& path) {
    Json::Value root;
    const std::string text = zqtest::readFile(path);
    EXPECT_TRUE(Json::Reader().parse(text, root)) << text.substr(0, 200);
    EXPECT_TRUE(root.isObject() || root.isNull()) << text.substr(0, 200);
    return root;
}

TEST(SettingsProcesses, ConcurrentWritersOfOneSectionLoseNothing) {
    SettingsSandbox sandbox;
    const std::string name = sandbox.section("concurrent");
    Store observer(name);  // opened before the writers, sees their values afterwards
    constexpr int kPerWriter = 60;
    zqtest::ProcessResult results[3];
    std::thread writers[3];
    for (int w = 0; w < 3; ++w) {
        writers[w] = std::thread([&, w] {
            results[w] =
                zqtest::runProcess({test::writerProgram(), "write", sandbox.bundleDir(), name,
                                    "w" + std::to_string(w) + ".", std::to_string(kPerWriter)},
                                   std::chrono::seconds(120));
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    for (const auto& r : results) {
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    EXPECT_EQ(observer.count(), 3u * kPerWriter);
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            const std::string key = "w" + std::to_string(w) + "." + std::to_string(i);
            EXPECT_EQ(observer.int32Of(key.c_str()), i) << key;
        }
    }
    EXPECT_EQ(parsedSection(sandbox.fileOf(name)).size(), 3u * kPerWriter);
}

// A writer on a slow disk can hold the section past the named lock's one-second wait: a put
// from elsewhere waits for it instead of writing over the section meanwhile.
TEST(SettingsProcesses, APutWaitsForAHolderPastTheLocksOwnWait) {
    SettingsSandbox sandbox;
    const std::string name = sandbox.section("slowholder");
    Store store(name);
    ASSERT_EQ(store.putInt32("before", 1), ALDRIX_OK);
    Child holder({test::writerProgram(), "hold", name, "2500", sandbox.fileOf(name)});
    ASSERT_TRUE(holder.started());
    std::string line;
    ASSERT_TRUE(holder.readLine(line, std::chrono::seconds(20)));
    ASSERT_EQ(line, "held");
    ErrorCode put = ERR_GENERAL;
    std::thread putter([&] { put = store.putInt32("during", 2); });
    ASSERT_TRUE(holder.readLine(line, std::chrono::seconds(20)));
    EXPECT_EQ(line.find("during"), std::string::npos) << line;
    EXPECT_NE(line.find("before"), std::string::npos) << line;
    EXPECT_EQ(holder.wait(std::chrono::seconds(20)), 0);
    putter.join();
    EXPECT_EQ(put, ALDRIX_OK);
    EXPECT_EQ(parsedSection(sandbox.fileOf(name)).size(), 2u);
}

TEST(SettingsProcesses, AWriterKilledMidwayLosesNoStoredValue) {
    SettingsSandbox sandbox;
    const std::string name = sandbox.section("killed");
    const std::string path = sandbox.fileOf(name);
    std::set<std::string> stored;
    // Each round kills the writer at another point of its put, write and rename cycle.
    for (int round = 0; round < 6; ++round) {
        Child writer({test::writerProgram(), "write", sandbox.bundleDir(), name,
                      "r" + std::to_string(round) + ".", "-1"});
        ASSERT_TRUE(writer.started());
        // Let it store a few values however slow the machine is, then kill it a little
        // later each round, somewhere in its next put.
        std::string line;
        for (int seen = 0; seen < 2 && writer.readLine(line, std::chrono::seconds(20)); ++seen) {
            ASSERT_EQ(line.rfind("stored ", 0), 0u) << line;
            stored.insert(line.substr(7));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
        writer.kill(SIGKILL);
        EXPECT_EQ(writer.wait(std::chrono::seconds(20)), 128 + SIGKILL);
        // Lines the writer printed before it died count as reported, too.
        while (writer.readLine(line, std::chrono::milliseconds(200))) {
            stored.insert(line.substr(7));
        }

        const Json::Value root = parsedSection(path);
        for (const std::string& key : stored) {
            EXPECT_TRUE(root.isMember(key)) << "round " << round << " lost " << key;
        }
        // The kernel gave back the lock the writer may have held.
        EXPECT_EQ(semctl(semget(namedMutexKey(("ZQ-" + name).c_str()), 1, 0), 0, GETVAL), 1);
    }
    ASSERT_GT(stored.size(), 6u);
    Store check(name);
    for (const std::string& key : stored) {
        EXPECT_NE(check.int32Of(key.c_str(), -1), -1) << key;
    }
}

TEST(SettingsProcesses, AnotherProcessSeesWritesAtItsNextOperation) {
    SettingsSandbox sandbox;
    const std::string name = sandbox.section("visible");
    Store mine(name);
    ASSERT_EQ(mine.putInt32("mine", 7), ALDRIX_OK);
    auto r = zqtest::runProcess(
        {test::writerProgram(), "write", sandbox.bundleDir(), name, "theirs.", "1"},
        std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(mine.int32Of("theirs.0"), 0);
    EXPECT_EQ(mine.int32Of("mine"), 7);
}

}  // namespace
}  // namespace Aldrix
