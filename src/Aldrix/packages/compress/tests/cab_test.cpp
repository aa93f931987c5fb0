// Cabinet extraction: cabinets made by gcab and by the test writer, checked against `7z x`,
// the name rules, permissions, sets, links planted in the target, and bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CabWriter.h"
#include "CompressTestUtil.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/compress/cab/CCabExtractImpl.h"
#include "packages/compress/cab/CabExtractDriver.h"

namespace Aldrix::compress {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using zqtest::CabMember;
using zqtest::CabOptions;
using zqtest::makeCabinet;

// The tests borrow this pointer and hold no reference of their own, so nothing here releases it.
ICabExtractEx* service() {
    return CCabExtractImpl::instance();
}

// lstat looks at the entry itself, so a link would show its own mode and not that of the file it
// points to. The mask drops the file type bits and keeps the permission, setuid, setgid and sticky
// bits. If lstat fails, the zeroed struct yields 0 and the test is marked failed.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Extracts and returns the reported path; the result code goes to `rc`.
std::string extract(const std::string& cab, const std::string& target, ErrorCode& rc) {
    // The buffer starts full of 'q', so a terminating NUL found in it was written by the call and
    // was not there by luck.
    char out[2048];
    std::memset(out, 'q', sizeof(out));
    size_t len = sizeof(out);
    rc = service()->extractCabFileA(cab.c_str(), target.c_str(), out, &len);
    // An empty string is a valid result for a cabinet with several members, so a failure needs a
    // text of its own.
    if (rc != ALDRIX_OK) {
        return "<failed>";
    }
    // The reported length counts the NUL: the empty path gives 1, and a path of ten characters
    // gives 11.
    EXPECT_EQ(len, std::strlen(out) + 1);
    return out;
}

// Every regular file below `dir`, relative path -> content.
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    // The directory has to exist, as the iterator throws otherwise. It does not descend into
    // linked directories.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Directories are left out of the map, so an empty one that extraction leaves behind does
        // not show up in comparisons. This check follows links: a link to a regular file is listed
        // with the content of its target.
        if (e.is_regular_file()) {
            files[fs::relative(e.path(), dir).string()] = zqtest::readFile(e.path().string());
        }
    }
    return files;
}

// Builds the reference result: 7z unpacks the same cabinet into its own directory, and the map has
// the same form as the one for our output. Callers pass a fresh name for each cabinet in a test,
// so files of an earlier run cannot mix in. The -o switch takes its path without a space.
std::map<std::string, std::string> sevenZip(const zqtest::TempDir& dir, const std::string& cab,
                                            const std::string& name) {
    const std::string out = dir.file(name);
    runTool({"7z", "x", "-y", "-o" + out, cab}, dir.path());
    return tree(out);
}

// Only the data format is changed; the other options keep the defaults of CabOptions.
CabOptions lzxData() {
    CabOptions o;
    o.data = CabOptions::Data::Lzx;
    return o;
}

// Repeatable filler from a 32-bit xorshift generator: the same size and seed give the same text,
// so no expected data has to be stored. The six low bits plus a space give characters from 0x20 to
// 0x5F, hence no NUL and no line end. Seed 0 starts at x = 1, steps to 270369, whose low six bits
// are 33, and so begins with 'A'.
std::string bytesOf(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The +1 keeps seed 0 from starting at x = 0, a state that xorshift cannot leave.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0x3F) + ' ';
    }
    return s;
}

