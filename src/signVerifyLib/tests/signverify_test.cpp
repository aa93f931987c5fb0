// The trust service and the static library's functions on files signed with the test PKI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include "FrameworkUser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "SignTestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/encoding/CConverterImpl.h"
#include "signVerifyLib/CSignVerifyImpl.h"
#include "signVerifyLib/SignVerifyStaticLib.h"

namespace Aldrix {
namespace {

using namespace signtest;

// Asks the trust functions about files signed by different test signers, and checks that the
// narrow, wide, retrying and static-library forms agree. The SignedFiles fixture signs one copy
// per signer when the suite starts and keeps the paths by stem; its tests fetch them with file()
// and do not change them. The other tests work on signer names, on the service object as the
// framework hands it out, and on the staged library. Answers are usually preset to the opposite of
// what is expected, so a call that forgets to write its answer is noticed.
std::wstring wide(const std::string& s) {
    return encoding::CConverterImpl::instance()->utf8ToWideString_inl(s.c_str());
}

std::string upper(std::string s) {
    // The parameter is unsigned because toupper is undefined for negative values, which a plain
    // char above 127 can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// One signed copy per signer, made once for the whole suite.
class SignedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the PKI the map stays empty and file() would throw, so SetUp states the
        // requirement again before each test body.
        if (pkiDir().empty()) {
            return;
        }
        // Kept behind a static pointer so that the folder outlives the single tests, each of which
        // gets a fixture object of its own.
        s_dir = new zqtest::TempDir();
        for (const char* stem : {"identity-one", "identity-two", "expired", "revoked", "outsider",
                                 "stranger", "no-code-signing", "adhoc", "nul-utf8", "nul-bmp"}) {
            std::string path = copyProgram(*s_dir, stem);
            sign(path, stem);
            (*s_files)[stem] = path;
        }
        (*s_files)["unsigned"] = copyProgram(*s_dir, "unsigned");
    }
    static void TearDownTestSuite() {
        // The pointer is null when set-up returned early, and deleting null does nothing.
        // Resetting the pointer and emptying the map lets the suite be set up again in the same
        // process, as with --gtest_repeat.
        delete s_dir;
        s_dir = nullptr;
        s_files->clear();
    }
    void SetUp() override { ZQ_REQUIRE_TEST_PKI(); }
    // at() throws for a stem that was not signed, where operator[] would add an empty path and let
    // the test go on with it.
    static const std::string& file(const std::string& stem) { return s_files->at(stem); }

