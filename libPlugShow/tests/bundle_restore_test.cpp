// The application-bundle restore: the archive of the bundle built with 7z into the test's
// install tree (its launcher a signed or an unsigned program), the uninstaller stand-in as
// "uninst", the real 7-Zip engine, signature check and process start; cycles run directly,
// and once through the thread with a clock the test lets through.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>

#include "CBundleRestore.h"
#include "CDisplayPlugin.h"
#include "PlugShowTest.h"

namespace fs = std::filesystem;

namespace {

using Aldrix::ErrorCode;
using PlugShow::CBundleRestore;
using Outcome = CBundleRestore::Outcome;
using namespace plugshowtest;

constexpr char kLauncherInBundle[] = "/Contents/MacOS/zqLaunch";

// Pauses that end only when the test lets one through.
class GateClock : public Aldrix::time::ITime {
public:
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t ms) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_pauses.push_back(ms);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_passes > 0; });
        --m_passes;
        return 0;
    }
    void letOneThrough() {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_passes;
        m_changed.notify_all();
    }
    // Waits until `count` pauses began; the pauses so far.
    std::vector<uint32_t> waitForPauses(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(60),
                           [&] { return m_pauses.size() >= count; });
        return m_pauses;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_pauses;
    int m_passes = 0;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The install tree's "helper/zqLaunch.app.zip": "Korvane Agent.app" with an Info file and a
// copy of `launcher` as its launcher, packed by 7z.
void shipArchive(const Tree& tree, const std::string& launcher) {
    const std::string src = tree.dir.file("archive-src/");
    const std::string bundle = src + "Korvane Agent.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::copy_file(launcher, bundle + kLauncherInBundle, fs::copy_options::overwrite_existing);
    zqtest::writeFile(bundle + "/Contents/Info.plist", "<plist/>\n");
    fs::create_directories(tree.install() + "helper");
    const zqtest::ProcessResult r =
        zqtest::runProcess({"/usr/bin/7z", "a", "-tzip", "-bd",
                            tree.install() + "helper/zqLaunch.app.zip", "Korvane Agent.app"},
                           std::chrono::seconds(60), src);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    fs::remove_all(src);
}

void installUninstaller(const Tree& tree, bool isSigned) {
    fs::copy_file(
        zqtest::testPath(isSigned ? "PLUGSHOW_FAKE_UNINST_SIGNED" : "PLUGSHOW_FAKE_UNINST"),
        tree.install() + "uninst", fs::copy_options::overwrite_existing);
    ::chmod((tree.install() + "uninst").c_str(), 0755);
}

std::string signedLauncher() {
    return zqtest::testPath("PLUGSHOW_FAKE_PROGRAM_SIGNED");
}
std::string unsignedLauncher() {
    return zqtest::testPath("PLUGSHOW_FAKE_PROGRAM");
}

// What the uninstaller stand-in records of its arguments once it ran.
std::string uninstallerRecord(const Tree& tree) {
    return tree.install() + "uninst.args";
}

// The check as the plug-in makes it, over the test's install tree (the one the stand-in
// names when this is called).
std::unique_ptr<CBundleRestore> restoreFor(const std::string& applicationsRoot) {
    return std::make_unique<CBundleRestore>(CBundleRestore::Services::through(&standins().user),
                                            applicationsRoot);
}

class BundleRestore : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        AgentTray::productName = "Acme";
        AgentTray::appName = "Acme";
        AgentTray::productNameRead.store(true);
        standins().user.clearFailures();
        LogCapture::get().clear();
    }
    void TearDown() override { resetProductState(); }
};

