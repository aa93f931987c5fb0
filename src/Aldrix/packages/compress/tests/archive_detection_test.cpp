// Loading the real engine beside the test binary and telling archive kinds apart.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "CompressTestUtil.h"
#include "system/fileutil.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace compress {
namespace test {
namespace {

// Compares exactly, case included, and returns the first match or null. The pointer leads into
// `list` itself, so it holds only as long as that vector does.
const C7zlibImpl::ArcInfo* findFormat(const std::vector<C7zlibImpl::ArcInfo>& list,
                                      const std::wstring& name) {
    for (const auto& f : list) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

TEST(EngineLoader, LoadsTheEngineAndReadsItsFormatTable) {
    ASSERT_EQ(loader().init(), ALDRIX_OK);
    // A repeated call must succeed as well: the loader is one object for the whole process, so
    // several callers may initialise it.
    EXPECT_EQ(loader().init(), ALDRIX_OK);

    const ProcTable7z* table = nullptr;
    ASSERT_EQ(loader().get7zProcTable(&table), ALDRIX_OK);
    // The table handed out is the loader object itself, seen through its table type, so both
    // addresses must agree.
    EXPECT_EQ(static_cast<const void*>(table), static_cast<const void*>(&loader()));
    const void* const* slots = reinterpret_cast<const void* const*>(table);
    // Walks the table as a plain array of pointers, which works only while ProcTable7z holds
    // nothing but pointer-sized members. A failure names the slot's index, counted from 0.
    for (size_t i = 0; i < sizeof(ProcTable7z) / sizeof(void*); ++i) {
        EXPECT_NE(slots[i], nullptr) << "export " << i;
    }
    EXPECT_EQ(loader().get7zProcTable(nullptr), ERR_INVALID_ARG);

    // Names are compared in lower case although the engine reports "Rar", "Dmg", "Xar".
    const auto& listed = loader().listedFormats();
    // The set makes the name comparison independent of order. It would also hide a name listed
    // twice, while the strict index comparison in the loop fails on a repeated format index.
    std::set<std::wstring> names;
    for (size_t i = 0; i < listed.size(); ++i) {
        names.insert(listed[i].name);
        if (i > 0) {
            EXPECT_LT(listed[i - 1].formatIndex, listed[i].formatIndex) << "engine order";
        }
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"zip", L"7z", L"bzip2", L"gzip", L"tar", L"xar",
                                             L"rar", L"rar5", L"dmg", L"xz"}));

    // Formats whose names only occur inside listed names are not listed.
    const auto& all = loader().allFormats();
    EXPECT_GT(all.size(), listed.size());
    for (const wchar_t* name : {L"ar", L"z", L"elf"}) {
        EXPECT_NE(findFormat(all, name), nullptr) << name;
        EXPECT_EQ(findFormat(listed, name), nullptr) << name;
    }