    static zqtest::TempDir* s_dir;
    static std::map<std::string, std::string>* s_files;
};
zqtest::TempDir* SignedFiles::s_dir = nullptr;
std::map<std::string, std::string>* SignedFiles::s_files = new std::map<std::string, std::string>;

TEST_F(SignedFiles, OwnCompanyFormsAgreeOnEverySigner) {
    // Expired files still count as the company's own, revoked ones do not. The stranger carries
    // identity one's name under a root that is not pinned, so the name alone is not enough.
    const std::map<std::string, bool> mine = {
        {"identity-one", true},
        {"identity-two", true},
        {"expired", true},
        {"revoked", false},
        {"outsider", false},
        {"stranger", false},
        {"no-code-signing", false},
        {"adhoc", false},
        {"unsigned", false},
        // Identity one, a NUL and another company's name, under the pinned root.
        {"nul-utf8", false},
        {"nul-bmp", false},
    };
    CSignVerifyImpl* svc = CSignVerifyImpl::instance();
    for (const auto& [stem, expected] : mine) {
        const std::string& path = file(stem);
        std::wstring wpath = wide(path);
        struct Form {
            const char* name;
            ErrorCode rc;
            bool answer;
        };
        std::vector<Form> forms;
        // A structured binding is captured by name only from C++20 on.
        auto add = [&, expected = expected](const char* name, auto call) {
            // Starts at the wrong answer, so a form that returns without writing it fails the
            // comparison below.
            bool answer = !expected;
            ErrorCode rc = call(answer);
            forms.push_back({name, rc, answer});
        };
        add("A", [&](bool& a) { return svc->smartIsMyCompanyFileA(path.c_str(), a); });
        add("W", [&](bool& a) { return svc->smartIsMyCompanyFileW(wpath.c_str(), a); });
        add("ExA", [&](bool& a) { return svc->smartIsMyCompanyFileExA(path.c_str(), false, a); });
        add("ExW", [&](bool& a) { return svc->smartIsMyCompanyFileExW(wpath.c_str(), false, a); });
        // For an absolute path the retry must not change the outcome, so this form shares the
        // expected value of the one without it.
        add("ExA retry",
            [&](bool& a) { return svc->smartIsMyCompanyFileExA(path.c_str(), true, a); });
        add("static A", [&](bool& a) { return smartIsMyCompanyFileA_staticLib(path.c_str(), a); });
        add("static W", [&](bool& a) { return smartIsMyCompanyFileW_staticLib(wpath.c_str(), a); });
        add("static ExA",
            [&](bool& a) { return smartIsMyCompanyFileExA_staticLib(path.c_str(), true, a); });
        add("static ExW",
            [&](bool& a) { return smartIsMyCompanyFileExW_staticLib(wpath.c_str(), false, a); });
        add("open file", [&](bool& a) {
            // This form judges an open descriptor instead of a path. The descriptor belongs to the
            // caller, who closes it after the call.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ErrorCode rc = svc->smartIsMyCompanyOpenFile(fd, a);
            ::close(fd);
            return rc;
        });
        for (const Form& f : forms) {
            // "Not ours" is a regular answer with ALDRIX_OK, for unsigned files too. Error codes
            // are kept for arguments that cannot be judged.
            EXPECT_EQ(f.rc, ALDRIX_OK) << stem << " " << f.name;
            EXPECT_EQ(f.answer, expected) << stem << " " << f.name;
        }
    }
}

TEST_F(SignedFiles, ValidSignatureTestComparesTheSignerExactly) {
    CSignVerifyImpl svc;
    const std::string& one = file("identity-one");
    // A null signer accepts any signer, while an empty one is compared like any other name and
    // matches nobody, not even an unsigned file. Accepting expired certificates does not extend to
    // revoked ones.
    struct Case {
        std::string path;
        const char* signer;
        bool acceptExpired;
        bool valid;
    } cases[] = {
        {one, kIdentityOne.c_str(), false, true},
        {one, nullptr, false, true},
        {one, kIdentityTwo.c_str(), false, false},
        {one, "", false, false},
        {file("expired"), kIdentityTwo.c_str(), false, false},
        {file("expired"), kIdentityTwo.c_str(), true, true},
        {file("revoked"), nullptr, true, false},
        {file("adhoc"), nullptr, false, true},
        {file("adhoc"), "adhoc", false, true},
        {file("unsigned"), nullptr, true, false},
        {file("unsigned"), "", true, false},
        // The signature holds; the name is what does not read.
        {file("nul-utf8"), nullptr, false, true},
        {file("nul-utf8"), kIdentityOne.c_str(), true, false},
        {file("nul-bmp"), kIdentityOne.c_str(), true, false},
    };
    std::string shouted = upper(kIdentityOne);
    for (const Case& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(svc.hasValidDigitalSignA(c.path.c_str(), c.signer, valid, c.acceptExpired),
                  ALDRIX_OK);
        EXPECT_EQ(valid, c.valid) << c.path << " " << (c.signer ? c.signer : "(none)");
        // The converted name is held in a variable because the call takes a bare pointer to it.
        // Null is passed on as null and not as an empty string, since the two mean different
        // things here.
        std::wstring wsigner = c.signer ? wide(c.signer) : L"";
        valid = !c.valid;
        EXPECT_EQ(
            svc.hasValidDigitalSignExW(wide(c.path).c_str(), c.signer ? wsigner.c_str() : nullptr,
                                       valid, c.acceptExpired, true),
            ALDRIX_OK);
        EXPECT_EQ(valid, c.valid) << "W form of " << c.path;
    }
    bool valid = true;
    EXPECT_EQ(svc.hasValidDigitalSignA(one.c_str(), shouted.c_str(), valid, true), ALDRIX_OK);
    EXPECT_FALSE(valid) << "the signer is compared byte for byte";
    valid = false;
    EXPECT_EQ(hasValidDigitalSignExA_staticLib(file("expired").c_str(), kIdentityTwo.c_str(), false,
                                               valid),
              ALDRIX_OK);
    EXPECT_TRUE(valid) << "the static Ex form accepts expired certificates";
}

TEST(SignVerify, ASignerNameIsComparedWholeWithItsLength) {
    // The NUL is added as a counted string because a literal would end at it. A comparison that
    // stops at the first NUL would see identity one here and accept the name.
    const std::string withNul = kIdentityOne + std::string(1, '\0') + " Outside Company";
    struct Case {
        std::string name;
        bool same;
    } cases[] = {
        {kIdentityOne, true},
        {withNul, false},
        {kIdentityOne + std::string(1, '\0'), false},
        {kIdentityOne + " Outside Company", false},
        {kIdentityOne.substr(0, kIdentityOne.size() - 1), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSignVerifyImpl::isSigner(c.name.data(), c.name.size(), kIdentityOne.c_str()),
                  c.same)
            << c.name;
        // As the signature reader hands it out: the size is the length plus one.
        std::string buffer = c.name + std::string(1, '\0');
        // The buffer is made larger than the text, as a real caller's would be, so the name's
        // length has to come from the holder's size and not from the buffer.
        buffer.resize(256);
        LowStrOutput holder{buffer.data(), c.name.size() + 1, 0};
        EXPECT_EQ(CSignVerifyImpl::isSigner(holder, buffer.size(), kIdentityOne.c_str()), c.same)
            << c.name;
    }
    // A holder the reader left as it was, or with an error, names nobody.
    std::string buffer = kIdentityOne;
    buffer.resize(256);
    // The size is still the 256 that the caller filled in. Read as length plus one it would claim
    // a name of 255 characters, which identity one is not.
    LowStrOutput untouched{buffer.data(), buffer.size(), 0};
    EXPECT_FALSE(CSignVerifyImpl::isSigner(untouched, buffer.size(), kIdentityOne.c_str()));
    // Bytes and size are both right for identity one here, so the error alone has to make the
    // answer false.
    LowStrOutput unreadable{buffer.data(), kIdentityOne.size() + 1, ERR_CONVERT};
    EXPECT_FALSE(CSignVerifyImpl::isSigner(unreadable, buffer.size(), kIdentityOne.c_str()));
}

TEST_F(SignedFiles, PathsThatAreMissingOrNotAbsolute) {
    CSignVerifyImpl svc;
    // 0xD800 is half of a surrogate pair and no character by itself, so the text has no UTF-8
    // form. The slash in front makes the path look absolute, which shows that the failed
    // conversion decides.
    const wchar_t badWide[] = {L'/', 0xD800, 0};
    bool answer = true;
    EXPECT_EQ(svc.hasValidDigitalSignA(nullptr, nullptr, answer, true), ERR_INVALID_ARG);
    EXPECT_FALSE(answer);
    answer = true;
    EXPECT_EQ(svc.hasValidDigitalSignA("", nullptr, answer, true), ERR_INVALID_ARG);
    EXPECT_EQ(svc.hasValidDigitalSignA("relative/file", nullptr, answer, true), ERR_NOT_ABSOLUTE);
    EXPECT_EQ(svc.hasValidDigitalSignW(L"", nullptr, answer, true), ERR_INVALID_ARG);
    answer = true;
    EXPECT_EQ(svc.hasValidDigitalSignW(badWide, nullptr, answer, true), ERR_NOT_ABSOLUTE)
        << "a path that does not convert fails as a relative one";
    EXPECT_FALSE(answer);
    EXPECT_EQ(svc.smartIsMyCompanyFileA("", answer), ERR_INVALID_ARG);
    EXPECT_EQ(svc.smartIsMyCompanyFileExW(nullptr, true, answer), ERR_INVALID_ARG);
    EXPECT_EQ(smartIsMyCompanyFileW_staticLib(badWide, answer), ERR_NOT_ABSOLUTE);
    answer = true;
    // A negative descriptor is refused as an argument, before there is any file to judge.
    EXPECT_EQ(svc.smartIsMyCompanyOpenFile(-1, answer), ERR_INVALID_ARG);
    EXPECT_FALSE(answer);
    // "~" paths count as absolute but resolve nowhere here: no signature, no error.
    EXPECT_EQ(svc.hasValidDigitalSignA("~/no/such/file", nullptr, answer, true), ALDRIX_OK);
    EXPECT_FALSE(answer);

    // The online retry runs on the path as given, relative ones included.
    std::string cwd = std::filesystem::current_path().string();
    std::string rel2 = std::filesystem::relative(file("identity-two"), cwd).string();
    std::string relExpired = std::filesystem::relative(file("expired"), cwd).string();
    // If the path came out absolute, the calls below would succeed without the retry and prove
    // nothing about it.
    ASSERT_NE(rel2[0], '/');
    answer = true;
    // The same path is refused without the retry and judged with it, so the flag alone makes the
    // difference.
    EXPECT_EQ(svc.smartIsMyCompanyFileExA(rel2.c_str(), false, answer), ERR_NOT_ABSOLUTE);
    EXPECT_FALSE(answer);
    EXPECT_EQ(svc.smartIsMyCompanyFileExA(rel2.c_str(), true, answer), ALDRIX_OK);
    EXPECT_TRUE(answer);
    EXPECT_EQ(svc.smartIsMyCompanyFileExW(wide(rel2).c_str(), true, answer), ALDRIX_OK);
    EXPECT_TRUE(answer);
    // An expired file counts as ours when its absolute path is given, because the first check
    // accepts it. A relative path fails that check, and the stricter retry then decides alone.
    EXPECT_EQ(svc.smartIsMyCompanyFileExA(relExpired.c_str(), true, answer), ALDRIX_OK);
    EXPECT_FALSE(answer) << "the retry accepts a valid certificate only";
}

TEST(SignVerify, SignerNamesAndServicesThisPlatformDoesNotOffer) {
    CSignVerifyImpl* svc = CSignVerifyImpl::instance();
    // The framework library knows identity two alone, the static library both. Letter case is
    // ignored here, unlike in the signature test above, which compares byte for byte; a trailing
    // space still makes it another name.
    struct Case {
        std::string name;
        bool library;  // the framework library's isMyCompanySigner
        bool both;     // the static library's
    } cases[] = {
        {kIdentityOne, false, true},
        {upper(kIdentityOne), false, true},
        {kIdentityTwo, true, true},
        {upper(kIdentityTwo), true, true},
        {"Developer ID Application: Someone Else (SOMEONE001)", false, false},
        {kIdentityTwo + " ", false, false},
    };
    for (const Case& c : cases) {
        bool answer = !c.library;
        EXPECT_EQ(svc->isMyCompanySigner(c.name.c_str(), answer), ALDRIX_OK);
        EXPECT_EQ(answer, c.library) << c.name;
        answer = !c.both;
        EXPECT_EQ(isMyCompanySigner_staticLib(c.name.c_str(), answer), ALDRIX_OK);
        EXPECT_EQ(answer, c.both) << c.name;
    }
    bool answer = true;
    EXPECT_EQ(svc->isMyCompanySigner("", answer), ERR_INVALID_ARG);
    EXPECT_FALSE(answer);
    EXPECT_EQ(isMyCompanySigner_staticLib(nullptr, answer), ERR_INVALID_ARG);

    // Nothing is trusted merely for existing.
    answer = true;
    EXPECT_EQ(svc->smartIsTrustedFileA("/usr/bin/true", answer), ERR_NOT_IMPL);
    EXPECT_FALSE(answer);
    answer = true;
    EXPECT_EQ(svc->smartIsTrustedFileW(L"/usr/bin/true", answer), ERR_NOT_IMPL);
    EXPECT_FALSE(answer);
    // The argument is checked first, so a null path gives the argument error and not ERR_NOT_IMPL.
    EXPECT_EQ(svc->smartIsTrustedFileA(nullptr, answer), ERR_INVALID_ARG);
    answer = true;
    // The catalog calls leave the caller's answer as it was, so it means nothing unless the return
    // code is looked at first.
    EXPECT_EQ(svc->hasValidCatalogSignA("/usr/bin/true", "x", answer, true), ERR_TIMEOUT);
    EXPECT_EQ(svc->hasValidCatalogSignW(L"/usr/bin/true", L"x", answer, true), ERR_TIMEOUT);
    EXPECT_TRUE(answer) << "the answer is not written";
    EXPECT_EQ(svc->interfaceVersion(nullptr), 3u);
}

TEST(SignVerify, OneObjectUnderBothNamesOfPackageAldrix) {
    IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(user->createAldrixInterface("aldrix.ISignVerify", &a), ALDRIX_OK);
    ASSERT_EQ(user->createAldrixInterface("aldrix.ISignVerifyEx", &b), ALDRIX_OK);
    EXPECT_EQ(a, b);
    auto* svc = static_cast<ISignVerifyEx*>(b);
    // The count is a constant for this single object: taking and giving back a reference both
    // return the same value. The pointers fetched in this test therefore need no release.
    EXPECT_EQ(svc->addRef(), kSingletonRefCount);
    EXPECT_EQ(svc->release(), kSingletonRefCount);
    for (const char* name : {"ISignVerify", "aldrix.ISignVerify", "ISignVerifyEx",
                             "aldrix.ISignVerifyEx", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(svc->queryInterface(name, &p), ALDRIX_OK) << name;
        EXPECT_EQ(p, b) << name;
    }
    void* none = nullptr;
    // A name the object does not serve leaves the output null, so a caller cannot go on with a
    // stale pointer.
    EXPECT_EQ(svc->queryInterface("aldrix.IErrors", &none), ERR_NO_INTERFACE);
    EXPECT_EQ(none, nullptr);

    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("aldrix", &pkg), ALDRIX_OK);
    // Passes the room in the array in and gets the number of records back, which then bounds the
    // loop below.
    size_t count = 64;
    std::vector<_INTERFACE_NAME> recs(count);
    ASSERT_EQ(pkg->getSupporrtedInterfaces(recs.data(), &count), ALDRIX_OK);
    std::map<std::string, uint64_t> versions;
    for (size_t i = 0; i < count; ++i) {
        versions[recs[i].name] = recs[i].version;
    }
    // Looking up a name that was not listed yields 0, so a missing interface fails here just as a
    // wrong version does.
    EXPECT_EQ(versions["ISignVerify"], 1u);
    EXPECT_EQ(versions["ISignVerifyEx"], 3u);
    pkg->release();
}

TEST(SignVerify, StagedFrameworkLibraryCarriesIdentityOne) {
    ZQ_REQUIRE_TEST_PKI();
    const std::string staged = zqtest::testPath("ZQ_STAGED_LIBALDRIX");
    // A missing path is answered with false and no error, so this check tells a library that was
    // not staged from one with the wrong signature.
    ASSERT_EQ(::access(staged.c_str(), R_OK), 0) << staged;
    bool mine = false;
    EXPECT_EQ(smartIsMyCompanyFileA_staticLib(staged.c_str(), mine), ALDRIX_OK);
    EXPECT_TRUE(mine);
    Facts f = readFacts(staged);
    EXPECT_EQ(f.signer, kIdentityOne);
    EXPECT_EQ(f.status, 4);
    EXPECT_EQ(f.identifier, "libAldrix.dylib");
}

}  // namespace
}  // namespace Aldrix
