// The trust decision over certificates and CMS signatures of every kind the product's trust
// material could use (RSA and ECDSA on P-256 and P-384, SHA-256 to SHA-512), against a store of
// its own: what holds, and each way a chain or a signature must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "system/platform/linux/signinfo_parts_linux.h"

namespace {

using namespace sys::mac::detail;
namespace der = sys::der;

// Made once with the openssl tool: a root and a CA (RSA), leaves (ECDSA), a second root whose
// path length allows no CA below it, a CA not allowed to sign certificates, a self-signed
// "CA" of the same name with another key, revocation lists of the CA and of that impostor.
const char kScript[] = R"(set -e
cat > cnf <<'X'
[req]
distinguished_name = dn
[dn]
[ca]
default_ca = ca_default
[ca_default]
database = index.txt
default_md = sha256
default_crl_days = 30
[v_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v_ca_path0]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
[v_ca_nosign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature
[v_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v_odd]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,codeSigning
1.2.3.4.5 = critical,ASN1:NULL
X
key() { openssl genpkey -algorithm "$@" 2>/dev/null; }
root() { openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -config cnf -extensions "$3" -out "$1.pem"; }
issue() { openssl req -new -key "$1.key" -subj "/CN=$2" -config cnf -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "$4" -days "$5" -extfile cnf -extensions "$6" -out "$1.pem" 2>/dev/null; }
key RSA -pkeyopt rsa_keygen_bits:2048 -out root.key; root root "Test Root" v_ca
key RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key; issue ca "Test CA" root 2 1000 v_ca
key EC -pkeyopt ec_paramgen_curve:P-384 -out leaf.key; issue leaf "Test Leaf" ca 3 365 v_leaf
key EC -pkeyopt ec_paramgen_curve:P-256 -out two.key; issue two "Leaf Two" ca 4 365 v_leaf
cp two.key child.key; issue child "Child" two 5 30 v_leaf
cp two.key odd.key; issue odd "Odd" ca 6 365 v_odd
key EC -pkeyopt ec_paramgen_curve:P-256 -out root0.key; root root0 "Short Root" v_ca_path0
key EC -pkeyopt ec_paramgen_curve:P-256 -out mid.key; issue mid "Middle" root0 7 365 v_ca
cp two.key low.key; issue low "Low" mid 8 365 v_leaf
cp ca.key nosign.key; issue nosign "No Sign CA" root 9 365 v_ca_nosign
cp two.key under.key; issue under "Under" nosign 10 365 v_leaf
key RSA -pkeyopt rsa_keygen_bits:2048 -out fake.key; root fake "Test CA" v_ca
cp two.key faked.key; issue faked "Faked" fake 11 365 v_leaf
printf 'R\t301231235959Z\t240101000000Z\t03\tunknown\t/CN=Test Leaf\n' > index.txt
openssl ca -gencrl -config cnf -keyfile ca.key -cert ca.pem -out crl.pem 2>/dev/null
openssl ca -gencrl -config cnf -keyfile fake.key -cert fake.pem -out fakecrl.pem 2>/dev/null
printf 'code directory' > content
cms() { out="$1"; shift; openssl cms -sign -in content -binary -nodetach -outform DER -out "$out" "$@"; }
cms attrs.der -signer two.pem -inkey two.key -certfile ca.pem -md sha256
cms p384.der -signer leaf.pem -inkey leaf.key -md sha384
cms noattr.der -signer ca.pem -inkey ca.key -noattr -md sha256
cms rsa512.der -signer ca.pem -inkey ca.key -md sha512
cms keyid.der -signer two.pem -inkey two.key -keyid -md sha256
cms sha1.der -signer ca.pem -inkey ca.key -md sha1
)";

// Runs the openssl script once into a temporary directory, and the tests then read its
// certificates, revocation lists and CMS files by name. The PEM helpers turn those files into
// parsed certificates or a trust store, which go to verifyChain, SignedData and the certificate
// accessors. The tests share the directory but parse their own objects, so none depends on what
// another one did.
class SignChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the script runs, so that the teardown has a directory to remove even when the
        // script fails.
        s_dir = new zqtest::TempDir();
        const zqtest::ProcessResult r =
            zqtest::runProcess({"/bin/sh", "-c", "cd '" + s_dir->path() + "' && " + kScript},
                               std::chrono::seconds(120));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::string text(const std::string& name) { return zqtest::readFile(s_dir->file(name)); }
    // EXPECT is used here and in cert() because the fatal ASSERT macros work only in functions
    // returning void. A missing block is therefore recorded as a failure while the caller goes on
    // with whatever was read.
    static std::string derOf(const std::string& pem, const char* label) {
        std::string der;
        EXPECT_TRUE(sys::pubkey::pemBlock(text(pem), label, &der, nullptr)) << pem;
        return der;
    }
    // May return null after recording the failure, so a caller has to check before it dereferences
    // the result.
    static std::unique_ptr<Certificate> cert(const std::string& name) {
        std::unique_ptr<Certificate> c = Certificate::parse(derOf(name + ".pem", "CERTIFICATE"));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Joins the PEM files into one text for the anchors and one for the revocation lists. With no
    // lists the second text is empty, not null.
    static TrustStore store(const std::vector<std::string>& anchors,
                            const std::vector<std::string>& lists = {}) {
        std::string a, l;
        for (const std::string& n : anchors) {
            a += text(n + ".pem");
        }
        for (const std::string& n : lists) {
            l += text(n + ".pem");
        }
        return readTrustStore(a.c_str(), l.c_str());
    }

    // Static because gtest makes a new fixture object for each test, while the files are made once
    // for the suite.
    static zqtest::TempDir* s_dir;
};

zqtest::TempDir* SignChain::s_dir = nullptr;

TEST_F(SignChain, ChainsAreJudgedAsTheTrustRuleAsks) {
    // A time inside every certificate's validity, and others before and after the leaves'.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // 730 days on, the leaves of 365 days have run out, but the CA (1000 days) and the root (3650)
    // have not. The row thus tests an expired leaf under a valid chain.
    const int64_t later = now + 2 * 365 * 86400;
    // The certificates were issued moments ago, so two days back lies before their start. Unlike
    // expiry, which leaves a chain anchored and sets `expired`, this must leave it unanchored.
    const int64_t earlier = now - 2 * 86400;
    struct Case {
        const char* what;
        const char* leaf;
        // Certificates that come along with the leaf. The pinned root need not be among them: the
        // first row offers just the CA and still expects a chain of three.
        std::vector<std::string> offered;
        std::vector<std::string> anchors;
        // The script's index revokes serial 03, which is that of "leaf"; "two" has 04, so the same
        // list revokes one and spares the other. With "fakecrl", signed by the impostor's key,
        // "two" must not be anchored at all, although its serial is not listed.
        std::vector<std::string> lists;
        int64_t at;
        bool anchored, expired, revoked;
        // Counts the leaf and the root: "child" goes through "two" and "ca" to "root", which makes
        // 4. The impostor's chain is 2 because it ends at the self-signed "fake"; going on through
        // the real "ca" would have given 3.
        size_t length;  // certificates in the chain as far as it was built
    } cases[] = {
        {"ECDSA P-256 leaf, RSA CA and root",
         "two",
         {"ca"},
         {"root"},
         {},
         now,
         true,
         false,
         false,
         3},
        {"ECDSA P-384 leaf", "leaf", {"ca"}, {"root"}, {}, now, true, false, false, 3},
        {"root offered too, pinned one used",
         "two",
         {"ca", "root"},
         {"root"},
         {},
         now,
         true,
         false,
         false,
         3},
        {"expired leaf", "two", {"ca"}, {"root"}, {}, later, true, true, false, 3},
        {"leaf not yet valid", "two", {"ca"}, {"root"}, {}, earlier, false, false, false, 3},
        {"revoked by the CA's list", "leaf", {"ca"}, {"root"}, {"crl"}, now, true, false, true, 3},
        {"not on the CA's list", "two", {"ca"}, {"root"}, {"crl"}, now, true, false, false, 3},
        {"list of the CA's name under another key",
         "two",
         {"ca"},
         {"root"},
         {"fakecrl"},
         now,
         false,
         false,
         false,
         3},
        {"unpinned root", "two", {"ca", "root"}, {"root0"}, {}, now, false, false, false, 3},
        {"issuer missing", "two", {}, {"root"}, {}, now, false, false, false, 1},
        {"issued by a leaf", "child", {"two", "ca"}, {"root"}, {}, now, false, false, false, 4},
        {"unknown critical extension", "odd", {"ca"}, {"root"}, {}, now, false, false, false, 3},
        {"CA below a root of path length 0",
         "low",
         {"mid"},
         {"root0"},
         {},
         now,
         false,
         false,
         false,
         3},
        {"CA not allowed to sign certificates",
         "under",
         {"nosign"},
         {"root"},
         {},
         now,
         false,
         false,
         false,
         3},
        {"impostor CA of the same name",
         "faked",
         {"fake", "ca"},
         {"root"},
         {},
         now,
         false,
         false,
         false,
         2},
    };
    for (const Case& c : cases) {
        const TrustStore trust = store(c.anchors, c.lists);
        std::unique_ptr<Certificate> leaf = cert(c.leaf);
        std::vector<std::unique_ptr<Certificate>> offered;
        for (const std::string& name : c.offered) {
            offered.push_back(cert(name));
        }
        ASSERT_TRUE(leaf) << c.what;
        const ChainResult r = verifyChain(*leaf, offered, c.at, trust);
        EXPECT_EQ(r.anchored, c.anchored) << c.what;
        // For a chain that is not anchored, the `expired` and `revoked` values in the table are
        // placeholders and are not compared.
        if (c.anchored) {
            EXPECT_EQ(r.expired, c.expired) << c.what;
            EXPECT_EQ(r.revoked, c.revoked) << c.what;
        }
        // Checked for refused chains too, so that a row fails when the chain was built another way
        // than intended, even if the verdict is the same.
        EXPECT_EQ(r.chain.size(), c.length) << c.what;
    }
}

// The files differ in how the signature is made: over signed attributes or, with "noattr",
// directly over the content, and with the signer named by issuer and serial or, with "keyid", by
// key identifier.
TEST_F(SignChain, CmsSignaturesHoldOnlyOverTheirContent) {
    struct Case {
        const char* file;
        bool holds;
    } cases[] = {
        {"attrs.der", true},
        {"p384.der", true},
        {"noattr.der", true},
        {"rsa512.der", true},
        {"keyid.der", true},
        // SHA-1 signs nothing the product trusts.
        {"sha1.der", false},
    };
    for (const Case& c : cases) {
        const std::string bytes = text(c.file);
        std::unique_ptr<SignedData> s = SignedData::parse(bytes);
        ASSERT_NE(s, nullptr) << c.file;
        // The script embeds the content (-nodetach) and writes it with printf without a newline,
        // so the 14 bytes must match exactly. This holds for the SHA-1 file as well: it parses and
        // has a signer, and is refused only by signatureHolds().
        EXPECT_EQ(s->content().str(), "code directory") << c.file;
        ASSERT_NE(s->signer(), nullptr) << c.file;
        EXPECT_EQ(s->signatureHolds(), c.holds) << c.file;

        // The same signature over other content.
        std::string changed = bytes;
        const size_t at = changed.find("code directory");
        ASSERT_NE(at, std::string::npos) << c.file;
        // Replacing one letter keeps all DER lengths right, so the changed file must still parse
        // and the refusal has to come from the signature check.
        changed[at] = 'C';
        std::unique_ptr<SignedData> t = SignedData::parse(changed);
        ASSERT_NE(t, nullptr) << c.file;
        EXPECT_FALSE(t->signatureHolds()) << c.file;
    }
    // Trailing bytes, or one byte less, are not a SignedData.
    const std::string bytes = text("attrs.der");
    EXPECT_EQ(SignedData::parse(bytes + "x"), nullptr);
    EXPECT_EQ(SignedData::parse(bytes.substr(0, bytes.size() - 1)), nullptr);
}

TEST_F(SignChain, CertificateFacts) {
    std::unique_ptr<Certificate> leaf = cert("leaf");
    std::unique_ptr<Certificate> ca = cert("ca");
    std::string name;
    ASSERT_EQ(leaf->commonName(&name), Certificate::Name::Read);
    EXPECT_EQ(name, "Test Leaf");
    EXPECT_TRUE(leaf->hasExtendedKeyUsage());
    EXPECT_TRUE(leaf->codeSigningPurpose());
    EXPECT_FALSE(leaf->isCa());
    EXPECT_TRUE(ca->isCa());
    // The script's authorityKeyIdentifier setting copies the issuer's subject key identifier into
    // the leaf.
    EXPECT_EQ(leaf->authorityKeyId(), ca->subjectKeyId());
    std::string basicConstraints;
    ASSERT_TRUE(der::oidFromText("2.5.29.19", &basicConstraints));
    // The leaf carries this extension with CA:FALSE, so isCa() above has to answer from its value,
    // not from its presence.
    EXPECT_TRUE(leaf->hasExtension(basicConstraints));
    ASSERT_NE(ca->key(), nullptr);
    EXPECT_TRUE(signedBy(leaf->signedPart(), *ca->key()));
    // The leaf was signed with the CA's RSA key, so its own P-384 key must not verify it.
    EXPECT_FALSE(signedBy(leaf->signedPart(), *leaf->key()));
}

}  // namespace
