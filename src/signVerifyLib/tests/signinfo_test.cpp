// Signature facts of signed, unsigned, tampered and malformed program files.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "SignTestSupport.h"
#include "signVerifyLib/CSignVerifyImpl.h"
#include "system/platform/linux/codesig_format.h"

namespace {

using namespace signtest;
namespace codesig = sys::mac::codesig;

// Signs copies of small programs with test certificates, then reads the signature facts back and
// compares them with expected values. A test body copies a program, signs it, changes bytes where
// the case asks for it, and reads the facts through readFacts or getFileSignInfo. Several tests
// rely on the layout that signing leaves behind: the program's bytes, then a payload, then a
// footer of fixed size at the very end of the file. The two first-check tests start this binary
// again in a folder holding "program" and "expected", and the disabled test in that child process
// does the comparing.
const std::string kRoot = "ZQ Test Root CA";
const std::string kDevCa = "ZQ Test Developer ID Certification Authority";

// Gives a hash computed apart from the code under test, to compare with the reported
// code-directory hash. Each byte becomes two lowercase digits, high half first, so 0xAF gives "af"
// and the 32 bytes give 64 characters.
std::string sha256Hex(const std::string& data) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

TEST(SignInfo, StatusSignerChainAndKindFollowTheSigner) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    // The stem serves three times: as the name of the copy, as the signer handed to sign(), and as
    // the tail of the identifier. A chain is written root first and leaf last, joined by ";"
    // without spaces, so the platform row expects two names and the identity rows three.
    struct Case {
        const char* stem;
        int64_t status;
        int64_t signType;  // -1: not set
        std::string signer;
        std::string chain;  // empty: not checked
    } cases[] = {
        {"identity-one", 4, 4, kIdentityOne, kRoot + ";" + kDevCa + ";" + kIdentityOne},
        {"identity-two", 4, 4, kIdentityTwo, kRoot + ";" + kDevCa + ";" + kIdentityTwo},
        {"outsider", 4, 4, "Developer ID Application: Outside Test Company (OUTSIDE001)", ""},
        {"expired", 3, 4, kIdentityTwo, ""},
        {"revoked", 6, 4, kIdentityOne, ""},
        {"store", 4, 3, "ZQ Test Store Application", ""},
        {"installer", 4, 5, "ZQ Test Installer",
         kRoot + ";ZQ Test Installer Certification Authority;ZQ Test Installer"},
        {"platform", 4, 6, "ZQ Test Platform Software", kRoot + ";ZQ Test Platform Software"},
        {"second-anchor", 4, 9, "ZQ Test Second Anchor Signer", ""},
        // The maker's name on a certificate of an unpinned root, or one not made for code.
        {"stranger", 1, -1, kIdentityOne, ""},
        {"no-code-signing", 1, -1, kIdentityOne, ""},
        {"adhoc", 4, 7, "adhoc", "adhoc"},
    };
    for (const Case& c : cases) {
        std::string path = copyProgram(dir, c.stem);
        sign(path, c.stem, std::string("com.zq.") + c.stem);
        Facts f = readFacts(path);
        EXPECT_EQ(f.status, c.status) << c.stem;
        EXPECT_EQ(f.signType, c.signType) << c.stem;
        // The signer is reported for status 1 as well: the stranger row yields identity one's name
        // although its root is not pinned. A name therefore says nothing about trust unless the
        // status is looked at with it.
        EXPECT_EQ(f.signer, c.signer) << c.stem;
        if (!c.chain.empty()) {
            EXPECT_EQ(f.chain, c.chain) << c.stem;
        }
        if (c.status != 1) {
            EXPECT_EQ(f.identifier, std::string("com.zq.") + c.stem) << c.stem;
        } else {
            EXPECT_EQ(f.identifier, "") << c.stem << ": no identifier for status 1";
        }
        // The hash is expected in every row, those with status 1 included, because it depends on
        // the signed directory and not on the certificate. It is a SHA-256 in hex, 32 bytes
        // written as 64 digits.
        EXPECT_EQ(f.cdhash.size(), 64u) << c.stem;
    }
}

