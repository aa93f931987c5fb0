// Disk-file elements on real files: single paths, directory walks, controllers, queries and
// file removal.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "SignTestSupport.h"
#include "TestSupport.h"
#include "him_test_support.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/him/diskfile/HIM_DiskFileImpl.h"
#include "packages/him/diskfile/HimDiskFileProps.h"
#include "system/userinfo_internal.h"

namespace {
namespace diskfile_cases {

using namespace himtest;

// Created on the first call and kept for the whole run. The tests share this one object, so none
// of them may release it.
HIM_DiskFileGenV2* gen() {
    static HIM_DiskFileGenV2* g = create<HIM_DiskFileGenV2>("7DB9913E-1908-4FAB-BDDF-BA4480E580DB");
    return g;
}

HIM_DiskFileOper* oper() {
    static HIM_DiskFileOper* o = create<HIM_DiskFileOper>("41F98889-67E1-4A1F-BDA8-DB79087230EC");
    return o;
}

HIM_AnonyQueryContextBuilder* builder() {
    static HIM_AnonyQueryContextBuilder* b =
        create<HIM_AnonyQueryContextBuilder>("9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49");
    return b;
}

IAldrixUser* user() {
    return zqtest::frameworkUser();
}

// The element of one path, released on destruction; null when generation failed.
struct FileElement {
    // Both members keep the outcome instead of asserting it, because a constructor cannot end the
    // test. A test that expects a failure reads rc and e itself.
    HIM_DiskFile* e = nullptr;
    ErrorCode rc = 0;
    FileElement(const std::string& path, long long flags, long long flags2 = 0) {
        rc = gen()->genFilesByPath(user(), path.c_str(), &e, flags, flags2, false, false);
    }
    ~FileElement() {
        if (e != nullptr) {
            e->release();
        }
    }
    // The pointer is passed on unchecked, which is why the tests assert rc before they use the
    // arrow.
    HIM_DiskFile* operator->() const { return e; }
};

// Without a space, find gives npos and the whole string comes back. The digest tools print the
// digest, blanks and then the file name, so the first word is the digest alone.
std::string firstWord(const std::string& s) {
    return s.substr(0, s.find(' '));
}

std::string digestBy(const char* tool, const std::string& path) {
    zqtest::ProcessResult r = zqtest::runProcess({tool, path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return firstWord(r.output);
}

// The part below a millisecond is cut, not rounded: 5 s and 999999999 ns give 5999. The expected
// times must be cut the same way as the stored ones to compare equal.
int64_t ms(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Lowers the digest limit of the framework's configuration for one test.
class HashLimit {
public:
    // The old limit is saved in the initializer list, before the body overwrites it. The
    // configuration object is shared by the process, so the destructor has to put the value back,
    // and it does so even when a failed assertion leaves the test early.
    explicit HashLimit(int64_t limit) : m_saved(root()->m_maxFileSizeInBytesForFullHash) {
        root()->m_maxFileSizeInBytesForFullHash = limit;
    }
    ~HashLimit() { root()->m_maxFileSizeInBytesForFullHash = m_saved; }

private:
    static CAldrix* root() { return CAldrix::instance(); }
    int64_t m_saved;
};

// Tries a real attribute, since support depends on the file system that holds the file. The probe
// is removed again so that it does not count among the attributes a test sets up afterwards.
bool xattrsWork(const std::string& path) {
    if (::setxattr(path.c_str(), "user.zq.probe", "1", 1, 0) != 0) {
        return false;
    }
    ::removexattr(path.c_str(), "user.zq.probe");
    return true;
}

TEST(HimDiskFile, NamesPathAndDirectoryWithTheirNuls) {
    zqtest::TempDir dir;
    const std::string path = dir.file("a.txt");
    zqtest::writeFile(path, "abc");
    // 0x7 is 0x1, 0x2 and 0x4 together: name, path and directory.
    FileElement f(path, 0x7);
    ASSERT_EQ(f.rc, 0u);
    EXPECT_EQ(f->getType(), ElementType_DiskFile);
    EXPECT_EQ(keys(f.e), (std::vector<long long>{0x1, 0x2, 0x4}));
    const std::pair<long long, std::string> expected[] = {
        {0x1, "a.txt"}, {0x2, path}, {0x4, dir.path()}};
    for (const auto& [flag, value] : expected) {
        char buf[1024];
        // The length goes in as the room of the buffer and comes back as the stored size, so it is
        // set afresh for each flag. For "a.txt" it returns as 6, five characters and the NUL.
        size_t len = sizeof(buf);
        ASSERT_EQ(f->getBundleValue(flag, VT_STRING, reinterpret_cast<unsigned char*>(buf), &len),
                  0u);
        EXPECT_EQ(len, value.size() + 1) << "the NUL is counted";
        EXPECT_EQ(std::string(buf), value);
    }

    // The raw view points into the element's store until the unlock.
    ASSERT_EQ(f->rawElementValueLock(), 0u);
    void* raw = nullptr;
    size_t* rawLength = nullptr;
    EXPECT_EQ(f->getRawElementValueUnsafe(0x1, VT_STRING, &raw, &rawLength), 0u);
    EXPECT_EQ(std::string(static_cast<char*>(raw)), "a.txt");
    EXPECT_EQ(*rawLength, 6u);
    // 0x8, the size, was not among the requested flags 0x7, so the element has no such entry and
    // the lookup reports that instead of a zero.
    EXPECT_EQ(f->getRawElementValueUnsafe(0x8, VT_INT64, &raw, &rawLength), 0xE0011030u);
    EXPECT_EQ(f->rawElementValueUnlock(), 0u);

    // No "/": neither name nor directory, only the path.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The relative path is resolved when the element is made, so the directory change has to come
    // before this line. The working directory belongs to the whole process, hence the move to "/"
    // before the next assertion can leave the test.
    FileElement relative("a.txt", 0x7);
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(relative.rc, 0u);
    EXPECT_EQ(keys(relative.e), (std::vector<long long>{0x2}));

    // An entry directly under the root has "/" as its directory.
    FileElement underRoot("/tmp", 0x5);
    // In "/tmp" the last slash is also the first character. The text before it is empty, yet the
    // directory is expected as "/" and not as an empty string.
    ASSERT_EQ(underRoot.rc, 0u);
    EXPECT_EQ(text(underRoot.e, 0x4), "/");
    EXPECT_EQ(text(underRoot.e, 0x1), "tmp");
}

TEST(HimDiskFile, ElementInterfacesButNotTheBundleIds) {
    zqtest::TempDir dir;
    zqtest::writeFile(dir.file("x"), "");
    FileElement f(dir.file("x"), 0x2);
    ASSERT_EQ(f.rc, 0u);
    for (const char* id :
         {ALDRIXInterface_HIM_DiskFile, ALDRIXInterface_package_HIM_DiskFile,
          ALDRIXInterface_HIM_SystemElement, ALDRIXInterface_package_HIM_SystemElement,
          ALDRIXInterface_HIM_SystemElementV2, ALDRIXInterface_package_HIM_SystemElementV2,
          "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(f->queryInterface(id, &p), 0u) << id;
        if (p == nullptr) {
            continue;
        }
        // Each id hands out its own sub-object.
        if (std::strstr(id, "IAldrixUnknown") != nullptr) {
            // The pointer travelled through a void*, so it has to be cast back to the very type it
            // was stored as before it is used. The release balances the successful query.
            EXPECT_EQ(p, static_cast<IAldrixUnknown*>(f.e));
            static_cast<IAldrixUnknown*>(p)->release();
        } else {
            // The disk-file ids are also compared as HIM_SystemElement, so this branch covers
            // every id in the list except the two for IAldrixUnknown.
            EXPECT_EQ(p, static_cast<HIM_SystemElement*>(f.e));
            static_cast<HIM_SystemElement*>(p)->release();
        }
    }
    // The bundle operations can be called on the element directly, as the put and erase below do,
    // but the bundle is not offered as an interface of its own. The ids of other element kinds are
    // refused with the same code.
    for (const char* id : {"IIntDataBundle", "aldrix.IIntDataBundle", "IIntDataBundleV2",
                           ALDRIXInterface_HIM_User, ALDRIXInterface_HIM_Process}) {
        void* p = nullptr;
        EXPECT_EQ(f->queryInterface(id, &p), 0xE0010002u) << id;
    }
    IIntDataBundle* extend = nullptr;
    EXPECT_EQ(f->getExtendPropBundle(&extend), 0xE0010001u);
    // The caller may change its element through the bundle operations.
    const long long v = 1;
    EXPECT_EQ(f->putBundleValue(0x8, VT_INT64, &v, sizeof(v), true), 0u);
    // The first erase removes the entry put just before. The second finds nothing and returns the
    // code that reading an absent value gives.
    EXPECT_EQ(f->eraseBundleValue(0x8), 0u);
    EXPECT_EQ(f->eraseBundleValue(0x8), 0xE0011030u);
}

TEST(HimDiskFile, ArgumentsAndMissingFiles) {
    zqtest::TempDir dir;
    // One pointer serves all the failing calls, so the null check after them shows that none of
    // them wrote to it.
    HIM_DiskFile* out = nullptr;
    EXPECT_EQ(gen()->genFilesByPath(nullptr, "/tmp", &out, 1, 0, false, false), 0xE0010004u);
    EXPECT_EQ(gen()->genFilesByPath(user(), nullptr, &out, 1, 0, false, false), 0xE0010004u);
    EXPECT_EQ(gen()->genFilesByPath(user(), "", &out, 1, 0, false, false), 0xE0010004u);
    EXPECT_EQ(gen()->genFilesByPath(user(), "/tmp", nullptr, 1, 0, false, false), 0xE0010004u);
    // Both flag words are zero here, which is refused as an invalid argument. One nonzero word is
    // enough, as the element made further down with only the second word shows.
    EXPECT_EQ(gen()->genFilesByPath(user(), "/tmp", &out, 0, 0, false, false), 0xE0010004u);
    // A well-formed path to a file that does not exist gets a code of its own, so a caller can
    // tell it from a bad argument.
    EXPECT_EQ(gen()->genFilesByPath(user(), dir.file("none").c_str(), &out, 1, 0, false, false),
              0xE0010020u);
    EXPECT_EQ(out, nullptr);
    // Only the second word: accepted, no properties.
    zqtest::writeFile(dir.file("x"), "x");
    FileElement bare(dir.file("x"), 0, 0x2);
    ASSERT_EQ(bare.rc, 0u);
    EXPECT_TRUE(keys(bare.e).empty());
    EXPECT_EQ(gen()->interfaceVersion(user()), 2);
}

TEST(HimDiskFile, BasicFactsOwnerAndPermissions) {
    zqtest::TempDir dir;
    const std::string path = dir.file("facts");
    zqtest::writeFile(path, "0123456789");
    // Octal 04751 is the set-user-ID bit with 7, 5 and 1. The owner's rwx shows as "rws" because
    // of that bit, the group has "r-x" and others "--x", which gives the "-rwsr-x--x" expected
    // below.
    ASSERT_EQ(chmod(path.c_str(), 04751), 0);
    struct stat st;
    // Taken after chmod, because changing the mode also moves the change time that is compared
    // under 0x100.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    FileElement f(path, 0x8 | 0x20 | 0x40 | 0x100 | 0x400 | 0x800 | 0x1000 | 0x4000 | 0x80);
    ASSERT_EQ(f.rc, 0u);
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x8)), 10);
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x20)), ms(st.st_atim));
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x40)), ms(st.st_mtim));
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x100)), ms(st.st_ctim));
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x400)), static_cast<int64_t>(st.st_uid));
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x800)), static_cast<int64_t>(st.st_gid));
    EXPECT_EQ(text(f.e, 0x1000), "-rwsr-x--x");
    sys::detail::PasswdRecord owner;
    // An assertion rather than an expectation, since the record is dereferenced right after it.
    ASSERT_TRUE(owner.lookupByUid(st.st_uid));
    EXPECT_EQ(text(f.e, 0x4000), owner.get()->pw_name);
    // Stored in the width of its type.
    VALUETYPE type = VT_BOOL;
    f->getBundleValueType(0x8, type);
    EXPECT_EQ(type, VT_INT64);
    // 0x80 was requested, but the test accepts an element without it. Only its type is checked,
    // and only when it is there.
    if (has(f.e, 0x80)) {
        f->getBundleValueType(0x80, type);
        EXPECT_EQ(type, VT_INT32);
    }
    // The owner's name alone still needs the uid, which is then not stored.
    FileElement ownerOnly(path, 0x4000);
    EXPECT_EQ(keys(ownerOnly.e), (std::vector<long long>{0x4000}));
}

