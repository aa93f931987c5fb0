// The executables' build of the trust rule, linked without the framework library.
#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "signVerifyLib/CSignVerifyImpl.h"
#include "signVerifyLib/SignVerifyStaticLib.h"

namespace Aldrix {
namespace {

using namespace signtest;

// Runs the service object and the static functions in a program that does not link the framework
// library, on freshly signed copies. Both company identities are recognised here, whereas the
// framework library's isMyCompanySigner knows identity two alone. A relative path stays an error
// even when the online retry is asked for.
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
    // Asking for the retry does not help another company's file: the call succeeds and the answer
    // is overwritten with false.
    answer = true;
    EXPECT_EQ(svc.smartIsMyCompanyFileExA(other.c_str(), true, answer), ALDRIX_OK);
    EXPECT_FALSE(answer);
    answer = true;
    EXPECT_EQ(svc.smartIsMyCompanyFileExA("relative", true, answer), ERR_NOT_ABSOLUTE)
        << "no online retry on the path as given in this build";
    EXPECT_FALSE(answer);
    answer = false;
    // A missing file is answered with false and no error, so callers cannot tell it from a foreign
    // one by the return code.
    EXPECT_EQ(smartIsMyCompanyFileW_staticLib(L"/no/such/file", answer), ALDRIX_OK);
    EXPECT_FALSE(answer);
}

// A leaf named identity one, a NUL and more, under the pinned root: not the maker's in any form
// of this build.
TEST(StaticBuild, ALeafNameWithANulIsNotTheMakers) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    CSignVerifyImpl svc;
    for (const char* stem : {"nul-utf8", "nul-bmp"}) {
        const std::string path = copyProgram(dir, stem);
        sign(path, stem);
        bool answer = true;
        EXPECT_EQ(svc.smartIsMyCompanyFileExA(path.c_str(), true, answer), ALDRIX_OK);
        EXPECT_FALSE(answer) << stem;
        answer = true;
        EXPECT_EQ(hasValidDigitalSignA_staticLib(path.c_str(), kIdentityOne.c_str(), answer, true),
                  ALDRIX_OK);
        EXPECT_FALSE(answer) << stem;
        // Opening and judging are one call here, and a refused file shows as an invalid handle
        // instead of an error code.
        const FileHandle file = svc.openMyCompanyFile(path.c_str());
        EXPECT_FALSE(file.valid()) << stem;
    }
}

}  // namespace
}  // namespace Aldrix