// A leaf whose name holds a NUL, as UTF8String and as BMPString: the signature holds, but the
// name does not read, in the signer and in the chain; nothing gives out the part before the NUL.
TEST(SignInfo, ALeafNameWithANulDoesNotRead) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    for (const char* stem : {"nul-utf8", "nul-bmp"}) {
        std::string path = copyProgram(dir, stem);
        sign(path, stem, "com.zq.nul");
        Facts f = readFacts(path);
        EXPECT_EQ(f.status, 4) << stem;
        EXPECT_EQ(f.signType, 4) << stem;
        // The verdict and the name are separate outputs: the status stays 4 while the name reports
        // a conversion error. Code that needs the name has to look at its error too, not just at
        // the status.
        EXPECT_EQ(f.signerErr, Aldrix::ERR_CONVERT) << stem;
        EXPECT_EQ(f.signer, "") << stem;
        EXPECT_EQ(f.chainErr, Aldrix::ERR_CONVERT) << stem;
        EXPECT_EQ(f.chain, "") << stem;
        // The identifier is what sign() was given, not part of the certificate's name, so it still
        // reads.
        EXPECT_EQ(f.identifier, "com.zq.nul") << stem;
    }
}

TEST(SignInfo, UnsignedAndTamperedPrograms) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    Facts plain = readFacts(copyProgram(dir, "plain"));
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.signer, "");
    EXPECT_EQ(plain.signType, -1);
    EXPECT_EQ(plain.entitlements, 0);
    // Without a signature there is no code directory to hash, so the hash carries an error and is
    // not passed off as an empty success.
    EXPECT_EQ(plain.cdhashErr, Aldrix::ERR_GONE);

    // One changed byte of code: the signature no longer covers the file.
    std::string path = copyProgram(dir, "tampered");
    sign(path, "identity-one", "com.zq.tampered");
    std::string bytes = zqtest::readFile(path);
    // Flipping the lowest bit of one byte keeps the file's length, so the trailer stays where it
    // was and still decodes. What fails is the comparison of the signed bytes, which gives status
    // 2 and not the status 1 of an unsigned file.
    bytes[100] ^= 1;
    zqtest::writeFile(path, bytes);
    Facts f = readFacts(path);
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.signType, 8);
    // With status 2 the signer and the identifier are still given, so a report can say whose
    // signature was broken. With status 1 the identifier is withheld.
    EXPECT_EQ(f.signer, kIdentityOne);
    EXPECT_EQ(f.identifier, "com.zq.tampered");

    // Re-signing replaces the old signature.
    sign(path, "outsider");
    // The byte flipped above is still flipped. The new signature covers the bytes as they are now,
    // which is why the status goes from 2 to 4 without the program being restored.
    sign(path, "identity-two", "com.zq.again");
    f = readFacts(path);
    EXPECT_EQ(f.status, 4);
    EXPECT_EQ(f.signer, kIdentityTwo);
    EXPECT_EQ(f.identifier, "com.zq.again");

    // The trailer does not stop the program from running.
    zqtest::ProcessResult run = zqtest::runProcess({path}, std::chrono::seconds(20));
    // The loader maps what the ELF headers name, so bytes after them do not disturb it. The time
    // limit is checked apart from the exit code to tell a hang from a failing run.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
}

// Programs of several read blocks: the same facts as for small ones, and a changed byte in any
// block of the signed bytes is found.
TEST(SignInfo, LargeProgramsGetTheSameFacts) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    const std::string padding(3 << 20, '\x5a');
    struct Case {
        const char* stem;
        int64_t status;
    } cases[] = {{"identity-one", 4}, {"expired", 3}, {"revoked", 6}, {"stranger", 1}};
    for (const Case& c : cases) {
        std::string path = copyProgram(dir, c.stem);
        // The 3 MiB of padding (3 << 20 = 3145728 bytes) goes in before signing and so becomes
        // part of the signed bytes. Added afterwards it would push the footer away from the end of
        // the file, where the reader looks for it.
        zqtest::writeFile(path, zqtest::readFile(path) + padding);
        sign(path, c.stem, "com.zq.large");
        EXPECT_EQ(readFacts(path).status, c.status) << c.stem;
    }

    const std::string good = zqtest::readFile(dir.file("identity-one"));
    // The offsets touch the start, the middle and the tail of the signed bytes. The file read here
    // ends with the trailer, so the last offset steps back 16384 bytes from the end. Each pass
    // starts again from the good bytes, so one changed byte alone has to bring about status 2.
    for (size_t at : {size_t{100}, good.size() / 2, good.size() - 16384}) {
        std::string changed = good;
        changed[at] ^= 1;
        const std::string path = copyProgram(dir, "changed");
        zqtest::writeFile(path, changed);
        EXPECT_EQ(readFacts(path).status, 2) << "byte " << at;
    }
}

