// Signed test programs: copies of a small system program signed with the build's test PKI.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TestSupport.h"
#include "ZqSignIdentities.h"
#include "ZqSigner.h"
#include "system/signinfo.h"

namespace signtest {

inline std::string pkiDir() {
    return zqtest::testPath("ZQ_TEST_PKI_DIR");
}

// Tests that sign need the generated test PKI, which exists only when the build was given no
// trust material of its own.
#define ZQ_REQUIRE_TEST_PKI()                                                     \
    do {                                                                          \
        if (::signtest::pkiDir().empty()) {                                       \
            GTEST_SKIP() << "the build uses its own trust material, no test PKI"; \
        }                                                                         \
    } while (0)

inline const std::string kIdentityOne = ZQ_SIGN_IDENTITY_ONE;
inline const std::string kIdentityTwo = ZQ_SIGN_IDENTITY_TWO;

// A copy of a real ELF program under `name` in `dir`.
inline std::string copyProgram(const zqtest::TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    zqtest::writeFile(path, zqtest::readFile("/usr/bin/true"));
    ::chmod(path.c_str(), 0755);
    return path;
}

// Signs with the leaf `stem` of the test PKI ("identity-one", "outsider", ...), or ad hoc for
// the stem "adhoc".
inline void sign(const std::string& path, const std::string& stem,
                 const std::string& identifier = "com.zq.test", const std::string& ents = "") {
    zqsign::SignOptions o;
    o.adhoc = stem == "adhoc";
    if (!o.adhoc) {
        o.keyFile = pkiDir() + "/" + stem + ".key.pem";
        o.certFile = pkiDir() + "/" + stem + ".cert.pem";
        o.chainFile = pkiDir() + "/" + stem + ".chain.pem";
    }
    o.identifier = identifier;
    o.entitlementsJson = ents;
    std::string error = zqsign::signFile(path, o);
    ASSERT_EQ(error, "") << stem;
}

// Everything the reader says about a file; numbers preset to -1 show what was not set.
struct Facts {
    std::string signer, chain, identifier, cdhash;
    int64_t status = -1, signType = -1, entitlements = -1;
    ErrorCode signerErr = 0, chainErr = 0, identifierErr = 0, cdhashErr = 0;
};

inline Facts readFacts(const std::string& path) {
    char signer[512] = {}, chain[4096] = {}, identifier[512] = {}, cdhash[128] = {};
    LowStrOutput s{signer, sizeof(signer), 0}, c{chain, sizeof(chain), 0},
        i{identifier, sizeof(identifier), 0}, h{cdhash, sizeof(cdhash), 0};
    LowNumOutput st{-1, 0}, type{-1, 0}, ents{-1, 0};
    EXPECT_EQ(sys::mac::getFileSignInfo(path.c_str(), &s, &st, &type, &c, &i, &ents, &h, false),
              0u);
    Facts f;
    f.signer = signer;
    f.chain = chain;
    f.identifier = identifier;
    f.cdhash = cdhash;
    f.status = st.value;
    f.signType = type.value;
    f.entitlements = ents.value;
    f.signerErr = s.error;
    f.chainErr = c.error;
    f.identifierErr = i.error;
    f.cdhashErr = h.error;
    return f;
}

}  // namespace signtest
