// File facts gathered by bit set: the table form and the callback record, on real files.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "system/fileutil.h"
#include "system/signinfo.h"
#include "systemview/sysinsight.h"

namespace {

using namespace sysview;

// Linux lets ordinary programs set attributes of their own in the "user." namespace, so both names
// carry that prefix.
const char kQuarantine[] = "user.com.apple.quarantine";
const char kOrigin[] = "user.com.apple.metadata:kMDItemWhereFroms";

// Every bit that selects a fact.
const FilePropInsight kAllFacts[] = {
    FileInsight_Name,         FileInsight_Path,
    FileInsight_Dir,          FileInsight_Size,
    FileInsight_Uid,          FileInsight_Gid,
    FileInsight_Mode,         FileInsight_ModeText,
    FileInsight_Flags,        FileInsight_XattrNames,
    FileInsight_AccessTime,   FileInsight_ModifyTime,
    FileInsight_ChangeTime,   FileInsight_BirthTime,
    FileInsight_FileType,     FileInsight_Md5,
    FileInsight_Sha256,       FileInsight_Signer,
    FileInsight_SignStatus,   FileInsight_SignType,
    FileInsight_SignChain,    FileInsight_SignIdentifier,
    FileInsight_Entitlements, FileInsight_CdHash,
    FileInsight_Quarantine,   FileInsight_Origin,
};

// The complement of this set is used as well, to ask for bits that name no fact. A fact missing
// from the table above would therefore break that check.
FilePropInsight allBits() {
    FilePropInsight bits = 0;
    for (FilePropInsight b : kAllFacts) {
        bits |= b;
    }
    return bits;
}

// A fact whose true value is 0 or an empty text also counts as empty, so this can show that a
// place was filled but not that it was left alone.
bool isEmpty(const InsightPropValue& v) {
    return v.number == 0 && v.text.empty();
}

// Places other than those of `bits` that hold anything.
std::vector<size_t> strayPlaces(const FileInsightProps& t, FilePropInsight bits) {
    std::vector<size_t> stray;
    // Bit i belongs to place i, so shifting the set by the place tells whether that place was
    // asked. With 0x808, places 3 and 11 are skipped and the others must be empty.
    for (size_t i = 0; i < kInsightPlaces; ++i) {
        if (((bits >> i) & 1) == 0 && !isEmpty(t[i])) {
            stray.push_back(i);
        }
    }
    return stray;
}

const InsightPropValue& at(const FileInsightProps& t, FilePropInsight bit) {
    return t[fileInsightPlace(bit)];
}

std::string hashOf(const std::string& path, Aldrix::crypto::_DIGEST_TYPE type) {
    // The buffer starts zeroed, so a failed hash gives an empty text. The check below is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    char buf[256] = {};
    LowStrOutput out{buf, sizeof(buf), 0};
    EXPECT_EQ(sys::getFileHash(path.c_str(), type, &out, false, 0), 0u);
    return buf;
}

// Skips a test on a file system without user attributes.
bool xattrsWork(const std::string& path) {
    // The probe is removed again after success, because the tests compare the complete list of
    // attribute names.
    if (::setxattr(path.c_str(), "user.zq.probe", "1", 1, 0) != 0) {
        return false;
    }
    ::removexattr(path.c_str(), "user.zq.probe");
    return true;
}

// A failed ASSERT leaves only this helper. The test that called it is marked as failed but runs
// on.
void setAttr(const std::string& path, const char* name, const std::string& value) {
    ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << name;
}

// Restores the root object's hash limit after a test that changes it.
class HashLimit {
public:
    // The old limit is saved before the body overwrites it. The root object is shared by the whole
    // test program, so a limit left behind would change later tests.
    explicit HashLimit(int64_t limit) : m_saved(root()->m_maxFileSizeInBytesForFullHash) {
        root()->m_maxFileSizeInBytesForFullHash = limit;
    }
    ~HashLimit() { root()->m_maxFileSizeInBytesForFullHash = m_saved; }

private:
    static Aldrix::CAldrix* root() { return Aldrix::CAldrix::instance(); }
    int64_t m_saved;
};

TEST(FileInsightTable, SizeAndModificationTimeOnly) {
    zqtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    zqtest::writeFile(path, "hello world");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Facts carry times in milliseconds, with the rest cut off: 5 s and 123456789 ns become 5123.
    const int64_t mtimeMs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;

    // The bits are written as plain numbers to pin down their places: 0x800 is bit 11 and 0x8 is
    // bit 3.
    FileInsightProps t = getFileInsightProps_inl(path.c_str(), 0x800 | 0x8);
    EXPECT_EQ(t[11].number, mtimeMs);
    EXPECT_EQ(t[3].number, 11);
    EXPECT_TRUE(strayPlaces(t, 0x808).empty());
    // The form for a single fact must give the same value as the table.
    EXPECT_EQ(getFileInsightProp_inl<FileInsight_ModifyTime>(path.c_str()), mtimeMs);
}

TEST(FileInsightTable, EachBitFillsOnlyItsOwnPlace) {
    zqtest::TempDir dir;
    const std::string path = dir.file("one");
    zqtest::writeFile(path, "abc");
    for (FilePropInsight bit : kAllFacts) {
        // Each fact is asked alone, so one that shares a system call with others shows up here if
        // it also fills their places.
        FileInsightProps t = getFileInsightProps_inl(path.c_str(), bit);
        EXPECT_TRUE(strayPlaces(t, bit).empty()) << "bit 0x" << std::hex << bit;
    }
    // Bits that name no fact select nothing.
    const FilePropInsight unused = ~allBits();
    // An empty set as the second argument means that the whole table must be empty.
    EXPECT_TRUE(strayPlaces(getFileInsightProps_inl(path.c_str(), unused), 0).empty());
}

TEST(FileInsightTable, FactsEqualThoseOfTheSystemLayer) {
    zqtest::TempDir dir;
    const std::string path = dir.file("facts.txt");
    zqtest::writeFile(path, "hello world");
    ::chmod(path.c_str(), 0640);
    // Without user attributes only the checks that depend on them are left out, and the rest of
    // the test still runs.
    const bool withAttrs = xattrsWork(path);
    if (withAttrs) {
        setAttr(path, "user.zq.a", "1");
    }

    FileInsightProps t = getFileInsightProps_inl(path.c_str(), allBits());

    LowNumOutput uid, gid, size, mode, flags, birth, atime, mtime, ctime;
    char modeText[16] = {};
    LowStrOutput modeOut{modeText, sizeof(modeText), 0};
    // The same facts are read straight from the system layer, so numbers that differ from run to
    // run, such as owner and times, need no fixed values here.
    ASSERT_EQ(sys::unix::getFileBasicInfo(path.c_str(), &uid, &gid, &size, &mode, &modeOut, &flags,
                                          &birth, &atime, &mtime, &ctime),
              0u);
    EXPECT_EQ(at(t, FileInsight_Name).text, "facts.txt");
    EXPECT_EQ(at(t, FileInsight_Path).text, path);
    EXPECT_EQ(at(t, FileInsight_Dir).text, dir.path());
    EXPECT_EQ(at(t, FileInsight_Size).number, 11);
    EXPECT_EQ(at(t, FileInsight_Uid).number, uid.value);
    EXPECT_EQ(at(t, FileInsight_Gid).number, gid.value);
    EXPECT_EQ(at(t, FileInsight_Mode).number, mode.value);
    // The text follows from the mode 0640 set above: a dash for a regular file, then read and
    // write for the owner, read for the group and nothing for others.
    EXPECT_EQ(at(t, FileInsight_ModeText).text, "-rw-r-----");
    EXPECT_EQ(at(t, FileInsight_Flags).number, flags.value);
    EXPECT_EQ(at(t, FileInsight_AccessTime).number, atime.value);
    EXPECT_EQ(at(t, FileInsight_ModifyTime).number, mtime.value);
    EXPECT_EQ(at(t, FileInsight_ChangeTime).number, ctime.value);
    EXPECT_EQ(at(t, FileInsight_BirthTime).number, birth.value);
    EXPECT_EQ(at(t, FileInsight_FileType).number, 0);
    EXPECT_EQ(at(t, FileInsight_Md5).text, hashOf(path, Aldrix::crypto::DIGEST_TYPE_MD5));
    // The known digest of "hello world" is checked too, because the line above would also pass if
    // both sides gave the same wrong text.
    EXPECT_EQ(at(t, FileInsight_Md5).text, "5eb63bbbe01eeed093cb22bb8f5acdc3");
    EXPECT_EQ(at(t, FileInsight_Sha256).text, hashOf(path, Aldrix::crypto::DIGEST_TYPE_SHA256));
    // Not a program: no signer, not signed.
    EXPECT_EQ(at(t, FileInsight_Signer).text, "");
    EXPECT_EQ(at(t, FileInsight_SignStatus).number, sys::mac::SignStatus_NotSigned);
    if (withAttrs) {
        // Each name is followed by a semicolon, the last one included.
        EXPECT_EQ(at(t, FileInsight_XattrNames).text, "user.zq.a;");
        EXPECT_EQ(at(t, FileInsight_Quarantine).number, 0);
    }
}

TEST(FileInsightTable, DigestsStopAtTheConfiguredSizeLimit) {
    zqtest::TempDir dir;
    const std::string path = dir.file("big");
    zqtest::writeFile(path, std::string(1000, 'x'));
    const FilePropInsight digests = FileInsight_Md5 | FileInsight_Sha256;
    {
        // The file has 1000 bytes, one more than this limit, so neither digest is made. The block
        // ends the guard's life, which restores the old limit before the next case.
        HashLimit limit(999);
        FileInsightProps t = getFileInsightProps_inl(path.c_str(), digests);
        EXPECT_EQ(at(t, FileInsight_Md5).text, "");
        EXPECT_EQ(at(t, FileInsight_Sha256).text, "");
    }
    {
        // A file exactly as large as the limit is still hashed.
        HashLimit limit(1000);
        FileInsightProps t = getFileInsightProps_inl(path.c_str(), digests);
        EXPECT_EQ(at(t, FileInsight_Md5).text, hashOf(path, Aldrix::crypto::DIGEST_TYPE_MD5));
        EXPECT_EQ(at(t, FileInsight_Sha256).text, hashOf(path, Aldrix::crypto::DIGEST_TYPE_SHA256));
    }
    // The default limit is 100 MiB.
    EXPECT_EQ(Aldrix::CAldrix::instance()->m_maxFileSizeInBytesForFullHash, 104857600);
}

TEST(FileInsightTable, NothingAtThePath) {
    zqtest::TempDir dir;
    const std::string missing = dir.file("missing");
    const std::string dangling = dir.file("dangling");
    // The link itself exists but its target was never created. It has to give the same result as a
    // missing file, which shows that links are followed.
    ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);
    // The cast gives all three list elements the same type. A bare nullptr would keep the compiler
    // from deducing the type of the list.
    for (const char* path :
         {missing.c_str(), dangling.c_str(), static_cast<const char*>(nullptr)}) {
        EXPECT_TRUE(strayPlaces(getFileInsightProps_inl(path, allBits()), 0).empty());

        generic::ScharBuffer scratch;
        SysInsightCallback cb;
        // 77 is only a mark: if it is still there after the call, the record was not overwritten.
        cb.m_record.insightClass = 77;
        const ErrorCode want = path == nullptr ? Aldrix::ERR_INVALID_ARG : Aldrix::ERR_GONE;
        EXPECT_EQ(
            SysInsight<SysInsightClass_File>::genObjectInfo(
                cb, scratch, allBits(), SysInsightGenFlag_None, path, FileInsightGenFlag_None),
            want);
        EXPECT_EQ(cb.m_record.insightClass, 77u) << "the record is not written";
        // A refused call must not use up any of the caller's scratch space either.
        EXPECT_EQ(scratch.used, 0u);
    }
}