// A process's first check of a large program does its certificate work on a helper thread while
// it hashes: each program here is the first check of a fresh process (this binary again, in the
// program's folder), and gets the facts a later check gets.
TEST(SignInfo, FirstCheckOfALargeProgramGetsTheSameFacts) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    const std::string padding(3 << 20, '\x5a');
    struct Case {
        const char* stem;
        bool changed;
        int64_t status;
    } cases[] = {{"identity-one", false, 4},
                 {"identity-one", true, 2},
                 {"expired", false, 3},
                 {"revoked", false, 6},
                 {"stranger", false, 1}};
    // The child runs in another folder, so it needs the full path of this binary. The link in
    // /proc gives that however the test was started.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int n = 0;
    for (const Case& c : cases) {
        // Folders are numbered, case0 to case4, because identity-one appears twice and its stem
        // could not name both.
        const std::string folder = dir.file("case" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/program";
        zqtest::writeFile(path, zqtest::readFile("/usr/bin/true") + padding);
        sign(path, c.stem, "com.zq.large");
        if (c.changed) {
            std::string bytes = zqtest::readFile(path);
            bytes[bytes.size() / 2] ^= 1;
            zqtest::writeFile(path, bytes);
        }
        const Facts later = readFacts(path);
        // The reference itself is checked against the table, since a child that agreed with a
        // wrong reference would still pass.
        EXPECT_EQ(later.status, c.status) << c.stem;
        // Four lines: status, type, signer, chain. The disabled test builds the same text from its
        // own facts and compares it whole, so the order and the closing newline must be kept the
        // same in both places.
        zqtest::writeFile(folder + "/expected", std::to_string(later.status) + "\n" +
                                                    std::to_string(later.signType) + "\n" +
                                                    later.signer + "\n" + later.chain + "\n");
        // The first flag is needed because googletest leaves out DISABLED_ tests by default. The
        // filter picks a single test, so no other check runs earlier in that process and its check
        // really is the first one. The last argument is the child's working directory.
        zqtest::ProcessResult r =
            zqtest::runProcess({self, "--gtest_also_run_disabled_tests",
                                "--gtest_filter=SignInfoFirstCheck.DISABLED_FactsMatchTheExpected"},
                               std::chrono::seconds(60), folder);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << c.stem << r.output;
        // Exit code 0 is not enough: a filter that matches no test and a test that skips itself
        // both end with 0. Looking for one passed test proves that the comparison took place.
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.stem << r.output;
    }
}

// Many fresh first checks of one program at once, twice as many as there are processors: some
// helpers start late and the checking thread does their parts itself, others take theirs
// first, and every check gets the facts a later check gets.
TEST(SignInfo, FirstChecksManyAtOnceGetTheSameFacts) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // hardware_concurrency() may return 0 when the number is unknown, hence the inner max. The
    // result lies between 2 and 16: 0 gives 2, 4 processors give 8, and 12 would give 24 but are
    // capped at 16.
    const unsigned atOnce = std::min(16u, 2 * std::max(1u, std::thread::hardware_concurrency()));
    int n = 0;
    for (const char* stem : {"identity-one", "revoked", "stranger"}) {
        const std::string folder = dir.file("many" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/program";
        zqtest::writeFile(path, zqtest::readFile("/usr/bin/true") + std::string(3 << 20, 'z'));
        sign(path, stem, "com.zq.large");
        const Facts later = readFacts(path);
        // Written before any child starts. The children share this folder, which works because
        // they just read from it.
        zqtest::writeFile(folder + "/expected", std::to_string(later.status) + "\n" +
                                                    std::to_string(later.signType) + "\n" +
                                                    later.signer + "\n" + later.chain + "\n");
        std::vector<std::future<zqtest::ProcessResult>> runs;
        for (unsigned i = 0; i < atOnce; ++i) {
            // The async policy gives each run its own thread; the default policy may put a run off
            // until get(), and they would then go one after another. The lambda borrows self and
            // folder by reference, which holds because each future is collected before folder goes
            // out of scope.
            runs.push_back(std::async(std::launch::async, [&] {
                return zqtest::runProcess(
                    {self, "--gtest_also_run_disabled_tests",
                     "--gtest_filter=SignInfoFirstCheck.DISABLED_FactsMatchTheExpected"},
                    std::chrono::seconds(60), folder);
            }));
        }
        for (auto& run : runs) {
            const zqtest::ProcessResult r = run.get();
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 0) << stem << r.output;
            EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << stem << r.output;
        }
    }
}

