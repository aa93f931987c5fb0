// Packing through the real engine, checked with the 7z command (`7z l -slt`, `7z t`, `7z x`)
// and with our own extraction.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "CompressTestUtil.h"
#include "FrameworkUser.h"
#include "packages/compress/CZipCompressImpl.h"
#include "packages/compress/CZipExtractImpl.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace compress {
namespace test {
namespace {

// The facts `7z l -slt` gives of an archive: its type, and each item's path with its
// "Encrypted" mark.
struct Listing {
    // As the tool names the format it detected, such as "7z" or "zip", whatever the file is
    // called.
    std::string type;
    // An item whose "Encrypted" line has not been seen holds "?", so it matches neither mark.
    std::map<std::string, std::string> encrypted;  // path -> "+" or "-"
    std::set<std::string> paths() const {
        std::set<std::string> out;
        for (const auto& [path, mark] : encrypted) {
            out.insert(path);
        }
        return out;
    }
};

// The time limit ends a command that hangs, for instance one waiting for input.
zqtest::ProcessResult run7z(std::vector<std::string> args) {
    std::vector<std::string> argv = {toolPath("7z")};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqtest::runProcess(argv, std::chrono::seconds(60));
}

// -p is passed even when the password is empty, so an archive packed with an empty password is
// opened with exactly that.
Listing list(const std::string& archive, const std::string& password = "") {
    zqtest::ProcessResult r = run7z({"l", "-slt", "-p" + password, archive});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Listing out;
    std::string current;
    // The tool prints the facts of the archive first, among them a "Path" of its own, then a line
    // of dashes, then the items. Without this switch the archive's own path would be listed as an
    // item.
    bool items = false;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        if (end == std::string::npos) {
            end = r.output.size();
        }
        std::string line = r.output.substr(pos, end - pos);
        // With no newline at the end of the output, `end` is its size and `pos` passes it, which
        // ends the loop.
        pos = end + 1;
        if (line == "----------") {
            items = true;
        } else if (!items && line.rfind("Type = ", 0) == 0) {
            // 7 is the length of "Type = ". The offsets below skip their labels the same way.
            out.type = line.substr(7);
        } else if (items && line.rfind("Path = ", 0) == 0) {
            current = line.substr(7);
            // Records the item at once, so it counts in paths() even if no "Encrypted" line
            // follows. A later one refers to the path last seen.
            out.encrypted[current] = "?";
        } else if (items && line.rfind("Encrypted = ", 0) == 0) {
            out.encrypted[current] = line.substr(12);
        }
    }
    return out;
}

// Every regular file below `root` by its relative path, with its content.
std::map<std::string, std::string> regularTreeOf(const std::string& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // is_regular_file() follows links, so the second test is what leaves out a link to a file.
        if (it->is_regular_file() && !it->is_symlink()) {
            files[fs::relative(it->path(), root).string()] = zqtest::readFile(it->path().string());
        }
    }
    return files;
}

IZipCompress* packer() {
    return CZipCompressImpl::instance();
}

IAldrixUser* user() {
    return zqtest::frameworkUser();
}

// Holds a source tree and a single file beside it, and checks archives by running the 7z command
// on them, so that packing is not judged by our own reader alone.
class ArchivePack : public ::testing::Test {
protected:
    void SetUp() override {
        zqtest::frameworkUser();
        src = dir.file("src");
        // Five files on three levels: two at the top, two in sub and one in sub/deeper. The limit
        // test counts on these numbers.
        fs::create_directories(src + "/sub/deeper");
        zqtest::writeFile(src + "/a.txt", "alpha\n");
        zqtest::writeFile(src + "/b.log", std::string(300, 'b'));
        zqtest::writeFile(src + "/sub/c.txt", "charlie\n");
        zqtest::writeFile(src + "/sub/deeper/d.txt", "delta\n");
        zqtest::writeFile(src + "/sub/empty", "");
        single = dir.file("single.txt");
        zqtest::writeFile(single, "one file\n");
    }