TEST(CabExtract, GcabCabinetsMatchSevenZip) {
    zqtest::TempDir dir;
    fs::create_directories(dir.file("src/sub/deeper"));
    // A cabinet data block holds at most 32768 uncompressed bytes, so 70000 bytes need at least
    // three blocks and the file has to be joined across their borders.
    zqtest::writeFile(dir.file("src/top.txt"), bytesOf(70000, 1));
    zqtest::writeFile(dir.file("src/sub/mid.bin"), bytesOf(12345, 2));
    zqtest::writeFile(dir.file("src/sub/deeper/low.txt"), "low\n");
    // The rounds differ in the compression switch and in the names of the cabinet and of both
    // output directories. Files left by the stored round therefore cannot make the MSZIP round
    // pass.
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "MSZIP" : "stored");
        const std::string cab = dir.file(zip ? "z.cab" : "s.cab");
        std::vector<std::string> argv{"gcab", "-c"};
        if (zip) {
            argv.push_back("-z");
        }
        argv.insert(argv.end(), {cab, "top.txt", "sub/mid.bin", "sub/deeper/low.txt"});
        // gcab runs inside src, so the relative arguments become the member names, directories
        // included.
        runTool(argv, dir.file("src"));
        const std::string target = dir.file(zip ? "outz" : "outs");
        ErrorCode rc = 0;
        EXPECT_EQ(extract(cab, target, rc), "");  // three members: no single path
        ASSERT_EQ(rc, ALDRIX_OK);
        auto ours = tree(target);
        // The size is checked before the map is indexed, because operator[] on a missing key would
        // insert an empty entry.
        EXPECT_EQ(ours.size(), 3u);
        EXPECT_EQ(ours["sub/deeper/low.txt"], "low\n");
        EXPECT_EQ(ours, sevenZip(dir, cab, zip ? "7z-z" : "7z-s"));
        EXPECT_EQ(modeOf(target + "/top.txt"), 0644u);
    }
}

TEST(CabExtract, OneMemberGivesItsPathWithOrWithoutTrailingSlash) {
    zqtest::TempDir dir;
    zqtest::writeFile(dir.file("only.txt"), "just me\n");
    // The -n switch stores the bare file name without a directory.
    runTool({"gcab", "-c", "-n", dir.file("one.cab"), "only.txt"}, dir.path());
    ErrorCode rc = 0;
    EXPECT_EQ(extract(dir.file("one.cab"), dir.file("t1"), rc), dir.file("t1/only.txt"));
    EXPECT_EQ(rc, ALDRIX_OK);
    // The slash at the end of the target must not be doubled in the reported path.
    EXPECT_EQ(extract(dir.file("one.cab"), dir.file("t2") + "/", rc), dir.file("t2/only.txt"));
    EXPECT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(dir.file("t2/only.txt")), "just me\n");

    // The caller's buffer: the needed length, and the text only when it fits with its NUL.
    const std::string expected = dir.file("t3/only.txt");
    std::vector<char> buf(expected.size() + 1, 'q');
    // This is one less than needed: the characters would fit, but not the NUL after them.
    size_t len = expected.size();
    EXPECT_EQ(service()->extractCabFileA(dir.file("one.cab").c_str(), dir.file("t3").c_str(),
                                         buf.data(), &len),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, expected.size() + 1);
    // A null buffer with length 0 is the way to ask for the size alone; it gives the same code and
    // the same length as a buffer that is too small.
    len = 0;
    EXPECT_EQ(service()->extractCabFileA(dir.file("one.cab").c_str(), dir.file("t3").c_str(),
                                         nullptr, &len),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, expected.size() + 1);
    // len still holds the size reported by the call before, which is exactly the size of buf. This
    // is the smallest buffer that can succeed.
    EXPECT_EQ(service()->extractCabFileA(dir.file("one.cab").c_str(), dir.file("t3").c_str(),
                                         buf.data(), &len),
              ALDRIX_OK);
    EXPECT_EQ(std::string(buf.data()), expected);

    // Temp paths are ASCII; the target adds a non-ASCII character.
    auto widen = [](const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); };
    // widen copies byte by byte, which is right for ASCII only; the accented letter is therefore
    // added as a wide literal.
    const std::wstring wcab = widen(dir.file("one.cab"));
    const std::wstring wtarget = widen(dir.file("w")) + L"\u00e9";
    wchar_t wbuf[512];
    size_t wlen = 512;
    ASSERT_EQ(service()->extractCabFileW(wcab.c_str(), wtarget.c_str(), wbuf, &wlen), ALDRIX_OK);
    EXPECT_EQ(std::wstring(wbuf), wtarget + L"/only.txt");
    // The wide call counts characters, not bytes: "/only.txt" has 9 and the NUL makes 10. The
    // accented letter counts as one, although it takes two bytes on disk.
    EXPECT_EQ(wlen, wtarget.size() + 10);
    // On disk the wide U+00E9 has become the UTF-8 bytes C3 A9.
    EXPECT_EQ(zqtest::readFile(dir.file("w\xc3\xa9/only.txt")), "just me\n");
}

