// Console user, user records and logon history, read from fixtures.
#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/userinfo.h"
#include "system/userinfo_internal.h"

namespace {

namespace hp = sys::hostpaths;
using sys::mac::LogonInfoTokens;

const int64_t kNow = static_cast<int64_t>(std::time(nullptr));
const int64_t kDay = 86400;

std::string currentUserName() {
    sys::detail::PasswdRecord pw;
    return pw.lookupByUid(getuid()) ? pw.get()->pw_name : std::string();
}

struct Rec {
    short type;
    const char* user;
    const char* line;
    int64_t age;  // seconds before now
    pid_t pid = 0;
};

// Appends records, oldest first, as the system would have written them.
void writeRecords(const std::string& path, std::vector<Rec> recs) {
    zqtest::writeFile(path, "");
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Rec& a, const Rec& b) { return a.age > b.age; });
    for (const Rec& r : recs) {
        utmpx ut{};
        ut.ut_type = r.type;
        ut.ut_pid = r.pid;
        std::strncpy(ut.ut_user, r.user, sizeof(ut.ut_user));
        std::strncpy(ut.ut_line, r.line, sizeof(ut.ut_line));
        ut.ut_tv.tv_sec = static_cast<decltype(ut.ut_tv.tv_sec)>(kNow - r.age);
        updwtmpx(path.c_str(), &ut);
    }
}

// Every case starts with no named user and fixture paths that hold nothing.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hp::setConsoleUser(nullptr);
        hp::setSeatFilePath(m_dir.file("no-seat"));
        writeRecords(m_dir.file("utmp"), {});
        hp::setUtmpPath(m_dir.file("utmp"));
        writeRecords(m_dir.file("wtmp"), {});
        hp::setWtmpPath(m_dir.file("wtmp"));
    }
    void TearDown() override {
        hp::setConsoleUser(nullptr);
        hp::setSeatFilePath("");
        hp::setUtmpPath("");
        hp::setWtmpPath("");
    }
    zqtest::TempDir m_dir;
};

using ConsoleUser = HostFixture;

TEST_F(ConsoleUser, NoneWithoutSeatAndLogins) {
    char buf[64];
    LowStrOutput name{buf, sizeof(buf), 0};
    LowNumOutput uid, gid;
    EXPECT_EQ(sys::getActiveUserInfo(&name, &uid, &gid), Aldrix::ERR_NO_CONSOLE_USER);
    EXPECT_EQ(name.error, Aldrix::ERR_NO_CONSOLE_USER);
    EXPECT_EQ(uid.error, Aldrix::ERR_NO_CONSOLE_USER);
    EXPECT_EQ(gid.error, Aldrix::ERR_NO_CONSOLE_USER);
    EXPECT_EQ(sys::getActiveUserID_inl(), -1);
    EXPECT_EQ(sys::getActiveUserName_inl(), "");

    // Remote, ended or stale logins are no console user either.
    writeRecords(m_dir.file("utmp"), {{USER_PROCESS, "root", "pts/0", 10, getpid()},
                                      {USER_PROCESS, "root", "tty1", 10, 0},
                                      {DEAD_PROCESS, "", "tty2", 10, getpid()}});
    EXPECT_EQ(sys::getActiveUserInfo(nullptr, nullptr, nullptr), Aldrix::ERR_NO_CONSOLE_USER);
}

TEST_F(ConsoleUser, FromSeatThenLogins) {
    const std::string me = currentUserName();
    ASSERT_FALSE(me.empty());
    writeRecords(m_dir.file("utmp"), {{USER_PROCESS, me.c_str(), "tty1", 100, getpid()}});
    EXPECT_EQ(sys::getActiveUserName_inl(), me);
    EXPECT_EQ(sys::getActiveUserID_inl(), static_cast<int64_t>(getuid()));

    zqtest::writeFile(m_dir.file("seat0"), "# comment\nACTIVE=c1\nACTIVE_UID=" +
                                               std::to_string(getuid()) + "\nCAN_GRAPHICAL=1\n");
    hp::setSeatFilePath(m_dir.file("seat0"));
    writeRecords(m_dir.file("utmp"), {});
    char buf[64];
    LowStrOutput name{buf, sizeof(buf), 0};
    LowNumOutput uid, gid;
    EXPECT_EQ(sys::getActiveUserInfo(&name, &uid, &gid), 0u);
    EXPECT_EQ(std::string(buf), me);
    EXPECT_EQ(uid.value, static_cast<int64_t>(getuid()));
    EXPECT_EQ(gid.value, static_cast<int64_t>(getgid()));
}