TEST(FileInsightTable, NamesComeFromThePath) {
    zqtest::TempDir dir;
    std::string longDir = dir.path();
    // Three components of 120 bytes, each with its slash, add 363 bytes. That passes 255 however
    // short the temporary directory's own path is.
    for (char c : {'d', 'e', 'f'}) {
        longDir += "/" + std::string(120, c);
        // Each level is made in turn, because mkdir creates only the last component of a path.
        ASSERT_EQ(::mkdir(longDir.c_str(), 0700), 0);
    }
    zqtest::writeFile(longDir + "/leaf", "");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    struct Case {
        std::string path, name, dir;
    } cases[] = {
        {dir.file("sub"), "sub", dir.path()},
        {dir.file("sub") + "/", "", dir.file("sub")},
        // Only a leading "/": the directory is the root.
        {"/tmp", "tmp", "/"},
        // No "/" at all: neither a name nor a directory.
        {".", "", ""},
        // A directory text over 255 bytes is left out, the name is not.
        {longDir + "/leaf", "leaf", ""},
    };
    const FilePropInsight names = FileInsight_Name | FileInsight_Path | FileInsight_Dir;
    for (const Case& c : cases) {
        FileInsightProps t = getFileInsightProps_inl(c.path.c_str(), names);
        EXPECT_EQ(at(t, FileInsight_Name).text, c.name) << c.path;
        // The path comes back exactly as it was given, with its trailing slash and also when it is
        // longer than 255 bytes.
        EXPECT_EQ(at(t, FileInsight_Path).text, c.path) << c.path;
        EXPECT_EQ(at(t, FileInsight_Dir).text, c.dir) << c.path;
    }
}

