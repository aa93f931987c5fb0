// Makes a throw-away signing PKI for builds and tests that are given no trust material:
// two pinned roots, a Developer ID style CA, an installer style CA and leaves for every kind
// of signer the tests need (identity one's name with a NUL and more behind it among them, as
// UTF8String and as BMPString), plus a revocation list. Keys are written beside the certificates
// in the build tree; they sign nothing but test builds.
//
//   zqpki <output directory> <identity one common name> <identity two common name>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr long kDay = 24 * 3600;

// Marker extensions of the signing-authority kinds, each an ASN.1 NULL.
constexpr char kDeveloperIdCa[] = "1.2.840.113635.100.6.2.6";
constexpr char kDeveloperIdLeaf[] = "1.2.840.113635.100.6.1.13";
constexpr char kStoreLeaf[] = "1.2.840.113635.100.6.1.9";
constexpr char kInstallerCa[] = "1.2.840.113635.100.6.2.1";
constexpr char kInstallerLeaf[] = "1.2.840.113635.100.6.1.25.1";

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        ERR_print_errors_fp(stderr);
        throw std::runtime_error(what);
    }
}

Key newKey() {
    Key k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key generation");
    return k;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

void addMarker(X509* cert, const char* oid) {
    static const unsigned char kNull[] = {0x05, 0x00};
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    check(obj != nullptr && data != nullptr && ASN1_OCTET_STRING_set(data, kNull, 2) == 1,
          "marker");
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "marker extension");
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
}

struct Profile {
    std::string cn;
    bool ca = false;
    long notBeforeDays = -1;
    long notAfterDays = 3650;
    bool codeSigning = true;
    std::vector<const char*> markers;
    // The common name's string type, UTF8String or BMPString; every character of `cn` (UTF-8)
    // is written as it is, NULs included.
    int cnType = V_ASN1_UTF8STRING;
};

// The UCS-2 bytes of UTF-8 text.
std::string asBmp(const std::string& utf8) {
    ASN1_STRING* bmp = nullptr;
    check(ASN1_mbstring_copy(&bmp, reinterpret_cast<const unsigned char*>(utf8.data()),
                             static_cast<int>(utf8.size()), MBSTRING_UTF8,
                             B_ASN1_BMPSTRING) == V_ASN1_BMPSTRING,
          "BMPString");
    std::string out(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bmp)),
                    static_cast<size_t>(ASN1_STRING_length(bmp)));
    ASN1_STRING_free(bmp);
    return out;
}

long g_serial = 1;

