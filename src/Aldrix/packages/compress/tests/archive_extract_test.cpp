// Extraction through the real engine, with fixtures made by the 7z command, and hostile zips
// from a small writer of our own (the 7z command normalises the names these need).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "CompressTestUtil.h"
#include "FrameworkUser.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/compress/7zipCallback_mac/ExtractPaths.h"
#include "packages/compress/CZipExtractImpl.h"
#include "system/fileutil.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace compress {
namespace test {
namespace {

// Passed for both the depth and the count, so a test switches off the limits it is not about.
constexpr uint32_t kAll = kNoItemLimit;
constexpr uint64_t kAnySize = kNoArchiveSizeLimit;

// A zip of stored entries with the given names and contents. Unix attributes let an entry
// claim to be a symbolic link.
struct ZipEntry {
    // Written byte for byte with its own length and no check, so it may hold "..", a leading "/"
    // or an embedded NUL.
    std::string name;
    std::string data;
    // Octal Unix mode with the file type in its top bits: 0100644 is a regular file, 0120777 a
    // symbolic link. The data of a link entry is the path it points at.
    uint32_t mode = 0100644;
};

// Zip fields are little-endian: 0x0800 goes out as the bytes 00 08. Bits above the low 16 are
// dropped without notice.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 becomes 50 4B 03 04, the "PK" start of a local header.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Builds the archive in one pass: each entry's header, name and data go to `out` while its
// directory record gathers in `central`, which is appended once all entries are placed, followed
// by the end record. Sizes and offsets are cut to 32 bits and the entry count to 16, so this suits
// only small fixtures.
std::string storedZip(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const ZipEntry& e : entries) {
        // Goes into both headers unchanged. A test that alters the data afterwards gets an entry
        // whose checksum no longer fits.
        uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                   static_cast<uInt>(e.data.size())));
        // Must be taken before the header is appended, as the directory record points at the
        // header's first byte. With {"first.txt", "one"} as the first entry, the second starts at
        // 30 + 9 + 3 = 42.
        uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800);  // names are UTF-8
        // Method 0, stored: the data follows as it is, which is why the packed and unpacked sizes
        // below are the same number.
        put16(out, 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;

        // The directory record repeats the local header's fields. The two must agree, or the
        // archive would be malformed in ways the tests do not intend.
        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20);  // made on Unix: the attributes carry the mode
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(e.data.size()));
        put32(central, static_cast<uint32_t>(e.data.size()));
        put16(central, static_cast<uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The Unix mode sits in the upper half of the external attributes: 0120777 is 0xA1FF,
        // stored as 0xA1FF0000.
        put32(central, e.mode << 16);
        put32(central, offset);
        central += e.name;
    }
    // Read before the directory is appended, since the end record has to give where it starts.
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk and entries in total, equal because the archive is a single file.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

IZipExtract* extractor() {
    return CZipExtractImpl::instance();
}

// The defaults lift every limit, so a test names just the one it examines. Depth comes before
// count and both are uint32_t: swapping them compiles without a warning.
ErrorCode extract(const std::string& archive, const std::string& target,
                  const char* password = nullptr, uint32_t depth = kAll, uint32_t count = kAll,
                  uint64_t size = kAnySize) {
    return extractor()->extractZipFileA(zqtest::frameworkUser(), archive.c_str(), target.c_str(),
                                        password, depth, count, size);
}

// Every regular file below `root` by its relative path, with its content.
std::map<std::string, std::string> treeOf(const std::string& root) {
    // Directories are not recorded, so an empty one does not show in a comparison. A missing
    // `root` makes the iterator throw, which fails the test.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Asked first because is_regular_file() follows links. The marker "<link>" makes a stray
        // link differ from the expected tree instead of passing with the content it points at.
        if (it->is_symlink()) {
            files[fs::relative(it->path(), root).string()] = "<link>";
        } else if (it->is_regular_file()) {
            files[fs::relative(it->path(), root).string()] = zqtest::readFile(it->path().string());
        }
    }
    return files;
}

