// The main of the user-interface package's tests: the process-wide set-up, and the child
// scenarios the tests run this binary for (start-ups that end the process, and a core that
// never got an application).
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <QDir>
#include <QImage>
#include <algorithm>

#include <gtest/gtest.h>

#include "DataFilePack.h"
#include "KnownLibraryLeaks.h"
#include "LumraTest.h"
#include "manager/CLumraUIManager.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/time/ITime.h"
#include "system/blockedipc.h"
#include "widgets/LumraWidgets.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace fs = std::filesystem;

namespace lumratest {
namespace {

// The plug-in host's configuration with the modules the core's tests list.
const char kQuorvexConfig[] =
    "<?xml version=\"1.0\"?>\n<quorvex>\n<configs/>\n"
    "<channel_configs>\n <channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>\n"
    "</channel_configs>\n<mod_configs>\n"
    " <mod name=\"base\" desp=\"基础模块\" depends=\"\"/>\n"
    " <mod name=\"edr\" desp=\"终端检测\" depends=\"base\"/>\n"
    " <mod name=\"hips\" desp=\"病毒防护\" depends=\"base\"/>\n"
    " <mod name=\"quiet\" desp=\"\" depends=\"\"/>\n"
    "</mod_configs>\n<report_configs/>\n</quorvex>\n";

Env* g_env = nullptr;

Aldrix::ISettingStrorage* section(const char* name) {
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    if (store != nullptr && store->openStrorage(name) != 0) {
        store->release();
        return nullptr;
    }
    return store;
}

// The framework of this process with its settings and sockets in `tree`, and the product's
// broadcast hub, as the plug-in host runs it, for the core's client.
void startFramework(const std::string& tree) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_bundleDir = tree + "/bundle/";
    root->m_productName = "lumratest";
    const std::string sockets = tree + "/sockets";
    fs::create_directories(sockets);
    ::chmod(sockets.c_str(), 0700);
    sys::systemobj::setSocketDirectories(tree + "/", sockets + "/");
    // Qt's runtime directory in the tree too, not a shared one under /tmp.
    const std::string runtime = tree + "/runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto* hub =
        zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
    if (hub != nullptr) {
        hub->start(user, nullptr);
    }
}

class LumraEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_env = new Env();
        Aldrix::IAldrixUser* user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        startFramework(g_env->tree.path());
        const std::string plugins = g_env->tree.file("plugins");
        fs::create_directories(plugins);
        ASSERT_EQ(zqtest::packDataFile(g_env->tree.file("quorvex.plain.xml"), kQuorvexConfig,
                                       plugins + "/libzqQuorvex.xml", 1)
                      .exitCode,
                  0);
        const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
        auto& packages = Aldrix::CAldrixPackageMgr::get();
        packages._addPackagePath("quorvex", zqtest::testPath("ZQ_STAGED_QUORVEX").c_str(),
                                 fs::relative(plugins, exeDir).string().c_str());
        packages._addPackagePath("scanauxiliary", zqtest::testPath("ZQ_SCANAUX_STANDIN").c_str(),
                                 "");
        packages._addPackagePath("dazererir", zqtest::testPath("ZQ_DAZERERIR_STANDIN").c_str(), "");

        executor()->setUiSession(&g_env->session);
        ASSERT_EQ(executor()->initUI(user), 0u);
        g_env->hostAfterInit = host() != nullptr;
        ASSERT_EQ(createPackage("lumra", &g_env->package, user, "lumra"), 0u);
    }
};

const auto* const g_registered = ::testing::AddGlobalTestEnvironment(new LumraEnvironment);

// Child scenarios, run in the parent's temporary directory `tree` (a child that ends the
// process leaves nothing of its own behind): each ends with 0 when what it checks held, 3 when
// not; a start-up that ends the process ends it with its own status.
// A clock that records the pauses asked of it and returns at once.
class RecordingTime : public Aldrix::time::ITime {
public:
    std::vector<uint32_t> pauses;
    Aldrix::ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t ms) override {
        pauses.push_back(ms);
        return 0;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
};

// This process shows the main window of the interface tree `uiDir`; a second manager of the
// same process then starts `line` for the same window, as a second process would. 0 when it
// asked the clock for `expectedPauses`.
int handOver(const std::string& uiDir, const std::string& line, size_t expectedPauses) {
    Aldrix::IAldrixPackage* package = nullptr;
    if (executor()->initUI(zqtest::frameworkUser()) != 0 ||
        createPackage("lumra", &package, zqtest::frameworkUser(), "lumra") != 0) {
        return 3;
    }
    lumra::CLumraUIManager* first = lumra::CLumraUIManager::instance();
    first->setInstallDirectoryOverride(uiDir);
    if (first->start("-mainUI") != 0 || first->builtWindow() == nullptr) {
        return 4;
    }
    lumra::CLumraUIManager second;
    second.setInstallDirectoryOverride(uiDir);
    RecordingTime time;
    second.setTime(&time);
    if (second.start(line) != 0 || second.builtWindow() != nullptr) {
        return 5;
    }
    std::printf("pauses %zu\n", time.pauses.size());
    return time.pauses.size() == expectedPauses &&
                   (expectedPauses == 0 || time.pauses[0] == lumra::kHandOverPauseMs)
               ? 0
               : 6;
}