TEST_F(BundleRestore, ADeletedBundleComesBackAndTheUninstallerRuns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the launcher is made set-user-ID for root, which only root can check";
    }
    Tree tree;
    shipArchive(tree, signedLauncher());
    installUninstaller(tree, true);
    auto restore = restoreFor(tree.apps());
    EXPECT_EQ(restore->target(), tree.apps() + "Acme.app");

    // Present: nothing but the look.
    fs::create_directories(tree.apps() + "Acme.app");
    EXPECT_EQ(restore->runCycle(), Outcome::Present);
    EXPECT_FALSE(fs::exists(tree.install() + "helper/zqLaunch"));
    EXPECT_FALSE(fs::exists(uninstallerRecord(tree)));

    fs::remove_all(tree.apps() + "Acme.app");
    EXPECT_EQ(restore->runCycle(), Outcome::Restored) << LogCapture::get().all();
    const std::string launcher = tree.apps() + "Acme.app" + kLauncherInBundle;
    EXPECT_TRUE(zqtest::readFile(launcher) == zqtest::readFile(signedLauncher()));
    EXPECT_EQ(modeOf(launcher), 04751u);
    EXPECT_TRUE(fs::exists(tree.apps() + "Acme.app/Contents/Info.plist"));
    // Started without arguments and waited for: its record is there when the cycle ends.
    ASSERT_TRUE(fs::exists(uninstallerRecord(tree)));
    EXPECT_EQ(zqtest::readFile(uninstallerRecord(tree)), "");
    EXPECT_TRUE(LogCapture::get().has("检测到[" + tree.apps() + "Acme.app]不存在"));
    EXPECT_EQ(restore->runCycle(), Outcome::Present);

    // A product name that is no plain file name restores the default name's bundle, and
    // nothing outside the applications directory.
    fs::remove(uninstallerRecord(tree));
    AgentTray::productName = "../Evil";
    EXPECT_EQ(restore->target(), tree.apps() + "Korvane Agent.app");
    EXPECT_EQ(restore->runCycle(), Outcome::Restored);
    EXPECT_EQ(modeOf(tree.apps() + "Korvane Agent.app" + kLauncherInBundle), 04751u);
    EXPECT_FALSE(fs::exists(tree.dir.file("Evil.app")));
    EXPECT_TRUE(fs::exists(uninstallerRecord(tree)));
}