// Shows that hostile-looking names are rewritten and stay inside the target. A ".." in front of a
// separator becomes "xx" and is not resolved, separators at the start are dropped, and a name with
// nothing left becomes "x".
TEST(CabExtract, MemberNamesStayBelowTheTarget) {
    zqtest::TempDir dir;
    const std::string cab = dir.file("names.cab");
    zqtest::writeFile(cab, makeCabinet({
                               {"..\\up.txt", "up"},
                               {"\\rooted.txt", "rooted"},
                               {"\\\\\\", "separators only"},
                               {"a\\..\\..\\b.txt", "nested"},
                               {"dir\\file.txt", "in a directory"},
                           }));
    const std::string target = dir.file("out");
    ErrorCode rc = 0;
    EXPECT_EQ(extract(cab, target, rc), "");
    ASSERT_EQ(rc, ALDRIX_OK);
    auto files = tree(target);
    // "a\..\..\b.txt" ends up as a/xx/xx/b.txt: each ".." keeps its place as a plain directory
    // name, so the path can only go down.
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"xx/up.txt", "up"},
                         {"rooted.txt", "rooted"},
                         {"x", "separators only"},
                         {"a/xx/xx/b.txt", "nested"},
                         {"dir/file.txt", "in a directory"},
                     }));
    EXPECT_FALSE(fs::exists(dir.file("up.txt")));

    // A last component of ".." or "." fails; nothing lands outside.
    const std::string dots = dir.file("dots.cab");
    zqtest::writeFile(dots, makeCabinet({{"a\\..", "parent"}, {"b\\.", "self"}, {"ok", "fine"}}));
    EXPECT_EQ(extract(dots, dir.file("out2"), rc), "<failed>");
    EXPECT_EQ(rc, ERR_GENERAL);
    // "ok" is the last member, so its presence shows that extraction went on after the two
    // failures. Failure is reported for the whole cabinet even though one file was written.
    EXPECT_EQ(tree(dir.file("out2")), (std::map<std::string, std::string>{{"ok", "fine"}}));
}