// Signs a certificate for `key`; a null issuer makes it self-signed.
Cert makeCert(const Profile& profile, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509* c = cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), g_serial++);
    X509_gmtime_adj(X509_getm_notBefore(c), profile.notBeforeDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(c), profile.notAfterDays * kDay);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("ZQ Test PKI"), -1, -1, 0);
    const std::string cn = profile.cnType == V_ASN1_BMPSTRING ? asBmp(profile.cn) : profile.cn;
    check(X509_NAME_add_entry_by_txt(name, "CN", profile.cnType,
                                     reinterpret_cast<const unsigned char*>(cn.data()),
                                     static_cast<int>(cn.size()), -1, 0) == 1,
          "common name");
    X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, key);
    X509* issuerCert = issuer != nullptr ? issuer : c;
    addExt(c, issuerCert, NID_subject_key_identifier, "hash");
    addExt(c, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (profile.ca) {
        addExt(c, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExt(c, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(c, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExt(c, issuerCert, NID_key_usage, "critical,digitalSignature");
        if (profile.codeSigning) {
            addExt(c, issuerCert, NID_ext_key_usage, "critical,codeSigning");
        } else {
            addExt(c, issuerCert, NID_ext_key_usage, "serverAuth");
        }
    }
    for (const char* oid : profile.markers) {
        addMarker(c, oid);
    }
    check(X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

FILE* openOut(const std::string& path, bool secret) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, path.c_str());
    if (secret) {
        ::chmod(path.c_str(), 0600);
    }
    return f;
}

void writeCerts(const std::string& path, const std::vector<X509*>& certs) {
    FILE* f = openOut(path, false);
    for (X509* c : certs) {
        PEM_write_X509(f, c);
    }
    std::fclose(f);
}

void writeLeaf(const std::string& dir, const std::string& stem, X509* cert, EVP_PKEY* key,
               const std::vector<X509*>& chain) {
    FILE* f = openOut(dir + "/" + stem + ".key.pem", true);
    check(PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key file");
    std::fclose(f);
    writeCerts(dir + "/" + stem + ".cert.pem", {cert});
    writeCerts(dir + "/" + stem + ".chain.pem", chain);
}

void writeCrl(FILE* f, X509* issuer, EVP_PKEY* issuerKey, const std::vector<X509*>& revoked) {
    X509_CRL* crl = X509_CRL_new();
    check(crl != nullptr, "revocation list");
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* t = ASN1_TIME_adj(nullptr, std::time(nullptr), -1, 0);
    X509_CRL_set1_lastUpdate(crl, t);
    ASN1_TIME_adj(t, std::time(nullptr), 3650, 0);
    X509_CRL_set1_nextUpdate(crl, t);
    ASN1_TIME_free(t);
    for (X509* c : revoked) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_TIME* when = ASN1_TIME_adj(nullptr, std::time(nullptr), -1, 0);
        X509_REVOKED_set_serialNumber(r, X509_get_serialNumber(c));
        X509_REVOKED_set_revocationDate(r, when);
        ASN1_TIME_free(when);
        X509_CRL_add0_revoked(crl, r);
    }
    X509_CRL_sort(crl);
    check(X509_CRL_sign(crl, issuerKey, EVP_sha256()) > 0, "revocation list signing");
    PEM_write_X509_CRL(f, crl);
    X509_CRL_free(crl);
}

void run(const std::string& dir, const std::string& one, const std::string& two) {
    ::mkdir(dir.c_str(), 0755);
    Key rootKey = newKey();
    Cert root =
        makeCert({"ZQ Test Root CA", true, -1, 7300, true, {}}, rootKey.get(), nullptr, nullptr);
    Key root2Key = newKey();
    Cert root2 = makeCert({"ZQ Test Second Root CA", true, -1, 7300, true, {}}, root2Key.get(),
                          nullptr, nullptr);
    Key strangerKey = newKey();
    Cert stranger = makeCert({"ZQ Test Unpinned Root CA", true, -1, 7300, true, {}},
                             strangerKey.get(), nullptr, nullptr);
    Key devKey = newKey();
    Cert dev = makeCert(
        {"ZQ Test Developer ID Certification Authority", true, -1, 5000, true, {kDeveloperIdCa}},
        devKey.get(), root.get(), rootKey.get());
    Key instKey = newKey();
    Cert inst = makeCert(
        {"ZQ Test Installer Certification Authority", true, -1, 5000, true, {kInstallerCa}},
        instKey.get(), root.get(), rootKey.get());
    writeCerts(dir + "/anchors.pem", {root.get(), root2.get()});

    struct Leaf {
        const char* stem;
        Profile profile;
        X509* issuer;
        EVP_PKEY* issuerKey;
        std::vector<X509*> chain;
    };
    const std::string devId = "Developer ID Application: ";
    const std::string withNul = one + std::string(1, '\0') + " Outside Company";
    std::vector<Leaf> leaves = {
        {"identity-one",
         {one, false, -1, 1000, true, {kDeveloperIdLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"identity-two",
         {two, false, -1, 1000, true, {kDeveloperIdLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"outsider",
         {devId + "Outside Test Company (OUTSIDE001)", false, -1, 1000, true, {kDeveloperIdLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"expired",
         {two, false, -400, -30, true, {kDeveloperIdLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"revoked",
         {one, false, -1, 1000, true, {kDeveloperIdLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"no-code-signing",
         {one, false, -1, 1000, false, {kDeveloperIdLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"store",
         {"ZQ Test Store Application", false, -1, 1000, true, {kStoreLeaf}},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"installer",
         {"ZQ Test Installer", false, -1, 1000, true, {kInstallerLeaf}},
         inst.get(),
         instKey.get(),
         {inst.get()}},
        {"platform",
         {"ZQ Test Platform Software", false, -1, 1000, true, {}},
         root.get(),
         rootKey.get(),
         {}},
        {"second-anchor",
         {"ZQ Test Second Anchor Signer", false, -1, 1000, true, {}},
         root2.get(),
         root2Key.get(),
         {}},
        {"stranger",
         {one, false, -1, 1000, true, {kDeveloperIdLeaf}},
         stranger.get(),
         strangerKey.get(),
         {stranger.get()}},
        // Identity one, a NUL, and more: whoever reads the name as a C string sees identity one.
        {"nul-utf8",
         {withNul, false, -1, 1000, true, {kDeveloperIdLeaf}, V_ASN1_UTF8STRING},
         dev.get(),
         devKey.get(),
         {dev.get()}},
        {"nul-bmp",
         {withNul, false, -1, 1000, true, {kDeveloperIdLeaf}, V_ASN1_BMPSTRING},
         dev.get(),
         devKey.get(),
         {dev.get()}},
    };
    X509* revoked = nullptr;
    std::vector<Cert> keep;
    for (Leaf& leaf : leaves) {
        Key key = newKey();
        Cert cert = makeCert(leaf.profile, key.get(), leaf.issuer, leaf.issuerKey);
        writeLeaf(dir, leaf.stem, cert.get(), key.get(), leaf.chain);
        if (std::string(leaf.stem) == "revoked") {
            revoked = cert.get();
        }
        keep.push_back(std::move(cert));
    }
    FILE* f = openOut(dir + "/crl.pem", false);
    writeCrl(f, dev.get(), devKey.get(), {revoked});
    writeCrl(f, root.get(), rootKey.get(), {});
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zqpki <directory> <identity one> <identity two>\n");
        return 2;
    }
    try {
        run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zqpki: %s failed\n", e.what());
        return 1;
    }
    return 0;
}