// Runs only in a folder prepared above, as its process's first check.
TEST(SignInfoFirstCheck, DISABLED_FactsMatchTheExpected) {
    // Relative names resolve in the working directory that the parent set. Elsewhere the test
    // skips, so running the whole suite with disabled tests switched on does not fail here.
    if (!std::filesystem::exists("expected")) {
        GTEST_SKIP() << "runs only in a prepared folder";
    }
    const Facts f = readFacts(std::filesystem::absolute("program").string());
    EXPECT_EQ(std::to_string(f.status) + "\n" + std::to_string(f.signType) + "\n" + f.signer +
                  "\n" + f.chain + "\n",
              zqtest::readFile("expected"));
}

TEST(SignInfo, MalformedTrailersAreNeverValid) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    std::string base = copyProgram(dir, "base");
    const std::string program = zqtest::readFile(base);
    sign(base, "identity-one");
    const std::string signedBytes = zqtest::readFile(base);
    // Signing appends to the program, so the payload begins where the program ended and runs up to
    // the footer. With a program of 1000 bytes and a signed file of 1500, it starts at 1000 and is
    // 500 less the footer size long.
    const size_t payloadAt = program.size();
    const size_t payloadLen = signedBytes.size() - program.size() - codesig::kFooterSize;

    // The length is passed on its own and not taken from a payload, so that a case can state a
    // length that does not fit the bytes before the footer.
    auto footer = [](uint32_t version, uint32_t flags, uint64_t len) {
        codesig::Footer f;
        f.version = version;
        f.flags = flags;
        f.payloadLength = len;
        return codesig::encodeFooter(f);
    };
    // The directory's limit is the plain program's length. The row that puts an "x" before it
    // makes the file one byte longer than that: for a program of 1000 bytes the trailer starts at
    // 1001 while the directory still speaks of 1000.
    codesig::CodeDirectory cd;
    cd.codeLimit = program.size();
    cd.identifier = "x";
    std::string goodCd = codesig::encodeCodeDirectory(cd);
    std::string lyingCd = goodCd;
    // Four bytes of 0xFF read as 4294967295 in either byte order.
    std::memset(&lyingCd[52], 0xFF, 4);  // identifier length far beyond the blob

    // The large lengths are aimed at the bounds arithmetic. The value 1 is widened before the
    // shift by 40, which an int could not hold. Adding a footer size F to 2^64 - 1 wraps round to
    // F - 1, which looks small enough to fit in the file.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"last byte cut", signedBytes.substr(0, signedBytes.size() - 1)},
        {"bytes appended after signing", signedBytes + "more"},
        {"payload cut short",
         program + signedBytes.substr(payloadAt, payloadLen / 2) + footer(1, 0, payloadLen / 2)},
        {"payload length beyond the file", program + footer(1, 0, uint64_t(1) << 40)},
        {"payload length of 2^64 - 1", program + footer(1, 0, ~uint64_t(0))},
        {"oversized payload", program + std::string(2 << 20, 'A') + footer(1, 0, 2 << 20)},
        {"garbage payload", program + std::string(300, '\x30') + footer(1, 0, 300)},
        {"empty payload", program + footer(1, 0, 0)},
        {"unknown version",
         program + signedBytes.substr(payloadAt, payloadLen) + footer(7, 0, payloadLen)},
        {"unknown flags", program + goodCd + footer(1, 0x80000001u, goodCd.size())},
        {"ad-hoc directory with a lying length", program + lyingCd + footer(1, 1, lyingCd.size())},
        {"ad-hoc directory of another file", program + "x" + goodCd + footer(1, 1, goodCd.size())},
        {"signature moved to another file",
         program.substr(0, 5000) + signedBytes.substr(payloadAt)},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("case");
        zqtest::writeFile(path, c.bytes);
        Facts f = readFacts(path);
        // Both answers are allowed, as it depends on the damage whether a signature is still
        // recognised and found broken, or none is found at all.
        EXPECT_TRUE(f.status == 1 || f.status == 2) << c.what << ": status " << f.status;
        // Type 7 is what the ad-hoc signer gets, so a damaged directory must not pass for an
        // ad-hoc signature.
        EXPECT_NE(f.signType, 7) << c.what;
        bool valid = true;
        // A broken signature is an answer and not an error: the call returns 0 and writes false
        // over the true that was set before it.
        EXPECT_EQ(
            Aldrix::CSignVerifyImpl().hasValidDigitalSignA(path.c_str(), nullptr, valid, true), 0u);
        EXPECT_FALSE(valid) << c.what;
    }
}