TEST(HimDiskFile, ArchiveMarkerAloneAndFileKind) {
    zqtest::TempDir dir;
    const std::string plain = dir.file("notes.txt");
    zqtest::writeFile(plain, "just text\n");
    const std::string zip = dir.file("pack.zip");
    // The -j option stores the file without its directory and -q keeps the tool quiet. The tool's
    // output becomes the failure message of the assertion below.
    zqtest::ProcessResult made = zqtest::runProcess({"/usr/bin/zip", "-q", "-j", zip, plain});
    ASSERT_EQ(made.exitCode, 0) << made.output;

    FileElement z(zip, 0x8000);
    ASSERT_EQ(z.rc, 0u);
    EXPECT_EQ((number<int32_t, VT_INT32>(z.e, 0x8000)), 1);
    EXPECT_FALSE(has(z.e, 0x20000)) << "the kind is read, not stored";
    FileElement t(plain, 0x8000);
    // A file that is no archive gets a stored 0, not a missing entry, so "no" and "not asked" stay
    // distinct.
    EXPECT_EQ((number<int32_t, VT_INT32>(t.e, 0x8000)), 0);
    EXPECT_EQ(keys(t.e), (std::vector<long long>{0x8000}));
    // With its own bit in the request the kind is stored too. The marker alone left it out above,
    // although the archive is the same.
    FileElement kind(zip, 0x20000 | 0x8000);
    EXPECT_EQ((number<int32_t, VT_INT32>(kind.e, 0x20000)), 501);
}

