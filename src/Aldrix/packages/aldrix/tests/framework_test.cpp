// Root object, users, package registry and interface versions, in-process.
#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include "IAldrix.h"
#include "packages/aldrix/AldrixServices.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/aldrix/CAldrixUser.h"

namespace Aldrix {
namespace {

// createAldrix runs once per process; the fixture starts the framework for every case.
class Framework : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_user = zqtest::frameworkUser(); }
    static IAldrixUser* s_user;
};
IAldrixUser* Framework::s_user = nullptr;

TEST_F(Framework, BuiltInPackagesArePlacedOnce) {
    auto pkgs = CAldrixPackageMgr::get().packagesSnapshot();
    std::set<std::string> names;
    for (auto& kv : pkgs) {
        names.insert(kv.first);
    }
    EXPECT_EQ(names, (std::set<std::string>{"path", "time", "workpool", "him", "strings", "strconv",
                                            "os", "net", "compress", "log", "database", "aldrix",
                                            "rpc", "crypto", "encoding", "content"}));
    IAldrixPackage* a = nullptr;
    IAldrixPackage* b = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("aldrix", &a), ALDRIX_OK);
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("aldrix", &b), ALDRIX_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->release(), kSingletonRefCount);
    EXPECT_EQ(CAldrixPackageMgr::get().getPackageByName("nosuch", &a), ERR_NO_PACKAGE);
    EXPECT_EQ(CAldrixPackageMgr::get().getPackageByName("", &a), ERR_INVALID_ARG);
}

TEST_F(Framework, FullBuiltInTableRefusesFurtherRegistrations) {
    size_t before = CAldrixPackageMgr::builtInCount();
    size_t accepted = 0;
    for (size_t i = before; i < CAldrixPackageMgr::kBuiltinSlots + 4; ++i) {
        accepted +=
            CAldrixPackageMgr::registerBuiltIn([]() -> IAldrixPackage* { return nullptr; }) ? 1 : 0;
    }
    EXPECT_EQ(accepted, CAldrixPackageMgr::kBuiltinSlots - before);
    EXPECT_EQ(CAldrixPackageMgr::builtInCount(), CAldrixPackageMgr::kBuiltinSlots);
}

TEST_F(Framework, SupportedInterfacesFollowTheCallerBufferRules) {
    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("aldrix", &pkg), ALDRIX_OK);
    size_t count = 0;
    EXPECT_EQ(pkg->getSupporrtedInterfaces(nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->getSupporrtedInterfaces(nullptr, &count), ERR_BUFFER_TOO_SMALL);
    ASSERT_GE(count, 3u);
    std::vector<_INTERFACE_NAME> recs(count);
    size_t small = 1;
    EXPECT_EQ(pkg->getSupporrtedInterfaces(recs.data(), &small), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, count);
    for (auto& r : recs) {
        r.tag = 99;
    }
    ASSERT_EQ(pkg->getSupporrtedInterfaces(recs.data(), &count), ALDRIX_OK);
    for (size_t i = 1; i < count; ++i) {
        EXPECT_LT(std::string(recs[i - 1].name), std::string(recs[i].name));
    }
    EXPECT_EQ(recs[0].tag, 99u);
    EXPECT_TRUE(pkg->isSupporttedInterface("IErrors"));
    EXPECT_FALSE(pkg->isSupporttedInterface("ierrors"));
    EXPECT_FALSE(pkg->isSupporttedInterface(""));
    EXPECT_FALSE(pkg->isSupporttedInterface(nullptr));
    char name[16];
    size_t len = 6;
    EXPECT_EQ(pkg->getPackageName(name, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(pkg->getPackageName(name, &len), ALDRIX_OK);
    EXPECT_STREQ(name, "aldrix");
}

TEST_F(Framework, UserCreatesByIdentifier) {
    void* p = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IErrors", &p), ALDRIX_OK);
    auto* e = static_cast<IErrors*>(p);
    void* q = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IErrors", &q), ALDRIX_OK);
    EXPECT_EQ(p, q);  // singleton
    EXPECT_EQ(e->getWin32LastError(), ERR_GENERAL);
    char buf[4] = "abc";
    EXPECT_EQ(e->getWin32LastErrorMessage(1, buf, 0, 0), ERR_INVALID_ARG);
    EXPECT_EQ(e->getWin32LastErrorMessage(1, buf, sizeof(buf), 0), ERR_GENERAL);
    EXPECT_STREQ(buf, "abc");

    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IPermissionChecker", &p), ALDRIX_OK);
    bool allowed = false;
    EXPECT_EQ(static_cast<IPermissionChecker*>(p)->checkPermission(s_user, AldrixPermission_None,
                                                                   allowed, nullptr, nullptr),
              ALDRIX_OK);
    EXPECT_FALSE(allowed);

    void* untouched = reinterpret_cast<void*>(0x9);
    EXPECT_EQ(s_user->createAldrixInterface("IErrors", &untouched), ERR_INVALID_ARG);
    EXPECT_EQ(s_user->createAldrixInterface("nosuch.IErrors", &untouched), ERR_NO_PACKAGE);
    EXPECT_EQ(s_user->createAldrixInterface("aldrix.INothing", &untouched), ERR_NO_INTERFACE);
    EXPECT_EQ(s_user->createAldrixInterface("aldrix.IAldrixUser", &untouched), ERR_NO_INTERFACE);
    EXPECT_EQ(s_user->createAldrixInterface("", &untouched), ERR_INVALID_ARG);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x9));
}