TEST(FileInsightAttributes, NamesQuarantineAndOrigin) {
    zqtest::TempDir dir;
    const std::string path = dir.file("download");
    zqtest::writeFile(path, "payload");
    if (!xattrsWork(path)) {
        GTEST_SKIP() << "no user attributes here";
    }
    const FilePropInsight bits =
        FileInsight_XattrNames | FileInsight_Quarantine | FileInsight_Origin;
    setAttr(path, kQuarantine, "0081;5f000000;Browser;");
    // The length is given because the text holds a NUL, at which the plain constructor would stop.
    // It counts 22 bytes before the NUL, the NUL and 4 bytes after it.
    setAttr(path, kOrigin, std::string("https://example.test/a\0tail", 27));
    FileInsightProps t = getFileInsightProps_inl(path.c_str(), bits);
    // The number tells only that the attribute is present; its text is not returned here.
    EXPECT_EQ(at(t, FileInsight_Quarantine).number, 1);
    // The origin is the attribute's bytes up to their first NUL.
    EXPECT_EQ(at(t, FileInsight_Origin).text, "https://example.test/a");
    EXPECT_EQ(at(t, FileInsight_XattrNames).text, std::string(kQuarantine) + ";" + kOrigin + ";");

    // Names that do not fit in 255 bytes leave the place empty; the other facts still come.
    for (int i = 0; i < 10; ++i) {
        // Each name has 29 bytes and takes 30 with its semicolon, so these ten alone need 300.
        setAttr(path, ("user.zq.long-attribute-name-" + std::to_string(i)).c_str(), "v");
    }
    t = getFileInsightProps_inl(path.c_str(), bits);
    EXPECT_EQ(at(t, FileInsight_XattrNames).text, "");
    EXPECT_EQ(at(t, FileInsight_Quarantine).number, 1);
}