TEST(SignInfo, OnlyProgramFilesAreRead) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    std::string text = dir.file("notes.txt");
    zqtest::writeFile(text, "just text, even when signed\n");
    // The text file does go through signing, so its refusal rests on the kind of file and not on a
    // missing trailer.
    sign(text, "adhoc");
    for (const std::string& path : {text, dir.path(), dir.file("missing")}) {
        char signer[16] = "unchanged";
        LowStrOutput s{signer, sizeof(signer), 0};
        // The outputs start with values the call would not leave by itself, such as 0xDEAD as
        // error and -1 as number. This shows which fields are written and which are left alone.
        LowStrOutput c{nullptr, 0, 0xDEAD};
        LowStrOutput i{nullptr, 0, 0xDEAD};
        LowStrOutput h{nullptr, 0, 0xDEAD};
        LowNumOutput st{-1, 0}, type{-1, 0}, ents{-1, 0xDEAD};
        sys::mac::getFileSignInfo(path.c_str(), &s, &st, &type, &c, &i, &ents, &h, false);
        EXPECT_STREQ(signer, "") << path;
        // Sizes count the closing NUL, so an empty string has size 1.
        EXPECT_EQ(s.size, 1u) << path;
        EXPECT_EQ(st.value, 1) << path;
        EXPECT_EQ(type.value, 0) << path;
        EXPECT_EQ(c.error, 0u) << path;
        EXPECT_EQ(i.error, 0u) << path;
        EXPECT_EQ(h.error, 0u) << path;
        EXPECT_EQ(ents.error, 0u) << path;
        // The entitlements number keeps its starting -1 although its error is cleared. An unsigned
        // program gets 0 instead, so the two cases can be told apart.
        EXPECT_EQ(ents.value, -1) << path;
    }
}

TEST(SignInfo, EntitlementsIdentifierAndCodeDirectoryHash) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    // Each known key adds its bit unless its value is false; a string, the number 1 and an empty
    // list all count, while an unknown key adds nothing. The second row thus gives 64 + 32 + 256 =
    // 352. Text that is empty, is no object, does not parse or nests 5000 levels deep gives 0.
    struct Case {
        std::string json;
        int64_t bits;
    } cases[] = {
        {R"({"com.apple.security.cs.allow-jit": true, "com.apple.security.app-sandbox": false})",
         1},
        {R"({"com.apple.rootless": "yes", "com.apple.security.cs.debugger": 1,
             "com.apple.rootless.install.heritable": [], "not.known": true})",
         64 + 32 + 256},
        {"", 0},
        {"[\"com.apple.rootless\"]", 0},
        {"{not json", 0},
        {std::string(5000, '[') + std::string(5000, ']'), 0},
    };
    for (const Case& c : cases) {
        std::string path = copyProgram(dir, "ents");
        sign(path, "adhoc", "com.zq.ents", c.json);
        LowNumOutput ents{-1, 0};
        // Each output may be null when it is not wanted; here the entitlements alone are asked
        // for. They start at -1, so a result of 0 shows that the call wrote it.
        sys::mac::getFileSignInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &ents,
                                  nullptr, false);
        EXPECT_EQ(ents.value, c.bits) << c.json.substr(0, 80);
    }

    // The code-directory hash is the SHA-256 of the directory, which an ad-hoc trailer holds
    // as it is.
    std::string path = copyProgram(dir, "hash");
    sign(path, "adhoc", "com.zq.hash");
    std::string bytes = zqtest::readFile(path);
    codesig::Footer footer;
    // Everything is counted back from the end of the file: the footer fills the last kFooterSize
    // bytes and the payload lies directly before it. The test stops if the footer does not decode,
    // because its length is used in the next step.
    ASSERT_TRUE(codesig::decodeFooter(
        reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - codesig::kFooterSize,
        &footer));
    std::string cd = bytes.substr(bytes.size() - codesig::kFooterSize - footer.payloadLength,
                                  footer.payloadLength);
    EXPECT_EQ(readFacts(path).cdhash, sha256Hex(cd));

    char small[10];
    LowStrOutput h{small, sizeof(small), 0};
    // Both holders point at one array, which does here because just sizes and errors are looked
    // at. On return the size tells the room needed, 64 digits and a NUL making 65, so a caller can
    // allocate that and ask again.
    LowStrOutput s{small, 5, 0};
    sys::mac::getFileSignInfo(path.c_str(), &s, nullptr, nullptr, nullptr, nullptr, nullptr, &h,
                              false);
    EXPECT_EQ(h.size, 65u);
    EXPECT_EQ(h.error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.size, 6u) << "\"adhoc\" needs six bytes";
    EXPECT_EQ(s.error, Aldrix::ERR_BUFFER_TOO_SMALL);
}

}  // namespace