TEST(HimDiskFile, DigestsEqualTheToolsAndStopAtTheLimit) {
    zqtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    std::string content;
    // The cast keeps the low byte: i = 37 gives 259, stored as 3. The pattern runs through all 256
    // byte values, NUL among them, and the 70000 bytes lie far above the limit of 1000 set later.
    for (int i = 0; i < 70000; ++i) {
        content.push_back(static_cast<char>(i * 7));
    }
    zqtest::writeFile(path, content);
    // 0x20000000000 is the MD5 digest and 0x40000000000 the SHA-256 digest, as the tools they are
    // compared with show.
    const long long kDigests = 0x20000000000LL | 0x40000000000LL;
    {
        FileElement f(path, kDigests | 0x8);
        ASSERT_EQ(f.rc, 0u);
        EXPECT_EQ(text(f.e, 0x40000000000LL), digestBy("/usr/bin/sha256sum", path));
        EXPECT_EQ(text(f.e, 0x20000000000LL), digestBy("/usr/bin/md5sum", path));
    }
    // Has to stand after the first element, which needs its digests, and before the second, which
    // must not get any. The size is requested along with them to show that passing the limit drops
    // the digests alone and does not fail the element.
    HashLimit limit(1000);
    FileElement f(path, kDigests | 0x8);
    ASSERT_EQ(f.rc, 0u);
    EXPECT_EQ(keys(f.e), (std::vector<long long>{0x8})) << "no digest above the limit";
}