TEST(CabExtract, NameConversionRules) {
    // One call of cabMemberPath with target "T"; the function is tested on strings alone, without
    // a cabinet or files.
    struct Case {
        const char* name;
        // True decodes the name as UTF-8 and replaces what is invalid; false passes the bytes
        // through, so 0xFF stays 0xFF.
        bool utf8;
        // True makes "/" the separator and leaves a backslash in the name. False makes the
        // backslash the separator and turns "/" into a backslash, as a file name cannot contain a
        // slash: "a\b/c" becomes a/b\c.
        bool unixNames;
        const char* path;
    };
    // Only two dots directly before a separator are rewritten: "...\x" gives ".xx/x", while "ab.."
    // at the end stays. The cut sequence E4 B8 yields one U+FFFD for each byte, but the surrogate
    // and U+FFFF, which are complete three-byte forms, yield one each. The literals with \xff are
    // split because a following "b" would be read as another hex digit.
    const Case cases[] = {
        {"a\\b/c", false, false, "T/a/b\\c"},
        {"a\\b/c", false, true, "T/a\\b/c"},
        {"//x", false, true, "T/x"},
        {"\\/", false, false, "T/x"},
        {"..\\..\\etc", false, false, "T/xx/xx/etc"},
        {"...\\x", false, false, "T/.xx/x"},
        {"ab..", false, false, "T/ab.."},
        {"caf\xc3\xa9", true, false, "T/caf\xc3\xa9"},
        {"\xe4\xb8\xad\\\xf0\x9f\x98\x80", true, false, "T/\xe4\xb8\xad/\xf0\x9f\x98\x80"},
        // Stray bytes, a truncated sequence, a surrogate and U+FFFF become U+FFFD.
        {"a\xff"
         "b",
         true, false,
         "T/a\xef\xbf\xbd"
         "b"},
        {"\xe4\xb8", true, false, "T/\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", true, false, "T/\xef\xbf\xbd"},
        {"\xef\xbf\xbf", true, false, "T/\xef\xbf\xbd"},
        {"a\xff"
         "b",
         false, false,
         "T/a\xff"
         "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cabMemberPath("T", c.name, c.utf8, c.unixNames), c.path) << c.name;
    }
}

// The cases differ from "plain" by attribute bits: 0x01 takes away the write permissions (0644 to
// 0444), 0x40 adds execute for everyone (0644 to 0755), and both together give 0555.
TEST(CabExtract, PermissionsFollowTheAttributes) {
    zqtest::TempDir dir;
    const std::string cab = dir.file("modes.cab");
    zqtest::writeFile(cab, makeCabinet({
                               {"plain", "p", 0x20},
                               {"readonly", "r", 0x21},
                               {"exec", "e", 0x40},
                               {"roexec", "x", 0x41},
                           }));
    ErrorCode rc = 0;
    // Several members give no single path, so the returned text is of no use here and only rc
    // counts.
    extract(cab, dir.file("out"), rc);
    ASSERT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(modeOf(dir.file("out/plain")), 0644u);
    EXPECT_EQ(modeOf(dir.file("out/readonly")), 0444u);
    EXPECT_EQ(modeOf(dir.file("out/exec")), 0755u);
    EXPECT_EQ(modeOf(dir.file("out/roexec")), 0555u);
}

TEST(CabExtract, LzxAndUtf8NamesMatchSevenZip) {
    zqtest::TempDir dir;
    const std::string cab = dir.file("lzx.cab");
    // The third member has attribute 0xA0, which is the 0x20 of a plain file with 0x80 added, the
    // cabinet format's mark for a UTF-8 name.
    zqtest::writeFile(cab, makeCabinet(
                               {
                                   {"first.txt", bytesOf(1001, 3)},
                                   {"sub\\second.bin", bytesOf(20000, 4)},
                                   {"\xe4\xb8\xad\xe6\x96\x87.txt", "utf-8 name", 0xA0},
                               },
                               lzxData()));
    ErrorCode rc = 0;
    extract(cab, dir.file("out"), rc);
    ASSERT_EQ(rc, ALDRIX_OK);
    auto ours = tree(dir.file("out"));
    EXPECT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours["\xe4\xb8\xad\xe6\x96\x87.txt"], "utf-8 name");
    // The keys are compared as well as the contents, so the UTF-8 name must come out byte for byte
    // as 7z writes it.
    EXPECT_EQ(ours, sevenZip(dir, cab, "7z"));
}