    // Extracts with the 7z command into a new directory; its tree.
    std::map<std::string, std::string> extractedBy7z(const std::string& archive,
                                                     const std::string& password = "") {
        // A new directory for each call (x1, x2, ...), so files from an earlier extraction cannot
        // stand in for missing ones.
        std::string out = dir.file("x" + std::to_string(++m_extractions));
        zqtest::ProcessResult r = run7z({"x", "-bd", "-y", "-p" + password, "-o" + out, archive});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // An archive without items may leave no directory behind, and iterating over a missing one
        // would throw. It counts as an empty tree.
        return fs::exists(out) ? regularTreeOf(out) : std::map<std::string, std::string>{};
    }

    void expectTested(const std::string& archive, const std::string& password = "") {
        // "t" unpacks everything and compares the checksums without writing files.
        zqtest::ProcessResult r = run7z({"t", "-bd", "-p" + password, archive});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    zqtest::TempDir dir;
    std::string src;
    std::string single;

private:
    int m_extractions = 0;
};

TEST_F(ArchivePack, NoOptionsGiveSevenZipWhateverTheNameAndTheTreeBelowTheDirectory) {
    // Named .zip on purpose: without parameters the result is 7z, so the file name has no say in
    // the format.
    const std::string archive = dir.file("logs.zip");
    ASSERT_EQ(packer()->directoryToZipFileA(user(), src.c_str(), archive.c_str(), nullptr, nullptr),
              ALDRIX_OK);
    EXPECT_EQ(list(archive).type, "7z");
    expectTested(archive);
    // The directory's own name is not stored, and no name begins with "/".
    EXPECT_EQ(extractedBy7z(archive), regularTreeOf(src));
    for (const std::string& path : list(archive).paths()) {
        EXPECT_NE(path[0], '/') << path;
    }

    // The wide form, with a trailing "/" on the directory: the same names.
    const std::wstring srcW = std::wstring(src.begin(), src.end()) + L"/";
    const std::string wide = dir.file("wide.7z");
    ASSERT_EQ(
        packer()->directoryToZipFileW(
            user(), srcW.c_str(), std::wstring(wide.begin(), wide.end()).c_str(), nullptr, nullptr),
        ALDRIX_OK);
    EXPECT_EQ(list(wide).paths(), list(archive).paths());

    // Our own extraction takes back what we packed.
    const std::string target = dir.file("ours");
    // Closes the circle: an archive made by the packer is read by the extractor with all limits
    // lifted.
    ASSERT_EQ(CZipExtractImpl::instance()->extractZipFileA(user(), archive.c_str(), target.c_str(),
                                                           nullptr, kNoItemLimit, kNoItemLimit,
                                                           kNoArchiveSizeLimit),
              ALDRIX_OK);
    EXPECT_EQ(regularTreeOf(target), regularTreeOf(src));
}

TEST_F(ArchivePack, ZipTypeZeroGivesZipAndAMixedListNamesFilesAndDirectories) {
    // The name says 7z and the parameters say zip. The parameters win.
    const std::string archive = dir.file("mixed.7z");
    // The fields are the type, the largest file count and the largest depth. Zero in either limit
    // means no limit.
    const ZIP_COMPRESS_PARAMS zip{kZipTypeZip, 0, 0};
    const char* items[] = {single.c_str(), src.c_str()};
    ASSERT_EQ(packer()->multiItemsToZipFileA(user(), items, 2, archive.c_str(), nullptr, &zip),
              ALDRIX_OK);
    EXPECT_EQ(list(archive).type, "zip");
    expectTested(archive);
    // The file is stored under its own name and the directory contributes its contents without its
    // name, so single.txt ends up next to a.txt at the top.
    std::map<std::string, std::string> expected = regularTreeOf(src);
    expected["single.txt"] = "one file\n";
    EXPECT_EQ(extractedBy7z(archive), expected);

    // zipType 1 is 7z, any other value zip.
    for (const auto& [type, name] : {std::pair<uint32_t, const char*>{1, "7z"}, {7, "zip"}}) {
        const ZIP_COMPRESS_PARAMS params{type, 0, 0};
        const std::string other = dir.file("type" + std::to_string(type));
        // The directory call also takes a plain file, which becomes a single item under its own
        // name.
        ASSERT_EQ(
            packer()->directoryToZipFileA(user(), single.c_str(), other.c_str(), nullptr, &params),
            ALDRIX_OK);
        EXPECT_EQ(list(other).type, name);
        EXPECT_EQ(list(other).paths(), (std::set<std::string>{"single.txt"}));
    }
}

TEST_F(ArchivePack, FileCountAndDepthLimits) {
    struct Case {
        uint32_t maxFileCount;
        uint32_t maxDepth;
        std::set<std::string> expected;  // empty: check the count only
        size_t count;
    };
    const Case cases[] = {
        {0, 1, {"a.txt", "b.log"}, 2},
        {0, 2, {"a.txt", "b.log", "sub/c.txt", "sub/empty"}, 4},
        {0, 0, {"a.txt", "b.log", "sub/c.txt", "sub/empty", "sub/deeper/d.txt"}, 5},
        {3, 0, {}, 3},
        {1, 1, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxFileCount) + "/" + std::to_string(c.maxDepth));
        const ZIP_COMPRESS_PARAMS params{kZipTypeZip, c.maxFileCount, c.maxDepth};
        // The same name in each round, so every call must replace the archive before it. If items
        // were added instead, the round with 3 files would still list the 5 from the round before.
        const std::string archive = dir.file("limits.zip");
        ASSERT_EQ(
            packer()->directoryToZipFileA(user(), src.c_str(), archive.c_str(), nullptr, &params),
            ALDRIX_OK);
        std::set<std::string> paths = list(archive).paths();
        EXPECT_EQ(paths.size(), c.count);
        if (!c.expected.empty()) {
            EXPECT_EQ(paths, c.expected);
        }
    }
}