TEST(FileInsightAttributes, OriginWithoutNulFillingTheHolder) {
    zqtest::TempDir dir;
    const std::string path = dir.file("download");
    zqtest::writeFile(path, "payload");
    if (!xattrsWork(path)) {
        GTEST_SKIP() << "no user attributes here";
    }
    std::string full(1024, 'u');
    // Eight characters replace eight, so the length stays 1024. The value fills the holder
    // completely and leaves no byte for a NUL.
    full.replace(0, 8, "https://");
    struct Case {
        std::string value, placed;
    } cases[] = {
        {full, full},
        // One byte more than the holder takes: not placed.
        {full + "x", ""},
    };
    for (const Case& c : cases) {
        // Setting an attribute that exists replaces its value, so each case starts from its own
        // text.
        setAttr(path, kOrigin, c.value);
        FileInsightProps t = getFileInsightProps_inl(path.c_str(), FileInsight_Origin);
        EXPECT_EQ(at(t, FileInsight_Origin).text, c.placed) << c.value.size();
    }

    // In a caller's scratch buffer whose free part is exactly the holder, the text and its NUL
    // do not fit: the entry says so and nothing is written past the buffer.
    setAttr(path, kOrigin, full);
    for (uint64_t freeBytes : {uint64_t{1024}, uint64_t{1025}}) {
        auto scratch = std::make_unique<generic::ScharBuffer>();
        // The text needs 1025 bytes with its NUL. With 1024 free it misses by one byte, and with
        // 1025 it fits exactly.
        const uint64_t used = generic::ScharBuffer::kTextSize - freeBytes;
        scratch->used = used;
        SysInsightCallback cb;
        // The call succeeds in both rounds, as a text without room is an error of its entry and
        // not of the call.
        ASSERT_EQ(SysInsight<SysInsightClass_File>::genObjectInfo(
                      cb, *scratch, FileInsight_Origin, SysInsightGenFlag_None, path.c_str(),
                      FileInsightGenFlag_None),
                  0u);
        const SysInsightPropData& e = cb.m_record.props[fileInsightPlace(FileInsight_Origin)];
        if (freeBytes == 1024) {
            EXPECT_EQ(e.error, Aldrix::ERR_BUFFER_TOO_SMALL);
            // A text that does not fit must leave the used size as it was, or the next text would
            // start behind a gap.
            EXPECT_EQ(scratch->used, used);
        } else {
            ASSERT_EQ(e.error, 0u);
            EXPECT_EQ(std::string(e.text()), full);
            // The NUL takes the last byte of the buffer.
            EXPECT_EQ(scratch->used, generic::ScharBuffer::kTextSize);
        }
    }
}

