// The signing tool as the build runs it.
#include <gtest/gtest.h>

#include "SignTestSupport.h"

namespace {

using namespace signtest;

zqtest::ProcessResult zqsign(std::vector<std::string> args) {
    args.insert(args.begin(), zqtest::testPath("ZQ_ZQSIGN"));
    return zqtest::runProcess(args, std::chrono::seconds(60));
}

TEST(ZqSignTool, SignsAdHocAndWithAnIdentityAndLeavesFilesAloneOnFailure) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    std::string a = copyProgram(dir, "a");
    std::string b = copyProgram(dir, "b");
    std::string ents = dir.file("ents.json");
    zqtest::writeFile(ents, R"({"com.apple.security.cs.debugger": true})");

    zqtest::ProcessResult r =
        zqsign({"adhoc", "--identifier", "com.zq.tool", "--entitlements", ents, a});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Facts f = readFacts(a);
    EXPECT_EQ(f.signer, "adhoc");
    EXPECT_EQ(f.identifier, "com.zq.tool");
    EXPECT_EQ(f.entitlements, 32);

    r = zqsign({"sign", "--key", pkiDir() + "/identity-two.key.pem", "--cert",
                pkiDir() + "/identity-two.cert.pem", "--chain",
                pkiDir() + "/identity-two.chain.pem", a, b});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const std::string& path : {a, b}) {
        f = readFacts(path);
        EXPECT_EQ(f.status, 4) << path;
        EXPECT_EQ(f.signer, kIdentityTwo) << path;
    }
    EXPECT_EQ(f.identifier, "b") << "the file name is the default identifier";

    // A key that does not belong to the certificate signs nothing.
    const std::string before = zqtest::readFile(b);
    r = zqsign({"sign", "--key", pkiDir() + "/outsider.key.pem", "--cert",
                pkiDir() + "/identity-one.cert.pem", b});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(zqtest::readFile(b), before);
    EXPECT_NE(zqsign({"sign", b}).exitCode, 0) << "signing needs a key";
}

}  // namespace
