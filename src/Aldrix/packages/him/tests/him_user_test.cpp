// User elements from the real user database, with logon history and console user from
// fixtures.
#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "him_test_support.h"
#include "packages/him/user/HIM_UserImpl.h"
#include "packages/him/user/HimUserProps.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/userinfo_internal.h"

namespace {
namespace user_cases {

using namespace himtest;
namespace hp = sys::hostpaths;

const int64_t kNow = static_cast<int64_t>(std::time(nullptr));
const int64_t kDay = 86400;

HIM_UserGenEx* gen() {
    static HIM_UserGenEx* g = create<HIM_UserGenEx>("\"B5AA75EC-760D-41CB-B996-A90337553D61\"");
    return g;
}

IAldrixUser* user() {
    return zqtest::frameworkUser();
}

struct Rec {
    short type;
    const char* user;
    const char* line;
    int64_t age;  // seconds before now
};

void writeWtmp(const std::string& path, std::vector<Rec> recs) {
    zqtest::writeFile(path, "");
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Rec& a, const Rec& b) { return a.age > b.age; });
    for (const Rec& r : recs) {
        utmpx ut{};
        ut.ut_type = r.type;
        std::strncpy(ut.ut_user, r.user, sizeof(ut.ut_user));
        std::strncpy(ut.ut_line, r.line, sizeof(ut.ut_line));
        ut.ut_tv.tv_sec = static_cast<decltype(ut.ut_tv.tv_sec)>(kNow - r.age);
        updwtmpx(path.c_str(), &ut);
    }
}

// Login facts from fixtures: no console user unless a test names one.
class Users : public ::testing::Test {
protected:
    void SetUp() override {
        hp::setConsoleUser(nullptr);
        hp::setSeatFilePath(m_dir.file("no-seat"));
        zqtest::writeFile(m_dir.file("utmp"), "");
        hp::setUtmpPath(m_dir.file("utmp"));
        writeWtmp(m_dir.file("wtmp"), {});
        hp::setWtmpPath(m_dir.file("wtmp"));
    }
    void TearDown() override {
        hp::setConsoleUser(nullptr);
        hp::setSeatFilePath("");
        hp::setUtmpPath("");
        hp::setWtmpPath("");
    }
    void history(std::vector<Rec> recs) { writeWtmp(m_dir.file("wtmp"), std::move(recs)); }

    zqtest::TempDir m_dir;
};

struct UserElement {
    HIM_User* e = nullptr;
    ErrorCode rc = 0;
    explicit UserElement(const char* account, long long flags) {
        rc = gen()->genUserByUserAccount(user(), account, &e, flags, 0);
    }
    UserElement() = default;
    ~UserElement() {
        if (e != nullptr) {
            e->release();
        }
    }
};

TEST_F(Users, RootByAccount) {
    UserElement root("root", 0x21);
    ASSERT_EQ(root.rc, 0u);
    EXPECT_EQ(root.e->getType(), ElementType_User);
    EXPECT_EQ(keys(root.e), (std::vector<long long>{0x1, 0x20}));
    EXPECT_EQ(text(root.e, 0x1), "root");
    EXPECT_EQ((number<int64_t, VT_INT64>(root.e, 0x20)), 0);
    IIntDataBundle* extend = nullptr;
    EXPECT_EQ(root.e->getExtendPropBundle(&extend), 0xE0010001u);

    // The password field is the record's placeholder, never the shadow hash.
    sys::detail::PasswdRecord record;
    ASSERT_TRUE(record.lookupByName("root"));
    UserElement fields("root", 0x40 | 0x80 | 0x80000 | 0x100000);
    EXPECT_EQ(text(fields.e, 0x80000), record.get()->pw_passwd);
    const std::string shadow = zqtest::readFile("/etc/shadow");
    const size_t at = shadow.find("root:");
    if (at == 0) {
        const std::string hash = shadow.substr(5, shadow.find(':', 5) - 5);
        if (hash.size() > 2) {
            EXPECT_NE(text(fields.e, 0x80000), hash);
        }
    }
    EXPECT_EQ(text(fields.e, 0x80), record.get()->pw_dir);
    EXPECT_EQ((number<int64_t, VT_INT64>(fields.e, 0x40)),
              static_cast<int64_t>(record.get()->pw_gid));

    void* p = nullptr;
    EXPECT_EQ(root.e->queryInterface(ALDRIXInterface_package_HIM_User, &p), 0u);
    static_cast<HIM_SystemElement*>(p)->release();
    EXPECT_EQ(root.e->queryInterface("IIntDataBundle", &p), 0xE0010002u);
}

