// Start-up of the framework in fresh processes: createAldrix works once per process and
// reads files beside the executable, so each case runs a staged copy.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

std::string runScenario(const std::string& scenario) {
    zqtest::TempDir dir;
    std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                        {zqtest::testPath("ZQ_LIBALDRIX")});
    zqtest::ProcessResult r = zqtest::runProcess({exe, scenario}, std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

TEST(Startup, InvalidCallThenFirstThenLater) {
    std::string out = runScenario("sequence");
    EXPECT_NE(out.find("bad=e0010004"), std::string::npos) << out;
    EXPECT_NE(out.find("null=e0010004"), std::string::npos) << out;
    EXPECT_NE(out.find("first=0 user=1"), std::string::npos) << out;
    EXPECT_NE(out.find("second=e0010000 untouched=1"), std::string::npos) << out;
    EXPECT_NE(out.find("username=tester"), std::string::npos) << out;
    // Without "libAldrix.xml" the built-in packages still serve the executable's user.
    EXPECT_NE(out.find("errors=0"), std::string::npos) << out;
    EXPECT_NE(out.find("release=0"), std::string::npos) << out;
}

TEST(Startup, ConcurrentFirstCallsStartOnce) {
    std::string out = runScenario("concurrent");
    EXPECT_NE(out.find("ok=1 already=15 other=0"), std::string::npos) << out;
}

TEST(Startup, DefaultUserIsStableAndNeverFreed) {
    std::string out = runScenario("default");
    EXPECT_NE(out.find("same=1 release=10000 release2=10000"), std::string::npos) << out;
    // Nothing is permitted to the default user without a main configuration.
    EXPECT_NE(out.find("default_errors=e0010013"), std::string::npos) << out;
}

// What every process does as it starts (its main configuration decrypted, a library's
// signature checked, digests and HMAC) never loads OpenSSL's libcrypto; the first cipher does,
// and works.
TEST(Startup, StartPathLeavesLibcryptoUnloaded) {
    zqtest::TempDir dir;
    std::string exe =
        zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                          {zqtest::testPath("ZQ_LIBALDRIX"), zqtest::testPath("ZQ_MAIN_CONFIG")});
    zqtest::ProcessResult r = zqtest::runProcess(
        {exe, "crypto", zqtest::testPath("ZQ_STAGED_LIBALDRIX")}, std::chrono::seconds(30));
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string& out = r.output;
    EXPECT_NE(out.find("before=0\ncreate=0\n"), std::string::npos) << out;
    // SHA-256 and HMAC-SHA-256 of "abc" (key "abc") begin with ba78 and 2f02.
    EXPECT_NE(out.find("digest=0:ba78 hmac=0:2f02 signed=0:1\nstart=0\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("cipher=0:0:0:16 after=1"), std::string::npos) << out;
}

}  // namespace
