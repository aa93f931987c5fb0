// Programs and agent programs started through the package, with the recorder fixture telling
// what it was started with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "OsTestSupport.h"
#include "packages/os/CProcessThreadUtilsImpl.h"
#include "system/procutil.h"

namespace Aldrix {
namespace os {
namespace {

using test::copyFile;
using test::exists;
using test::modeOf;
using test::waitForFile;

class ProcessUtils : public ::testing::Test {
protected:
    CProcessThreadUtilsImpl* utils() { return CProcessThreadUtilsImpl::instance(); }

    // A copy of a fixture program in the test's directory.
    std::string program(const std::string& from, const std::string& name, mode_t mode = 0755) {
        const std::string to = m_dir.file(name);
        copyFile(from, to, mode);
        return to;
    }
    // What the recorder wrote: its working directory, then one argument a line.
    std::string recorded(const std::string& out) {
        EXPECT_TRUE(waitForFile(out)) << out;
        return zqtest::readFile(out);
    }

    zqtest::TempDir m_dir;
};

TEST_F(ProcessUtils, PathChecksComeFirst) {
    const std::string prog = program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "recorder");
    const std::filesystem::path cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
    struct Case {
        const char* path;
        ErrorCode rc;
    };
    const Case cases[] = {
        {nullptr, ERR_INVALID_ARG},      {"", ERR_INVALID_ARG},
        {"recorder", ERR_INVALID_ARG},  // exists relative to the working directory
        {"./recorder", ERR_INVALID_ARG}, {"/nonexistent/zq/recorder", ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        void* pid = nullptr;
        EXPECT_EQ(utils()->launchProcess(c.path, "x", nullptr, &pid, false, 0), c.rc);
        EXPECT_EQ(utils()->launchProcessInActiveUser(c.path, "x", nullptr, &pid, false, 0), c.rc);
        EXPECT_EQ(pid, nullptr);
    }
    std::filesystem::current_path(cwd);
    // An argument text that breaks the quoting rules starts nothing.
    void* pid = nullptr;
    EXPECT_EQ(utils()->launchProcess(prog.c_str(), "\"open", nullptr, &pid, false, 0),
              ERR_INVALID_ARG);
    EXPECT_EQ(pid, nullptr);
}

TEST_F(ProcessUtils, ArgumentsReachTheProgramLiterallyWithoutAShell) {
    const std::string prog = program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "recorder");
    const std::string out = m_dir.file("out.txt");
    const std::string marker = m_dir.file("marker");
    const std::string args =
        out + " \"two words\" back\\\\slash $(touch\\ " + marker + ");echo `id` *";
    void* pid = nullptr;
    ASSERT_EQ(
        utils()->launchProcess(prog.c_str(), args.c_str(), m_dir.path().c_str(), &pid, false, 0),
        ALDRIX_OK);
    EXPECT_GT(reinterpret_cast<intptr_t>(pid), 0);
    EXPECT_EQ(recorded(out), m_dir.path() + "\n" + out + "\ntwo words\nback\\slash\n$(touch " +
                                 marker + ");echo\n`id`\n*\n");
    EXPECT_FALSE(exists(marker));
}

TEST_F(ProcessUtils, WaitReturnsAfterTheChildEnded) {
    const std::string prog = program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "recorder");
    for (int32_t wait : {20000, -1}) {
        const std::string out = m_dir.file("waited" + std::to_string(wait));
        ASSERT_EQ(utils()->launchProcess(prog.c_str(), out.c_str(), nullptr, nullptr, false, wait),
                  ALDRIX_OK);
        EXPECT_TRUE(exists(out)) << wait;
    }
}

TEST_F(ProcessUtils, ActiveUserVariantMakesOnlyOwnRegularFilesOwnerOnly) {
    const std::string prog =
        program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "recorder", 0755);
    const std::string out = m_dir.file("out.txt");
    ASSERT_EQ(utils()->launchProcessInActiveUser(prog.c_str(), out.c_str(), nullptr, nullptr, false,
                                                 20000),
              ALDRIX_OK);
    EXPECT_TRUE(exists(out));
    EXPECT_EQ(modeOf(prog), 0700u);

