// Process and file utilities against real processes and files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "file_api.h"
#include "proc_ctrl_posix.h"
#include "system/proc_info.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child running the helper (copied into `dir`) as `argv0` with `args`; reads one line of
// its output when `waitReady`.
pid_t spawnHelper(const std::string& exe, const std::vector<std::string>& args,
                  const char* argv0 = nullptr, bool waitReady = false) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(argv0 != nullptr ? argv0 : exe.c_str()));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (waitReady) {
        char buf[16] = {};
        ssize_t n = ::read(out[0], buf, sizeof(buf) - 1);
        (void)n;
    }
    ::close(out[0]);
    return pid;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(ProcCtrl, AliveAndKill) {
    EXPECT_TRUE(proc_not_alive(0));
    EXPECT_TRUE(proc_not_alive(-5));
    EXPECT_FALSE(proc_not_alive(::getpid()));
    EXPECT_FALSE(proc_not_alive(1));  // another user's or not: it exists
    EXPECT_TRUE(proc_kill(0, SIGTERM));
    EXPECT_TRUE(proc_kill(::getpid(), 0));
}

TEST(ProcCtrl, KillwaitEscalatesToKill) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_HELPER"), {});
    struct Case {
        const char* mode;
        double minSeconds, maxSeconds;
    } cases[] = {{"wait", 0.5, 3.5}, {"ignoreterm", 3.5, 7.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        pid_t pid = spawnHelper(exe, {c.mode}, nullptr, std::string(c.mode) == "ignoreterm");
        ASSERT_GT(pid, 0);
        if (std::string(c.mode) == "wait") {
            ASSERT_TRUE(zqtest::waitFor([&] { return proc_path(pid) == exe; }));
        }
        auto began = Clock::now();
        EXPECT_TRUE(proc_killwait(pid));
        double took = std::chrono::duration<double>(Clock::now() - began).count();
        // Gone after the first SIGTERM (second test), or only after the fifth round's SIGKILL.
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        EXPECT_TRUE(proc_not_alive(pid));
    }
}

TEST(ProcCtrl, DaemonOfMissingProgramStillReportsItsStart) {
    zqtest::TempDir dir;
    const std::string missing = dir.file("no-such-program");
    char* argv[] = {const_cast<char*>(missing.c_str()), nullptr};
    auto began = Clock::now();
    EXPECT_TRUE(proc_new_daemon(missing.c_str(), argv));
    EXPECT_LE(std::chrono::duration<double>(Clock::now() - began).count(), 3.0);
}

TEST(ProcCtrl, DaemonGetsNullStreamsAndNoOtherDescriptor) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_HELPER"), {});
    ::chmod(exe.c_str(), 0755);
    const std::string out = dir.file("fds.txt");
    // A descriptor of ours far above 1024 and without close-on-exec.
    int high = ::dup2(::open("/dev/null", O_RDONLY), 1500);
    ASSERT_EQ(high, 1500);
    std::string fdsArg = "fds";
    char* argv[] = {const_cast<char*>(exe.c_str()), fdsArg.data(), const_cast<char*>(out.c_str()),
                    nullptr};
    EXPECT_TRUE(proc_new_daemon(exe.c_str(), argv));
    ::close(high);
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            std::string text = zqtest::readFile(out);
            return std::count(text.begin(), text.end(), '\n') >= 3;
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(zqtest::waitFor([&] {
        std::vector<pid_t> left;
        return proc_pids_by_path(exe.c_str(), left) == 0;
    }));
    EXPECT_EQ(zqtest::readFile(out), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(ProcInfo, FactsOfARunningProcess) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_HELPER"), {});
    pid_t pid = spawnHelper(exe, {"-a", "b"}, "prog");
    ASSERT_GT(pid, 0);
    // The kernel switches the executable link and the arguments during exec, not at once.
    ASSERT_TRUE(
        zqtest::waitFor([&] { return proc_path(pid) == exe && !proc_cmdline(pid).empty(); }));
    EXPECT_EQ(proc_cmdline(pid), "prog -a b");
    // The kernel keeps 15 bytes of the name.
    EXPECT_EQ(proc_name(pid), std::string("agent_public_helper").substr(0, 15));

    std::vector<pid_t> byPath{42};
    EXPECT_EQ(proc_pids_by_path(exe.c_str(), byPath), 1);
    EXPECT_EQ(byPath, (std::vector<pid_t>{42, pid}));
    std::vector<pid_t> byName;
    EXPECT_GE(proc_pids_by_name(proc_name(pid).c_str(), byName), 1);
    EXPECT_NE(std::find(byName.begin(), byName.end(), pid), byName.end());
    EXPECT_EQ(proc_pids_by_path(nullptr, byName), 0);

    std::vector<pid_t> self;
    proc_pids_by_path(proc_path(::getpid()).c_str(), self);
    EXPECT_NE(std::find(self.begin(), self.end(), ::getpid()), self.end());

    // Replaced on disk (an update): the process still shows the path it runs from.
    ASSERT_EQ(::unlink(exe.c_str()), 0);
    EXPECT_EQ(proc_path(pid), exe);
    endChild(pid);
    EXPECT_EQ(proc_path(pid), "");
    EXPECT_EQ(proc_cmdline(pid), "");
    EXPECT_EQ(proc_name(pid), "");
}

TEST(ProcInfo, AllPidsReportsBytesFilled) {
    int need = proc_all_pids(nullptr, 0);
    ASSERT_GT(need, 0);
    EXPECT_EQ(need % static_cast<int>(sizeof(pid_t)), 0);
    pid_t two[2] = {0, 0};
    EXPECT_EQ(proc_all_pids(two, sizeof(two)), static_cast<int>(sizeof(two)));
}

TEST(FileApi, PathsTable) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {{"/a/b/c", "/a/b", "c"},
                 {"/c", "/", "c"},
                 {"/a/b/", "/a/b", ""},
                 {"c", "", "c"},
                 {"", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get_dir(c.path), c.dir);
        EXPECT_EQ(get_name(c.path), c.name);
    }
}

TEST(FileApi, FileCreate) {
    zqtest::TempDir dir;
    EXPECT_FALSE(file_create(""));
    EXPECT_FALSE(file_create("data/x"));
    const std::string deep = dir.file("data/proc/x.pid");
    EXPECT_TRUE(file_create(deep));
    EXPECT_EQ(zqtest::readFile(deep), "");
    zqtest::writeFile(deep, "1234");
    EXPECT_TRUE(file_create(deep));
    EXPECT_EQ(zqtest::readFile(deep), "1234");
    // A dangling link is something: nothing is created where it points.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), link.c_str()), 0);
    EXPECT_TRUE(file_create(link));
    EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
    // A parent that is a file.
    EXPECT_FALSE(file_create(deep + "/y"));
}

}  // namespace