TEST(FileInsightRecord, EntriesPointersAndScratch) {
    zqtest::TempDir dir;
    const std::string path = dir.file("rec.txt");
    zqtest::writeFile(path, "hello world");
    ::chmod(path.c_str(), 0600);
    const FilePropInsight bits = FileInsight_Name | FileInsight_Path | FileInsight_Dir |
                                 FileInsight_Size | FileInsight_ModeText | FileInsight_Md5 |
                                 FileInsight_Sha256;

    struct Counting : SysInsightCallback {
        int calls = 0;
        void onObjectInfo(const SysInsightPropRecord& r) override {
            ++calls;
            // The callback receives its own record and not a temporary one, so the test can go on
            // reading that record after the call.
            EXPECT_EQ(&r, &m_record);
        }
    } cb;
    auto scratch = std::make_unique<generic::ScharBuffer>();
    scratch->used = 100;  // a caller's earlier texts stay where they are
    ASSERT_EQ(
        SysInsight<SysInsightClass_File>::genObjectInfo(cb, *scratch, bits, SysInsightGenFlag_None,
                                                        path.c_str(), FileInsightGenFlag_None),
        0u);
    EXPECT_EQ(cb.calls, 1);
    const SysInsightPropRecord& r = cb.m_record;
    EXPECT_EQ(r.insightClass, 3u);
    for (size_t i = 0; i < kInsightPlaces; ++i) {
        const SysInsightPropData& e = r.props[i];
        EXPECT_EQ(e.index, i);
        // The kind of an entry is set for each place, whether or not the fact was asked.
        EXPECT_EQ(e.isText, (kFileInsightTextProps >> i) & 1) << i;
        EXPECT_EQ(e.error, ((bits >> i) & 1) ? 0u : kInsightNotGathered) << i;
    }
    const char* p = path.c_str();
    // This compares addresses and not characters. The entry points into the caller's own path,
    // which must therefore live as long as the record is used.
    EXPECT_EQ(r.props[1].text(), p);
    // The name is the tail of that same path, behind the directory and one slash, and so needs no
    // copy.
    EXPECT_EQ(r.props[0].text(), p + dir.path().size() + 1);
    EXPECT_EQ(r.props[3].number(), 11);

    // The other texts lie one behind the other from the used position on.
    const std::string texts[] = {dir.path(), "-rw-------", "5eb63bbbe01eeed093cb22bb8f5acdc3",
                                 hashOf(path, Aldrix::crypto::DIGEST_TYPE_SHA256)};
    uint64_t total = 0;
    for (const std::string& s : texts) {
        // Each text counts with its NUL. The mode text takes 11 bytes and the two digests 33 and
        // 65; the directory takes its length and one more.
        total += s.size() + 1;
    }
    // The exact sum shows that the name and path used no scratch space, and that no text kept the
    // unused part of its holder.
    EXPECT_EQ(scratch->used, 100 + total);
    // These are the places of the directory, the mode text and the two digests. The range check
    // leaves open in which order they lie.
    for (unsigned place : {2u, 7u, 15u, 16u}) {
        const char* text = r.props[place].text();
        EXPECT_GE(text, scratch->text + 100) << place;
        EXPECT_LT(text, scratch->text + 100 + total) << place;
    }
    EXPECT_EQ(std::string(r.props[2].text()), texts[0]);
    EXPECT_EQ(std::string(r.props[7].text()), texts[1]);
    EXPECT_EQ(std::string(r.props[15].text()), texts[2]);
    EXPECT_EQ(std::string(r.props[16].text()), texts[3]);
}

