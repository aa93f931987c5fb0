// The user questions of the insight layer.
#include <unistd.h>
#include <utmpx.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/userinfo_internal.h"
#include "systemview/sysinsight.h"

namespace {

namespace hp = sys::hostpaths;
using namespace sysview;

TEST(InsightUsers, UidByName) {
    sys::detail::PasswdRecord me;
    ASSERT_TRUE(me.lookupByUid(getuid()));
    EXPECT_EQ(sysview::getInsightUserIDByName(me.get()->pw_name), static_cast<int64_t>(getuid()));
    EXPECT_EQ(sysview::getInsightUserIDByName("root"), 0);
    for (const char* unknown : {"zq-no-such-user", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(sysview::getInsightUserIDByName(unknown), -1) << (unknown ? unknown : "null");
    }
}

TEST(InsightUsers, ActiveIdIsTheConsoleUsers) {
    zqtest::TempDir dir;
    zqtest::writeFile(dir.file("utmp"), "");
    hp::setSeatFilePath(dir.file("no-seat"));
    hp::setUtmpPath(dir.file("utmp"));
    EXPECT_EQ(sysview::getActiveInsightID(), -1);

    hp::ConsoleUser user;
    user.name = "console";
    user.uid = 4242;
    user.gid = 4242;
    hp::setConsoleUser(&user);
    EXPECT_EQ(sysview::getActiveInsightID(), 4242);

    hp::setConsoleUser(nullptr);
    hp::setSeatFilePath("");
    hp::setUtmpPath("");
}

// A gathered record and the scratch area its texts point into.
struct Gathered {
    std::unique_ptr<generic::ScharBuffer> scratch{new generic::ScharBuffer};
    SysInsightPropRecord record{};
};

std::unique_ptr<Gathered> gatherUser(const passwd* pw, UserPropInsight bits,
                                     const sys::mac::LogonInfoTokens* tokens = nullptr) {
    std::unique_ptr<Gathered> g(new Gathered);
    g->scratch->used = 0;
    SysInsightCallback callback;
    EXPECT_EQ(SysInsight<SysInsightClass_User>::genObjectInfo(callback, *g->scratch, bits,
                                                              SysInsightGenFlag_None, pw, tokens),
              0u);
    EXPECT_EQ(callback.m_record.insightClass, SysInsightClass_User);
    g->record = callback.m_record;
    return g;
}

const SysInsightPropData& at(const std::unique_ptr<Gathered>& g, UserPropInsight bit) {
    return g->record.props[fileInsightPlace(bit)];
}

TEST(InsightUserClass, RecordFieldsWithinTheirRoom) {
    std::string name = "zq-fixture";
    std::string password = "x";
    std::string home(300, 'h');
    home[0] = '/';
    std::string empty;
    passwd pw{};
    pw.pw_name = &name[0];
    pw.pw_passwd = &password[0];
    pw.pw_uid = 4321;
    pw.pw_gid = 99;
    pw.pw_dir = &home[0];
    pw.pw_gecos = &empty[0];
    pw.pw_shell = &empty[0];
    const auto r = gatherUser(&pw, UserInsight_Name | UserInsight_Uid | UserInsight_Gid |
                                       UserInsight_PasswordField | UserInsight_HomeDir);
    EXPECT_EQ(at(r, UserInsight_Uid).error, 0u);
    EXPECT_EQ(at(r, UserInsight_Uid).number(), 4321);
    EXPECT_EQ(at(r, UserInsight_Gid).number(), 99);
    EXPECT_STREQ(at(r, UserInsight_Name).text(), "zq-fixture");
    EXPECT_STREQ(at(r, UserInsight_PasswordField).text(), "x");
    // A text longer than 255 bytes is not read, never cut.
    EXPECT_EQ(at(r, UserInsight_HomeDir).error, 0xE0010005u);
    EXPECT_EQ(at(r, UserInsight_ExpireTime).error, kInsightNotGathered);

    home.resize(255);
    pw.pw_dir = &home[0];
    const auto fits = gatherUser(&pw, UserInsight_HomeDir);
    EXPECT_EQ(at(fits, UserInsight_HomeDir).error, 0u);
    EXPECT_EQ(std::strlen(at(fits, UserInsight_HomeDir).text()), 255u);

    SysInsightCallback callback;
    generic::ScharBuffer* scratch = new generic::ScharBuffer;
    EXPECT_EQ(SysInsight<SysInsightClass_User>::genObjectInfo(
                  callback, *scratch, UserInsight_Name, SysInsightGenFlag_None, nullptr, nullptr),
              0xE0010020u);
    delete scratch;
}

TEST(InsightUserClass, LogonTimesByTheGatheredName) {
    zqtest::TempDir dir;
    const std::string wtmp = dir.file("wtmp");
    zqtest::writeFile(wtmp, "");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    utmpx ut{};
    ut.ut_type = USER_PROCESS;
    std::strncpy(ut.ut_user, "zq-fixture", sizeof(ut.ut_user));
    std::strncpy(ut.ut_line, "pts/3", sizeof(ut.ut_line));
    ut.ut_tv.tv_sec = static_cast<decltype(ut.ut_tv.tv_sec)>(now - 60);
    updwtmpx(wtmp.c_str(), &ut);
    hp::setWtmpPath(wtmp);

    std::string name = "zq-fixture";
    std::string other;
    passwd pw{};
    pw.pw_name = &name[0];
    pw.pw_passwd = &other[0];
    pw.pw_dir = &other[0];
    const UserPropInsight logon = UserInsight_LastLogon | UserInsight_LastLogoff |
                                  UserInsight_LastConsoleLogon | UserInsight_LastConsoleLogoff;
    for (bool fromTable : {false, true}) {
        const sys::mac::LogonInfoTokens tokens = sys::mac::getUsersLogonInfoToken(0);
        const auto r = gatherUser(&pw, logon, fromTable ? &tokens : nullptr);
        EXPECT_EQ(at(r, UserInsight_LastLogon).error, 0u);
        EXPECT_EQ(at(r, UserInsight_LastLogon).number(), now - 60);
        // Times without a record are not read rather than 0.
        EXPECT_EQ(at(r, UserInsight_LastLogoff).error, 0xE0010020u);
        EXPECT_EQ(at(r, UserInsight_LastConsoleLogon).error, 0xE0010020u);
        EXPECT_EQ(at(r, UserInsight_LastConsoleLogoff).error, 0xE0010020u);
        // The name is read for the lookup even when not asked.
        EXPECT_EQ(at(r, UserInsight_Name).error, 0u);
    }
    // A name that cannot be read leaves the times unread.
    std::string longName(300, 'n');
    pw.pw_name = &longName[0];
    const auto r = gatherUser(&pw, logon);
    EXPECT_EQ(at(r, UserInsight_LastLogon).error, 0xE0010005u);
    hp::setWtmpPath("");
}

}  // namespace