TEST_F(ConsoleUser, NamedUserWinsAndLongNamesGiveEmptyText) {
    hp::ConsoleUser named;
    named.name = "alice";
    named.uid = 1234;
    named.gid = 99;
    hp::setConsoleUser(&named);
    EXPECT_EQ(sys::getActiveUserName_inl(), "alice");
    EXPECT_EQ(sys::getActiveUserID_inl(), 1234);

    named.name = std::string(256, 'n');
    hp::setConsoleUser(&named);
    EXPECT_EQ(sys::getActiveUserName_inl(), "");
    EXPECT_EQ(sys::getActiveUserID_inl(), 1234);
}

TEST(UserRecords, LookupsAndMissingRecords) {
    char name[64], home[256];
    LowStrOutput nameOut{name, sizeof(name), 0}, homeOut{home, sizeof(home), 0};
    LowNumOutput gid, change{-1, 0}, expire{-1, 0};
    EXPECT_EQ(sys::unix::getUserInfoByUid(0, &nameOut, &gid, &homeOut, nullptr, &change, &expire),
              0u);
    EXPECT_STREQ(name, "root");
    EXPECT_STREQ(home, "/root");
    EXPECT_EQ(gid.value, 0);
    EXPECT_EQ(change.value, 0);
    EXPECT_EQ(expire.value, 0);

    LowNumOutput uid{-1, 0};
    EXPECT_EQ(
        sys::unix::getUserInfoByName("root", &uid, nullptr, nullptr, nullptr, nullptr, nullptr),
        0u);
    EXPECT_EQ(uid.value, 0);

    // A record handed in is used instead of a lookup.
    passwd made{};
    made.pw_name = const_cast<char*>("made");
    made.pw_uid = 4000000000u;
    made.pw_gid = 7;
    made.pw_dir = nullptr;
    LowNumOutput bigUid;
    homeOut = {home, sizeof(home), 0};
    std::strcpy(home, "untouched");
    EXPECT_EQ(sys::unix::getUserInfoByName("root", &bigUid, nullptr, &homeOut, nullptr, nullptr,
                                           nullptr, &made),
              0u);
    EXPECT_EQ(bigUid.value, 4000000000LL);  // widened as unsigned
    EXPECT_STREQ(home, "untouched");        // a null field is not written

    LowNumOutput missUid, missGid;
    LowStrOutput missHome{home, sizeof(home), 0};
    EXPECT_EQ(sys::unix::getUserInfoByName("zq-no-such-user", &missUid, &missGid, &missHome,
                                           nullptr, nullptr, nullptr),
              Aldrix::ERR_GONE);
    EXPECT_EQ(missUid.error, Aldrix::ERR_GONE);
    EXPECT_EQ(missGid.error, Aldrix::ERR_GONE);
    EXPECT_EQ(missHome.error, Aldrix::ERR_GONE);
    EXPECT_EQ(sys::unix::getUserInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr),
              Aldrix::ERR_GONE);
}

using LogonHistory = HostFixture;

struct Expected {
    const char* user;
    int64_t ages[4];  // seconds before now of logon, logoff, console logon, console logoff
};

std::vector<Rec> history() {
    return {
        // alice: an older console session, a newer one, then a remote login still open.
        {USER_PROCESS, "alice", "tty1", 5000},
        {DEAD_PROCESS, "", "tty1", 4000},
        {USER_PROCESS, "alice", "tty1", 1000},
        {DEAD_PROCESS, "", "tty1", 900},
        {USER_PROCESS, "alice", "pts/0", 500},
        // bob: remote only.
        {USER_PROCESS, "bob", "pts/1", 800},
        {DEAD_PROCESS, "", "pts/1", 700},
        // dave: a long session outlives a shorter, later one.
        {USER_PROCESS, "dave", "pts/2", 3000},
        {USER_PROCESS, "dave", "pts/3", 2000},
        {DEAD_PROCESS, "", "pts/3", 1500},
        {DEAD_PROCESS, "", "pts/2", 50},
        // frank: his session ended with a reboot; a logout after the boot is not his.
        {USER_PROCESS, "frank", "tty5", 6000},
        {BOOT_TIME, "reboot", "~", 5900},
        {DEAD_PROCESS, "", "tty5", 5800},
        // carol: outside the 120-day window.
        {USER_PROCESS, "carol", ":0", 121 * kDay},
        {DEAD_PROCESS, "", ":0", 121 * kDay - 10},
    };
}

