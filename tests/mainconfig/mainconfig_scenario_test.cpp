// Start-up of staged processes with a main configuration: the client binding of libAldrix,
// the configuration's directories and default-user rights, the client log, and outer packages
// loaded on first use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DataFilePack.h"
#include "DataFileTestSetup.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The tests stage the probe executable in a temporary directory, run it there as a process of its
// own, and judge it by the text it prints and the log files it leaves. Most of them go the same
// way: stageCopy lays out the executable and its libraries, packConfig writes an encrypted
// libAldrix.xml beside it, run starts a named scenario, and has or countOf search the output and
// the text from logsBelow. The expected pieces are literal, so a changed printf in the probe or a
// changed log message has to be followed here. Files go into directories that belong to the test,
// which keeps the tests independent of one another.
bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// The search resumes one character after the last hit, so overlapping hits count: "aa" is found
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Packs `xml` into an encrypted data file of type 1 at `out` with the key of data-file type
// `keyType` (1 is the right one).
void packConfig(const std::string& out, const std::string& xml, int keyType = 1) {
    const std::string plain = out + ".plain";
    auto r = zqtest::packDataFile(plain, xml, out, 1, keyType);
    // An ASSERT returns from this helper alone, which is why the helper is void; the calling test
    // records the failure and carries on.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    fs::remove(plain);
}

// Every log file below `dir`, concatenated.
std::string logsBelow(const std::string& dir) {
    std::string all;
    std::error_code ec;
    // A missing directory gives empty text. A check that a line is absent therefore holds as well
    // when no log was written, so such checks are best paired with one for a line that must be
    // there.
    if (!fs::exists(dir, ec)) {
        return all;
    }
    // The iterator promises no order of files, so the result suits searches for a piece but not
    // comparisons of order between files.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            all += zqtest::readFile(entry.path().string());
        }
    }
    return all;
}

std::string run(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(120));
    EXPECT_FALSE(r.timedOut);
    // EXPECT lets the output reach the caller even after a failure. The "bind" scenario returns 0
    // also when the library is refused, so refusals can be tested through this helper; "config",
    // "seam", "replace" and "outer" return 1 without a user.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// Both arguments are inserted as they are, so the caller supplies whole elements and any escaping.
// With empty packages the <packages> element is still present, which the framework treats
// differently from a missing one.
std::string configXml(const std::string& configs, const std::string& packages) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- test -->\n<Aldrix>\n<configs>\n" +
           configs + "</configs>\n<packages>\n" + packages + "</packages>\n</Aldrix>\n";
}

// The product name becomes the directory below log, so tests using this text read
// log/ProbeProduct/<module>. The key "interfaceForDeaultUser" is matched as text and has to keep
// this spelling.
const char kLogConfigs[] =
    "<config name=\"productName\" value=\"ProbeProduct\"/>\n"
    "<config name=\"loggerDir\" value=\"%basedir%log\"/>\n"
    "<config name=\"interfaceForDeaultUser\" value=\"log.ILogger;encoding.IConverter;\"/>\n";

// A directory whose executable path is exactly `length` bytes long.
std::string dirForExecutablePath(const std::string& base, const std::string& exeName,
                                 size_t length) {
    std::string dir = base;
    for (;;) {
        // The bytes still to be added before "/" and the executable's name. With length 1008, a
        // base of 20 bytes and a name of 7, left is 980; four components of 200 use 804 and one of
        // 175 uses the last 176. The values are unsigned, so the base and name must fit within
        // length from the start.
        const size_t left = length - dir.size() - 1 - exeName.size();
        if (left == 0) {
            return dir;
        }
        // Each component takes its name and one "/"; keep a remainder of at least 2.
        size_t component = std::min<size_t>(200, left - 1);
        // A single byte left over could not hold a slash and a letter. With 202 left, a component
        // of 200 would leave 1, so 199 is taken and the 2 that remain make one more component.
        if (left - (component + 1) == 1) {
            component -= 1;
        }
        dir += "/" + std::string(component, 'd');
    }
}