TEST_F(Framework, ReservedUserNamesAreRefusedIgnoringCase) {
    IAldrixUser* u = nullptr;
    EXPECT_EQ(s_user->createAldrixUser("ALDRIX", "x", &u), ERR_NOT_PERMITTED);
    EXPECT_EQ(s_user->createAldrixUser("biz", "aldrixsuperuser", &u), ERR_NOT_PERMITTED);
    EXPECT_EQ(s_user->createAldrixUser("", "x", &u), ERR_INVALID_ARG);
    EXPECT_EQ(u, nullptr);
    ASSERT_EQ(s_user->createAldrixUser("Aldrix1", "AldrixSuperUser1", &u), ALDRIX_OK);
    char buf[32];
    size_t len = sizeof(buf);
    ASSERT_EQ(u->getBusinessName(buf, &len), ALDRIX_OK);
    EXPECT_STREQ(buf, "Aldrix1");
    len = std::strlen("AldrixSuperUser1");
    EXPECT_EQ(u->getUserName(buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, std::strlen("AldrixSuperUser1") + 1);
    EXPECT_EQ(u->release(), 0u);
}

TEST_F(Framework, UserWithEmptyBusinessNameHasNoNames) {
    CAldrixUser u("", "someone");
    char buf[16];
    size_t len = sizeof(buf);
    ASSERT_EQ(u.getUserName(buf, &len), ALDRIX_OK);
    EXPECT_STREQ(buf, "");
}

TEST_F(Framework, DefaultUserCreatesOnlyPermittedIdentifiers) {
    CAldrixDefaultUser* def = CAldrixDefaultUser::instance();
    void* p = nullptr;
    EXPECT_EQ(def->createAldrixInterface("aldrix.IPermissionChecker", &p), ERR_NOT_PERMITTED);
    EXPECT_EQ(def->setPermittedInterface(""), ERR_INVALID_ARG);
    EXPECT_EQ(def->setPermittedInterface("aldrix.IPermissionChecker;;aldrix.IFoo;"), ALDRIX_OK);
    EXPECT_EQ(def->createAldrixInterface("aldrix.IPermissionChecker", &p), ALDRIX_OK);
    EXPECT_EQ(def->release(), kDefaultUserRefCount);
    EXPECT_EQ(CAldrixDefaultUser::getDefaultUser(), CAldrixDefaultUser::getDefaultUser());
}

TEST_F(Framework, InterfaceVersionsAndTheirCaches) {
    void* p = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IAldrixPackageManager", &p), ALDRIX_OK);
    auto* mgr = static_cast<IAldrixPackageManager*>(p);
    ErrorCode err = 1;
    EXPECT_EQ(mgr->getInterfaceVersion(s_user, "aldrix.IErrors", &err), 1u);
    EXPECT_EQ(err, ALDRIX_OK);
    for (int i = 0; i < 2; ++i) {  // second answer comes from the package cache
        EXPECT_EQ(mgr->getInterfaceVersion(s_user, "aldrix.INoSuch", &err), 0u);
        EXPECT_EQ(err, ERR_INTERFACE_NOT_LISTED);
    }
    EXPECT_EQ(mgr->getInterfaceVersion(s_user, "noPoint", &err), 0u);
    EXPECT_EQ(err, ERR_INVALID_ARG);
    EXPECT_EQ(mgr->getInterfaceVersion(nullptr, "aldrix.IErrors", &err), 0u);
    EXPECT_EQ(err, ERR_INVALID_ARG);
    EXPECT_EQ(mgr->getInterfaceVersion(s_user, "nosuch.IX", &err), 0u);
    EXPECT_EQ(err, ERR_NO_PACKAGE);
    // A package that lists nothing (yet) has no usable interface list.
    EXPECT_EQ(mgr->getInterfaceVersion(s_user, "him.IX", &err), 0u);
    EXPECT_TRUE(err == ERR_NO_INTERFACE_LIST || err == ERR_INTERFACE_NOT_LISTED);
}

}  // namespace
}  // namespace Aldrix