TEST(HimDiskFile, SymbolicLinksOwnFactsTargetContent) {
    zqtest::TempDir dir;
    const std::string target = dir.file("target.txt");
    zqtest::writeFile(target, "the target's bytes");
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    struct stat own;
    ASSERT_EQ(lstat(link.c_str(), &own), 0);
    // One request mixes both views of a link: size, time and permissions describe the link itself,
    // while the digest is that of the target's bytes.
    FileElement f(link, 0x8 | 0x40 | 0x1000 | 0x40000000000LL | 0x20000);
    ASSERT_EQ(f.rc, 0u);
    // The size of a symbolic link is the length of the path it holds, so this compares with the
    // path string and not with the 18 bytes written to the target.
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x8)), static_cast<int64_t>(target.size()));
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x40)), ms(own.st_mtim));
    EXPECT_EQ(text(f.e, 0x1000).substr(0, 1), "l");
    EXPECT_EQ(text(f.e, 0x40000000000LL), digestBy("/usr/bin/sha256sum", target));
    EXPECT_EQ((number<int32_t, VT_INT32>(f.e, 0x20000)), 0);

    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("gone").c_str(), dangling.c_str()), 0);
    FileElement d(dangling, 0x2);
    // Only the path was requested and the link itself exists, yet a link without a target counts
    // as a missing file and gets the same code.
    EXPECT_EQ(d.rc, 0xE0010020u);
    EXPECT_EQ(d.e, nullptr);
}

TEST(HimDiskFile, SignatureFactsOfASignedProgram) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    const std::string program = signtest::copyProgram(dir, "signed");
    // Signing changes the file, so it has to come before both the element and readFacts look at
    // the program.
    signtest::sign(program, "identity-one", "com.zq.him");
    const long long kSign = 0x80000000LL | 0x100000000LL | 0x200000000LL | 0x400000000LL |
                            0x800000000LL | 0x1000000000LL | 0x2000000000LL;
    FileElement f(program, kSign | 0x20000);
    ASSERT_EQ(f.rc, 0u);
    // Status, type, chain, hash and entitlements are compared with what readFacts reports for the
    // same file. The signer and the identifier are instead checked against the values that belong
    // to the signing call above.
    const signtest::Facts facts = signtest::readFacts(program);
    EXPECT_EQ(text(f.e, 0x80000000LL), signtest::kIdentityOne);
    EXPECT_EQ(text(f.e, 0x800000000LL), "com.zq.him");
    EXPECT_EQ((number<int32_t, VT_INT32>(f.e, 0x200000000LL)), facts.status);
    EXPECT_EQ((number<int32_t, VT_INT32>(f.e, 0x100000000LL)), facts.signType);
    EXPECT_EQ(text(f.e, 0x400000000LL), facts.chain);
    EXPECT_EQ(text(f.e, 0x2000000000LL), facts.cdhash);
    EXPECT_EQ((number<int64_t, VT_INT64>(f.e, 0x1000000000LL)), facts.entitlements);
    // The kind tells programs apart from other content: 1001 here, against 501 for the zip archive
    // and 0 for the link to a text file.
    EXPECT_EQ((number<int32_t, VT_INT32>(f.e, 0x20000)), 1001);
}

