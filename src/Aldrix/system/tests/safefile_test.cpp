// The framework's one whole-file read and its one atomic save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "TestSupport.h"
#include "system/safefile.h"

namespace {

using sys::ReadStatus;

TEST(ReadRegularFile, TakesRegularFilesUpToTheCapAndRefusesTheRest) {
    zqtest::TempDir dir;
    const std::string file = dir.file("a.txt");
    zqtest::writeFile(file, "12345");
    ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    std::string out = "old";
    struct stat st = {};
    EXPECT_EQ(sys::readRegularFile(file.c_str(), 5, &out, &st), ReadStatus::Ok);
    EXPECT_EQ(out, "12345");
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(sys::readRegularFile(dir.file("link").c_str(), 5, &out), ReadStatus::Ok);
    EXPECT_EQ(out, "12345");
    EXPECT_EQ(sys::readRegularFile(file.c_str(), 4, &out, &st), ReadStatus::TooLarge);
    EXPECT_EQ(out, "");
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(sys::readRegularFile(dir.path().c_str(), 100, &out), ReadStatus::NotRegular);
    int err = 0;
    EXPECT_EQ(sys::readRegularFile(dir.file("none").c_str(), 100, &out, nullptr, &err),
              ReadStatus::OpenFailed);
    EXPECT_EQ(err, ENOENT);

    // A FIFO without a writer would block a plain open for ever.
    auto pending = std::async(std::launch::async, [&]() {
        std::string text;
        return sys::readRegularFile(dir.file("fifo").c_str(), 100, &text);
    });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        int unblock = ::open(dir.file("fifo").c_str(), O_WRONLY);
        ::close(unblock);
        FAIL() << "the read waited on a FIFO";
    }
    EXPECT_EQ(pending.get(), ReadStatus::NotRegular);
}

TEST(ReplaceFile, ReplacesTheNameAtomicallyAndNeverFollowsALink) {
    zqtest::TempDir dir;
    const std::string target = dir.file("settings.json");
    zqtest::writeFile(target, "old");
    // A second name of the old file keeps seeing the old content: the file was replaced,
    // not rewritten in place.
    ASSERT_EQ(::link(target.c_str(), dir.file("old-copy").c_str()), 0);
    struct stat st = {};
    ASSERT_TRUE(sys::replaceFile(target.c_str(), "new", 3, 0644, &st));
    EXPECT_EQ(zqtest::readFile(target), "new");
    EXPECT_EQ(zqtest::readFile(dir.file("old-copy")), "old");
    struct stat now = {};
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, st.st_ino);

    const std::string victim = dir.file("victim");
    zqtest::writeFile(victim, "untouched");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("link").c_str()), 0);
    ASSERT_TRUE(sys::replaceFile(dir.file("link").c_str(), "x", 1, 0644));
    EXPECT_EQ(zqtest::readFile(victim), "untouched");
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(sys::replaceFile(dir.file("fifo").c_str(), "x", 1, 0644));
    ASSERT_EQ(::lstat(dir.file("fifo").c_str(), &now), 0);
    EXPECT_TRUE(S_ISFIFO(now.st_mode));
    EXPECT_FALSE(sys::replaceFile(dir.path().c_str(), "x", 1, 0644));
    EXPECT_FALSE(sys::replaceFile(dir.file("no/such/dir").c_str(), "x", 1, 0644));

    // Nothing but the saved files is left behind.
    auto r = zqtest::runProcess({"/bin/ls", "-A", dir.path()});
    EXPECT_EQ(r.output, "fifo\nlink\nold-copy\nsettings.json\nvictim\n");
}

TEST(ReplaceFile, ModesFollowTheUmaskAndNeverWidenAnExistingFile) {
    zqtest::TempDir dir;
    const mode_t old = ::umask(0);
    const std::string fresh = dir.file("fresh");
    const bool made = sys::replaceFile(fresh.c_str(), "a", 1, 0644);
    const std::string secret = dir.file("secret");
    zqtest::writeFile(secret, "k");
    ::chmod(secret.c_str(), 0600);
    const bool replaced = sys::replaceFile(secret.c_str(), "b", 1, 0644);
    ::umask(077);
    const std::string narrow = dir.file("narrow");
    const bool narrowMade = sys::replaceFile(narrow.c_str(), "c", 1, 0644);
    ::umask(old);
    ASSERT_TRUE(made && replaced && narrowMade);
    struct stat st = {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(narrow.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ReplaceFile, AnExactModeHoldsWhateverTheUmaskAndTheOldFile) {
    zqtest::TempDir dir;
    const std::string fresh = dir.file("fresh");
    const std::string narrow = dir.file("narrow");
    zqtest::writeFile(narrow, "old");
    ::chmod(narrow.c_str(), 0600);
    const mode_t old = ::umask(077);
    const bool made = sys::replaceFileWithMode(fresh.c_str(), "a", 1, 0644);
    const bool replaced = sys::replaceFileWithMode(narrow.c_str(), "b", 1, 0644);
    ::umask(old);
    ASSERT_TRUE(made && replaced);
    for (const std::string& path : {fresh, narrow}) {
        struct stat st = {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    }
    EXPECT_EQ(zqtest::readFile(narrow), "b");
}

}  // namespace

namespace {

// Temporary files of savers that were killed midway ("bundle/.agent.common.attr.<pid>.<n>.
// <rand>.tmp") go with the next save of the same name; those of savers still running, of
// this process, of other names, and anything but a regular file stay.
TEST(ReplaceFile, SweepsWhatKilledSaversOfTheNameLeft) {
    zqtest::TempDir dir;
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const struct {
        std::string name;
        bool swept;
    } files[] = {
        {".agent.common.attr." + dead + ".7.1a2b.tmp", true},
        {".agent.common.attr." + dead + ".0.tmp", true},
        {".agent.common.attr." + live + ".7.1a2b.tmp", false},
        {".agent.common.attr." + self + ".7.1a2b.tmp", false},
        {".pluginmgr." + dead + ".7.1a2b.tmp", false},
        {".agent.common.attr.x" + dead + ".7.tmp", false},
        {".agent.common.attr." + dead + ".7.tmp.keep", false},
    };
    for (const auto& f : files) {
        zqtest::writeFile(dir.file(f.name), "left");
    }
    const std::string outside = dir.file("outside");
    zqtest::writeFile(outside, "keep");
    const std::string link = dir.file(".agent.common.attr." + dead + ".9.tmp");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    ASSERT_TRUE(sys::replaceFile(dir.file("agent.common.attr").c_str(), "{}", 2, 0644));
    for (const auto& f : files) {
        struct stat st;
        EXPECT_EQ(::lstat(dir.file(f.name).c_str(), &st) != 0, f.swept) << f.name;
    }
    struct stat st;
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_EQ(zqtest::readFile(outside), "keep");
    EXPECT_EQ(zqtest::readFile(dir.file("agent.common.attr")), "{}");
}

}  // namespace
