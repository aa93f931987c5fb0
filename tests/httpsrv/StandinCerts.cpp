/*
 * Builds a small P-256 certificate hierarchy and writes it as PEM files into one directory: a
 * server certificate that should verify, and others that each fail for one reason.
 * makeStandinCertificates makes the keys first, then the two self-signed CAs, then the leaves they
 * sign, since makeCert reads the issuer's name and signs with its key. Files are written only once
 * every certificate exists, so a failure while generating leaves the directory untouched. The
 * first failed write ends the run, and files already written stay.
 */
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "HttpsStandin.h"

namespace zqtest {

namespace {

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key makeKey() {
    return Key(EVP_EC_gen("P-256"));
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // ctx starts uninitialised and X509V3_set_ctx does not touch its config database pointer, so
    // that pointer is cleared here.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        return false;
    }
    // X509_add_ext appends (-1) a copy, so ext is freed whether or not this succeeds.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `cn`, valid from now+notBefore to now+notAfter seconds,
// signed by issuerKey (self-signed when issuer is null).
Cert makeCert(EVP_PKEY* key, const char* cn, long notBefore, long notAfter, X509* issuer,
              EVP_PKEY* issuerKey, bool ca, const char* san) {
    Cert cert(X509_new());
    // Version numbers count from zero: 2 means X.509 v3, which extensions require.
    if (!cert || X509_set_version(cert.get(), 2) != 1) {
        return nullptr;
    }
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the serial within 16 DER bytes: a first byte of 0xff becomes
    // 0x7f, with no leading zero needed to keep the number positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Standin Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject must be complete before it is
    // copied as the issuer name below.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    X509_set_pubkey(cert.get(), key);
    bool ok = true;
    if (ca) {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        ok = ok && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, san);
    }
    // "hash" is computed from the certificate's public key, so this has to follow X509_set_pubkey.
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's length, hence the test for <= 0.
    if (!ok || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return cert;
}

bool writeCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    const bool ok = PEM_write_X509(f, cert) == 1;
    // fclose runs first so the file is closed even after a failed write; it also reports errors
    // from flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    // No cipher and no passphrase: the key is stored unencrypted.
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

bool writePair(const std::string& dir, const std::string& name, X509* cert, EVP_PKEY* key) {
    return writeCert(dir + "/" + name + ".pem", cert) && writeKey(dir + "/" + name + ".key", key);
}

}  // namespace

bool makeStandinCertificates(const std::string& dir) {
    // Shared by the good, expired and wrong-CA leaves, so a name mismatch cannot be why the latter
    // two are refused.
    const char* goodSan = "IP:127.0.0.1,DNS:localhost";
    Key caKey = makeKey(), otherKey = makeKey(), serverKey = makeKey(), wrongKey = makeKey(),
        expiredKey = makeKey(), wrongCaKey = makeKey();
    if (!caKey || !otherKey || !serverKey || !wrongKey || !expiredKey || !wrongCaKey) {
        return false;
    }
    Cert ca = makeCert(caKey.get(), "Standin Test CA", -kHour, kDay, nullptr, nullptr, true, "");
    Cert other =
        makeCert(otherKey.get(), "Unrelated Test CA", -kHour, kDay, nullptr, nullptr, true, "");
    if (!ca || !other) {
        return false;
    }
    Cert server =
        makeCert(serverKey.get(), "127.0.0.1", -kHour, kDay, ca.get(), caKey.get(), false, goodSan);
    Cert wrong = makeCert(wrongKey.get(), "wrong.example", -kHour, kDay, ca.get(), caKey.get(),
                          false, "DNS:wrong.example");
    // Valid from 172800 to 86400 seconds ago, so it ended a day before it was made.
    Cert expired = makeCert(expiredKey.get(), "127.0.0.1", -2 * kDay, -kDay, ca.get(), caKey.get(),
                            false, goodSan);
    // Right name, but issued by the unrelated CA.
    Cert wrongCa = makeCert(wrongCaKey.get(), "127.0.0.1", -kHour, kDay, other.get(),
                            otherKey.get(), false, goodSan);
    return server && wrong && expired && wrongCa && writePair(dir, "ca", ca.get(), caKey.get()) &&
           writeCert(dir + "/other-ca.pem", other.get()) &&
           writePair(dir, "server", server.get(), serverKey.get()) &&
           writePair(dir, "wrongname", wrong.get(), wrongKey.get()) &&
           writePair(dir, "expired", expired.get(), expiredKey.get()) &&
           writePair(dir, "wrongca", wrongCa.get(), wrongCaKey.get());
}

}  // namespace zqtest