TEST_F(ArchivePack, PasswordsEncryptTheDataAndAnEmptyOneCounts) {
    // The engine takes any text for 7z (AES) and plain ASCII for zip (ZipCrypto).
    for (const char* type : {"7z", "zip"}) {
        const bool is7z = type == std::string("7z");
        // The text with characters beyond ASCII is tried for 7z only. The refusal of such a
        // password for zip is checked after the loop.
        for (const std::string password : {is7z ? "s3cret-密码" : "s3cret", ""}) {
            SCOPED_TRACE(std::string(type) + " [" + password + "]");
            const ZIP_COMPRESS_PARAMS params{is7z ? kZipType7z : kZipTypeZip, 0, 0};
            const std::string archive = dir.file(std::string("pw.") + type);
            // c_str() of an empty string is a pointer to "", not null. Null means no password,
            // while "" encrypts with an empty one.
            ASSERT_EQ(packer()->directoryToZipFileA(user(), src.c_str(), archive.c_str(),
                                                    password.c_str(), &params),
                      ALDRIX_OK);
            Listing listing = list(archive, password);
            EXPECT_EQ(listing.type, type);
            EXPECT_EQ(listing.encrypted.at("a.txt"), "+");
            expectTested(archive, password);
            EXPECT_EQ(extractedBy7z(archive, password), regularTreeOf(src));
            if (!password.empty()) {
                // Shows that the password really guards the data and is not just marked in the
                // listing.
                zqtest::ProcessResult wrong = run7z({"t", "-bd", "-pwrong", archive});
                EXPECT_NE(wrong.exitCode, 0) << wrong.output;
            }
        }
    }
    // A password the format cannot take: the engine's refusal is the result.
    const ZIP_COMPRESS_PARAMS zip{kZipTypeZip, 0, 0};
    // The engine's own HRESULT comes back cast to ErrorCode, not translated to one of the ERR_
    // values.
    EXPECT_EQ(packer()->directoryToZipFileA(user(), src.c_str(), dir.file("cjk.zip").c_str(),
                                            "密码", &zip),
              static_cast<ErrorCode>(E_INVALIDARG));

    // Without a password nothing is encrypted.
    const std::string plain = dir.file("plain.7z");
    ASSERT_EQ(packer()->directoryToZipFileA(user(), src.c_str(), plain.c_str(), nullptr, nullptr),
              ALDRIX_OK);
    EXPECT_EQ(list(plain).encrypted.at("a.txt"), "-");
}

