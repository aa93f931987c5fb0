// The gateway's JSON helpers: loading from files and texts, compact writing, and a file
// replaced whole even when the writer is killed midway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "CJsonHelper.h"
#include "TestSupport.h"
#include "system/safefile.h"

using gateway::CJsonHelper;

TEST(CJsonHelper, LoadAndWrite) {
    zqtest::TempDir dir;
    Json::Value value("kept");
    // Missing file and empty text: false, the value untouched.
    EXPECT_FALSE(CJsonHelper::LoadJson(dir.file("missing.json").c_str(), value));
    EXPECT_FALSE(CJsonHelper::LoadJson(std::string(), value));
    EXPECT_FALSE(CJsonHelper::LoadJson(static_cast<const char*>(nullptr), value));
    EXPECT_EQ(value, Json::Value("kept"));
    // An existing empty file: false, the value null.
    zqtest::writeFile(dir.file("empty.json"), "");
    EXPECT_FALSE(CJsonHelper::LoadJson(dir.file("empty.json").c_str(), value));
    EXPECT_TRUE(value.isNull());
    // Comments are accepted; a broken text fails.
    EXPECT_TRUE(CJsonHelper::LoadJson(std::string("// c\n{\"a\": 1 /* x */}"), value));
    EXPECT_EQ(value["a"].asInt(), 1);
    EXPECT_FALSE(CJsonHelper::LoadJson(std::string("{\"a\":"), value));

    // Compact: no blanks, members in byte order, one line feed at the end.
    Json::Value doc;
    doc["uuid"] = "u";
    doc["Zeta"] = 1;
    doc["a"]["c"] = Json::Value(Json::arrayValue);
    doc["a"]["b"] = -1.5;
    std::string text;
    ASSERT_TRUE(CJsonHelper::WriteJson(doc, text));
    EXPECT_EQ(text, "{\"Zeta\":1,\"a\":{\"b\":-1.5,\"c\":[]},\"uuid\":\"u\"}\n");

    // Two missing parent directories are made; the file holds the compact text only.
    const std::string deep = dir.file("x/y/id.dat");
    EXPECT_FALSE(CJsonHelper::WriteJson(static_cast<const char*>(nullptr), doc));
    ASSERT_TRUE(CJsonHelper::WriteJson(deep.c_str(), doc));
    EXPECT_EQ(zqtest::readFile(deep), text);
    Json::Value back;
    ASSERT_TRUE(CJsonHelper::LoadJson(deep.c_str(), back));
    EXPECT_EQ(back, doc);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("x/y")),
                            std::filesystem::directory_iterator()),
              1);
    ASSERT_TRUE(CJsonHelper::_createEmptyStrorageFile(dir.file("z/empty.dat").c_str()));
    EXPECT_EQ(zqtest::readFile(dir.file("z/empty.dat")), "null\n");
    // A directory at the path cannot be replaced.
    EXPECT_FALSE(CJsonHelper::WriteJson(dir.file("x").c_str(), doc));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y")));
}

TEST(CJsonHelper, WriterKilledMidwayLeavesOldOrNewFile) {
    zqtest::TempDir dir;
    const std::string path = dir.file("umid.dat");
    Json::Value a;
    a["UM"] = std::string(200000, 'a');
    Json::Value b;
    b["UM"] = std::string(300000, 'b');
    ASSERT_TRUE(CJsonHelper::WriteJson(path.c_str(), a));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                CJsonHelper::WriteJson(path.c_str(), b);
                CJsonHelper::WriteJson(path.c_str(), a);
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 700));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        Json::Value got;
        ASSERT_TRUE(CJsonHelper::LoadJson(path.c_str(), got)) << "round " << round;
        EXPECT_TRUE(got == a || got == b) << "round " << round;
    }
}

TEST(CJsonHelper, SavesSweepTheTemporaryFilesOfKilledSaversOnly) {
    namespace fs = std::filesystem;
    zqtest::TempDir dir;
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    // Both savers' names: ".<name>.<pid>.<n>.tmp" and ".<name>.<pid>.<n>.<nanoseconds>.tmp".
    const struct {
        std::string name;
        bool swept;
    } files[] = {
        {".umid.dat." + dead + ".0.tmp", true},
        {".umid.dat." + dead + ".3.1f2e.tmp", true},
        {".umid.dat." + live + ".0.tmp", false},  // a save under way in another process
        // In this one, or a leftover of a killed process that had its id: never swept, and
        // its name taken does not stop the save.
        {".umid.dat." + self + ".0.tmp", false},
        {".other.dat." + dead + ".0.tmp", false},
        {".umid.dat.x" + dead + ".0.tmp", false},
        {".umid.dat." + dead + ".0.tmp.keep", false},
    };
    for (const auto& f : files) {
        zqtest::writeFile(dir.file(f.name), "left");
    }
    Json::Value doc;
    doc["UM"] = "u";
    ASSERT_TRUE(CJsonHelper::WriteJson(dir.file("umid.dat").c_str(), doc));
    for (const auto& f : files) {
        EXPECT_EQ(fs::exists(dir.file(f.name)), !f.swept) << f.name;
    }
    // The framework's XML saves are swept the same way.
    zqtest::writeFile(dir.file(".gateway.xml." + dead + ".8.b3da8e0.tmp"), "<gateway");
    sys::removeSaveLeftovers(dir.file("gateway.xml").c_str());
    EXPECT_FALSE(fs::exists(dir.file(".gateway.xml." + dead + ".8.b3da8e0.tmp")));
}

TEST(CJsonHelper, SavesKeepPermissionsAndNeverWriteThroughLinksOrSpecialFiles) {
    zqtest::TempDir dir;
    Json::Value doc;
    doc["UM"] = "secret";
    const std::string text = "{\"UM\":\"secret\"}\n";

    // An owner-only file stays owner-only and is replaced, not rewritten in place.
    const std::string path = dir.file("umid.dat");
    zqtest::writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(CJsonHelper::WriteJson(path.c_str(), doc));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(zqtest::readFile(path), text);

    // A link at the name is replaced by the file; what it pointed at is untouched.
    const std::string target = dir.file("elsewhere.dat");
    zqtest::writeFile(target, "keep");
    const std::string link = dir.file("link.dat");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(CJsonHelper::WriteJson(link.c_str(), doc));
    struct stat linkFacts {};
    ASSERT_EQ(::lstat(link.c_str(), &linkFacts), 0);
    EXPECT_TRUE(S_ISREG(linkFacts.st_mode));
    EXPECT_EQ(zqtest::readFile(link), text);
    EXPECT_EQ(zqtest::readFile(target), "keep");

    // A FIFO under the name is refused, never swapped for a file.
    const std::string fifo = dir.file("fifo.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(CJsonHelper::WriteJson(fifo.c_str(), doc));
    struct stat fifoFacts {};
    ASSERT_EQ(::lstat(fifo.c_str(), &fifoFacts), 0);
    EXPECT_TRUE(S_ISFIFO(fifoFacts.st_mode));
}
