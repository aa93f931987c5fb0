// The executables' build of the trust rule, linked without the framework library.
#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "signVerifyLib/CSignVerifyImpl.h"
#include "signVerifyLib/SignVerifyStaticLib.h"

namespace Aldrix {
namespace {

using namespace signtest;

TEST(StaticBuild, AcceptsBothIdentitiesAndNeedsNoFramework) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    std::string one = copyProgram(dir, "one");
    sign(one, "identity-one");
    std::string other = copyProgram(dir, "other");
    sign(other, "outsider");

    CSignVerifyImpl svc;
    bool answer = false;
    EXPECT_EQ(svc.isMyCompanySigner(kIdentityOne.c_str(), answer), ALDRIX_OK);
    EXPECT_TRUE(answer) << "this build recognises the maker's own identity too";
    EXPECT_EQ(svc.isMyCompanySigner(kIdentityTwo.c_str(), answer), ALDRIX_OK);
    EXPECT_TRUE(answer);

    answer = false;
    EXPECT_EQ(svc.smartIsMyCompanyFileExA(one.c_str(), false, answer), ALDRIX_OK);
    EXPECT_TRUE(answer);
    answer = true;
    EXPECT_EQ(svc.smartIsMyCompanyFileExA(other.c_str(), true, answer), ALDRIX_OK);
    EXPECT_FALSE(answer);
    answer = true;
    EXPECT_EQ(svc.smartIsMyCompanyFileExA("relative", true, answer), ERR_NOT_ABSOLUTE)
        << "no online retry on the path as given in this build";
    EXPECT_FALSE(answer);
    answer = false;
    EXPECT_EQ(smartIsMyCompanyFileW_staticLib(L"/no/such/file", answer), ALDRIX_OK);
    EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace Aldrix
