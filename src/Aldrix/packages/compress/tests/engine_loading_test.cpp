// Loading the engine in a fresh process: once loaded it stays loaded, so each sequence of
// failures runs in a staged copy of this test binary whose directory the sequence controls.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "CompressTestUtil.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace compress {
namespace test {
namespace {

constexpr const char* kChildFilter =
    "--gtest_filter=EngineLoadingChild.DISABLED_FailuresAreRetriedUntilAGoodEngineLoads";

TEST(EngineLoading, FailuresAreRetriedUntilAGoodEngineLoads) {
    zqtest::TempDir dir;
    std::string exe =
        zqtest::stageCopy(dir.path(), fs::read_symlink("/proc/self/exe").string(), {});
    std::string engines = dir.file("engines");
    fs::create_directories(engines);
    // The build signs its copies of the engine and of the stand-ins; the system's is unsigned.
    fs::copy_file(selfDirectory() + "/7z.dylib", engines + "/good.dylib");
    fs::copy_file("/usr/lib/p7zip/7z.so", engines + "/unsigned.dylib");
    fs::copy_file(zqtest::testPath("ZQ_FAKE7Z_OTHER_LAYOUT"), engines + "/other_layout.dylib");
    fs::copy_file(zqtest::testPath("ZQ_FAKE7Z_MISSING_EXPORT"), engines + "/missing_export.dylib");
    fs::copy_file(zqtest::testPath("ZQ_FAKE7Z_UNLINKED"), engines + "/unlinked.dylib");
    makeSampleZip(dir.path());

    zqtest::ProcessResult r = zqtest::runProcess(
        {exe, "--gtest_also_run_disabled_tests", kChildFilter}, std::chrono::seconds(120));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// Runs only inside the staged copy made above.
TEST(EngineLoadingChild, DISABLED_FailuresAreRetriedUntilAGoodEngineLoads) {
    const std::string dir = selfDirectory();
    const std::string engine = dir + "/7z.dylib";
    const std::string zip = dir + "/sample.zip";
    if (!fs::exists(dir + "/engines")) {
        GTEST_SKIP() << "runs only in a staged copy";
    }
    auto install = [&](const char* name, fs::perms mode) {
        fs::remove(engine);
        fs::copy_file(dir + "/engines/" + name, engine);
        fs::permissions(engine, mode);
    };
    const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read;
    C7zlibImpl& l = loader();

    // No engine: it fails the signature test, and nothing is usable.
    EXPECT_EQ(l.init(), ERR_NOT_SIGNED);
    const ProcTable7z* table = nullptr;
    EXPECT_EQ(l.get7zProcTable(&table), ERR_ENGINE_NOT_LOADED);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(l.getArchiveFileInfo(zip.c_str()), kArchiveKindNone);
    EXPECT_TRUE(l.listedFormats().empty());

    // The engine as the system ships it, without the maker's signature: not trusted.
    install("unsigned.dylib", privateMode);
    EXPECT_EQ(l.init(), ERR_NOT_SIGNED);

    // Signed, but a program file the linker cannot load: refused with the system's error.
    install("unlinked.dylib", privateMode);
    ErrorCode rc = l.init();
    EXPECT_NE(rc, ALDRIX_OK);
    EXPECT_NE(rc, ERR_NOT_SIGNED);

    // An engine built with another interface layout, or lacking an export, is refused.
    install("other_layout.dylib", privateMode);
    EXPECT_EQ(l.init(), ERR_GENERAL);
    install("missing_export.dylib", privateMode);
    EXPECT_EQ(l.init(), ERR_GENERAL);
    EXPECT_EQ(l.get7zProcTable(&table), ERR_ENGINE_NOT_LOADED);

    // The good engine without the signature is refused again after those failures, and
    // nothing of it is usable; the same engine as the build signed it then loads.
    install("unsigned.dylib", privateMode);
    EXPECT_EQ(l.init(), ERR_NOT_SIGNED);
    EXPECT_EQ(l.getArchiveFileInfo(zip.c_str()), kArchiveKindNone);

    install("good.dylib", privateMode);
    std::vector<int32_t> kinds(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kinds.size(); ++i) {
        threads.emplace_back([&, i] { kinds[i] = l.getArchiveFileInfo(zip.c_str()); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(kinds, std::vector<int32_t>(kinds.size(), kArchiveKindZip));
    EXPECT_EQ(l.init(), ALDRIX_OK);
    EXPECT_EQ(l.get7zProcTable(&table), ALDRIX_OK);
}

}  // namespace
}  // namespace test
}  // namespace compress
}  // namespace Aldrix