TEST_F(ArchivePack, ArgumentsItemsThatAreEmptyOrMissing) {
    const std::string archive = dir.file("args.7z");
    const char* a = archive.c_str();
    // Each call from here on has one thing wrong and the rest valid, so the refusal can be put
    // down to that argument.
    EXPECT_EQ(packer()->directoryToZipFileA(nullptr, src.c_str(), a, nullptr, nullptr),
              ERR_INVALID_ARG);
    EXPECT_EQ(packer()->directoryToZipFileA(user(), nullptr, a, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(packer()->directoryToZipFileA(user(), "", a, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(packer()->directoryToZipFileA(user(), src.c_str(), "", nullptr, nullptr),
              ERR_INVALID_ARG);
    EXPECT_EQ(packer()->directoryToZipFileW(user(), L"", L"/x.7z", nullptr, nullptr),
              ERR_INVALID_ARG);
    const char* withNull[] = {single.c_str(), nullptr};
    // One null among the items refuses the whole call, though the first item is good.
    EXPECT_EQ(packer()->multiItemsToZipFileA(user(), withNull, 2, a, nullptr, nullptr),
              ERR_INVALID_ARG);
    // The count decides here: with 0 the array is not usable, whatever it holds. The next call has
    // it the other way round, a count of 1 and no array.
    EXPECT_EQ(packer()->multiItemsToZipFileA(user(), withNull, 0, a, nullptr, nullptr),
              ERR_INVALID_ARG);
    EXPECT_EQ(packer()->multiItemsToZipFileA(user(), nullptr, 1, a, nullptr, nullptr),
              ERR_INVALID_ARG);
    EXPECT_FALSE(fs::exists(archive)) << "nothing is written on a refused call";

    // An empty item: the UTF-8 form passes it over, the wide form refuses the call.
    const char* withEmpty[] = {"", single.c_str()};
    ASSERT_EQ(packer()->multiItemsToZipFileA(user(), withEmpty, 2, a, nullptr, nullptr), ALDRIX_OK);
    EXPECT_EQ(list(archive).paths(), (std::set<std::string>{"single.txt"}));
    const std::wstring singleW(single.begin(), single.end());
    // The empty item stands last, so the check below shows that the valid one before it did not
    // lead to a file being written.
    const wchar_t* wideEmpty[] = {singleW.c_str(), L""};
    const std::string wideArchive = dir.file("wide.7z");
    EXPECT_EQ(packer()->multiItemsToZipFileW(
                  user(), wideEmpty, 2,
                  std::wstring(wideArchive.begin(), wideArchive.end()).c_str(), nullptr, nullptr),
              ERR_INVALID_ARG);
    EXPECT_FALSE(fs::exists(wideArchive));

    // Items that do not exist are skipped: an archive of no items.
    const std::string none = dir.file("none.zip");
    const std::string missing = dir.file("missing");
    // One absolute and one relative path, both missing.
    const char* missingItems[] = {missing.c_str(), "relative/missing"};
    const ZIP_COMPRESS_PARAMS zip{kZipTypeZip, 0, 0};
    // Nothing to pack is a success, and the file made is still a valid zip that the tool can list.
    ASSERT_EQ(packer()->multiItemsToZipFileA(user(), missingItems, 2, none.c_str(), nullptr, &zip),
              ALDRIX_OK);
    EXPECT_EQ(list(none).type, "zip");
    EXPECT_TRUE(list(none).paths().empty());

    // An archive file that cannot be made: the system's error number, nothing else.
    EXPECT_EQ(packer()->directoryToZipFileA(user(), src.c_str(), dir.file("no/such/dir.7z").c_str(),
                                            nullptr, nullptr),
              static_cast<ErrorCode>(ENOENT));
}

TEST_F(ArchivePack, LinksBelowADirectoryOnlyWithinItAndNeverTheArchiveItself) {
    const std::string outside = dir.file("outside.txt");
    zqtest::writeFile(outside, "secret outside\n");
    // Link texts are read from the directory the link lies in: "sub/c.txt" from src, and
    // "../a.txt" from src/sub, which gives src/a.txt. These two stay within the tree. The others
    // lead outside, to nothing, or to a directory.
    ASSERT_EQ(::symlink("sub/c.txt", (src + "/inside-link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (src + "/outside-link").c_str()), 0);
    ASSERT_EQ(::symlink("../a.txt", (src + "/sub/roundabout").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (src + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (src + "/dir-link").c_str()), 0);
    // A directory reached through a link is packed under the link's name, its links judged
    // against the resolved directory.
    const std::string viaLink = dir.file("via");
    ASSERT_EQ(::symlink(src.c_str(), viaLink.c_str()), 0);

    // The archive lies inside the directory and exists already from an earlier run.
    const std::string archive = src + "/self.7z";
    // Not a real archive, so a packer that tried to update the existing file would fail on it. In
    // the second round the archive from the first one lies there instead.
    zqtest::writeFile(archive, "old archive");
    for (const std::string& source : {src, viaLink}) {
        SCOPED_TRACE(source);
        ASSERT_EQ(packer()->directoryToZipFileA(user(), source.c_str(), archive.c_str(), nullptr,
                                                nullptr),
                  ALDRIX_OK);
        expectTested(archive);
        // Links within the tree come out as regular files with the content of what they point at.
        // The outside, dangling and directory links are missing, and so is self.7z, which shows
        // that the archive does not pack itself.
        std::map<std::string, std::string> expected = {
            {"a.txt", "alpha\n"},
            {"b.log", std::string(300, 'b')},
            {"sub/c.txt", "charlie\n"},
            {"sub/empty", ""},
            {"sub/deeper/d.txt", "delta\n"},
            {"inside-link", "charlie\n"},
            {"sub/roundabout", "alpha\n"},
        };
        EXPECT_EQ(extractedBy7z(archive), expected);
    }

    // A file named as an item is its own choice of the caller: a link is followed.
    const std::string named = dir.file("named.zip");
    // The same link that was left out above when it was met below a directory.
    const std::string link = src + "/outside-link";
    ASSERT_EQ(packer()->directoryToZipFileA(user(), link.c_str(), named.c_str(), nullptr, nullptr),
              ALDRIX_OK);
    // Stored under the link's name, with the content of the file it points at.
    EXPECT_EQ(extractedBy7z(named),
              (std::map<std::string, std::string>{{"outside-link", "secret outside\n"}}));
}

TEST(ArchivePackObject, CreatedThroughTheCompressPackage) {
    auto* z = zqtest::createThrough<IZipCompress>("compress.IZipCompress");
    ASSERT_NE(z, nullptr);
    // The number is fixed and does not follow the calls, so it cannot be used to check for leaked
    // references.
    EXPECT_EQ(z->addRef(), 20000u);
    EXPECT_EQ(z->release(), 20000u);
    for (const char* name :
         {"IZipCompress", "compress.IZipCompress", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        // Starts as null for each name, so the check below sees what this very call has set.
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
