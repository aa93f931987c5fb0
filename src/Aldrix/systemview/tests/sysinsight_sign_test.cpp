// Signature facts through the file insight, on copies of a system program signed here with the
// build's test PKI.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "SignTestSupport.h"
#include "TestSupport.h"
#include "system/signinfo.h"
#include "systemview/sysinsight.h"

namespace {

using namespace sysview;

// The signature facts are asked together, so that one table can be compared with one direct
// reading.
const FilePropInsight kSignFacts =
    FileInsight_Signer | FileInsight_SignStatus | FileInsight_SignType | FileInsight_SignChain |
    FileInsight_SignIdentifier | FileInsight_Entitlements | FileInsight_CdHash;

using signtest::copyProgram;

// The identifier is the same for each signed copy, and the test below expects exactly this text
// back.
void signWith(const std::string& path, const std::string& stem, const std::string& ents) {
    signtest::sign(path, stem, "com.zq.insight", ents);
}

// What the signature reader says when asked directly, offline.
struct Direct {
    std::string signer, chain, identifier, cdhash;
    LowNumOutput status, signType, entitlements;
};

Direct readDirect(const std::string& path) {
    // The buffers start zeroed, so a text that the reader does not fill is compared as an empty
    // one. The chain gets 1024 bytes because it can hold several names.
    char s[256] = {}, c[1024] = {}, i[256] = {}, h[256] = {};
    LowStrOutput so{s, sizeof(s), 0}, co{c, sizeof(c), 0}, io{i, sizeof(i), 0}, ho{h, sizeof(h), 0};
    Direct d;
    // The result of the call is not checked here. A failure would leave empty or zero facts, which
    // is why the test also compares with fixed values.
    sys::mac::getFileSignInfo(path.c_str(), &so, &d.status, &d.signType, &co, &io, &d.entitlements,
                              &ho, false);
    d.signer = s;
    d.chain = c;
    d.identifier = i;
    d.cdhash = h;
    return d;
}

const InsightPropValue& signProp(const FileInsightProps& t, FilePropInsight bit) {
    return t[fileInsightPlace(bit)];
}

TEST(FileInsightSignature, FactsEqualThoseOfTheSignatureReader) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    const std::string signedPath = copyProgram(dir, "signed");
    signWith(signedPath, "identity-one", R"({"com.apple.security.cs.allow-jit": true})");
    const std::string plainPath = copyProgram(dir, "plain");

    // The unsigned copy goes through the same comparison, so the facts must also agree where there
    // is no signature to read.
    for (const std::string& path : {signedPath, plainPath}) {
        FileInsightProps t =
            getFileInsightProps_inl(path.c_str(), kSignFacts | FileInsight_FileType);
        Direct d = readDirect(path);
        EXPECT_EQ(signProp(t, FileInsight_Signer).text, d.signer) << path;
        EXPECT_EQ(signProp(t, FileInsight_SignStatus).number, d.status.value) << path;
        EXPECT_EQ(signProp(t, FileInsight_SignType).number, d.signType.value) << path;
        EXPECT_EQ(signProp(t, FileInsight_SignChain).text, d.chain) << path;
        EXPECT_EQ(signProp(t, FileInsight_SignIdentifier).text, d.identifier) << path;
        EXPECT_EQ(signProp(t, FileInsight_Entitlements).number, d.entitlements.value) << path;
        EXPECT_EQ(signProp(t, FileInsight_CdHash).text, d.cdhash) << path;
        // The file type is the same for both copies, so it does not depend on a signature.
        EXPECT_EQ(signProp(t, FileInsight_FileType).number, 1001) << path;
    }

    // And the values themselves, so that equal failures on both sides do not pass.
    FileInsightProps t = getFileInsightProps_inl(signedPath.c_str(), kSignFacts);
    EXPECT_EQ(signProp(t, FileInsight_Signer).text, ZQ_SIGN_IDENTITY_ONE);
    EXPECT_EQ(signProp(t, FileInsight_SignStatus).number, sys::mac::SignStatus_Valid);
    EXPECT_EQ(signProp(t, FileInsight_SignIdentifier).text, "com.zq.insight");
    EXPECT_EQ(signProp(t, FileInsight_Entitlements).number, sys::mac::SignEntitlement_AllowJit);
    // 64 characters are the length of a 32-byte digest written in hex.
    EXPECT_EQ(signProp(t, FileInsight_CdHash).text.size(), 64u);
    const std::string chain = signProp(t, FileInsight_SignChain).text;
    // Names in the chain are separated by semicolons and the signer comes last: "Root;Leaf" gives
    // "Leaf". For a chain of one name, rfind finds nothing and adding 1 wraps to 0, so the whole
    // text is compared.
    EXPECT_EQ(chain.substr(chain.rfind(';') + 1), ZQ_SIGN_IDENTITY_ONE);

    t = getFileInsightProps_inl(plainPath.c_str(), kSignFacts);
    // The status tells an unsigned program apart from one whose signer could not be read, since
    // the signer is an empty text in both cases.
    EXPECT_EQ(signProp(t, FileInsight_SignStatus).number, sys::mac::SignStatus_NotSigned);
    EXPECT_EQ(signProp(t, FileInsight_Signer).text, "");
}

}  // namespace