TEST(CabExtract, SetsJoinAcrossFilesWhoseNamesDifferInCase) {
    zqtest::TempDir dir;
    // Makes one cabinet of a set. The parts share the set id, index gives the position, and prev
    // and next name the neighbours. The content repeats the member name, so a mix-up between parts
    // would show.
    auto part = [](uint16_t index, const char* prev, const char* next, const char* member) {
        CabOptions o;
        o.setId = 0x1234;
        o.index = index;
        o.prevName = prev;
        o.nextName = next;
        return makeCabinet({{member, std::string(member) + " data"}}, o);
    };
    // The names in the headers differ in case from those on disk: this part asks for SET2.CAB,
    // while the file is Set2.Cab. On a case-sensitive file system the neighbour is found only if
    // the directory is searched without regard to case.
    zqtest::writeFile(dir.file("set1.cab"), part(0, "", "SET2.CAB", "one.txt"));
    zqtest::writeFile(dir.file("Set2.Cab"), part(1, "SET1.CAB", "set3.CAB", "two.txt"));
    zqtest::writeFile(dir.file("SET3.cab"), part(2, "set2.cab", "", "three.txt"));
    ErrorCode rc = 0;
    // From the middle: both directions are joined.
    extract(dir.file("Set2.Cab"), dir.file("out"), rc);
    ASSERT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(tree(dir.file("out")), (std::map<std::string, std::string>{
                                         {"one.txt", "one.txt data"},
                                         {"two.txt", "two.txt data"},
                                         {"three.txt", "three.txt data"},
                                     }));

    // A missing part is a failure; what the others hold is still written.
    fs::remove(dir.file("SET3.cab"));
    extract(dir.file("set1.cab"), dir.file("out2"), rc);
    EXPECT_EQ(rc, ERR_GENERAL);
    // The two files come from set1.cab and Set2.Cab; only the link from the second to the third
    // part is broken.
    EXPECT_EQ(tree(dir.file("out2")).size(), 2u);

    // A set that names itself is not joined for ever.
    zqtest::writeFile(dir.file("loop.cab"), part(0, "", "LOOP.CAB", "loop.txt"));
    // LOOP.CAB matches loop.cab when case is ignored, so the cabinet is its own successor. Joining
    // must notice that, report failure and still write the one member, once.
    extract(dir.file("loop.cab"), dir.file("out3"), rc);
    EXPECT_EQ(rc, ERR_GENERAL);
    EXPECT_EQ(tree(dir.file("out3")).size(), 1u);
}

TEST(CabExtract, LinksPlantedInTheTargetAreNotFollowed) {
    zqtest::TempDir dir;
    fs::create_directories(dir.file("outside"));
    zqtest::writeFile(dir.file("outside/victim"), "untouched");
    const std::string target = dir.file("out");
    fs::create_directories(target);
    // A link at a member's own path, and one in place of a member's directory.
    fs::create_symlink(dir.file("outside/victim"), target + "/victim");
    fs::create_symlink(dir.file("outside"), target + "/sub");
    const std::string cab = dir.file("links.cab");
    // Both members aim at the same outside file: "victim" through the link to the file, and
    // "sub\victim" through the link to its directory.
    zqtest::writeFile(cab, makeCabinet({{"victim", "replaced"}, {"sub\\victim", "through"}}));
    ErrorCode rc = 0;
    extract(cab, target, rc);
    // Finding links in the way is no error; they are replaced and extraction succeeds.
    EXPECT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(dir.file("outside/victim")), "untouched");
    // The count also rules out a stray extra file created through the directory link.
    EXPECT_EQ(tree(dir.file("outside")).size(), 1u);
    // Both links were replaced: the member by the file, the directory by a real one.
    EXPECT_FALSE(fs::is_symlink(target + "/victim"));
    EXPECT_EQ(zqtest::readFile(target + "/victim"), "replaced");
    EXPECT_FALSE(fs::is_symlink(target + "/sub"));
    EXPECT_EQ(zqtest::readFile(target + "/sub/victim"), "through");
}