// The iterator does not descend into linked directories by default, so a link to a directory is
// met as an entry itself and its contents are not walked.
bool anyLinkBelow(const std::string& root) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_symlink()) {
            return true;
        }
    }
    return false;
}

// Gives each test its own temporary directory with a small source tree, and puts back the
// extraction bounds a test may change on the shared CAldrix object.
class ArchiveExtract : public ::testing::Test {
protected:
    void SetUp() override {
        zqtest::frameworkUser();
        CAldrix* root = CAldrix::instance();
        // The bounds live on an object that outlasts the test, so a value left behind would change
        // the outcome of later tests.
        m_savedTotal = root->m_archiveExtractMaxTotalBytes;
        m_savedRatio = root->m_archiveExtractMaxRatio;
        src = dir.file("src");
        // Only named here, not made: some tests fill it beforehand, others rely on the extraction
        // to create it.
        target = dir.file("out");
        fs::create_directories(src + "/dir/sub");
        // Pseudo-random bytes hardly compress, and the fixed seed gives the same content on each
        // run.
        std::string binary(70000, '\0');
        std::mt19937 rng(7);
        for (char& c : binary) {
            c = static_cast<char>(rng());
        }
        zqtest::writeFile(src + "/a.txt", "alpha\n");
        zqtest::writeFile(src + "/dir/b.txt", std::string(5000, 'b'));
        zqtest::writeFile(src + "/dir/sub/c.bin", binary);
        zqtest::writeFile(src + "/dir/empty", "");
    }
    // Runs also after a failed ASSERT has left the test body early, so the bounds are restored in
    // that case too.
    void TearDown() override {
        CAldrix* root = CAldrix::instance();
        root->m_archiveExtractMaxTotalBytes = m_savedTotal;
        root->m_archiveExtractMaxRatio = m_savedRatio;
    }

