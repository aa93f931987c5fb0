// The user questions of the insight layer.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/userinfo_internal.h"
#include "systemview/sysinsight.h"

namespace {

namespace hp = sys::hostpaths;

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

}  // namespace
