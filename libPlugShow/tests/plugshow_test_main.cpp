// The main of the display plug-in's tests: the framework started once with its sockets and
// settings in a temporary tree, the staged packages the plug-in asks for registered, and one
// application on this (the main) thread, offscreen unless a display was given.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "KnownLibraryLeaks.h"
#include "PlugShowTest.h"
#include "XvfbDisplay.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

namespace fs = std::filesystem;

namespace {

// The plug-in host's configuration: the modules and channels the tests use.
const char kQuorvexConfig[] =
    "<?xml version=\"1.0\"?>\n<quorvex>\n<configs/>\n"
    "<channel_configs>\n <channel name=\"aaa\" desp=\"a\" forceUpd=\"0\"/>\n"
    " <channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>\n"
    "</channel_configs>\n<mod_configs>\n"
    " <mod name=\"base\" desp=\"基础模块\" depends=\"\"/>\n"
    " <mod name=\"edr\" desp=\"终端检测\" depends=\"base\"/>\n"
    " <mod name=\"hips\" desp=\"病毒防护\" depends=\"base\"/>\n"
    " <mod name=\"software_ctrl\" desp=\"软件管控\" depends=\"base\"/>\n"
    "</mod_configs>\n<report_configs/>\n</quorvex>\n";

class PlugShowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Aldrix::IAldrixUser* user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
        root->m_bundleDir = m_tree.file("bundle/");
        root->m_productName = "plugshowtest";
        // The report cache the misc service opens, in the tree too.
        fs::create_directories(m_tree.file("data"));
        root->m_dataDir = m_tree.file("data/");
        const std::string sockets = m_tree.file("sockets");
        fs::create_directories(sockets);
        ::chmod(sockets.c_str(), 0700);
        sys::systemobj::setSocketDirectories(m_tree.path() + "/", sockets + "/");
        const std::string plugins = m_tree.file("plugins");
        fs::create_directories(plugins);
        ASSERT_EQ(zqtest::packDataFile(m_tree.file("quorvex.plain.xml"), kQuorvexConfig,
                                       plugins + "/libzqQuorvex.xml", 1)
                      .exitCode,
                  0);
        const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
        auto& packages = Aldrix::CAldrixPackageMgr::get();
        packages._addPackagePath("quorvex", zqtest::testPath("ZQ_STAGED_QUORVEX").c_str(),
                                 fs::relative(plugins, exeDir).string().c_str());
        packages._addPackagePath("lumra", zqtest::testPath("ZQ_STAGED_LUMRA").c_str(), "lumra");
        packages._addPackagePath("SysGrant", zqtest::testPath("ZQ_STAGED_SYSGRANT").c_str(), "");
        packages._addPackagePath("dazererir", zqtest::testPath("ZQ_DAZERERIR_STANDIN").c_str(), "");
        // The broadcast hubs the plug-in host runs: the one the plug-in connects to by its
        // fixed name, and the product's, which the host's services connect to.
        for (const char* name : {"zqagent", static_cast<const char*>(nullptr)}) {
            auto* hub = zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>(
                "rpc.IBroadcastMessageCenter");
            ASSERT_NE(hub, nullptr);
            ASSERT_EQ(hub->start(user, name), 0u);
        }
        plugshowtest::standins();
        plugshowtest::LogCapture::get();
    }

private:
    zqtest::TempDir m_tree;
};

// The tray host of a virtual display: trayer docked at its top edge; -1 when it cannot start.
[[maybe_unused]] pid_t startTrayHost() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Gone with the test, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl("/usr/bin/trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype",
                "pixel", "--width", "120", "--heighttype", "pixel", "--height", "24",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

}  // namespace

// Fontconfig keeps its configuration for the life of the process and frees it only on a
// call nobody makes; the session bus library, which Qt's tray icon asks for a status-notifier
// host, keeps a buffer the same way.
ZQ_KNOWN_LIBRARY_LEAKS("leak:libfontconfig.so\nleak:libdbus-1.so\n")

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    // The binary built for a tray host runs on a virtual display of its own with trayer;
    // the other one offscreen unless it was given a display.
#ifdef PLUGSHOW_TRAY_HOST
    std::unique_ptr<zqtest::XvfbDisplay> display;
    if (!listing) {
        display = std::make_unique<zqtest::XvfbDisplay>();
        if (display->name().empty()) {
            std::fprintf(stderr, "no virtual display\n");
            return 1;
        }
        ::setenv("DISPLAY", display->name().c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
    }
#endif
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    if (listing) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Qt's runtime directory of its own, not a shared one.
    static zqtest::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // Menus are compared pixel for pixel at the reference's size.
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // The application lives as long as the process, as the worker's does.
    new QApplication(argc, argv);
    pid_t trayHost = -1;
#ifdef PLUGSHOW_TRAY_HOST
    if (!listing) {
        trayHost = startTrayHost();
        // The host is there once Qt sees the tray's selection owner (a minute at most).
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 60000)) {
            std::fprintf(stderr, "the tray host did not come up\n");
        }
    }
#endif
    ::testing::AddGlobalTestEnvironment(new PlugShowEnvironment);
    const int result = RUN_ALL_TESTS();
    if (trayHost > 0) {
        ::kill(trayHost, SIGTERM);
        ::waitpid(trayHost, nullptr, 0);
    }
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // Leaks are looked for here, while everything the tests made is still in place.
    __lsan_do_leak_check();
#endif
    std::error_code ec;
    fs::remove_all(runtime.path(), ec);
    // The framework's and Qt's threads still run: no static destructors under them (the
    // virtual display ends with this process).
    ::_exit(result);
}
