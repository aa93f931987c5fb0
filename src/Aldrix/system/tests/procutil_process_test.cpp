// Starting, waiting for, reaping and ending real children.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrameworkLogCapture.h"
#include "TestSupport.h"
#include "system/procutil.h"
#include "system/procutil_internal.h"

namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    return zqtest::waitFor(done, timeout, 20ms);
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// Gone means reaped: a zombie keeps its /proc entry until its parent waits for it.
bool gone(int64_t pid) {
    return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
}

bool queued(int64_t pid) {
    auto pids = sys::zombieGuard::instance().pendingPids();
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::string exeOf(int64_t pid) {
    char buf[PATH_MAX] = {0};
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Starts `path` with `args`, returns its pid once the child runs the new image.
int64_t startRunning(const std::string& path, const char* args, const char* workDir = nullptr) {
    void* slot = nullptr;
    EXPECT_EQ(sys::createProcess(path.c_str(), args, workDir, &slot, 0, false), 0u);
    const int64_t pid = static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot));
    EXPECT_GT(pid, 0);
    const std::string image = realPath(path);
    // execve switches the image before it sets up the argument area: wait for both.
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    EXPECT_TRUE(waitUntil([&] {
        return exeOf(pid) == image && !zqtest::readFile(cmdline).empty();
    })) << path;
    return pid;
}

void endAndAwaitReaping(int64_t pid) {
    EXPECT_EQ(sys::killProcess(pid, 0, true), 0u);
    EXPECT_TRUE(waitUntil([&] { return gone(pid); })) << pid;
}

std::vector<std::string> cmdlineArgs(int64_t pid) {
    std::string raw = zqtest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < raw.size();) {
        size_t end = raw.find('\0', at);
        args.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

TEST(CreateProcess, PassesArgumentsAndWorkingDirectory) {
    zqtest::TempDir dir;
    // The shell blocks on opening a FIFO in its working directory: it neither forks a child
    // that would outlive it nor uses the CPU while the test looks at it.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int64_t pid =
        startRunning("/bin/sh", "-c \"read x < fifo\" x\\ y \"z w\"  \\tq", dir.path().c_str());
    EXPECT_EQ(cmdlineArgs(pid), (std::vector<std::string>{"/bin/sh", "-c", "read x < fifo", "x y",
                                                          "z w", "", "\tq"}));

    char buf[PATH_MAX];
    LowStrOutput cwd{buf, sizeof(buf), 0};
    EXPECT_EQ(sys::getProcWorkingDir(pid, &cwd), 0u);
    EXPECT_EQ(std::string(buf), realPath(dir.path()));

    char cmd[4096];
    LowStrOutput line{cmd, sizeof(cmd), 0};
    EXPECT_EQ(sys::getCmdline(pid, &line), 0u);
    // The executable's own path first, then the arguments after argv[0].
    EXPECT_EQ(std::string(cmd), realPath("/bin/sh") + " -c read x < fifo x y z w  \tq");
    endAndAwaitReaping(pid);
}

TEST(CreateProcess, ChildInheritsOnlyStandardDescriptors) {
    // One leaked descriptor low and one beyond the old 1024 cut-off, both inheritable.
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const int high = rl.rlim_cur > 1501 ? 1500 : static_cast<int>(rl.rlim_cur) - 1;
    const int low = open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 3);
    ASSERT_EQ(dup2(low, high), high);

    const int64_t pid = startRunning("/bin/sleep", "30");
    // The new image may briefly open files of its own (locale data), so look for the two
    // planted descriptors rather than for any descriptor above 2.
    auto target = [&](int fd) {
        char buf[PATH_MAX] = {0};
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    EXPECT_NE(target(low), "/dev/null") << "descriptor " << low << " reached the child";
    EXPECT_EQ(target(high), "") << "descriptor " << high << " reached the child";
    close(low);
    close(high);
    endAndAwaitReaping(pid);
}

TEST(CreateProcess, WaitReapsQuickChildAndQueuesSlowOne) {
    void* slot = nullptr;
    ASSERT_EQ(sys::createProcess("/bin/true", nullptr, nullptr, &slot, 10000, false), 0u);
    const int64_t quick = static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot));
    EXPECT_TRUE(gone(quick));
    EXPECT_FALSE(queued(quick));

    slot = nullptr;
    ASSERT_EQ(sys::createProcess("/bin/sleep", "30", nullptr, &slot, 250, false), 0u);
    const int64_t slow = static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot));
    EXPECT_FALSE(gone(slow));
    EXPECT_TRUE(queued(slow));
    // SIGTERM ends it; the reaper then collects it.
    EXPECT_EQ(sys::killProcess(slow, 0, false), 0u);
    EXPECT_TRUE(waitUntil([&] { return gone(slow); }));
    EXPECT_TRUE(waitUntil([&] { return !queued(slow); }));
}