    // Packs the sample tree's entries with the 7z command; extra arguments before the names.
    std::string pack(const std::string& name, std::vector<std::string> options) {
        // The command runs inside `src`, so the stored names are relative, such as "dir/b.txt".
        // "a" adds to an archive that already exists, so a test should use each archive name once.
        std::vector<std::string> argv = {"7z", "a", "-bd", "-y"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(dir.file(name));
        argv.push_back("a.txt");
        argv.push_back("dir");
        runTool(argv, src);
        return dir.file(name);
    }

    // Returns the full path, so the call can stand directly as an argument of extract().
    std::string writeArchive(const std::string& name, const std::string& bytes) {
        zqtest::writeFile(dir.file(name), bytes);
        return dir.file(name);
    }

    // old.txt is a marker: if it is still there after a call, the call ended before the target was
    // emptied. If it is gone, the emptying took place.
    void plantOldContent() {
        fs::create_directories(target);
        zqtest::writeFile(target + "/old.txt", "old");
    }

    zqtest::TempDir dir;
    std::string src;
    std::string target;
    int64_t m_savedTotal = 0;
    int64_t m_savedRatio = 0;
};

TEST_F(ArchiveExtract, ZipSevenZipAndTarContentIsByteEqualWithMode0755) {
    const std::map<std::string, std::string> expected = treeOf(src);
    for (const char* type : {"zip", "7z", "tar"}) {
        SCOPED_TRACE(type);
        std::string archive = pack(std::string("sample.") + type, {std::string("-t") + type});
        // old.txt is not in the expected tree, so the comparison below also proves that the target
        // was emptied first.
        plantOldContent();
        ASSERT_EQ(extract(archive, target), ALDRIX_OK);
        EXPECT_EQ(treeOf(target), expected);
        struct stat st {};
        ASSERT_EQ(::stat((target + "/dir/sub/c.bin").c_str(), &st), 0);
        // The mask drops the file type bits that st_mode carries besides the permissions.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    // The wide form, and a gzip around a tar: the one item inside is the tar.
    std::string tar = pack("inner.tar", {"-ttar"});
    runTool({"7z", "a", "-bd", "-y", "-tgzip", dir.file("inner.tar.gz"), "inner.tar"}, dir.path());
    const std::string gz = dir.file("inner.tar.gz");
    // Widening byte by byte is right only for ASCII, which holds as long as the temporary path is
    // ASCII.
    std::wstring archiveW(gz.begin(), gz.end());
    std::wstring targetW(target.begin(), target.end());
    ASSERT_EQ(extractor()->extractZipFileW(zqtest::frameworkUser(), archiveW.c_str(),
                                           targetW.c_str(), nullptr, kAll, kAll, kAnySize),
              ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(target + "/inner.tar"), zqtest::readFile(tar));
}

TEST_F(ArchiveExtract, SizeDepthAndCountLimits) {
    std::string zip = pack("s.zip", {"-tzip"});
    // The size limit is measured against the archive file itself, not the unpacked data, and it is
    // inclusive: `size` passes and `size - 1` is refused.
    uint64_t size = fs::file_size(zip);

    plantOldContent();
    EXPECT_EQ(extract(zip, target, nullptr, kAll, kAll, size - 1), ERR_TOO_LARGE);
    // The refusal comes before the target is emptied.
    EXPECT_TRUE(fs::exists(target + "/old.txt"));
    EXPECT_EQ(extract(zip, target, nullptr, kAll, kAll, size), ALDRIX_OK);
    EXPECT_FALSE(fs::exists(target + "/old.txt"));

    // Depth 1: only items without "/" are written, and no directory below is made.
    ASSERT_EQ(extract(zip, target, nullptr, 1), ALDRIX_OK);
    EXPECT_EQ(treeOf(target), (std::map<std::string, std::string>{{"a.txt", "alpha\n"}}));
    EXPECT_FALSE(fs::exists(target + "/dir/sub"));

    // Count n: the first n items are handled, the next ends the extraction as a failure.
    runTool(
        {"7z", "a", "-bd", "-y", "-tzip", dir.file("three.zip"), "a.txt", "dir/b.txt", "dir/empty"},
        src);
    // The archive names files only, with no directory items, so items and written files can be
    // counted alike. A limit of 2 fails on reaching the third item, but the two files already
    // written stay.
    EXPECT_EQ(extract(dir.file("three.zip"), target, nullptr, kAll, 3), ALDRIX_OK);
    EXPECT_EQ(treeOf(target).size(), 3u);
    EXPECT_EQ(extract(dir.file("three.zip"), target, nullptr, kAll, 2), ERR_GENERAL);
    EXPECT_EQ(treeOf(target).size(), 2u);
    // Zero is a real limit here, not "no limit": the first item already ends the call, after the
    // target has been emptied.
    EXPECT_EQ(extract(dir.file("three.zip"), target, nullptr, kAll, 0), ERR_GENERAL);
    EXPECT_TRUE(treeOf(target).empty());
}

TEST_F(ArchiveExtract, PasswordsAndFailuresOfOpening) {
    // Encrypted headers cannot be opened without the password; the target stays as it was.
    std::string hidden = pack("hidden.7z", {"-t7z", "-pSecret", "-mhe=on"});
    plantOldContent();
    EXPECT_EQ(extract(hidden, target), ERR_ARCHIVE_NEEDS_PASSWORD);
    EXPECT_TRUE(fs::exists(target + "/old.txt"));

    // Encrypted data: the right password gives the files, a wrong or missing one a failure.
    for (const char* type : {"7z", "zip"}) {
        SCOPED_TRACE(type);
        // Without -mhe the names are readable and the archive opens. The password matters only
        // when the data is unpacked, so a missing one gives the same general failure as a wrong
        // one.
        std::string locked =
            pack(std::string("locked.") + type, {std::string("-t") + type, "-pSecret"});
        ASSERT_EQ(extract(locked, target, "Secret"), ALDRIX_OK);
        EXPECT_EQ(treeOf(target), treeOf(src));
        EXPECT_EQ(extract(locked, target, "wrong"), ERR_GENERAL);
        EXPECT_EQ(extract(locked, target, nullptr), ERR_GENERAL);
    }

    // No archive of any format, and no file at all: the target is untouched.
    std::string text = writeArchive("notes.txt", "just some text\nnothing to unpack\n");
    // Planted again because the successful extractions above emptied the target.
    plantOldContent();
    EXPECT_EQ(extract(text, target), ERR_NOT_AN_ARCHIVE);
    // A file of zero bytes exists, so it counts as no archive rather than as not found.
    EXPECT_EQ(extract(writeArchive("empty.zip", ""), target), ERR_NOT_AN_ARCHIVE);
    EXPECT_EQ(extract(dir.file("missing.zip"), target), ERR_NOT_FOUND);
    EXPECT_TRUE(fs::exists(target + "/old.txt"));

    // Arguments that name no target, or the root in any spelling, touch nothing.
    std::string zip = pack("s.zip", {"-tzip"});
    // Each but the empty one comes down to the root directory. Extraction empties its target
    // first, so these have to be refused before anything is removed.
    for (const char* bad : {"", "/", "//", "/./", "/."}) {
        EXPECT_EQ(extract(zip, bad), ERR_INVALID_ARG) << bad;
    }
    // Called directly, since the helper takes std::string and cannot carry a null pointer.
    EXPECT_EQ(extractor()->extractZipFileA(zqtest::frameworkUser(), zip.c_str(), nullptr, nullptr,
                                           kAll, kAll, kAnySize),
              ERR_INVALID_ARG);
    EXPECT_EQ(extractor()->extractZipFileA(zqtest::frameworkUser(), nullptr, target.c_str(),
                                           nullptr, kAll, kAll, kAnySize),
              ERR_INVALID_ARG);
    // The memory forms answer ERR_NOT_IMPL whatever they get, even with a null argument that the
    // file forms reject.
    EXPECT_EQ(extractor()->memoryExtractZipFileA(zqtest::frameworkUser(), zip.c_str(), nullptr,
                                                 nullptr, kAll, kAll, kAnySize),
              ERR_NOT_IMPL);
    EXPECT_EQ(extractor()->memoryExtractZipFileW(zqtest::frameworkUser(), L"x", nullptr, nullptr,
                                                 kAll, kAll, kAnySize),
              ERR_NOT_IMPL);
    // One check covers all the refused calls since the marker was last planted.
    EXPECT_TRUE(fs::exists(target + "/old.txt"));
}

TEST_F(ArchiveExtract, DamagedItemsFailTheCallAndStayWritten) {
    std::string zip =
        writeArchive("good.zip", storedZip({{"first.txt", "one"}, {"second.txt", "two"}}));
    std::string bytes = zqtest::readFile(zip);
    // The entries are stored uncompressed and neither file name contains "two", so the first hit
    // is the data of the second item. Replacing one byte keeps all sizes and offsets valid, which
    // leaves the checksum as the only mismatch.
    size_t at = bytes.find("two");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';  // the stored checksum no longer fits
    std::string damaged = writeArchive("damaged.zip", bytes);

    plantOldContent();
    EXPECT_EQ(extract(damaged, target), ERR_GENERAL);
    // The damage shows only while the data is read, by which time the old content is gone.
    EXPECT_FALSE(fs::exists(target + "/old.txt"));
    EXPECT_EQ(zqtest::readFile(target + "/first.txt"), "one");
    // A bad checksum does not remove the file: its bytes stay as they were unpacked.
    EXPECT_EQ(zqtest::readFile(target + "/second.txt"), "Xwo");

    // Two items of one path: the later replaces the earlier.
    std::string twice =
        writeArchive("twice.zip", storedZip({{"d.txt", "early"}, {"d.txt", "late"}}));
    // A repeated path is no error, and the order in the archive decides which content remains.
    EXPECT_EQ(extract(twice, target), ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(target + "/d.txt"), "late");
}

TEST_F(ArchiveExtract, NamesLeavingTheTargetAreRefusedAndTheRestWritten) {
    const std::string outside = dir.file("escaped.txt");
    // The first two names climb from `out` to the directory beside it: "sub/../../escaped.txt"
    // goes one down and two up. The length 22 keeps the text behind the NUL, without which the
    // string would end at "nul".
    std::string zip =
        writeArchive("evil.zip", storedZip({
                                     {"../escaped.txt", "x"},
                                     {"sub/../../escaped.txt", "x"},
                                     {outside, "x"},  // absolute
                                     {std::string("nul\0/../../escaped.txt", 22), "x"},
                                     {"ok.txt", "fine"},
                                     {"./dir/./ok2.txt", "fine too"},
                                 }));
    // The error is reported for the call as a whole. The good items come after the refused ones
    // and are still written, so a refused name does not stop the run.
    EXPECT_EQ(extract(zip, target), ERR_NOT_PERMITTED);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(zqtest::readFile(target + "/ok.txt"), "fine");
    // Components of "." are dropped, so "./dir/./ok2.txt" lands at dir/ok2.txt.
    EXPECT_EQ(zqtest::readFile(target + "/dir/ok2.txt"), "fine too");
    // Nothing but the target, the sources and archives exists beside it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "out" || name == "src" || name == "evil.zip") << name;
    }
}

TEST_F(ArchiveExtract, LinkItemsBecomeRegularFilesAndNoLinkIsEverMade) {
    // The 7z command stores a link as a link item with -snl.
    fs::create_directories(dir.file("outside"));
    zqtest::writeFile(dir.file("outside/secret"), "secret");
    // One link to a directory and one to a file, both pointing out of the source tree, so
    // following either would show in the result.
    fs::create_symlink(dir.file("outside"), src + "/dirlink");
    fs::create_symlink(dir.file("outside/secret"), src + "/filelink");
    runTool({"7z", "a", "-bd", "-y", "-snl", "-t7z", dir.file("links.7z"), "a.txt", "dirlink",
             "filelink"},
            src);
    ASSERT_EQ(extract(dir.file("links.7z"), target), ALDRIX_OK);
    EXPECT_FALSE(anyLinkBelow(target));
    // The file holds the path the link pointed at, not the word "secret" found behind it.
    EXPECT_EQ(zqtest::readFile(target + "/filelink"), dir.file("outside/secret"));

    // A zip whose entry claims to be a link, then writes through it: the link is a plain
    // file, so the write below it cannot be made and the extraction fails there.
    std::string zip = writeArchive(
        "linkzip.zip",
        storedZip({{"l", dir.file("outside"), 0120777}, {"z", "z"}, {"l/planted", "p"}}));
    // Only failure is required here, not a particular code. "z" stands before the failing item, so
    // it is expected to be written.
    EXPECT_NE(extract(zip, target), ALDRIX_OK);
    EXPECT_FALSE(anyLinkBelow(target));
    EXPECT_FALSE(fs::exists(dir.file("outside/planted")));
    EXPECT_EQ(zqtest::readFile(target + "/z"), "z");
    EXPECT_EQ(zqtest::readFile(dir.file("outside/secret")), "secret");
}

// Calls the path helpers directly, without an archive. The links stand in the tree beforehand, a
// state that extraction alone would not produce as it makes no links.
TEST(ArchiveExtractPaths, NothingIsMadeThroughAPlantedLink) {
    zqtest::TempDir dir;
    fs::create_directories(dir.file("root/real"));
    fs::create_directories(dir.file("outside"));
    zqtest::writeFile(dir.file("outside/f"), "keep");
    fs::create_symlink(dir.file("outside"), dir.file("root/dirlink"));
    fs::create_symlink(dir.file("outside/f"), dir.file("root/filelink"));
    // The helpers resolve their path parts from this open directory, not from a path string.
    FileHandle root(::open(dir.file("root").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(root.valid());

    // Here the link is a parent of the new file. The next call has it as the last part, and the
    // third tries to make a directory behind one. `throughLink` tells these refusals from other
    // failures.
    BeneathResult r = createFileBeneath(root.get(), {"dirlink", "new"});
    EXPECT_LT(r.fd, 0);
    EXPECT_TRUE(r.throughLink);
    r = createFileBeneath(root.get(), {"filelink"});
    EXPECT_LT(r.fd, 0);
    EXPECT_TRUE(r.throughLink);
    r = makeDirectoryBeneath(root.get(), {"dirlink", "deeper"});
    EXPECT_LT(r.fd, 0);
    EXPECT_TRUE(r.throughLink);
    // Also shows that opening "filelink" did not truncate the file behind it.
    EXPECT_EQ(treeOf(dir.file("outside")), (std::map<std::string, std::string>{{"f", "keep"}}));

    // "x" does not exist yet: missing parents are made on the way.
    r = createFileBeneath(root.get(), {"real", "x", "y"});
    // On success the caller has two descriptors to close, the file's and its parent's.
    ASSERT_GE(r.fd, 0);
    ::close(r.fd);
    ::close(r.parentFd);
    EXPECT_TRUE(fs::is_regular_file(dir.file("root/real/x/y")));
}

TEST_F(ArchiveExtract, EmptyingNeverFollowsALink) {
    std::string zip = pack("s.zip", {"-tzip"});
    fs::create_directories(dir.file("keep"));
    zqtest::writeFile(dir.file("keep/precious"), "p");

    // A target that is itself a link: the link goes, what it points at stays.
    fs::create_symlink(dir.file("keep"), target);
    ASSERT_EQ(extract(zip, target), ALDRIX_OK);
    // is_symlink() looks at the entry itself, so this shows that a real directory has taken the
    // link's place.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_TRUE(fs::exists(dir.file("keep/precious")));

    // A link inside the target is removed as a link.
    fs::create_symlink(dir.file("keep"), target + "/inner");
    ASSERT_EQ(extract(zip, target), ALDRIX_OK);
    // exists() follows links and `keep` is still there, so a link left behind would be found and
    // fail this check.
    EXPECT_FALSE(fs::exists(target + "/inner"));
    EXPECT_TRUE(fs::exists(dir.file("keep/precious")));
}

TEST_F(ArchiveExtract, BombsStopAtTheConfiguredBounds) {
    // 64 MiB of zeros packs into a few KiB.
    {
        // Creates the file empty. resize_file() then extends it to 67108864 bytes that read as
        // zero, without writing them out.
        std::ofstream(src + "/zeros").close();
        fs::resize_file(src + "/zeros", 64ull << 20);
    }
    runTool({"7z", "a", "-bd", "-y", "-tzip", dir.file("bomb.zip"), "a.txt", "zeros"}, src);
    runTool({"7z", "a", "-bd", "-y", "-t7z", dir.file("bomb.7z"), "a.txt", "zeros"}, src);
    CAldrix* root = CAldrix::instance();

    // Zero switches a bound off, so each of the two is tried alone.
    root->m_archiveExtractMaxRatio = 0;
    // 8388608 bytes, an eighth of what "zeros" unpacks to.
    root->m_archiveExtractMaxTotalBytes = 8 << 20;
    for (const char* bomb : {"bomb.zip", "bomb.7z"}) {
        SCOPED_TRACE(bomb);
        EXPECT_EQ(extract(dir.file(bomb), target), ERR_TOO_LARGE);
        // The item that crosses the bound leaves no partial file, while a.txt, packed before it
        // and well within the bound, stays.
        EXPECT_FALSE(fs::exists(target + "/zeros"));
        EXPECT_EQ(zqtest::readFile(target + "/a.txt"), "alpha\n");
    }

    root->m_archiveExtractMaxTotalBytes = 0;
    // At 100 to 1, 67108864 bytes would need about 671 KB of packed data. Zeros pack far smaller
    // than that.
    root->m_archiveExtractMaxRatio = 100;
    EXPECT_EQ(extract(dir.file("bomb.zip"), target), ERR_TOO_LARGE);
    EXPECT_FALSE(fs::exists(target + "/zeros"));

    // Within the bounds the same archive is whole.
    root->m_archiveExtractMaxRatio = 0;
    // Both bounds are off now, as the total was already set to zero above.
    EXPECT_EQ(extract(dir.file("bomb.zip"), target), ALDRIX_OK);
    EXPECT_EQ(fs::file_size(target + "/zeros"), 64ull << 20);
}

TEST_F(ArchiveExtract, ConcurrentExtractionsKeepToTheirTargets) {
    std::string zip = pack("s.zip", {"-tzip"});
    std::string sevenZip = pack("s.7z", {"-t7z"});
    const std::map<std::string, std::string> expected = treeOf(src);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    // The initial error makes a result that was never written count as a failure.
    std::vector<ErrorCode> results(6, ERR_GENERAL);
    for (size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            // Even numbers unpack the zip and odd ones the 7z, into out0 to out5, so both formats
            // run side by side and each archive is read by three threads.
            results[i] = extract(i % 2 == 0 ? zip : sevenZip, target + std::to_string(i));
        });
    }
    // All threads must be joined before `results` is read and before the vector of threads is
    // destroyed.
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], ALDRIX_OK) << i;
        EXPECT_EQ(treeOf(target + std::to_string(i)), expected) << i;
    }
}