// A member that cannot be written completely (here: over the file-size limit, as on a full
// disk) fails, and the file it was to replace keeps its old content.
TEST(CabExtract, FailedWriteKeepsTheOlderFile) {
    zqtest::TempDir dir;
    const std::string target = dir.file("out");
    fs::create_directories(target);
    zqtest::writeFile(target + "/big", "old content");
    const std::string cab = dir.file("big.cab");
    // "small" has 4 bytes and stays below the limit set further down; "big" has 100000 and exceeds
    // it.
    zqtest::writeFile(cab, makeCabinet({{"small", "fits"}, {"big", bytesOf(100000, 9)}}));
    // The limit holds for a whole process, and a lowered hard limit cannot normally be raised
    // again. A child process takes it, so the test program itself is unaffected.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process. When it is ignored, the write that passes the limit
        // fails with an error that the extraction code can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16384, 16384
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        char name[1025] = {};
        // The child calls the driver directly, because it returns the number of failures; the
        // service gives only an error code.
        int failures = extractCabinet(cab.c_str(), target.c_str(), name, sizeof(name));
        // Test macros would record their failures in the child, where they are lost, so the result
        // travels in the exit code. Zero means exactly one failure; any other count is offset by
        // 10, so no failure at all gives 10 and not 0. _exit avoids running the exit handlers and
        // flushing the output buffers inherited from the parent.
        _exit(failures == 1 ? 0 : 10 + failures);
    }
    int status = 0;
    // The target may be inspected only after the child has ended.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The comparison is exact, so a partly written file left beside "big" under another name would
    // fail it too.
    EXPECT_EQ(tree(target),
              (std::map<std::string, std::string>{{"big", "old content"}, {"small", "fits"}}));
}

TEST(CabExtract, SeparatorConventionOfTheSet) {
    zqtest::TempDir dir;
    ErrorCode rc = 0;
    // Neighbours sharing "dir/" use "/" between components: the backslash is part of a name.
    const std::string unixCab = dir.file("unix.cab");
    // The choice is made once for the whole cabinet: the first two names settle it, and "x\y"
    // follows although it contains no slash.
    zqtest::writeFile(unixCab, makeCabinet({{"dir/a", "1"}, {"dir/b", "2"}, {"x\\y", "3"}}));
    extract(unixCab, dir.file("u"), rc);
    ASSERT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(tree(dir.file("u")),
              (std::map<std::string, std::string>{{"dir/a", "1"}, {"dir/b", "2"}, {"x\\y", "3"}}));
    // Neighbours sharing "dir\": MS-DOS names, so a slash is part of a name.
    const std::string dosCab = dir.file("dos.cab");
    // The mirrored input gives the same tree: the backslash becomes the directory separator, and
    // the slash in "x/y" becomes a backslash within the name.
    zqtest::writeFile(dosCab, makeCabinet({{"dir\\a", "1"}, {"dir\\b", "2"}, {"x/y", "3"}}));
    extract(dosCab, dir.file("d"), rc);
    ASSERT_EQ(rc, ALDRIX_OK);
    EXPECT_EQ(tree(dir.file("d")),
              (std::map<std::string, std::string>{{"dir/a", "1"}, {"dir/b", "2"}, {"x\\y", "3"}}));
    // One member with both: its first separator decides.
    const std::string oneCab = dir.file("one.cab");
    zqtest::writeFile(oneCab, makeCabinet({{"p/q\\r", "4"}}));
    extract(oneCab, dir.file("o"), rc);
    ASSERT_EQ(rc, ALDRIX_OK);
    // The slash comes first, so the file is "q\r" in directory p. Had the backslash been taken as
    // separator, the result would be "p\q" with r inside.
    EXPECT_EQ(tree(dir.file("o")), (std::map<std::string, std::string>{{"p/q\\r", "4"}}));
}