    const auto* zip = findFormat(listed, L"zip");
    const auto* sevenZip = findFormat(listed, L"7z");
    const auto* tar = findFormat(listed, L"tar");
    // Must stop the test here, since all three pointers are dereferenced below.
    ASSERT_TRUE(zip && sevenZip && tar);
    EXPECT_TRUE(zip->classId == CLSID_CFormatZip);
    EXPECT_TRUE(sevenZip->classId == CLSID_CFormat7z);
    // Zip has only a multi-signature: its entries are split.
    ASSERT_GE(zip->signatures.size(), 2u);
    EXPECT_EQ(zip->signatures[0], std::string("PK\x03\x04", 4));
    EXPECT_EQ(sevenZip->signatures.at(0), std::string("7z\xBC\xAF\x27\x1C", 6));
    // The tar magic sits inside the 512-byte header at offset 257, not at the start of the file,
    // so the offset has to be kept along with the signature.
    EXPECT_EQ(tar->signatureOffset, 257u);
}

// One archive to make: `command[0]` is looked up on PATH by runTool, and `output` is the name of
// the resulting file relative to the fixture directory.
struct ToolCase {
    const char* label;
    std::vector<std::string> command;  // run in the fixture directory
    const char* output;
    int32_t kind;
};

// gtest builds a new fixture object for each test, so each one starts with its own directory
// holding a.txt and sub/b.bin. These tests query the loader without calling init() themselves.
class ArchiveDetection : public ::testing::Test {
protected:
    void SetUp() override {
        zqtest::writeFile(dir.file("a.txt"), std::string(3000, 'a') + "\nend\n");
        // The explicit count is needed: the text begins with a NUL, so without it the string would
        // be empty.
        zqtest::writeFile(dir.file("sub/b.bin"), std::string("\x00\x01\x02\x03", 4));
    }
    // Gives the single-file compressors an input of their own and returns the name for use inside
    // a command. copy_file throws when the target exists, so a name can be used once per test.
    std::string copyOf(const std::string& name) {
        fs::copy_file(dir.file("a.txt"), dir.file(name));
        return name;
    }
    zqtest::TempDir dir;
};

TEST_F(ArchiveDetection, ArchivesMadeByToolsGiveTheirKind) {
    // The outermost layer decides: t.tgz counts as gzip, not tar. The xz files share their kind
    // with disk images. The copyOf calls run while this list is built, before the first tool
    // starts.
    const std::vector<ToolCase> cases = {
        {"7z", {"7z", "a", "-bd", "-t7z", "t.7z", "a.txt", "sub"}, "t.7z", kArchiveKindSevenZip},
        {"7z zip", {"7z", "a", "-bd", "-tzip", "t7.zip", "a.txt"}, "t7.zip", kArchiveKindZip},
        {"zip", {"zip", "-qr", "t.zip", "a.txt", "sub"}, "t.zip", kArchiveKindZip},
        {"tar", {"tar", "cf", "t.tar", "a.txt", "sub"}, "t.tar", kArchiveKindTar},
        {"tar.gz", {"tar", "czf", "t.tgz", "a.txt"}, "t.tgz", kArchiveKindGzip},
        {"tar.xz", {"tar", "cJf", "t.txz", "a.txt"}, "t.txz", kArchiveKindDiskImage},
        {"gzip", {"gzip", "-k", copyOf("g.txt")}, "g.txt.gz", kArchiveKindGzip},
        {"bzip2", {"bzip2", "-k", copyOf("b.txt")}, "b.txt.bz2", kArchiveKindBzip2},
        {"xz", {"xz", "-k", copyOf("x.txt")}, "x.txt.xz", kArchiveKindDiskImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        runTool(c.command, dir.path());
        std::string path = dir.file(c.output);
        EXPECT_EQ(loader().getArchiveFileInfo(path.c_str()), c.kind);
        EXPECT_EQ(archiveProbe(path.c_str()), c.kind);
        // The system layer's file-kind test reaches the engine through the installed probe.
        LowNumOutput fileKind;
        EXPECT_EQ(sys::getFileType(path.c_str(), &fileKind), ALDRIX_OK);
        EXPECT_EQ(fileKind.value, c.kind);

        // Cut short or with its body replaced by noise, an archive is still judged without a
        // crash, and never as another kind.
        std::string bytes = zqtest::readFile(path);
        // The fixed seed, renewed for each case, gives the same noise in every run, so a failure
        // can be repeated.
        std::mt19937 noise(7);
        for (size_t cut :
             {size_t{1}, size_t{3}, size_t{6}, size_t{40}, size_t{300}, bytes.size() / 2}) {
            for (bool scramble : {false, true}) {
                std::string damaged = bytes.substr(0, std::min(cut, bytes.size()));
                if (scramble) {
                    damaged.resize(4096);
                    // At most the first 8 bytes survive. With cut 40, bytes 0 to 7 stay and 8 to
                    // 4095 become noise; with cut 3, only bytes 0 to 2 stay. A signature may thus
                    // be intact in front of a meaningless body.
                    for (size_t i = std::min(cut, size_t{8}); i < damaged.size(); ++i) {
                        damaged[i] = static_cast<char>(noise());
                    }
                }
                zqtest::writeFile(dir.file("damaged"), damaged);
                int32_t kind = loader().getArchiveFileInfo(dir.file("damaged").c_str());
                EXPECT_TRUE(kind == c.kind || kind == kArchiveKindNone)
                    << "cut " << cut << " scramble " << scramble << " kind " << kind;
            }
        }
    }
}

TEST_F(ArchiveDetection, HeadersWithoutATestFunctionMatchBySignature) {
    // Carries the files past the end of their signatures; the cut cases go without it. Signatures
    // containing NULs need their explicit lengths. The two rar forms share six bytes and differ in
    // the seventh, so "rar cut" matches neither.
    const std::string pad(64, '\x11');
    const struct {
        const char* label;
        std::string bytes;
        int32_t kind;
    } cases[] = {
        {"rar", std::string("Rar!\x1A\x07\x00", 7) + pad, kArchiveKindRar},
        {"rar5", std::string("Rar!\x1A\x07\x01\x00", 8) + pad, kArchiveKindRar},
        {"xar", std::string("xar!\x00\x1C\x00\x01", 8) + pad, kArchiveKindXar},
        {"dmg", std::string("koly\x00\x00\x00\x04\x00\x00\x02\x00", 12) + pad,
         kArchiveKindDiskImage},
        // Shorter than the signature's end.
        {"rar cut", std::string("Rar!\x1A\x07", 6), kArchiveKindNone},
        {"7z cut", std::string("7z\xBC\xAF\x27", 5), kArchiveKindNone},
        // Formats of the engine that are not ours.
        {"ar", "!<arch>\n" + pad, kArchiveKindNone},
        {"compress", std::string("\x1F\x9D\x90", 3) + pad, kArchiveKindNone},
        {"elf", zqtest::readFile("/proc/self/exe").substr(0, 4096), kArchiveKindNone},
        {"text", "just some text\n", kArchiveKindNone},
        {"empty", "", kArchiveKindNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zqtest::writeFile(dir.file("f"), c.bytes);
        EXPECT_EQ(loader().getArchiveFileInfo(dir.file("f").c_str()), c.kind);
    }
}

TEST_F(ArchiveDetection, ZipWithTheSkippedHeaderIsNotReportedAsZip) {
    runTool({"zip", "-q", "t.zip", "a.txt"}, dir.path());
    std::string bytes = zqtest::readFile(dir.file("t.zip"));
    // Shows that the untouched archive is recognised, so the different answer at the end can only
    // come from the patched bytes.
    ASSERT_EQ(loader().getArchiveFileInfo(dir.file("t.zip").c_str()), kArchiveKindZip);

    // Overwrites the four bytes right after the "PK\x03\x04" signature, the version and flag
    // fields of the first local header. Signature and file length stay as they were.
    bytes.replace(4, 4, std::string("\x14\x00\x06\x00", 4));
    zqtest::writeFile(dir.file("patched.zip"), bytes);
    // The engine itself still takes it for a zip; only the skip rule keeps it out.
    const auto* zip = findFormat(loader().listedFormats(), L"zip");
    ASSERT_NE(zip, nullptr);
    // The test function is optional for a format, so it is checked before the call through it.
    ASSERT_NE(zip->isArc, nullptr);
    ASSERT_EQ(zip->isArc(reinterpret_cast<const uint8_t*>(bytes.data()),
                         std::min<size_t>(bytes.size(), 2048)),
              1u);
    EXPECT_EQ(loader().getArchiveFileInfo(dir.file("patched.zip").c_str()), kArchiveKindNone);
}

TEST_F(ArchiveDetection, UnreadableOrIndirectFilesGiveZero) {
    std::string zip = makeSampleZip(dir.path());
    ASSERT_EQ(loader().getArchiveFileInfo(zip.c_str()), kArchiveKindZip);

    // The link points to the archive just recognised, so a zero for it comes from its being a
    // link, not from its content.
    fs::create_symlink(zip, dir.file("link.zip"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here: the call has
    // to return without blocking, or the test hangs.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path :
         {dir.file("link.zip"), dir.file("missing.zip"), dir.path(), dir.file("fifo")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(loader().getArchiveFileInfo(path.c_str()), kArchiveKindNone);
    }
    EXPECT_EQ(loader().getArchiveFileInfo(nullptr), kArchiveKindNone);
    EXPECT_EQ(archiveProbe(nullptr), kArchiveKindNone);
}

}  // namespace
}  // namespace test
}  // namespace compress
}  // namespace Aldrix