// A copy of the built libAldrix signed with the leaf `stem` of the test PKI, as libAldrix.dylib
// in `dir`.
std::string libraryWithLeaf(const zqtest::TempDir& dir, const std::string& stem) {
    const std::string pki = zqtest::testPath("ZQ_TEST_PKI_DIR");
    // Each stem gets its own directory because the file must be called libAldrix.dylib in every
    // case.
    const std::string lib = dir.file(stem + "/libAldrix.dylib");
    fs::create_directories(fs::path(lib).parent_path());
    // Signing is done on a copy: the built file itself serves as the "unsigned" case and must stay
    // without a signature.
    fs::copy_file(zqtest::testPath("ZQ_LIBALDRIX"), lib);
    const zqtest::ProcessResult r = zqtest::runProcess(
        {zqtest::testPath("ZQ_ZQSIGN"), "sign", "--key", pki + "/" + stem + ".key.pem", "--cert",
         pki + "/" + stem + ".cert.pem", "--chain", pki + "/" + stem + ".chain.pem", lib},
        std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return lib;
}

TEST(ClientBinding, ExecutablesRequireTheMakersSignatureLibrariesDoNot) {
    struct Case {
        const char* what;
        std::string library;  // empty: none beside the executable
        const char* create;
        const char* libform;
        bool isSigned;
    };
    // Every row runs the same "bind" scenario, which tries the executables' form first and the
    // libraries' form after it. In the refused rows the second fails too, because no libAldrix was
    // loaded for it to find.
    std::vector<Case> cases = {
        {"signed", zqtest::testPath("ZQ_STAGED_LIBALDRIX"), "create=0 user=1",
         "libform=0 address=1", true},
        // Libraries bind only the libAldrix their process checked and loaded, never the file.
        {"unsigned", zqtest::testPath("ZQ_LIBALDRIX"), "create=e0010011 user=0",
         "libform=e001000d address=0", false},
        {"missing", "", "create=e0010011 user=0", "libform=e001000d address=0", false},
    };
    // Declared outside the loop because the cases keep paths into this directory; it has to live
    // until the last one has been staged.
    zqtest::TempDir signing;
    // Without a configured PKI directory these two cases are left out and the first three still
    // run.
    if (!zqtest::testPath("ZQ_TEST_PKI_DIR").empty()) {
        // Signed under the pinned root by a leaf whose name is identity one's up to a NUL.
        for (const char* stem : {"nul-utf8", "nul-bmp"}) {
            cases.push_back({stem, libraryWithLeaf(signing, stem), "create=e0010011 user=0",
                             "libform=e001000d address=0", false});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zqtest::TempDir dir;
        std::vector<std::string> files;
        if (!c.library.empty()) {
            files.push_back(c.library);
        }
        const std::string out =
            run(zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"), files), {"bind"});
        EXPECT_TRUE(has(out, c.create)) << out;
        EXPECT_TRUE(has(out, c.libform)) << out;
        if (c.isSigned) {
            EXPECT_TRUE(has(out, "loaded=1")) << out;
            // A second create in the same process gives no user and its own code, 80000000. The
            // probe prints this line only after a successful first create, so it can't be expected
            // in the refused cases.
            EXPECT_TRUE(has(out, "again=80000000 null=1")) << out;
        } else {
            // Refused before the dynamic linker saw it.
            EXPECT_TRUE(has(out, "loaded=0")) << out;
        }
    }
}

// The probe renames a fresh copy over the library in its own directory, so this must run on a
// staged copy and not on the build's file.
TEST(ClientBinding, AReplacedLibraryIsBoundAsTheOneLoaded) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                              {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
    packConfig(dir.file("libAldrix.xml"), configXml(kLogConfigs, ""));
    const std::string out = run(exe, {"replace"});
    EXPECT_TRUE(has(out, "create=0 user=1")) << out;
    // images counts distinct device and inode pairs mapped under the library's path. Loading the
    // new file as well would make it 2, even though its bytes are the same.
    EXPECT_TRUE(has(out, "replaced=1 default=1 default_same=1 libform_same=1 images=1")) << out;
}

TEST(ClientBinding, ExecutablePathOf1009BytesIsRefused) {
    const std::string exeName = fs::path(zqtest::testPath("ZQ_PROBE")).filename().string();
    // The two lengths sit on either side of the limit: 1008 bytes still start, 1009 are refused.
    for (size_t length : {size_t(1008), size_t(1009)}) {
        SCOPED_TRACE(length);
        zqtest::TempDir base;
        const std::string dir = dirForExecutablePath(base.path(), exeName, length);
        const std::string exe = zqtest::stageCopy(dir, zqtest::testPath("ZQ_PROBE"),
                                                  {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
        // Stops the test if the staged path missed the intended length, since the result would
        // then say nothing about the limit.
        ASSERT_EQ(exe.size(), length);
        const std::string out = run(exe, {"bind"});
        // The code e0010010 differs from the e0010011 of a refused signature, so the failure is
        // known to come from the path's length.
        EXPECT_TRUE(has(out, length == 1008 ? "create=0 user=1" : "create=e0010010 user=0")) << out;
    }
}

TEST(MainConfig, ShippedConfigurationStartsTheInstallTree) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(
        dir.path(), zqtest::testPath("ZQ_PROBE"),
        {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::testPath("ZQ_STAGED_MAIN_CONFIG")});
    const std::string out = run(exe, {"config"});
    EXPECT_TRUE(has(out, "create=0 user=1")) << out;
    EXPECT_TRUE(has(out, "default log.ILogger=0")) << out;
    EXPECT_TRUE(has(out, "default encoding.IConverter=0")) << out;
    // The same interface is given to the ordinary user, as inl_default=1 shows below; the refusal
    // concerns the default user's rights alone.
    EXPECT_TRUE(has(out, "default aldrix.IErrors=e0010013")) << out;
    EXPECT_TRUE(has(out, "inl_refused=e0010002 empty=1")) << out;
    EXPECT_TRUE(has(out, "inl_default=1")) << out;
    // Both lines are searched as one piece, so the bracketed texts must match whole and follow
    // each other directly.
    EXPECT_TRUE(has(out, "utf8=[直接]\ngbk=[你好]\n")) << out;
    // The important directories, below the executable's directory.
    for (const char* sub : {"log", "log/process", "bundle", "data"}) {
        EXPECT_TRUE(fs::is_directory(dir.file(sub))) << sub;
    }
    EXPECT_FALSE(fs::exists(dir.file("content")));
    // The client's log under its module name; the framework's own under "Aldrix".
    const std::string client = logsBelow(dir.file("log/zqagent/zqProbe"));
    EXPECT_TRUE(has(client, "probe trace line")) << client;
    EXPECT_TRUE(has(client, "probe error line e0010004")) << client;
    const std::string framework = logsBelow(dir.file("log/zqagent/Aldrix"));
    EXPECT_TRUE(has(framework, "当前ALDRIX的进程角色为[4]")) << framework;
    EXPECT_TRUE(has(framework, "DefaultUser尝试创建接口[aldrix.IErrors]，直接拒绝！")) << framework;
}

// SQLite, libmspack, zlib and libuuid are loaded by their first use, not when the framework
// starts; when one cannot be loaded (here an empty file found first under its name) its
// operations answer 0xE001000D and the process goes on.
TEST(MainConfig, OutsideLibrariesLoadOnFirstUseOrAnswerNotFound) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(
        dir.path(), zqtest::testPath("ZQ_PROBE"),
        {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::testPath("ZQ_STAGED_MAIN_CONFIG")});
    const std::string broken = dir.file("broken");
    fs::create_directories(broken);
    // LD_LIBRARY_PATH is searched before the system's directories, so these empty files are found
    // first and can't be loaded. They must carry the exact names the loader is asked for, version
    // suffix included.
    for (const char* name : {"libsqlite3.so.0", "libmspack.so.0", "libz.so.1"}) {
        zqtest::writeFile(broken + "/" + name, "");
    }
    // The configuration file stands in for a cabinet: it exists but has the wrong format. The
    // extraction then answers e00110dd when libmspack is there and e001000d when it can't be
    // loaded, which tells the two cases apart.
    const std::string notACabinet = dir.file("libAldrix.xml");
    struct Case {
        const char* name;
        // Goes before the executable in argv. env sets the variable and then replaces itself with
        // the probe, so the probe still finds its files beside its own path.
        std::vector<std::string> prefix;
        std::vector<const char*> expected;
    } cases[] = {
        {"present",
         {},
         {"started sqlite=0 mspack=0 z=0 uuid=0", "exec=0", "database=0", "zlib=0", "cab=e00110dd",
          "used sqlite=1 mspack=1 z=1"}},
        {"missing",
         {"/usr/bin/env", "LD_LIBRARY_PATH=" + broken},
         {"started sqlite=0 mspack=0 z=0 uuid=0", "database=e001000d", "zlib=e001000d",
          "cab=e001000d", "used sqlite=0 mspack=0 z=0"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.prefix;
        // The probe accepts "outside" with exactly two further arguments; with another number it
        // ends with exit code 3.
        argv.insert(argv.end(), {exe, "outside", notACabinet, dir.file("out")});
        const zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(120));
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        for (const char* line : c.expected) {
            EXPECT_TRUE(has(r.output, line)) << c.name << ": " << line << "\n" << r.output;
        }
    }
}

TEST(MainConfig, ClientLogLowersTheThresholdToTrace) {
    struct Case {
        const char* loggerDat;  // null: no logger.dat
        // Concerns the debug line alone. The trace line is expected in every row, even with
        // log_level=35, while the debug line needs the 5.
        bool debugWritten;
    };
    // Synchronous writing, so every line is in the file when the process ends.
    const Case cases[] = {{nullptr, false},
                          {"log_level=35\nis_sync_write=1\n", false},
                          {"log_level=5\nis_sync_write=1\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loggerDat != nullptr ? c.loggerDat : "none");
        zqtest::TempDir dir;
        const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                                  {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
        packConfig(dir.file("libAldrix.xml"), configXml(kLogConfigs, ""));
        if (c.loggerDat != nullptr) {
            zqtest::writeFile(dir.file("logger.dat"), c.loggerDat);
        }
        const std::string out = run(exe, {"config"});
        // A filtered statement computes none of its values.
        EXPECT_TRUE(
            has(out, std::string("logger=1 debug_computed=") + (c.debugWritten ? "1" : "0")))
            << out;
        // The probe computes a value once at the diagnose level, then raises the threshold to
        // error. The count staying at 1 shows the silenced statement computed nothing, and else=0
        // shows that the logging macro did not capture the caller's else.
        EXPECT_TRUE(has(out, "runtime_computed=1 else=0")) << out;
        const std::string client = logsBelow(dir.file("log/ProbeProduct/zqProbe"));
        EXPECT_TRUE(has(client, "probe trace line")) << client;
        // Compared for equality, so a debug line that appears when it should be filtered fails
        // just as a missing one does.
        EXPECT_EQ(has(client, "probe debug line"), c.debugWritten) << client;
        // The newline at the end pins the whole message: the counted value streamed after it is an
        // empty text and must add nothing.
        EXPECT_TRUE(has(client, "[DIAGNOSE] probe diagnose line\n")) << client;
        EXPECT_FALSE(has(client, "probe silenced line")) << client;
        // No package entries: said once, and the values still apply.
        const std::string framework = logsBelow(dir.file("log/ProbeProduct/Aldrix"));
        EXPECT_TRUE(has(framework,
                        "AldrixPackageMgr加载配置失败，找不到[packages]节点！外部包将无法使用！"))
            << framework;
    }
}

// Unlike the other logging tests, the probe logs before it creates the user. That first statement
// settles the module's logger as unbound, and the successful start that follows does not change
// it.
TEST(MainConfig, ClientThatLogsBeforeStartingStaysSilent) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                              {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
    packConfig(dir.file("libAldrix.xml"), configXml(kLogConfigs, ""));
    const std::string out = run(exe, {"early"});
    // The value is computed although the line goes nowhere, in contrast to a statement filtered by
    // its level.
    EXPECT_TRUE(has(out, "early_computed=1")) << out;
    EXPECT_TRUE(has(out, "create=0 user=1")) << out;
    EXPECT_TRUE(has(out, "logger=0")) << out;
    // Without a converter nothing converts, not even UTF-8.
    EXPECT_TRUE(has(out, "utf8=[]\ngbk=[]\n")) << out;
    const std::string logs = logsBelow(dir.file("log"));
    EXPECT_FALSE(has(logs, "early line"));
    EXPECT_FALSE(has(logs, "after line"));
}

TEST(MainConfig, SystemLayerLinesOfAClientGoToItsModuleLogOnceTheFrameworkRuns) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                              {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
    packConfig(dir.file("libAldrix.xml"), configXml(kLogConfigs, ""));
    zqtest::writeFile(dir.file("logger.dat"), "is_sync_write=1\n");
    const std::string out = run(exe, {"seam"});
    // The probe writes a system-layer line before the start here too, yet the logger is bound
    // afterwards; compare logger=0 in the test above, where the early line came from the client's
    // own macro.
    EXPECT_TRUE(has(out, "logger=1")) << out;
    const std::string client = logsBelow(dir.file("log/ProbeProduct/zqProbe"));
    EXPECT_TRUE(has(client, "seam line e0010004")) << client;
    EXPECT_FALSE(has(client, "seam early line")) << client;
    // Looks in the framework's own directory, so a line that reached both logs would fail the
    // test.
    EXPECT_FALSE(has(logsBelow(dir.file("log/ProbeProduct/Aldrix")), "seam line"));
}

TEST(MainConfig, UnusableConfigurationLeavesTheDefaults) {
    const std::string good = configXml(kLogConfigs, "");
    struct Case {
        const char* what;
        std::string xml;  // empty: write `raw` instead
        int keyType;
        std::string raw;
    };
    // A row with both texts empty writes no file at all. The "no packages section" row has
    // well-formed configs and still falls back to the defaults, whereas the empty <packages>
    // element made by configXml lets the values apply.
    const Case cases[] = {
        {"missing", "", 0, ""},
        {"not a data file", "", 0, good},
        {"corrupt", "", 0, std::string(4096, '\x5a')},
        {"another kind's key", good, 2, ""},
        {"wrong root element",
         "<Other><configs>" + std::string(kLogConfigs) + "</configs><packages/></Other>", 1, ""},
        {"no packages section",
         "<Aldrix><configs>" + std::string(kLogConfigs) + "</configs></Aldrix>", 1, ""},
        {"not XML", "<Aldrix><configs>", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zqtest::TempDir dir;
        const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                                  {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
        if (!c.xml.empty()) {
            packConfig(dir.file("libAldrix.xml"), c.xml, c.keyType);
        } else if (!c.raw.empty()) {
            zqtest::writeFile(dir.file("libAldrix.xml"), c.raw);
        }
        const std::string out = run(exe, {"config"});
        EXPECT_TRUE(has(out, "create=0 user=1")) << out;
        // kLogConfigs would grant log.ILogger to the default user, so a refusal here shows that
        // none of its values took effect. The missing log directory below shows the same for
        // loggerDir.
        EXPECT_TRUE(has(out, "default log.ILogger=e0010013")) << out;
        EXPECT_TRUE(has(out, "logger=0")) << out;
        EXPECT_FALSE(fs::exists(dir.file("log")));
    }
}

TEST(OuterPackages, LoadedOnFirstUseAfterTheSignatureCheck) {
    zqtest::TempDir dir;
    const std::string exe = zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_PROBE"),
                                              {zqtest::testPath("ZQ_STAGED_LIBALDRIX")});
    fs::create_directories(dir.file("pkg"));
    // Two copies of one signed library: libouter.dylib is reached through relative paths, while
    // libother.dylib gives the "outerother" case a path of its own, so its log line can't be
    // mistaken for that of "outerhollow".
    fs::copy_file(zqtest::testPath("ZQ_OUTER_SIGNED"), dir.file("pkg/libouter.dylib"));
    fs::copy_file(zqtest::testPath("ZQ_OUTER_SIGNED"), dir.file("pkg/libother.dylib"));
    const std::string signedPath = zqtest::testPath("ZQ_OUTER_SIGNED");
    const std::string noExportPath = zqtest::testPath("ZQ_OUTER_NOEXPORT");
    const std::string unsignedPath = zqtest::testPath("ZQ_OUTER_UNSIGNED");
    const std::string otherPath = dir.file("pkg/libother.dylib");
    const std::string missing = dir.file("pkg/libnothere.dylib");
    // The order of the entries matters. The first "outerdemo" must win over the second, and the
    // messages checked at the end name entries by position from 0: "outerrelzero" is 3 and the
    // entry without a name is 4. An entry added before them shifts those numbers.
    const std::string packages =
        "<package name=\"outerdemo\" path=\"" + signedPath +
        "\" altered_spath=\"0\" workdir=\"/wd/first\"/>\n"
        "<package name=\"outerdemo\" path=\"" +
        noExportPath +
        "\" altered_spath=\"0\" workdir=\"/wd/second\"/>\n"
        "<package name=\"outerdemo2\" path=\"pkg/libouter.dylib\"/>\n"
        "<package name=\"outerrelzero\" path=\"pkg/libouter.dylib\" altered_spath=\"0\"/>\n"
        "<package name=\"\" path=\"pkg/libouter.dylib\"/>\n"
        "<package name=\"outerdemo3\" path=\"pkg/libouter.dylib\" altered_spath=\"1\" "
        "workdir=\"w3\"/>\n"
        "<package name=\"outerunsigned\" path=\"" +
        unsignedPath +
        "\" altered_spath=\"0\"/>\n"
        "<package name=\"outermissing\" path=\"" +
        missing +
        "\" altered_spath=\"0\"/>\n"
        "<package name=\"outernoexp\" path=\"" +
        noExportPath +
        "\" altered_spath=\"0\"/>\n"
        "<package name=\"outerhollow\" path=\"" +
        signedPath +
        "\" altered_spath=\"0\"/>\n"
        "<package name=\"outerother\" path=\"" +
        otherPath + "\" altered_spath=\"0\"/>\n";
    packConfig(dir.file("libAldrix.xml"), configXml(kLogConfigs, packages));

    // "outerdemo2" is asked for before "outerdemo3" because the library's description lists its
    // packages in the order they were created. "outernone" has no entry in the configuration.
    const std::string out =
        run(exe, {"outer", "outerdemo", "outerdemo2", "outerdemo3", "outerrelzero", "outerunsigned",
                  "outermissing", "outernoexp", "outerhollow", "outerother", "outernone"});
    const std::string log = logsBelow(dir.file("log/ProbeProduct/Aldrix"));

    // Served packages: their own user, the configured work directory (the first entry of a
    // name wins; none configured reaches the package as the empty text), and one creation
    // however often they are asked for.
    EXPECT_EQ(countOf(out, "outer outerdemo rc=0\n"), 2u) << out;
    EXPECT_TRUE(has(out,
                    "seen outerdemo=outerdemo:business=Aldrix,user=outerdemo,"
                    "workdir=[/wd/first],workdirNull=0\n"))
        << out;
    EXPECT_EQ(countOf(out, "outer outerdemo2 rc=0\n"), 2u) << out;
    EXPECT_EQ(countOf(out, "outer outerdemo3 rc=0\n"), 2u) << out;
    // Both names lead to the same file, so one loaded library describes both packages, joined by
    // "|". Each stands there once although it was requested twice.
    EXPECT_TRUE(has(out,
                    "outerdemo2:business=Aldrix,user=outerdemo2,workdir=[],workdirNull=0|"
                    "outerdemo3:business=Aldrix,user=outerdemo3,workdir=[w3],workdirNull=0\n"))
        << out;

    // Refused packages, each asked twice: a failed load leaves nothing behind and is tried
    // again.
    struct Refusal {
        const char* name;
        const char* rc;
        std::string line;
    };
    // The codes follow the stage that failed: e0010012 when no path is known or the package can't
    // be created, e0010011 when the file can't be loaded, e001000a when the export is missing.
    // "outerrelzero" counts as having no path because its entry was dropped at start-up:
    // altered_spath="0" demands an absolute one.
    const Refusal refusals[] = {
        {"outerrelzero", "e0010012", "获取包[outerrelzero]库路径失败！包内接口将无法使用！"},
        {"outernone", "e0010012", "获取包[outernone]库路径失败！包内接口将无法使用！"},
        {"outerunsigned", "e0010011",
         "加载包[" + unsignedPath + "]失败！错误码[0xe0010011]包内接口将无法使用！"},
        {"outermissing", "e0010011",
         "加载包[" + missing + "]失败！错误码[0xe0010011]包内接口将无法使用！"},
        {"outernoexp", "e001000a",
         "加载包[" + noExportPath +
             "]失败！获取导出函数失败！错误码[0xe001000a]包内接口将无法使用！"},
        {"outerhollow", "e0010012",
         "加载包[" + signedPath +
             "]失败！创建packagePtr失败！错误码[0xe0010012]包内接口将无法使用！"},
        // A library that refuses the name it is asked for.
        {"outerother", "e0010012",
         "加载包[" + otherPath +
             "]失败！创建packagePtr失败！错误码[0xe0010012]包内接口将无法使用！"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(countOf(out, std::string("outer ") + r.name + " rc=" + r.rc + "\n"), 2u) << out;
        // A remembered failure would be logged once; two lines show that the second request went
        // through the load again.
        EXPECT_EQ(countOf(log, r.line), 2u) << log;
    }

    // Bad entries, said at start-up.
    EXPECT_TRUE(
        has(log, "AldrixPackageMgr加载配置失败，index[3] path节点不为绝对路径！包将无法使用！"))
        << log;
    // Index 4 is the entry whose name is empty; its path is the same as that of "outerdemo2",
    // which is served.
    EXPECT_TRUE(has(
        log, "AldrixPackageMgr加载配置失败，index[4] name/path节点不存在或为空！包将无法使用！"))
        << log;
}

}  // namespace