// The engine is loaded once per process, so a missing engine is seen in a staged copy of this
// binary without one beside it.
TEST(ArchiveExtractStaged, TheTargetStaysWhenTheEngineCannotBeLoaded) {
    zqtest::TempDir dir;
    // The link /proc/self/exe gives the path of the running test binary.
    std::string exe =
        zqtest::stageCopy(dir.path(), fs::read_symlink("/proc/self/exe").string(), {});
    // Placed beside the copied binary because the child looks for sample.zip and target in its own
    // directory.
    makeSampleZip(dir.path());
    fs::create_directories(dir.file("target"));
    zqtest::writeFile(dir.file("target/old.txt"), "old");
    zqtest::ProcessResult r =
        zqtest::runProcess({exe, "--gtest_also_run_disabled_tests",
                            "--gtest_filter=ArchiveExtractStagedChild.DISABLED_"
                            "TheTargetStaysWhenTheEngineCannotBeLoaded"},
                           std::chrono::seconds(60));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The exit code alone is not enough: a filter that matches nothing, or a skipped test, also
    // ends with 0. One passed test shows that the child really ran.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_EQ(zqtest::readFile(dir.file("target/old.txt")), "old");
}

// Runs only inside the staged copy made above.
TEST(ArchiveExtractStagedChild, DISABLED_TheTargetStaysWhenTheEngineCannotBeLoaded) {
    const std::string dir = selfDirectory();
    // Guards against an ordinary run with disabled tests switched on, where the engine lies beside
    // the binary or the sample is missing.
    if (fs::exists(dir + "/7z.dylib") || !fs::exists(dir + "/sample.zip")) {
        GTEST_SKIP() << "runs only in a staged copy";
    }
    // The archive exists and the target is valid, so the call gets as far as loading the engine.
    // That failure is reported as ERR_NOT_SIGNED, before the target is emptied.
    EXPECT_EQ(
        extractor()->extractZipFileA(nullptr, (dir + "/sample.zip").c_str(),
                                     (dir + "/target").c_str(), nullptr, kAll, kAll, kAnySize),
        ERR_NOT_SIGNED);
    EXPECT_TRUE(fs::exists(dir + "/target/old.txt"));
}

TEST(ArchiveExtractObject, CreatedThroughTheCompressPackage) {
    auto* z = zqtest::createThrough<IZipExtract>("compress.IZipExtract");
    ASSERT_NE(z, nullptr);
    // Both calls return the same fixed number, so the result says nothing about how many
    // references are held.
    EXPECT_EQ(z->addRef(), 20000u);
    EXPECT_EQ(z->release(), 20000u);
    for (const char* name :
         {"IZipExtract", "compress.IZipExtract", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        // Reset for each name, so a pointer from an earlier round cannot hide a call that sets
        // none.
        void* p = nullptr;
        EXPECT_EQ(z->queryInterface(name, &p), ALDRIX_OK) << name;
        EXPECT_NE(p, nullptr);
    }
    z->release();
}

}  // namespace
}  // namespace test
}  // namespace compress
}  // namespace Aldrix