TEST(CabExtract, BadInput) {
    zqtest::TempDir dir;
    char buf[64];
    size_t len = sizeof(buf);
    ICabExtractEx* cab = service();
    // These calls expect the argument error although no cabinet has been created for them:
    // arguments are checked before the file is looked up.
    EXPECT_EQ(cab->extractCabFileA(nullptr, "/tmp", buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(cab->extractCabFileA("", "/tmp", buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(cab->extractCabFileA("/x.cab", "", buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(cab->extractCabFileA("/x.cab", "/tmp", buf, nullptr), ERR_INVALID_ARG);
    // With a null buffer as well, the empty cabinet path decides the result, not the missing
    // buffer.
    EXPECT_EQ(cab->extractCabFileW(L"", L"/tmp", nullptr, &len), ERR_INVALID_ARG);
    EXPECT_EQ(
        cab->extractCabFileA(dir.file("missing.cab").c_str(), dir.file("o").c_str(), buf, &len),
        ERR_NOT_FOUND);

    zqtest::writeFile(dir.file("text.cab"), "this is no cabinet at all\n");
    EXPECT_EQ(cab->extractCabFileA(dir.file("text.cab").c_str(), dir.file("o").c_str(), buf, &len),
              ERR_CAB_NOT_ARCHIVE);
    // Pins the numeric value, so that a renumbering of the constant is noticed.
    EXPECT_EQ(ERR_CAB_NOT_ARCHIVE, 0xE00110DDu);

    // Truncated or damaged cabinets fail, never succeed.
    const std::string good = makeCabinet({{"a.txt", bytesOf(5000, 5)}, {"b.txt", "b"}});
    const std::string lzx = makeCabinet({{"c.txt", bytesOf(3000, 6)}}, lzxData());
    const std::pair<const char*, std::string> damaged[] = {
        {"short", good.substr(0, good.size() - 100)},
        {"header only", good.substr(0, 60)},
        {"lzx short", lzx.substr(0, lzx.size() - 10)},
    };
    for (const auto& d : damaged) {
        const std::string path = dir.file(std::string(d.first) + ".cab");
        zqtest::writeFile(path, d.second);
        // The length is both input and output, so the value left by the call before must be
        // replaced by the real buffer size.
        len = sizeof(buf);
        ErrorCode rc = cab->extractCabFileA(path.c_str(), dir.file(d.first).c_str(), buf, &len);
        // Either code is accepted, since it depends on the place of the cut whether the file still
        // counts as a cabinet.
        EXPECT_TRUE(rc == ERR_GENERAL || rc == ERR_CAB_NOT_ARCHIVE) << d.first << " " << rc;
    }

    EXPECT_EQ(cab->extractCabSimplifiedA("a", "b"), ALDRIX_OK);
    EXPECT_EQ(cab->extractCabSimplifiedA("a", ""), ERR_INVALID_ARG);
    EXPECT_EQ(cab->extractCabSimplifiedW(nullptr, L"b"), ERR_INVALID_ARG);
    EXPECT_EQ(cab->extractCabSimplifiedW(L"a", L"b"), ALDRIX_OK);
}

TEST(CabExtract, OneServiceForBothNames) {
    IAldrixUser* user = zqtest::frameworkUser();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(user->createAldrixInterface("compress.ICabExtract", &a), ALDRIX_OK);
    ASSERT_EQ(user->createAldrixInterface("compress.ICabExtractEx", &b), ALDRIX_OK);
    // Equal addresses mean that the pointer may be cast to either interface, as the lines below
    // do.
    EXPECT_EQ(a, b);
    auto* ex = static_cast<ICabExtractEx*>(b);
    EXPECT_EQ(ex->interfaceVersion(), 2u);
    // The count is a fixed value, so the object stays usable after release, and the queries below
    // rely on that.
    EXPECT_EQ(ex->release(), kSingletonRefCount);
    EXPECT_EQ(static_cast<ICabExtract*>(a)->release(), kSingletonRefCount);
    void* p = nullptr;
    EXPECT_EQ(ex->queryInterface("compress.ICabExtract", &p), ALDRIX_OK);
    EXPECT_EQ(p, a);
    // A name is answered with or without its package prefix. The last query has a valid form but
    // names another class's interface, and is refused.
    EXPECT_EQ(ex->queryInterface("ICabExtractEx", &p), ALDRIX_OK);
    EXPECT_EQ(ex->queryInterface("aldrix.IAldrixUnknown", &p), ALDRIX_OK);
    EXPECT_EQ(ex->queryInterface("compress.IZipExtract", &p), ERR_NO_INTERFACE);
}

}  // namespace
}  // namespace Aldrix::compress