TEST(HimDiskFile, QuarantineAndOriginAttributes) {
    zqtest::TempDir dir;
    const std::string marked = dir.file("marked");
    const std::string other = dir.file("other");
    const std::string bare = dir.file("bare");
    for (const std::string& p : {marked, other, bare}) {
        zqtest::writeFile(p, "x");
    }
    if (!xattrsWork(marked)) {
        GTEST_SKIP() << "no user attributes on this file system";
    }
    // The explicit length keeps the NUL inside the string: 25 characters of address, the NUL and
    // "rest" make 30. Without it the string would end at the NUL, and the test could not show that
    // only the part before it is reported.
    const std::string origin("https://example.test/file\0rest", 30);
    ASSERT_EQ(setxattr(marked.c_str(), "user.com.apple.quarantine", "0081;1", 6, 0), 0);
    ASSERT_EQ(setxattr(marked.c_str(), "user.com.apple.metadata:kMDItemWhereFroms", origin.data(),
                       origin.size(), 0),
              0);
    // An attribute that is neither mark. It makes the difference between this file, which gets a 0
    // and an empty origin, and the bare one, which gets no entries at all.
    ASSERT_EQ(setxattr(other.c_str(), "user.something", "1", 1, 0), 0);
    // 0x4000000000000 is the quarantine mark and 0x8000000000000 the origin.
    const long long kMarks = 0x4000000000000LL | 0x8000000000000LL;

    FileElement m(marked, kMarks);
    EXPECT_EQ((number<int64_t, VT_INT64>(m.e, 0x4000000000000LL)), 1);
    EXPECT_EQ(text(m.e, 0x8000000000000LL), "https://example.test/file");
    FileElement o(other, kMarks);
    EXPECT_EQ((number<int64_t, VT_INT64>(o.e, 0x4000000000000LL)), 0);
    EXPECT_EQ(text(o.e, 0x8000000000000LL), "");
    FileElement b(bare, kMarks);
    EXPECT_TRUE(keys(b.e).empty()) << "no attributes at all: nothing read";

    // An origin longer than its room of 1024 bytes is not read, never cut.
    ASSERT_EQ(setxattr(marked.c_str(), "user.com.apple.metadata:kMDItemWhereFroms",
                       std::string(1500, 'u').data(), 1500, 0),
              0);
    // The new value of 1500 bytes has replaced the earlier origin. The quarantine mark is still
    // set and still reported, so one oversized attribute does not cost the element the other.
    FileElement longOrigin(marked, kMarks);
    EXPECT_FALSE(has(longOrigin.e, 0x8000000000000LL));
    EXPECT_TRUE(has(longOrigin.e, 0x4000000000000LL));
}

