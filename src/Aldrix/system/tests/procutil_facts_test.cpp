// Facts about processes: paths, command line, record, pid list.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "system/procutil.h"

namespace {

using namespace std::chrono_literals;

const int64_t kSelf = static_cast<int64_t>(getpid());

// A pid that cannot name a process: above the kernel's highest pid.
int64_t unusedPid() {
    return std::atoll(zqtest::readFile("/proc/sys/kernel/pid_max").c_str()) + 1;
}

TEST(ProcFacts, PathAndNameOfOwnProcess) {
    const std::string self = sys::getCurrentProcPath();
    ASSERT_FALSE(self.empty());
    char path[2048], name[256];
    LowStrOutput pathOut{path, sizeof(path), 0}, nameOut{name, sizeof(name), 0};
    EXPECT_EQ(sys::getProcPath(kSelf, &pathOut, &nameOut), 0u);
    EXPECT_EQ(std::string(path), self);
    EXPECT_EQ(pathOut.size, self.size() + 1);
    EXPECT_EQ(std::string(name), self.substr(self.rfind('/')));

    // Too small: the needed length comes back and the call itself still succeeds.
    char tiny[4];
    LowStrOutput small{tiny, sizeof(tiny), 0};
    EXPECT_EQ(sys::getProcPath(kSelf, &small, nullptr), 0u);
    EXPECT_EQ(small.error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.size, self.size() + 1);

    EXPECT_EQ(sys::getProcPath(kSelf, nullptr, nullptr), Aldrix::ERR_INVALID_ARG);
}

TEST(ProcFacts, GoneProcessMarksEveryHolder) {
    for (int64_t pid : {unusedPid(), int64_t{0}, int64_t{-4}}) {
        char a[64], b[64];
        LowStrOutput first{a, sizeof(a), 0}, second{b, sizeof(b), 0};
        EXPECT_EQ(sys::getProcPath(pid, &first, &second), Aldrix::ERR_GONE);
        EXPECT_EQ(first.error, Aldrix::ERR_GONE);
        EXPECT_EQ(second.error, Aldrix::ERR_GONE);

        LowStrOutput line{a, sizeof(a), 0}, cwd{b, sizeof(b), 0};
        EXPECT_EQ(sys::getCmdline(pid, &line), Aldrix::ERR_GONE);
        EXPECT_EQ(line.error, Aldrix::ERR_GONE);
        EXPECT_EQ(sys::getProcWorkingDir(pid, &cwd), Aldrix::ERR_GONE);
        EXPECT_EQ(cwd.error, Aldrix::ERR_GONE);
        EXPECT_EQ(sys::getCmdline(pid, nullptr), Aldrix::ERR_GONE);

        LowNumOutput uid, gid, ppid, start;
        EXPECT_EQ(sys::mac::getProcessInfo(pid, &uid, &gid, &ppid, &start), Aldrix::ERR_GONE);
        for (const LowNumOutput* h : {&uid, &gid, &ppid, &start}) {
            EXPECT_EQ(h->error, Aldrix::ERR_GONE);
        }
        const sys::mac::kinfo_proc rec = sys::mac::getProcessInfoData(pid);
        EXPECT_EQ(rec.pid, 0);
        EXPECT_FALSE(sys::mac::isProcessRuning(&rec));
    }
    EXPECT_FALSE(sys::mac::isProcessRuning(nullptr));
}

TEST(ProcFacts, PathBeyondLimitIsRefused) {
    zqtest::TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 1100) {
        deep += "/" + std::string(200, 'd');
    }
    std::filesystem::create_directories(deep);
    const std::string exe = deep + "/sleep";
    std::filesystem::copy_file("/bin/sleep", exe);
    void* slot = nullptr;
    ASSERT_EQ(sys::createProcess(exe.c_str(), "30", nullptr, &slot, 0, false), 0u);
    const int64_t pid = static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot));
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    // Until the new image is in place (a starved machine may take seconds to start it).
    EXPECT_TRUE(zqtest::waitFor([&] { return zqtest::readFile(cmdline).rfind(exe, 0) == 0; }));
    char path[2048];
    LowStrOutput out{path, sizeof(path), 0};
    EXPECT_EQ(sys::getProcPath(pid, &out, nullptr), Aldrix::ERR_GONE);
    EXPECT_EQ(out.error, Aldrix::ERR_GONE);
    EXPECT_EQ(sys::killProcess(pid, 0, true), 0u);
}