int runChild(const std::string& scenario, const std::string& tree, const std::string& extra) {
    if (tree.empty()) {
        return 3;
    }
    startFramework(tree);
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    auto* session = new ScriptedSession();
    executor()->setUiSession(session);
    if (scenario == "hand-over") {
        return handOver(extra, "-mainUI -mode:contextMenu -path:/Users/a/my file.txt", 1);
    }
    if (scenario == "hand-over-inexact") {
        return handOver(extra, "-mainUI -mode:contextmenu -path:/tmp/x", 0);
    }
    if (scenario == "before-init") {
        const bool refused = executor()->execUI(user, false) == 0xE0010000u &&
                             executor()->quitUI(user, true) == 0xE0010000u &&
                             executor()->quitUI(user, false) == 0xE0010000u;
        return refused ? 0 : 3;
    }
    if (scenario == "no-console-user") {
        session->hasUser.store(false);
    } else if (scenario == "console-user-root") {
        session->uid.store(0);
    } else if (scenario == "no-session") {
        session->graphic.store(false);
    } else if (scenario == "join-session") {
        session->graphic.store(false);
        session->joinWorks.store(true);
    } else if (scenario == "no-host-window") {
        // The core of a process whose interface never started: nothing to show on, and a
        // host window asked for from another thread is not made there.
        Aldrix::IAldrixPackage* package = nullptr;
        if (createPackage("lumra", &package, user, "lumra") != 0) {
            return 3;
        }
        std::thread([] { core()->createHostWindow(); }).join();
        lumra::SWarnDialogParam param{};
        param.type = 1;
        param.title = "t";
        int32_t answer = 77;
        const Aldrix::ErrorCode rc = core()->showWarnDialog(&param, &answer);
        param.wait = true;
        const Aldrix::ErrorCode waited = core()->showWarnDialog(&param, &answer);
        std::printf("%x %x %d %d\n", rc, waited, answer, host() != nullptr);
        return rc == 0xE0010017u && waited == 0xE0010017u && answer == 77 && host() == nullptr ? 0
                                                                                               : 3;
    } else {
        return 3;
    }
    const Aldrix::ErrorCode rc = executor()->initUI(user);
    std::printf("initUI %x\n", rc);
    return rc == 0 && QApplication::instance() != nullptr ? 0 : 3;
}

}  // namespace

Env& env() {
    return *g_env;
}

void putText(const char* name, const char* key, const std::string& value) {
    Aldrix::ISettingStrorage* store = section(name);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true),
              0u);
    store->release();
}

void putInt(const char* name, const char* key, int32_t value) {
    Aldrix::ISettingStrorage* store = section(name);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->putBundleValue(key, Aldrix::VT_INT32, &value, sizeof(value), true), 0u);
    store->release();
}

void eraseValue(const char* name, const char* key) {
    Aldrix::ISettingStrorage* store = section(name);
    ASSERT_NE(store, nullptr);
    store->eraseBundleValue(key);
    store->release();
}

std::vector<QWidget*> shownDialogs(const char* kind) {
    using Host = lumra::CLumraHostWindow;
    struct Kind {
        const char* name;
        const char* className;
        Host::DialogKind held;
    };
    static const Kind kinds[] = {
        {"quarantineRestore", "lumra::CQuarantineRestoreConfirmDialog", Host::kQuarantineRestore},
        {"isolationNotice", "lumra::quarantineTerminalWindow", Host::kIsolationNotice},
        {"softwareControl", "lumra::notifyDialog", Host::kSoftwareControl},
        {"tipNotice", "lumra::notifyDialog", Host::kTipNotice},
    };
    std::vector<QWidget*> found;
    for (const Kind& k : kinds) {
        if (std::strcmp(k.name, kind) != 0) {
            continue;
        }
        // The two notices share a class: the host's held one tells which is which.
        for (QWidget* w : shownDialogsOf(k.className)) {
            if (std::strcmp(k.className, "lumra::notifyDialog") != 0 ||
                (host() != nullptr && host()->heldDialog(k.held) == w)) {
                found.push_back(w);
            }
        }
    }
    return found;
}

std::vector<QWidget*> shownDialogsOf(const char* className) {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits(className)) {
            found.push_back(w);
        }
    }
    return found;
}

void closeAllDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (dynamic_cast<lumra::CSynkWindowBase*>(w) != nullptr && w->isVisible()) {
            w->close();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace lumratest

// Fontconfig keeps its configuration for the life of the process and frees it only on a
// call nobody makes.
ZQ_KNOWN_LIBRARY_LEAKS("leak:libfontconfig.so\n")

int main(int argc, char** argv) {
    // Test discovery runs this binary without the tests' environment: no display then.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Screens are compared pixel for pixel at the reference's size: no scaling by the
    // virtual screen's reported density.
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    if (argc >= 2 && std::strncmp(argv[1], "--lumra-child=", 14) == 0) {
        const int status =
            lumratest::runChild(argv[1] + 14, argc >= 3 ? argv[2] : "", argc >= 4 ? argv[3] : "");
        std::fflush(stdout);
        std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
        // As below: the application the child made lives as long as the process, and the
        // static destructors of Qt's own lists of its screens would leave it looking lost.
        __lsan_do_leak_check();
#endif
        ::_exit(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // Leaks are looked for here, while everything the tests made is still in place.
    __lsan_do_leak_check();
#endif
    // The framework's and Qt's threads still run: no static destructors under them.
    ::_exit(rc);
}
