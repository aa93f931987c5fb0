// The launcher against the guard stand-in, through test-only builds whose install and
// fallback directories are short paths under /tmp owned by these tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GuardProtocol.h"
#include "TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// A directory at a fixed path that only this test uses: emptied before and removed after.
class OwnedDir {
public:
    explicit OwnedDir(std::string path) : m_path(std::move(path)) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
        fs::create_directories(m_path);
        fs::permissions(m_path, fs::perms(0755));
    }
    ~OwnedDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct LaunchRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

LaunchRun runLauncher(const std::string& exe, const std::string& scratch) {
    const std::string out = scratch + ".out";
    const std::string err = scratch + ".err";
    zqtest::ProcessResult r = zqtest::runProcess(
        {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>\"$2\"", exe, out, err}, std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut);
    LaunchRun run;
    run.exitCode = r.exitCode;
    run.out = zqtest::readFile(out);
    run.err = zqtest::readFile(err);
    return run;
}

// The stand-in, listening once its socket file exists.
class Guard {
public:
    Guard(const std::string& socketPath, const std::string& record, int32_t answer,
          const std::string& mode, long uid = -1)
        : m_socket(socketPath) {
        std::vector<std::string> args = {zqtest::testPath("ZQ_GUARD_STANDIN"), socketPath, record,
                                         std::to_string(answer), mode};
        if (uid >= 0) {
            args.push_back(std::to_string(uid));
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        EXPECT_TRUE(zqtest::waitFor([&] { return fs::exists(m_socket); })) << "guard not up";
    }
    ~Guard() {
        if (m_pid > 0 && !finished()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Whether the stand-in has exited (it does after its one connection).
    bool finished() {
        if (m_pid <= 0) {
            return true;
        }
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return false;
    }

private:
    std::string m_socket;
    pid_t m_pid = -1;
};

std::string recordOf(const std::string& path) {
    return fs::exists(path) ? zqtest::readFile(path) : std::string("<none>");
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the guard is a root process; these tests run as root";
        }
    }
};

TEST_F(Launcher, AnswersOfTheGuardAndAGuardThatIsNotThere) {
    OwnedDir root(std::string(zqtest::testPath("ZQ_LAUNCH_TEST_ROOT")) + "a");
    const std::string rpc = root.file("inst/data/rpc");
    const std::string socketPath = rpc + "/" + zqlaunch::kGuardSocketName;
    const std::string record = root.file("record");

    // Nobody there: the launcher makes the socket directory and reports the failed connect.
    LaunchRun run = runLauncher(zqtest::testPath("ZQ_LAUNCH_SHORT"), root.file("run"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "connetc失败[2]！");
    EXPECT_EQ(run.err, "launch_zqagent_rpc_err\n");
    EXPECT_TRUE(fs::is_directory(rpc));

    struct Case {
        int32_t answer;
        const char* mode;
        const char* err;
    };
    const Case cases[] = {
        {0, "whole", ""},
        {7, "whole", "launch_zqagent_rpc_err_code[7]\n"},
        {7, "bytes", "launch_zqagent_rpc_err_code[7]\n"},
        {-3, "bytes", "launch_zqagent_rpc_err_code[-3]\n"},
        {9, "close", ""},  // closed without an answer counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.answer));
        fs::remove(record);
        Guard guard(socketPath, record, c.answer, c.mode);
        run = runLauncher(zqtest::testPath("ZQ_LAUNCH_SHORT"), root.file("run"));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(zqtest::waitFor([&] { return guard.finished(); }));
        EXPECT_EQ(recordOf(record), "launch");
    }

    // A socket file nobody listens on any more.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    run = runLauncher(zqtest::testPath("ZQ_LAUNCH_SHORT"), root.file("run"));
    EXPECT_EQ(run.out, "connetc失败[111]！");
    EXPECT_EQ(run.err, "launch_zqagent_rpc_err\n");
    fs::remove(socketPath);

    // A listener that is not root is not the guard: nothing is sent to it.
    fs::permissions(rpc, fs::perms(0777));
    const std::string impostorRecord = rpc + "/record";
    {
        Guard impostor(socketPath, impostorRecord, 0, "whole", kNobody);
        run = runLauncher(zqtest::testPath("ZQ_LAUNCH_SHORT"), root.file("run"));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "connetc失败[13]！");
        EXPECT_EQ(run.err, "launch_zqagent_rpc_err\n");
        EXPECT_TRUE(zqtest::waitFor([&] { return impostor.finished(); }));
        EXPECT_EQ(recordOf(impostorRecord), "short");
    }
}

TEST_F(Launcher, TheFallbackDirectoryIsUsedOnlyWhenSafe) {
    OwnedDir root(std::string(zqtest::testPath("ZQ_LAUNCH_TEST_ROOT")) + "b");
    const std::string fallback = root.file("tmp/zqagent");
    const std::string socketPath = fallback + "/" + zqlaunch::kGuardSocketName;
    const std::string record = root.file("record");

    // Missing: made root-owned and private to writers, then used.
    LaunchRun run = runLauncher(zqtest::testPath("ZQ_LAUNCH_LONG"), root.file("run"));
    EXPECT_EQ(run.out, "connetc失败[2]！");
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
    {
        Guard guard(socketPath, record, 5, "whole");
        run = runLauncher(zqtest::testPath("ZQ_LAUNCH_LONG"), root.file("run"));
        EXPECT_EQ(run.err, "launch_zqagent_rpc_err_code[5]\n");
        EXPECT_TRUE(zqtest::waitFor([&] { return guard.finished(); }));
        EXPECT_EQ(recordOf(record), "launch");
    }

    // Unsafe forms: the launcher gives up before connecting, and the listener hears nothing.
    const std::string real = root.file("real");
    fs::create_directories(real);
    fs::permissions(real, fs::perms(0755));
    struct Unsafe {
        const char* what;
        std::function<void()> make;
    };
    const Unsafe forms[] = {
        {"writable by others", [&] { fs::permissions(fallback, fs::perms(0777)); }},
        {"writable by the group", [&] { fs::permissions(fallback, fs::perms(0775)); }},
        {"owned by another user",
         [&] { ASSERT_EQ(::chown(fallback.c_str(), kNobody, kNobody), 0); }},
        {"a link to a safe directory",
         [&] {
             fs::remove_all(fallback);
             fs::create_directory_symlink(real, fallback);
         }},
    };
    for (const Unsafe& form : forms) {
        SCOPED_TRACE(form.what);
        fs::remove_all(fallback);
        fs::create_directories(fallback);
        fs::permissions(fallback, fs::perms(0755));
        form.make();
        fs::remove(record);
        Guard guard(socketPath, record, 0, "whole");
        run = runLauncher(zqtest::testPath("ZQ_LAUNCH_LONG"), root.file("run"));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "launch_zqagent_rpc_err\n");
        EXPECT_FALSE(guard.finished());
        EXPECT_EQ(recordOf(record), "<none>");
    }
}

TEST(LauncherBuild, TheShippedLauncherKnowsOnlyTheFixedDirectory) {
    const std::string binary = zqtest::readFile(zqtest::testPath("ZQ_LAUNCH_SHIPPED"));
    EXPECT_NE(binary.find(ZQ_LAUNCH_INSTALL_DIR), std::string::npos);
    EXPECT_EQ(binary.find(zqtest::testPath("ZQ_LAUNCH_TEST_ROOT")), std::string::npos);
    if (!zqtest::stageDir().empty()) {
        EXPECT_TRUE(fs::exists(zqtest::stageDir() + "/Korvane Agent.app/Contents/MacOS/zqLaunch"));
    }
}

}  // namespace