    // Through a symbolic link the target's mode stays; the program still runs.
    const std::string target =
        program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "target", 0755);
    const std::string link = m_dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string out2 = m_dir.file("out2.txt");
    ASSERT_EQ(utils()->launchProcessInActiveUser(link.c_str(), out2.c_str(), nullptr, nullptr,
                                                 false, 20000),
              ALDRIX_OK);
    EXPECT_TRUE(exists(out2));
    EXPECT_EQ(modeOf(target), 0755u);
}

TEST_F(ProcessUtils, AgentProgramsMustCarryTheMakersSignature) {
    const std::string unsignedProg = program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "agent");
    const std::string out = m_dir.file("out.txt");
    using Launch = ErrorCode (CProcessThreadUtilsImpl::*)(const char*, const char*, const char*,
                                                          void**, bool, bool, int32_t);
    const Launch launches[] = {&CProcessThreadUtilsImpl::launchAgentProcess,
                               &CProcessThreadUtilsImpl::launchAgentProcessInActiveUser,
                               &CProcessThreadUtilsImpl::launchAgentProcessInLowPrivilege};
    for (Launch launch : launches) {
        void* pid = nullptr;
        EXPECT_EQ((utils()->*launch)(unsignedProg.c_str(), out.c_str(), nullptr, &pid, false, false,
                                     20000),
                  ERR_AGENT_NOT_SIGNED);
        EXPECT_EQ(pid, nullptr);
        EXPECT_EQ((utils()->*launch)(m_dir.file("missing").c_str(), out.c_str(), nullptr, &pid,
                                     false, false, 0),
                  ERR_AGENT_NOT_SIGNED);
        EXPECT_EQ((utils()->*launch)("agent", out.c_str(), nullptr, &pid, false, false, 0),
                  ERR_INVALID_ARG);
        EXPECT_EQ((utils()->*launch)(nullptr, out.c_str(), nullptr, &pid, false, false, 0),
                  ERR_INVALID_ARG);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(modeOf(unsignedProg), 0755u);
}

TEST_F(ProcessUtils, SignedAgentProgramsStart) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string prog = program(zqtest::testPath("ZQ_FIXTURE_PROG_SIGNED"), "agent", 0755);
    const std::string out = m_dir.file("out.txt");
    const std::string args = out + " -workMode=worker -pluginId=a;b";
    void* pid = nullptr;
    ASSERT_EQ(utils()->launchAgentProcess(prog.c_str(), args.c_str(), m_dir.path().c_str(), &pid,
                                          false, true, 0),
              ALDRIX_OK);
    EXPECT_GT(reinterpret_cast<intptr_t>(pid), 0);
    EXPECT_EQ(recorded(out), m_dir.path() + "\n" + out + "\n-workMode=worker\n-pluginId=a;b\n");
    EXPECT_EQ(modeOf(prog), 0755u);

    const std::string out2 = m_dir.file("out2.txt");
    ASSERT_EQ(utils()->launchAgentProcessInActiveUser(prog.c_str(), out2.c_str(), nullptr, nullptr,
                                                      false, false, 20000),
              ALDRIX_OK);
    EXPECT_TRUE(exists(out2));
    EXPECT_EQ(modeOf(prog), 0700u);

    EXPECT_EQ(utils()->launchAgentProcessInLowPrivilege(prog.c_str(), out.c_str(), nullptr, nullptr,
                                                        false, false, 0),
              ERR_NOT_IMPL);
}