TEST(ProcFacts, RecordOfOwnProcess) {
    const sys::mac::kinfo_proc rec = sys::mac::getProcessInfoData(kSelf);
    EXPECT_EQ(rec.pid, kSelf);
    EXPECT_TRUE(sys::mac::isProcessRuning(&rec));

    LowNumOutput uid, gid, ppid, start;
    EXPECT_EQ(sys::mac::getProcessInfo(kSelf, &uid, &gid, &ppid, &start), 0u);
    EXPECT_EQ(uid.value, static_cast<int64_t>(geteuid()));
    EXPECT_EQ(gid.value, static_cast<int64_t>(getegid()));
    EXPECT_EQ(ppid.value, static_cast<int64_t>(getppid()));
    const int64_t nowMs = static_cast<int64_t>(std::time(nullptr)) * 1000;
    // Started within the last hour, and not after now (the boot time has 1 s resolution).
    EXPECT_LE(start.value, nowMs + 1000);
    EXPECT_GT(start.value, nowMs - 3600 * 1000);

    // A given record is used as it stands.
    sys::mac::kinfo_proc made{};
    made.euid = 7;
    made.gid = 8;
    made.ppid = 9;
    made.startSec = 10;
    made.startUsec = 2500;
    EXPECT_EQ(sys::mac::getProcessInfo(unusedPid(), &uid, &gid, &ppid, &start, &made), 0u);
    EXPECT_EQ(uid.value, 7);
    EXPECT_EQ(gid.value, 8);
    EXPECT_EQ(ppid.value, 9);
    EXPECT_EQ(start.value, 10002);
}

TEST(ProcFacts, ZombieIsNotRunning) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    sys::mac::kinfo_proc rec{};
    zqtest::waitFor([&] {
        rec = sys::mac::getProcessInfoData(child);
        return rec.state == sys::mac::kProcStateZombie;
    });
    EXPECT_EQ(rec.pid, child);
    EXPECT_EQ(rec.state, sys::mac::kProcStateZombie);
    EXPECT_FALSE(sys::mac::isProcessRuning(&rec));
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
}

TEST(ProcFacts, CommandLineOfOwnProcessStartsWithExecutable) {
    char buf[4096];
    LowStrOutput out{buf, sizeof(buf), 0};
    EXPECT_EQ(sys::getCmdline(kSelf, &out), 0u);
    EXPECT_EQ(std::string(buf).rfind(sys::getCurrentProcPath(), 0), 0u);
}

TEST(ProcFacts, PidListHasEveryProcessOnce) {
    const std::vector<int64_t> pids = sys::mac::getProcPidList();
    const std::set<int64_t> unique(pids.begin(), pids.end());
    EXPECT_EQ(unique.size(), pids.size());
    EXPECT_EQ(unique.count(0), 0u);
    EXPECT_EQ(unique.count(kSelf), 1u);
    EXPECT_EQ(unique.count(static_cast<int64_t>(getppid())), 1u);
}

TEST(ProcFacts, ThreadIdsDiffer) {
    const int64_t mine = sys::getCurrentTid();
    int64_t other = mine;
    std::thread([&] { other = sys::getCurrentTid(); }).join();
    EXPECT_EQ(mine, kSelf);  // the main thread's id is the pid
    EXPECT_NE(other, mine);
}

}  // namespace