TEST(HimDiskFile, LongDirectoryLeftOutAndRejectsOnlyWhenConstrained) {
    zqtest::TempDir dir;
    std::string deep = dir.path();
    // Each round adds 61 characters. From a base of 20 the lengths run 81, 142, 203, 264 and 325,
    // and the loop ends there. Many short components are used because a single name may not be
    // that long.
    while (deep.size() < 300) {
        deep += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string path = deep + "/f";
    zqtest::writeFile(path, "f");
    FileElement f(path, 0x7);
    ASSERT_EQ(f.rc, 0u);
    // The overlong directory is dropped without an error, while the name and the full path, which
    // is longer still, are kept.
    EXPECT_EQ(keys(f.e), (std::vector<long long>{0x1, 0x2}));

    // A query that constrains the directory rejects a file whose directory cannot be read.
    const char wanted[] = "/somewhere";
    _FILTER_ITEM item{0x4, VT_STRING, wanted, sizeof(wanted), ConstraintOp_Greater};
    HIM_AnonyQueryContext* ctx = nullptr;
    // The requested flags 0x3 do not include 0x4, so the directory matters here only through the
    // constraint. That is what turns the tolerated gap above into a rejection.
    ASSERT_EQ(builder()->buildFromKVArray(user(), ElementType_DiskFile, 0x3, &item, 1, &ctx), 0u);
    HIM_DiskFile* out = nullptr;
    EXPECT_EQ(HIM_DiskFileImpl::genFileByPath(path.c_str(), 0x3, &out, ctx, false), 0xE0010020u);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(HIM_DiskFileImpl::genFileByPath(dir.file("").c_str(), 0x3, &out, ctx, false), 0u)
        << "a short directory that passes the constraint";
    // A successful call hands the caller a reference, and the context from the builder is the
    // caller's to release as well.
    out->release();
    ctx->release();
}

// ---- walks ----

// A tree: top/a.txt, top/b.txt, top/hard (hard link of a.txt), top/link -> a.txt,
// top/dirlink -> sub, top/dangling, top/sub/c.txt, top/sub/deeper/d.txt.
class Tree : public ::testing::Test {
protected:
    // Directories come before their contents and a.txt before its hard link, since link() needs an
    // existing file. symlink() does not, which is how the dangling link is made. The four files
    // have 3, 4, 2 and 1 bytes, so a size constraint of 2 can pick out c.txt.
    void SetUp() override {
        top = m_dir.file("top");
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/sub/deeper").c_str(), 0755), 0);
        zqtest::writeFile(top + "/a.txt", "aaa");
        zqtest::writeFile(top + "/b.txt", "bbbb");
        zqtest::writeFile(top + "/sub/c.txt", "cc");
        zqtest::writeFile(top + "/sub/deeper/d.txt", "d");
        ASSERT_EQ(link((top + "/a.txt").c_str(), (top + "/hard").c_str()), 0);
        ASSERT_EQ(symlink((top + "/a.txt").c_str(), (top + "/link").c_str()), 0);
        ASSERT_EQ(symlink((top + "/sub").c_str(), (top + "/dirlink").c_str()), 0);
        ASSERT_EQ(symlink((top + "/nothing").c_str(), (top + "/dangling").c_str()), 0);
    }

    // The paths of a list's elements, sorted.
    static std::set<std::string> paths(HIM_SystemElementList* list) {
        Members m(list);
        // A set drops duplicates, so its size counts distinct paths. Where a test compares that
        // size with a number of calls, a path delivered twice would show as a mismatch. None of
        // the callers uses or releases a list after passing it here.
        std::set<std::string> out;
        for (HIM_SystemElement* e : m.items()) {
            out.insert(text(e, 0x2));
        }
        return out;
    }

    // Zero means no limit for both the depth and the count. The method returns a value, so it can
    // only use expectations: a fatal assertion needs a void function.
    std::set<std::string> walk(uint32_t maxDepth, uint32_t maxCount, ErrorCode* rc = nullptr) {
        HIM_SystemElementList* list = nullptr;
        const ErrorCode r = gen()->genFilesByDir(user(), top.c_str(), &list, 0x2 | 0x8, 0, maxDepth,
                                                 maxCount, false, false, 0);
        if (rc != nullptr) {
            *rc = r;
        }
        EXPECT_NE(list, nullptr);
        return paths(list);
    }

    std::string p(const std::string& rel) const { return top + "/" + rel; }

    zqtest::TempDir m_dir;
    std::string top;
};

TEST_F(Tree, FilesOnceNoDirectoriesLinksNotFollowed) {
    // Starts nonzero so that the check for 0 fails if the result was not passed back.
    ErrorCode rc = 1;
    const std::set<std::string> all = walk(0, 0, &rc);
    EXPECT_EQ(rc, 0u);
    // One of the two hard links; the links themselves, never through dirlink into sub; the
    // dangling link passed over.
    std::set<std::string> expected = {p("b.txt"), p("link"), p("dirlink"), p("sub/c.txt"),
                                      p("sub/deeper/d.txt")};
    // Which of the two names the walk meets first depends on the order in which the directory
    // lists them, so the test accepts either but not both.
    const bool hasA = all.count(p("a.txt")) != 0;
    const bool hasHard = all.count(p("hard")) != 0;
    EXPECT_NE(hasA, hasHard) << "a hard-linked file once";
    expected.insert(hasA ? p("a.txt") : p("hard"));
    EXPECT_EQ(all, expected);

    const std::set<std::string> shallow = walk(1, 0);
    for (const std::string& path : shallow) {
        EXPECT_EQ(path.find("/sub/"), std::string::npos) << path;
    }
    // Depth 1 leaves b.txt, link, dirlink and one of the hard-linked pair. Without the limit the
    // two files under sub bring the total to six, of which a count of 3 keeps three.
    EXPECT_EQ(shallow.size(), 4u);
    EXPECT_EQ(walk(0, 3).size(), 3u);
}

TEST_F(Tree, ArgumentsMissingAndRelativeDirectories) {
    HIM_SystemElementList* list = nullptr;
    // A directory that does not exist is no error: the call succeeds with an empty list, which
    // still has to be released. A relative path and an empty one are refused below, each with its
    // own code.
    EXPECT_EQ(
        gen()->genFilesByDir(user(), (top + "/none").c_str(), &list, 0x2, 0, 0, 0, false, false, 0),
        0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0u);
    list->release();
    // Reset so that the later null check proves that the refused calls left the pointer alone.
    list = nullptr;
    EXPECT_EQ(gen()->genFilesByDir(user(), "docs", &list, 0x2, 0, 0, 0, false, false, 0),
              0xE001001Fu);
    EXPECT_EQ(gen()->genFilesByDir(user(), "", &list, 0x2, 0, 0, 0, false, false, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genFilesByDir(user(), top.c_str(), nullptr, 0x2, 0, 0, 0, false, false, 0),
              0xE0010004u);
    EXPECT_EQ(gen()->genFilesByDir(user(), top.c_str(), &list, 0, 0, 0, 0, false, false, 0),
              0xE0010004u);
    EXPECT_EQ(list, nullptr);
    Controller c;
    EXPECT_EQ(
        gen()->genFilesByDirEx(user(), top.c_str(), nullptr, 0x2, 0, 0, 0, true, false, false, 0),
        0xE0010004u);
    EXPECT_EQ(gen()->genFilesByDirEx(user(), "sub", &c, 0x2, 0, 0, 0, true, false, false, 0),
              0xE001001Fu);
}

TEST_F(Tree, ControllerAnswersAndDirectories) {
    // Directories are offered with the skip flag set; clearing it makes an element.
    {
        Controller c;
        std::set<std::string> offeredDirs;
        c.pre = [&](HIM_SystemElement* e, const void* key, bool* flag) {
            EXPECT_TRUE(keys(e).empty()) << "asked before anything is gathered";
            const std::string path = static_cast<const char*>(key);
            // The flag arrives set for directories and clear for files. The link dirlink is not
            // among the directories collected here, so it is offered like a file.
            if (*flag) {
                offeredDirs.insert(path);
                if (path == p("sub")) {
                    *flag = false;
                }
            }
            return EnumControl_Continue;
        };
        std::set<std::string> delivered;
        c.post = [&](HIM_SystemElement* e) {
            delivered.insert(text(e, 0x2));
            return EnumControl_Continue;
        };
        ASSERT_EQ(
            gen()->genFilesByDirEx(user(), top.c_str(), &c, 0x2, 0, 0, 0, true, false, false, 0),
            0u);
        // The starting directory is offered as well. Only sub had its flag cleared, so top gets no
        // element, and d.txt is still delivered although the element of its directory sub/deeper
        // was skipped.
        EXPECT_EQ(offeredDirs, (std::set<std::string>{top, p("sub"), p("sub/deeper")}));
        EXPECT_EQ(delivered.count(p("sub")), 1u);
        EXPECT_EQ(delivered.count(top), 0u);
        EXPECT_EQ(delivered.count(p("sub/deeper/d.txt")), 1u);
    }
    // 1 before a directory skips its element, not its contents; out-of-range answers go on.
    {
        Controller c;
        c.pre = [&](HIM_SystemElement*, const void* key, bool* flag) {
            *flag = false;
            const std::string path = static_cast<const char*>(key);
            if (path == p("sub")) {
                // The flag has just been cleared, which alone would produce an element, so this
                // shows that the skip answer outweighs it.
                return EnumControl_Skip;
            }
            return static_cast<EnumControl>(7);
        };
        std::set<std::string> delivered;
        c.post = [&](HIM_SystemElement* e) {
            delivered.insert(text(e, 0x2));
            // Not a known answer, just like the 7 returned before the element. Both let the walk
            // go on, so c.txt still arrives.
            return static_cast<EnumControl>(-3);
        };
        ASSERT_EQ(
            gen()->genFilesByDirEx(user(), top.c_str(), &c, 0x2, 0, 0, 0, true, false, false, 0),
            0u);
        EXPECT_EQ(delivered.count(p("sub")), 0u);
        EXPECT_EQ(delivered.count(p("sub/c.txt")), 1u);
        EXPECT_EQ(delivered.count(top), 1u);
    }
    // 2 before ends the walk at once.
    {
        Controller c;
        c.pre = [](HIM_SystemElement*, const void*, bool*) { return EnumControl_Stop; };
        // Stopping is a normal end and not a failure: the call returns 0 after a single question
        // and no delivery.
        ASSERT_EQ(
            gen()->genFilesByDirEx(user(), top.c_str(), &c, 0x2, 0, 0, 0, false, false, false, 0),
            0u);
        EXPECT_EQ(c.preCalls, 1u);
        EXPECT_EQ(c.postCalls, 0u);
    }
}

TEST_F(Tree, AfterAnswersAndTheList) {
    HIM_AnonyQueryContextBuilder* b = builder();
    // The list-and-controller walk is reached through a directory query.
    const std::string dirText = top;
    _FILTER_ITEM item{0x4, VT_STRING, dirText.c_str(), dirText.size() + 1, ConstraintOp_Greater};
    HIM_AnonyQueryContext* none = nullptr;
    // Built with a count of -1. The walks below deliver the same four entries as the unconstrained
    // walk of depth 1, so the item filters nothing out.
    ASSERT_EQ(b->buildFromKVArray(user(), ElementType_DiskFile, 0x2, &item, -1, &none), 0u);

    // 1 after keeps nothing out of the list.
    Controller keep;
    keep.post = [](HIM_SystemElement*) { return EnumControl_Skip; };
    HIM_SystemElementList* list = nullptr;
    // The 1 after the boolean is the depth limit, which gives the four direct entries. List and
    // controller are both passed, so each element is shown to the controller and also added to the
    // list.
    ASSERT_EQ(HIM_DiskFileImpl::genFilesByDir(top.c_str(), 0x2, &list, none, &keep, false, 1, 0, 0),
              0u);
    EXPECT_EQ(paths(list).size(), keep.postCalls);
    EXPECT_EQ(keep.postCalls, 4u);

    // 2 after ends the walk without adding that element.
    Controller stop;
    stop.post = [](HIM_SystemElement*) { return EnumControl_Stop; };
    ASSERT_EQ(HIM_DiskFileImpl::genFilesByDir(top.c_str(), 0x2, &list, none, &stop, false, 0, 0, 0),
              0u);
    EXPECT_TRUE(paths(list).empty());
    // The controller saw one element and stopped, so that element is missing from the list. The
    // call still returns 0 with a valid, empty list.
    EXPECT_EQ(stop.postCalls, 1u);
    none->release();
}

TEST_F(Tree, QueriesByPathAndByDirectory) {
    HIM_AnonyQueryContextBuilder* b = builder();
    // Expectations are used because a lambda that returns a value cannot hold a fatal assertion.
    // The returned context belongs to the caller, who releases it after the last query that uses
    // it.
    auto query = [&](std::vector<_FILTER_ITEM> items) {
        HIM_AnonyQueryContext* ctx = nullptr;
        EXPECT_EQ(b->buildFromKVArray(user(), ElementType_DiskFile, 0x2 | 0x8, items.data(),
                                      static_cast<int>(items.size()), &ctx),
                  0u);
        return ctx;
    };
    const std::string one = p("b.txt");
    const std::string dirText = p("sub");
    const char nameC[] = "c.txt";
    const char nameD[] = "d.txt";
    const long long size2 = 2;

    // One path: that file alone, whatever else the query says.
    HIM_AnonyQueryContext* byPath =
        query({{0x2, VT_STRING, one.c_str(), one.size() + 1, ConstraintOp_Equal}});
    HIM_SystemElementList* list = nullptr;
    ASSERT_EQ(HIM_DiskFileImpl::genFiles(0x2 | 0x8, &list, byPath, nullptr), 0u);
    EXPECT_EQ(paths(list), (std::set<std::string>{one}));
    // With a controller and no list the element goes to the controller.
    Controller c;
    std::string seen;
    c.post = [&](HIM_SystemElement* e) {
        seen = text(e, 0x2);
        return EnumControl_Continue;
    };
    // A null list is accepted because a controller is there to take the element. With neither of
    // them the same argument is refused at the end of this test.
    ASSERT_EQ(HIM_DiskFileImpl::genFiles(0x2, nullptr, byPath, &c), 0u);
    EXPECT_EQ(seen, one);
    byPath->release();

    // A directory: its walk with the query. Names are alternatives (c or d), the size must
    // hold as well.
    HIM_AnonyQueryContext* byDir = query({
        {0x4, VT_STRING, dirText.c_str(), dirText.size() + 1, ConstraintOp_Greater},
    });
    // A directory constraint that is not one equality names no directory: nothing.
    ASSERT_EQ(HIM_DiskFileImpl::genFiles(0x2, &list, byDir, nullptr), 0u);
    byDir->release();

    // Constraints on the same flag are alternatives and those on different flags must all hold.
    // For sub/c.txt the directory is sub, the name matches the first alternative and the size is
    // 2, so it passes.
    HIM_AnonyQueryContext* walkQuery = query({
        {0x4, VT_STRING, dirText.c_str(), dirText.size() + 1, ConstraintOp_Equal},
        {0x1, VT_STRING, nameC, sizeof(nameC), ConstraintOp_Equal},
        {0x1, VT_STRING, nameD, sizeof(nameD), ConstraintOp_Equal},
        {0x8, VT_INT64, &size2, sizeof(size2), ConstraintOp_Equal},
    });
    list = nullptr;
    ASSERT_EQ(HIM_DiskFileImpl::genFiles(0x2, &list, walkQuery, nullptr), 0u);
    // d.txt (1 byte) fails the size; files of sub/deeper fail the directory.
    EXPECT_EQ(paths(list), (std::set<std::string>{p("sub/c.txt")}));
    walkQuery->release();

    // This query names neither a path nor a directory, so there is no place to start from. That is
    // a success, while zero flags, no receiver and a null query are refused as invalid arguments.
    HIM_AnonyQueryContext* noPlace = query({{0x8, VT_INT64, &size2, 8, ConstraintOp_Equal}});
    EXPECT_EQ(HIM_DiskFileImpl::genFiles(0x2, &list, noPlace, nullptr), 0u);
    EXPECT_EQ(HIM_DiskFileImpl::genFiles(0, &list, noPlace, nullptr), 0xE0010004u);
    EXPECT_EQ(HIM_DiskFileImpl::genFiles(0x2, nullptr, noPlace, nullptr), 0xE0010004u);
    EXPECT_EQ(HIM_DiskFileImpl::genFiles(0x2, &list, nullptr, nullptr), 0xE0010004u);
    noPlace->release();
}

TEST(HimDiskFileOper, RemoveAndHandles) {
    zqtest::TempDir dir;
    const std::string file = dir.file("x");
    zqtest::writeFile(file, "x");
    // Only absolute paths are taken. The tilde is not expanded to a home directory, so "~/x" is
    // refused just like "tmp/x".
    EXPECT_EQ(oper()->removeFileByPath(user(), "tmp/x", false, false, false), 0xE0010004u);
    EXPECT_EQ(oper()->removeFileByPath(user(), "~/x", false, false, false), 0xE0010004u);
    EXPECT_EQ(oper()->removeFileByPath(user(), "", false, false, false), 0xE0010004u);
    EXPECT_EQ(oper()->removeFileByPath(nullptr, file.c_str(), false, false, false), 0xE0010004u);
    EXPECT_EQ(oper()->removeFileByPath(user(), file.c_str(), false, false, false), 0u);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    // Failures of the removal itself come back as plain errno values, not as codes starting with
    // 0xE001, so callers have to expect both ranges.
    EXPECT_EQ(oper()->removeFileByPath(user(), file.c_str(), false, false, false),
              static_cast<ErrorCode>(ENOENT));
    // The path is a directory, which this operation does not remove.
    EXPECT_EQ(oper()->removeFileByPath(user(), dir.path().c_str(), false, false, false),
              static_cast<ErrorCode>(EISDIR));

    // A recognizable non-null value, so that the check after the call can show that the handle was
    // not written.
    void* handle = reinterpret_cast<void*>(0x5);
    EXPECT_EQ(oper()->getFileHandleByPath(user(), dir.path().c_str(), handle, 0, 0, false, false),
              0xE0010001u);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x5));
    // The arguments are checked first: an empty path gives the invalid-argument code and not the
    // 0xE0010001 that a proper path gets above.
    EXPECT_EQ(oper()->getFileHandleByPath(user(), "", handle, 0, 0, false, false), 0xE0010004u);
}

}  // namespace diskfile_cases
}  // namespace