TEST_F(Users, ArgumentsUnknownAccountsAndSids) {
    HIM_User* out = nullptr;
    EXPECT_EQ(gen()->genUserBySid(user(), "S-1-5-18", &out, 0x1, 0), 0xE0010001u);
    EXPECT_EQ(gen()->genUserBySid(user(), "", &out, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genUserBySid(user(), "S-1", &out, 0, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genUserByUserAccount(user(), "zq-no-such-user", &out, 0x1, 0), 0xE0010020u);
    EXPECT_EQ(gen()->genUserByUserAccount(user(), "", &out, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genUserByUserAccount(nullptr, "root", &out, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genUserByUserAccount(user(), "root", nullptr, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genUserByUserAccount(user(), "root", &out, 0, 0), 0xE0010004u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(gen()->genUsers(user(), nullptr, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genUsersEx(user(), nullptr, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genActiveUser(user(), nullptr, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->interfaceVersion(user()), 2);
    // Only the second word: an element without properties.
    UserElement bare;
    bare.rc = gen()->genUserByUserAccount(user(), "root", &bare.e, 0, 0x1);
    ASSERT_EQ(bare.rc, 0u);
    EXPECT_TRUE(keys(bare.e).empty());
}

TEST_F(Users, ConsoleLogonMarkerAndTimes) {
    history({
        {USER_PROCESS, "root", "tty1", 5000},
        {DEAD_PROCESS, "", "tty1", 4000},
        {USER_PROCESS, "root", "tty2", 3000},  // still on the console
        {USER_PROCESS, "daemon", "pts/0", 100},
        {USER_PROCESS, "daemon", "tty3", 121 * kDay},  // outside the 120 days
    });
    UserElement marker("root", 0x800);
    ASSERT_EQ(marker.rc, 0u);
    EXPECT_EQ(keys(marker.e), (std::vector<long long>{0x800})) << "only the marker is stored";
    EXPECT_EQ((number<int32_t, VT_INT32>(marker.e, 0x800)), 1);
    UserElement times("root", 0x800 | 0x40000);
    EXPECT_EQ((number<int64_t, VT_INT64>(times.e, 0x40000)), kNow - 3000);

    // No console logon within the window: marker 0, no logon time.
    UserElement remote("daemon", 0x800 | 0x40000 | 0x1);
    ASSERT_EQ(remote.rc, 0u);
    EXPECT_EQ((number<int32_t, VT_INT32>(remote.e, 0x800)), 0);
    EXPECT_FALSE(has(remote.e, 0x40000));
    EXPECT_EQ(text(remote.e, 0x1), "daemon");

    // Logged off after the last console logon: marker 0.
    history({{USER_PROCESS, "root", "tty1", 5000}, {DEAD_PROCESS, "", "tty1", 4000}});
    UserElement off("root", 0x800);
    EXPECT_EQ((number<int32_t, VT_INT32>(off.e, 0x800)), 0);

    // The walk reads the same history once and gives the same answers.
    history({{USER_PROCESS, "root", "tty2", 3000}});
    HIM_SystemElementList* list = nullptr;
    ASSERT_EQ(gen()->genUsers(user(), &list, 0x1 | 0x800 | 0x40000, 0), 0u);
    Members all(list);
    size_t loggedOn = 0;
    for (HIM_SystemElement* e : all.items()) {
        const bool isRoot = text(e, 0x1) == "root";
        EXPECT_EQ((number<int32_t, VT_INT32>(e, 0x800)), isRoot ? 1 : 0) << text(e, 0x1);
        EXPECT_EQ(has(e, 0x40000), isRoot);
        loggedOn += isRoot ? 1 : 0;
    }
    EXPECT_EQ(loggedOn, 1u);
}

TEST_F(Users, ActiveUserThroughTheConsoleSeam) {
    HIM_User* out = nullptr;
    EXPECT_EQ(gen()->genActiveUser(user(), &out, 0x21, 0), 0xE0010020u);
    EXPECT_EQ(out, nullptr);

    hp::ConsoleUser console;
    console.name = "root";
    console.uid = 0;
    console.gid = 0;
    hp::setConsoleUser(&console);
    ASSERT_EQ(gen()->genActiveUser(user(), &out, 0x21, 0), 0u);
    EXPECT_EQ(text(out, 0x1), "root");
    out->release();

    // A console uid without a user record.
    console.uid = 4000000001u;
    hp::setConsoleUser(&console);
    EXPECT_EQ(gen()->genActiveUser(user(), &out, 0x21, 0), 0xE0010020u);
}

// Every account of the user database, in its order.
std::vector<std::string> databaseNames() {
    std::vector<std::string> names;
    setpwent();
    while (passwd* pw = getpwent()) {
        names.push_back(pw->pw_name);
    }
    endpwent();
    return names;
}

TEST_F(Users, WalkListsEveryAccount) {
    HIM_SystemElementList* list = nullptr;
    ASSERT_EQ(gen()->genUsers(user(), &list, 0x1 | 0x20, 0), 0u);
    Members all(list);
    std::vector<std::string> names;
    for (HIM_SystemElement* e : all.items()) {
        names.push_back(text(e, 0x1));
        EXPECT_EQ(keys(e), (std::vector<long long>{0x1, 0x20}));
    }
    EXPECT_EQ(names, databaseNames());
}

TEST_F(Users, ControllerAnswers) {
    const std::vector<std::string> names = databaseNames();
    ASSERT_GE(names.size(), 2u);
    // 2 from onEnumElement for the first user delivers nothing more.
    {
        Controller c;
        c.post = [](HIM_SystemElement*) { return EnumControl_Stop; };
        ASSERT_EQ(gen()->genUsersEx(user(), &c, 0x1, 0), 0u);
        EXPECT_EQ(c.postCalls, 1u);
    }
    // 1 before skips a user; whatever the controller put into the skipped element does not
    // reach the next one. Out-of-range answers go on.
    {
        Controller c;
        std::vector<long long> uids;
        c.pre = [&](HIM_SystemElement* e, const void* key, bool* flag) {
            EXPECT_EQ(flag, nullptr);
            EXPECT_TRUE(keys(e).empty());
            const long long uid = *static_cast<const long long*>(key);
            uids.push_back(uid);
            const char stray[] = "stray";
            e->putBundleValue(0x2, VT_STRING, stray, sizeof(stray), true);
            return uid == 0 ? EnumControl_Skip : static_cast<EnumControl>(9);
        };
        std::vector<std::string> delivered;
        c.post = [&](HIM_SystemElement* e) {
            delivered.push_back(text(e, 0x1));
            return static_cast<EnumControl>(-1);
        };
        ASSERT_EQ(gen()->genUsersEx(user(), &c, 0x1, 0), 0u);
        EXPECT_EQ(uids.size(), names.size());
        EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "root"), 0);
        EXPECT_EQ(delivered.size(), names.size() - 1);
    }
    // 1 after keeps the user out of a list; the walk goes on.
    {
        Controller c;
        c.post = [](HIM_SystemElement* e) {
            return text(e, 0x1) == "root" ? EnumControl_Skip : EnumControl_Continue;
        };
        HIM_SystemElementList* list = nullptr;
        ASSERT_EQ(HIM_UserImpl::genUsers(0x1, &list, nullptr, &c), 0u);
        Members kept(list);
        EXPECT_EQ(kept.size(), names.size() - 1);
        for (HIM_SystemElement* e : kept.items()) {
            EXPECT_NE(text(e, 0x1), "root");
            EXPECT_FALSE(has(e, 0x2));
        }
    }
    EXPECT_EQ(HIM_UserImpl::genUsers(0x1, nullptr, nullptr, nullptr), 0xE0010004u);
}

TEST_F(Users, QueriedWalk) {
    history({{USER_PROCESS, "root", "tty1", 100}});
    HIM_AnonyQueryContextBuilder* b =
        create<HIM_AnonyQueryContextBuilder>("9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49");
    // Accounts with a console logon: a constrained fact that cannot be read rejects the user.
    const long long since = kNow - kDay;
    _FILTER_ITEM recent{0x40000, VT_INT64, &since, sizeof(since), ConstraintOp_Greater};
    HIM_AnonyQueryContext* ctx = nullptr;
    ASSERT_EQ(b->buildFromKVArray(user(), ElementType_User, 0x1, &recent, 1, &ctx), 0u);
    Controller c;
    HIM_SystemElementList* list = nullptr;
    ASSERT_EQ(HIM_UserImpl::genUsers(0x1, &list, ctx, &c), 0u);
    EXPECT_EQ(c.preCalls, 0u) << "never asked before gathering when the query has constraints";
    Members found(list);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text(found[0], 0x1), "root");
    EXPECT_FALSE(has(found[0], 0x40000)) << "a filter flag, not a result flag";
    ctx->release();
}

}  // namespace user_cases
}  // namespace