TEST(FileInsightRecord, FullScratchBufferLeavesTextsOut) {
    zqtest::TempDir dir;
    const std::string path = dir.file("f");
    zqtest::writeFile(path, "x");
    auto scratch = std::make_unique<generic::ScharBuffer>();
    // Not a single byte is free, so even an empty text with its NUL would not fit.
    scratch->used = generic::ScharBuffer::kTextSize;
    SysInsightCallback cb;
    const FilePropInsight bits = FileInsight_Dir | FileInsight_ModeText | FileInsight_Size;
    ASSERT_EQ(
        SysInsight<SysInsightClass_File>::genObjectInfo(cb, *scratch, bits, SysInsightGenFlag_None,
                                                        path.c_str(), FileInsightGenFlag_None),
        0u);
    EXPECT_EQ(cb.m_record.props[2].error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(cb.m_record.props[7].error, Aldrix::ERR_BUFFER_TOO_SMALL);
    // An entry that failed still gives a readable empty text, not a null pointer.
    EXPECT_STREQ(cb.m_record.props[7].text(), "");
    // Numbers are kept in the entry itself, so a full scratch buffer does not affect them, even
    // when the same request also asks for texts.
    EXPECT_EQ(cb.m_record.props[3].error, 0u);
    EXPECT_EQ(cb.m_record.props[3].number(), 1);
    EXPECT_EQ(scratch->used, generic::ScharBuffer::kTextSize);
}

}  // namespace