const Expected kExpected[] = {
    {"alice", {500, 900, 1000, 900}},
    {"bob", {800, 700, -1, -1}},
    {"dave", {2000, 50, -1, -1}},
    {"frank", {6000, -1, 6000, -1}},
};

int64_t timeOf(int64_t age) {
    return age < 0 ? 0 : kNow - age;
}

TEST_F(LogonHistory, NewestTimesPerUser) {
    writeRecords(m_dir.file("wtmp"), history());
    const LogonInfoTokens tokens = sys::mac::getUsersLogonInfoToken(0);
    EXPECT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens.count("carol"), 0u);
    for (const Expected& e : kExpected) {
        // The same answer from the table and from a reading for the one user.
        for (const LogonInfoTokens* source :
             {&tokens, static_cast<const LogonInfoTokens*>(nullptr)}) {
            LowNumOutput t[4];
            EXPECT_EQ(sys::mac::getUserLastLogonTime(e.user, &t[0], &t[1], &t[2], &t[3], source),
                      0u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(t[i].error, 0u) << e.user << i;
                EXPECT_EQ(t[i].value, timeOf(e.ages[i])) << e.user << " slot " << i;
            }
        }
    }
}

TEST_F(LogonHistory, UnknownUsersAndEmptyNames) {
    writeRecords(m_dir.file("wtmp"), history());
    const LogonInfoTokens tokens = sys::mac::getUsersLogonInfoToken(0);
    for (const char* user : {"carol", "nobody"}) {
        for (const LogonInfoTokens* source :
             {&tokens, static_cast<const LogonInfoTokens*>(nullptr)}) {
            LowNumOutput logon, consoleLogoff;
            EXPECT_EQ(sys::mac::getUserLastLogonTime(user, &logon, nullptr, nullptr, &consoleLogoff,
                                                     source),
                      0u);
            EXPECT_EQ(logon.error, Aldrix::ERR_GONE);
            EXPECT_EQ(consoleLogoff.error, Aldrix::ERR_GONE);
        }
    }
    for (const char* user : {"", static_cast<const char*>(nullptr)}) {
        LowNumOutput logon;
        EXPECT_EQ(sys::mac::getUserLastLogonTime(user, &logon, nullptr, nullptr, nullptr, &tokens),
                  Aldrix::ERR_GONE);
        EXPECT_EQ(logon.error, Aldrix::ERR_GONE);
    }
}

TEST_F(LogonHistory, LimitEndsTheReadingEarly) {
    writeRecords(m_dir.file("wtmp"), history());
    // alice is settled at her session 5000 s ago; frank's older records are never read.
    const LogonInfoTokens limited = sys::mac::getUsersLogonInfoToken(1);
    EXPECT_EQ(limited.count("alice"), 1u);
    EXPECT_EQ(limited.count("frank"), 0u);
}

TEST_F(LogonHistory, ShutdownTimeWithinWindow) {
    const std::string wtmp = m_dir.file("wtmp");
    writeRecords(wtmp, {{RUN_LVL, "shutdown", "~~", 200 * kDay},
                        {RUN_LVL, "shutdown", "~~", 10 * kDay},
                        {BOOT_TIME, "reboot", "~", 10 * kDay - 60},
                        {RUN_LVL, "runlevel", "~~", 10 * kDay - 50},
                        {USER_PROCESS, "alice", "tty1", 100}});
    EXPECT_EQ(sys::detail::lastShutdownTime(wtmp, kNow), kNow - 10 * kDay);

    writeRecords(wtmp, {{RUN_LVL, "shutdown", "~~", 121 * kDay}, {USER_PROCESS, "a", "tty1", 5}});
    EXPECT_EQ(sys::detail::lastShutdownTime(wtmp, kNow), 0);
    EXPECT_EQ(sys::detail::lastShutdownTime(m_dir.file("absent"), kNow), 0);
}

TEST(ConsoleLines, Recognised) {
    for (const char* line : {"console", ":0", ":1", ":0.0", "tty1", "tty12"}) {
        EXPECT_TRUE(sys::detail::isConsoleLine(line)) << line;
    }
    for (const char* line : {"pts/0", "tty", "ttyS0", ":", "", "~"}) {
        EXPECT_FALSE(sys::detail::isConsoleLine(line)) << line;
    }
}

}  // namespace