// Each way a cycle stops: what it answers and logs, and that neither a set-user-ID launcher
// nor an uninstaller run comes of it.
TEST_F(BundleRestore, ACycleThatStopsMakesNoLauncherAndRunsNoUninstaller) {
    struct Case {
        const char* name;
        const char* archive;  // the launcher it holds ("signed", "unsigned"), "damaged", "none"
        bool uninstallerSigned;
        bool rootExists;  // the applications directory
        bool nameRead;
        bool installDirKnown;
        Outcome outcome;
        const char* logged;
        bool bundleBack;
    };
    const Case cases[] = {
        {"no archive", "none", true, true, true, true, Outcome::ExtractFailed,
         "zqLaunch.app.zip]失败，code[e001000d]，跳过本次防卸载流程", false},
        {"damaged archive", "damaged", true, true, true, true, Outcome::ExtractFailed,
         "zqLaunch.app.zip]失败，code[", false},
        {"unsigned launcher", "unsigned", true, true, true, true, Outcome::LauncherNotSigned,
         "Contents/MacOS/zqLaunch]签名失败", false},
        {"move refused", "signed", true, false, true, true, Outcome::MoveFailed,
         "]失败，跳过本次防卸载流程", false},
        {"unsigned uninstaller", "signed", false, true, true, true, Outcome::UninstallerNotSigned,
         "uninst]签名失败", true},
        {"product name not read", "signed", true, true, false, true, Outcome::NameUnknown,
         "未能读取产品名", false},
        {"install directory unknown", "signed", true, true, true, false,
         Outcome::NoInstallDirectory, "无法获取程序所在目录", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::get().clear();
        Tree tree;
        const std::string archive = tree.install() + "helper/zqLaunch.app.zip";
        const std::string launcher =
            std::string(c.archive) == "unsigned" ? unsignedLauncher() : signedLauncher();
        if (std::string(c.archive) == "damaged") {
            fs::create_directories(tree.install() + "helper");
            zqtest::writeFile(archive, "PK\x03\x04 not really an archive");
        } else if (std::string(c.archive) != "none") {
            shipArchive(tree, launcher);
        }
        installUninstaller(tree, c.uninstallerSigned);
        AgentTray::productNameRead.store(c.nameRead);
        if (!c.installDirKnown) {
            standins().installDir.set("");
        }
        const std::string root = c.rootExists ? tree.apps() : tree.dir.file("missing/");
        auto restore = restoreFor(root);
        standins().installDir.set(tree.install());

        EXPECT_EQ(restore->runCycle(), c.outcome) << LogCapture::get().all();
        EXPECT_TRUE(LogCapture::get().has(c.logged)) << LogCapture::get().all();
        EXPECT_EQ(fs::exists(root + "Acme.app"), c.bundleBack);
        EXPECT_FALSE(fs::exists(uninstallerRecord(tree)));
        const std::string unpacked =
            tree.install() + "helper/zqLaunch/Korvane Agent.app" + kLauncherInBundle;
        // (A refused move leaves the maker's launcher where it was unpacked, until the next
        // cycle wipes the directory.)
        if (c.outcome != Outcome::MoveFailed) {
            EXPECT_EQ(modeOf(unpacked) & 04000, 0u);
        }
        if (c.outcome == Outcome::NameUnknown || c.outcome == Outcome::NoInstallDirectory) {
            EXPECT_FALSE(fs::exists(tree.install() + "helper/zqLaunch"));
        }
        // A failing cycle is retried as a whole: one line for each.
        if (c.outcome == Outcome::ExtractFailed) {
            EXPECT_EQ(restore->runCycle(), c.outcome);
            EXPECT_EQ(count(LogCapture::get().all(), c.logged), 2u);
        }
    }
}

// The thread: a 10 s pause through the plug-in's clock before every check, and a restore
// with its uninstaller run to the end before the next pause begins.
TEST_F(BundleRestore, TheThreadPausesTenSecondsThroughTheClockBeforeEachCheck) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the launcher is made set-user-ID for root, which only root can check";
    }
    Tree tree;
    shipArchive(tree, signedLauncher());
    installUninstaller(tree, true);
    // Both live as long as the thread, which stays in its pause after the test.
    static GateClock* clock = new GateClock();
    CBundleRestore::Services services = CBundleRestore::Services::through(&standins().user);
    services.time = decltype(services.time)(clock);
    auto* restore = new CBundleRestore(std::move(services), tree.apps());
    std::thread([restore] { restore->run(); }).detach();

    EXPECT_EQ(clock->waitForPauses(1), std::vector<uint32_t>{10000});
    // Held in its first pause: nothing was looked at yet.
    EXPECT_FALSE(fs::exists(tree.install() + "helper/zqLaunch"));
    EXPECT_TRUE(LogCapture::get().has("进入防卸载线程"));

    clock->letOneThrough();
    EXPECT_EQ(clock->waitForPauses(2), (std::vector<uint32_t>{10000, 10000}));
    EXPECT_EQ(modeOf(tree.apps() + "Acme.app" + kLauncherInBundle) & 04000, 04000u);
    EXPECT_TRUE(fs::exists(uninstallerRecord(tree)));
}

// The plug-in's own reading of the product name decides: while it could not be read, no
// cycle runs, although the default name's bundle is missing; once it was read, the bundle
// under the server's name is found.
TEST_F(BundleRestore, NoCycleWhileThePluginCouldNotReadTheProductName) {
    Tree tree;
    shipArchive(tree, signedLauncher());
    installUninstaller(tree, true);
    resetProductState();
    putText("agent.common.attr", "agent.product.name", "Acme");
    fs::create_directories(tree.apps() + "Acme.app");

    // Without a bundle directory no section can be bound.
    Aldrix::CAldrix::instance()->m_bundleDir.clear();
    const ErrorCode rc = createAndInitPlugin();
    Aldrix::CAldrix::instance()->m_bundleDir = tree.dir.file("bundle/");
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(AgentTray::productName, "Korvane Agent");
    EXPECT_FALSE(AgentTray::productNameRead.load());
    auto restore = restoreFor(tree.apps());
    EXPECT_EQ(restore->runCycle(), Outcome::NameUnknown);
    EXPECT_FALSE(fs::exists(tree.apps() + "Korvane Agent.app"));
    EXPECT_FALSE(fs::exists(uninstallerRecord(tree)));

    ASSERT_EQ(createAndInitPlugin(), 0u);
    EXPECT_TRUE(AgentTray::productNameRead.load());
    EXPECT_EQ(restore->runCycle(), Outcome::Present);
    EXPECT_FALSE(fs::exists(uninstallerRecord(tree)));
}

}  // namespace