TEST_F(ProcessUtils, AgentArgumentVectorsReachTheProgramAsTheyStand) {
    const std::string unsignedProg =
        program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "unsigned");
    const std::string out = m_dir.file("out.txt");
    const char* const refused[] = {out.c_str(), nullptr};
    EXPECT_EQ(
        utils()->launchAgentProcessArgs(unsignedProg.c_str(), refused, 1, nullptr, nullptr, 0),
        ERR_AGENT_NOT_SIGNED);
    EXPECT_EQ(
        utils()->launchAgentProcessArgs(unsignedProg.c_str(), refused, 2, nullptr, nullptr, 0),
        ERR_INVALID_ARG);
    EXPECT_EQ(
        utils()->launchAgentProcessArgs(unsignedProg.c_str(), nullptr, 1, nullptr, nullptr, 0),
        ERR_INVALID_ARG);
    EXPECT_EQ(
        utils()->launchAgentProcessArgsInActiveUser("unsigned", refused, 1, nullptr, nullptr, 0),
        ERR_INVALID_ARG);

    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string prog = program(zqtest::testPath("ZQ_FIXTURE_PROG_SIGNED"), "agent", 0755);
    // Blanks, quotes, backslashes and an empty text: an argument text would split or eat them.
    const char* const args[] = {out.c_str(), "-workMode=worker", "-pluginId=a b\"c\\d\t;", ""};
    void* pid = nullptr;
    ASSERT_EQ(utils()->launchAgentProcessArgs(prog.c_str(), args, 4, m_dir.path().c_str(), &pid, 0),
              ALDRIX_OK);
    EXPECT_GT(reinterpret_cast<intptr_t>(pid), 0);
    EXPECT_EQ(recorded(out),
              m_dir.path() + "\n" + out + "\n-workMode=worker\n-pluginId=a b\"c\\d\t;\n\n");
    EXPECT_EQ(modeOf(prog), 0755u);

    const std::string out2 = m_dir.file("out2.txt");
    const char* const args2[] = {out2.c_str()};
    ASSERT_EQ(utils()->launchAgentProcessArgsInActiveUser(prog.c_str(), args2, 1, nullptr, nullptr,
                                                          20000),
              ALDRIX_OK);
    EXPECT_TRUE(exists(out2));
    EXPECT_EQ(modeOf(prog), 0700u);
}

TEST_F(ProcessUtils, AProgramReplacedAfterItWasOpenedDoesNotRun) {
    // The agent variants check and start the same open file; here the file at the path is
    // replaced by a script between opening and starting.
    const std::string prog = program(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), "agent");
    const int fd = ::open(prog.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string marker = m_dir.file("marker");
    const std::string script = m_dir.file("script");
    zqtest::writeFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ASSERT_EQ(std::rename(script.c_str(), prog.c_str()), 0);

    const std::string out = m_dir.file("out.txt");
    EXPECT_EQ(sys::createProcessFromOpenFile(fd, prog.c_str(), out.c_str(), nullptr, nullptr, 20000,
                                             false),
              ALDRIX_OK);
    ::close(fd);
    EXPECT_TRUE(exists(out));
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(sys::createProcessFromOpenFile(-1, prog.c_str(), "", nullptr, nullptr, 0, false),
              ERR_INVALID_ARG);
}

TEST_F(ProcessUtils, OperationsThisPlatformDoesNotOffer) {
    IAldrixUser* user = test::testUser();
    EXPECT_EQ(utils()->interfaceVersion(user), 3u);
    EXPECT_EQ(utils()->launchProcessInLowPrivilege("/bin/true", "", nullptr, nullptr, false, 0),
              ERR_NOT_IMPL);
    EXPECT_EQ(utils()->launchProcessInLowPrivilege("", "", nullptr, nullptr, false, 0),
              ERR_INVALID_ARG);
    struct Explorer {
        IAldrixUser* user;
        const char* path;
        const char* text4;
        ErrorCode rc;
    };
    const Explorer explorer[] = {
        {user, "/bin/true", "open", ERR_NOT_IMPL}, {nullptr, "/bin/true", "open", ERR_INVALID_ARG},
        {user, "", "open", ERR_INVALID_ARG},       {user, "/bin/true", "", ERR_INVALID_ARG},
        {user, nullptr, "open", ERR_INVALID_ARG},  {user, "/bin/true", nullptr, ERR_INVALID_ARG},
    };
    for (const Explorer& e : explorer) {
        EXPECT_EQ(utils()->launchProcessInExplorerA(e.user, e.path, nullptr, nullptr, e.text4, 0),
                  e.rc);
    }
    unsigned long long result = 0;
    EXPECT_EQ(utils()->dumpProcess(user, 42, nullptr, "/tmp/x", 0, &result, 0), ERR_NOT_IMPL);
    EXPECT_EQ(utils()->dumpProcess(nullptr, 42, nullptr, "/tmp/x", 0, &result, 0), ERR_INVALID_ARG);
    EXPECT_EQ(utils()->dumpProcess(user, 0, nullptr, "/tmp/x", 0, &result, 0), ERR_INVALID_ARG);
    EXPECT_EQ(utils()->dumpProcess(user, 42, nullptr, "", 0, &result, 0), ERR_INVALID_ARG);
}

}  // namespace
}  // namespace os
}  // namespace Aldrix