TEST(CreateProcess, ReaperCollectsChildrenNotWaitedFor) {
    std::vector<int64_t> pids;
    for (int i = 0; i < 3; ++i) {
        void* slot = nullptr;
        ASSERT_EQ(sys::createProcess("/bin/true", "", nullptr, &slot, 0, false), 0u);
        pids.push_back(static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot)));
    }
    for (int64_t pid : pids) {
        EXPECT_TRUE(waitUntil([&] { return gone(pid); })) << pid;
    }
}

// Nobody waits for such a child, so its starter's log is the only place its end shows.
TEST(CreateProcess, TheReaperLogsHowAChildNotWaitedForEnded) {
    zqtest::FrameworkLogCapture& log = zqtest::FrameworkLogCapture::get();
    ASSERT_TRUE(log.bind());
    void* slot = nullptr;
    ASSERT_EQ(sys::createProcess("/bin/sh", "-c \"exit 250\"", nullptr, &slot, 0, false), 0u);
    const int64_t failed = static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot));
    ASSERT_EQ(sys::createProcess("/bin/sleep", "60", nullptr, &slot, 0, false), 0u);
    const int64_t killed = static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot));
    ASSERT_EQ(sys::killProcess(killed, 0, true), 0u);
    const std::string failedLine =
        "子进程[/bin/sh](" + std::to_string(failed) + ")已退出，退出码[250]";
    const std::string killedLine =
        "子进程[/bin/sleep](" + std::to_string(killed) + ")被信号[9]结束";
    EXPECT_TRUE(waitUntil([&] { return log.count(failedLine) == 1; })) << log.text();
    EXPECT_TRUE(waitUntil([&] { return log.count(killedLine) == 1; })) << log.text();
}

TEST(CreateProcess, RefusesBeforeStartingAnything) {
    zqtest::TempDir dir;
    void* const sentinel = reinterpret_cast<void*>(uintptr_t{0x5a5a});
    void* slot = sentinel;
    EXPECT_EQ(sys::createProcess(dir.file("missing").c_str(), nullptr, nullptr, &slot, 0, false),
              Aldrix::ERR_NOT_FOUND);
    EXPECT_EQ(sys::createProcess("/bin/true", "a\"b\"", nullptr, &slot, 0, false),
              Aldrix::ERR_INVALID_ARG);
    EXPECT_EQ(sys::createProcess(nullptr, nullptr, nullptr, &slot, 0, false),
              Aldrix::ERR_INVALID_ARG);
    EXPECT_EQ(slot, sentinel);
}

TEST(CreateProcess, MakeExecutableOnlyTouchesOwnRegularFile) {
    zqtest::TempDir dir;
    const std::string script = dir.file("job.sh");
    const std::string marker = dir.file("ran");
    zqtest::writeFile(script, "#!/bin/sh\necho ok > '" + marker + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    const std::string link = dir.file("link.sh");
    ASSERT_EQ(symlink(script.c_str(), link.c_str()), 0);

    // Through a link the mode stays; the start itself still "succeeds" and the child fails.
    ASSERT_EQ(sys::createProcess(link.c_str(), nullptr, nullptr, nullptr, 5000, true), 0u);
    struct stat st {};
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    ASSERT_EQ(sys::createProcess(script.c_str(), nullptr, nullptr, nullptr, 5000, true), 0u);
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(waitUntil([&] { return zqtest::readFile(marker) == "ok\n"; }));
}

TEST(KillProcess, RefusesPidsThatAddressGroups) {
    for (int64_t pid :
         {int64_t{0}, int64_t{-1}, int64_t{-12345}, int64_t{1} << 32, int64_t{INT32_MAX} + 1}) {
        EXPECT_EQ(sys::killProcess(pid, 0, true), Aldrix::ERR_INVALID_ARG) << pid;
    }
    const int64_t pidMax = std::atoll(zqtest::readFile("/proc/sys/kernel/pid_max").c_str());
    EXPECT_EQ(sys::killProcess(pidMax + 1, 0, false), static_cast<ErrorCode>(ESRCH));
}

}  // namespace
