// The plug-in host driven in this process with a real framework user: package entry, the
// lifecycle by role, and the encrypted configuration read from a temporary directory.
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace fs = std::filesystem;
using Quorvex::CQuorvexImpl;

namespace Quorvex {
// An initialised Master without a gateway, for the calls that need one.
struct CQuorvexImplTestAccess {
    static void makeMaster(CQuorvexImpl* host, bool initialised) {
        host->m_role.store(Aldrix::ProcessRole_Master);
        host->m_initialised.store(initialised);
    }
    static bool consoleUser(CQuorvexImpl* host) { return host->m_consoleUser.load(); }
};
}  // namespace Quorvex
using Quorvex::CQuorvexImplTestAccess;

namespace {

const std::string kHead = "<?xml version=\"1.0\"?>\n<quorvex>\n";
const std::string kSections =
    "<configs>\n"
    " <config name=\"gatewayPath\" value=\"framework/libcloudgate.dylib\"/>\n"
    " <config name=\"plugconfPath\" value=\"plugins/conf/\"/>\n"
    " <config name=\"productType\" value=\"first\"/>\n"
    " <config name=\"productType\" value=\"agent\"/>\n"
    " <config name=\"productType\" value=\"\"/>\n"
    "</configs>\n"
    "<channel_configs>\n"
    " <channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>\n"
    " <channel name=\"program\" desp=\"later\" forceUpd=\"0\"/>\n"
    " <channel name=\"virus\" desp=\"\" forceUpd=\"abc\"/>\n"
    " <channel name=\"broken\" desp=\"x\"/>\n"
    "</channel_configs>\n"
    "<mod_configs>\n"
    " <mod name=\"base\" desp=\"b\" depends=\"\"/>\n"
    " <mod name=\"nodeps\" desp=\"d\"/>\n"
    " <mod name=\"scan\" desp=\"s\" depends=\"base;x\">\n"
    "  <post_install>\n"
    "   <act type=\"calldll\" path=\"%basedir%lib/a.dylib\" entry=\"Run\"/>\n"
    "   <act type=\"runexe\" path=\"/usr/bin/true\"/>\n"
    "   <act type=\"runexe\" path=\"%basedir%bin/tool\" param=\"-x\" wait=\"1\"/>\n"
    "   <act type=\"script\" path=\"%basedir%x\"/>\n"
    "  </post_install>\n"
    "  <post_other><act type=\"runexe\" path=\"%basedir%y\"/></post_other>\n"
    " </mod>\n"
    "</mod_configs>\n";
const std::string kReports =
    "<report_configs>\n"
    " <config name=\"minReportIntervalWhenQueueFullInMinutes\" value=\"10\"/>\n"
    " <config name=\"minReportIntervalWhenQueueFullInMinutes\" value=\"9\"/>\n"
    " <config name=\"randomReportIntervalWhenQueueFullInMinutes\" value=\"0\"/>\n"
    " <config name=\"criticalReport\" value=\"base\" reportType=\"baseinfo;;asset\"/>\n"
    " <config name=\"criticalReport\" value=\"base\" reportType=\"other\"/>\n"
    " <config name=\"singleReport\" value=\"task\" reportType=\"feedback\"/>\n"
    " <config name=\"singleReport\" value=\"none\"/>\n"
    " <config name=\"maxCacheTaskCountInDB\" value=\"7\"/>\n"
    "</report_configs>\n";
const std::string kTail = "</quorvex>\n";

// Open sockets bound to `path`: the listener, then one for each connection it accepted.
size_t socketsAt(const std::string& path) {
    std::istringstream table(zqtest::readFile("/proc/net/unix"));
    size_t n = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.size() > path.size() + 1 &&
            line.compare(line.size() - path.size() - 1, std::string::npos, " " + path) == 0) {
            ++n;
        }
    }
    return n;
}

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

TEST(Quorvex, PackageLifecycleAndConfiguration) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    CQuorvexImpl* host = CQuorvexImpl::instance();
    // The hub the host's broadcast client joins, whatever the product name.
    zqtest::TempDir sockets;
    sys::systemobj::setSocketDirectories(sockets.file("exe/"), sockets.file("fb/"));
    const std::string hubPath = sockets.file("exe/data/rpc/BROADCAST_zqagent");
    auto* hub =
        zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
    ASSERT_NE(hub, nullptr);
    ASSERT_EQ(hub->start(user, "zqagent"), 0u);
    ASSERT_EQ(socketsAt(hubPath), 1u);

    // Before createPackage: no user, nothing initialised.
    EXPECT_EQ(host->init(nullptr, Aldrix::ProcessRole_Master, nullptr), 0xE0010000u);
    EXPECT_EQ(host->stopRun(user), 0xE0010000u);
    EXPECT_EQ(host->startRun(user), 0xE0010000u);

    Aldrix::IAldrixPackage* pkg = nullptr;
    EXPECT_EQ(createPackage(nullptr, &pkg, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("", &pkg, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("quorvex", nullptr, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("quorvex", &pkg, nullptr, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("Quorvex", &pkg, user, nullptr), 0xE0010012u);
    EXPECT_EQ(pkg, nullptr);

    zqtest::TempDir dir;
    Aldrix::CAldrix::instance()->m_dataDir = dir.path() + "/";
    const std::string work = fs::relative(dir.path(), exeDir()).string();
    // Every common object made gives 0; the first one the framework cannot make gives its
    // code, and the package object is handed out all the same.
    void* broadcast = nullptr;
    const bool haveBroadcast =
        user->createAldrixInterface("rpc.IBroadcastManager", &broadcast) == 0;
    if (broadcast != nullptr) {
        static_cast<Aldrix::rpc::IBroadcastManager*>(broadcast)->release();
    }
    EXPECT_EQ(createPackage("quorvex", &pkg, user, work.c_str()), haveBroadcast ? 0u : 0xE0010002u);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(host->getWorkRelativeDir(), work + "/");
    EXPECT_EQ(pkg->release(), 20000u);

    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(pkg->createAldrixInterface(user, "IQuorvex", &a), 0u);
    EXPECT_EQ(pkg->createAldrixInterface(user, "IQuorvex", &b), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, static_cast<Quorvex::IQuorvex*>(host));
    for (const char* id : {"IInstructionData", "quorvex.IQuorvex", "nothing"}) {
        void* p = nullptr;
        EXPECT_EQ(pkg->createAldrixInterface(user, id, &p), 0xE0010002u) << id;
    }
    EXPECT_TRUE(pkg->isSupporttedInterface("module.IModule"));
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IQuorvex", &a), 0xE0010004u);

    // The configuration: missing, not encrypted, a section missing, then whole.
    const std::string config = dir.file("libzqQuorvex.xml");
    const Aldrix::ProcessRole helper = Aldrix::ProcessRole_Helper;
    EXPECT_EQ(host->init(user, helper, nullptr), 0xE0010000u);
    zqtest::writeFile(config, kHead + kSections + kReports + kTail);
    EXPECT_EQ(host->init(user, helper, nullptr), 0xE0010000u);
    ASSERT_EQ(zqtest::packDataFile(dir.file("plain.xml"), "<quorvex_not/>", config, 1).exitCode, 0);
    EXPECT_EQ(host->init(user, helper, nullptr), 0xE001000Cu);
    ASSERT_EQ(
        zqtest::packDataFile(dir.file("plain.xml"), kHead + kSections + kTail, config, 1).exitCode,
        0);
    EXPECT_EQ(host->init(user, helper, nullptr), 0xE001000Cu);
    // What came before the missing section stays.
    EXPECT_EQ(host->productType, "agent");
    EXPECT_EQ(host->startRun(user), 0xE0011307u);
    EXPECT_EQ(host->stopRun(user), 0x80000000u);
    EXPECT_EQ(socketsAt(hubPath), 1u);

    ASSERT_EQ(
        zqtest::packDataFile(dir.file("plain.xml"), kHead + kSections + kReports + kTail, config, 1)
            .exitCode,
        0);
    ASSERT_EQ(host->init(user, helper, nullptr), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return socketsAt(hubPath) == 2; }));
    EXPECT_EQ(host->gatewayPath, exeDir() + "framework/libcloudgate.dylib");
    EXPECT_EQ(host->plugconfPath, exeDir() + "plugins/conf/");
    EXPECT_EQ(host->channelConfigs.size(), 2u);
    EXPECT_EQ(host->channelConfigs["program"], std::make_pair(std::string("p"), true));
    EXPECT_EQ(host->channelConfigs["virus"], std::make_pair(std::string(""), false));
    EXPECT_EQ(host->modConfigs.count("nodeps"), 0u);
    EXPECT_EQ(host->modConfigs["scan"].second, "base;x");
    ASSERT_EQ(host->modActions.size(), 1u);
    const auto& groups = host->modActions["scan"];
    ASSERT_EQ(groups.size(), 1u);
    const Quorvex::ActionList& acts = groups.at("post_install");
    ASSERT_EQ(acts.size(), 2u);
    const auto& dll = acts.front()->attrs;
    EXPECT_EQ(acts.front()->type, "calldll");
    EXPECT_EQ(dll.at("path"), exeDir() + "lib/a.dylib");
    EXPECT_EQ(dll.at("entry"), "Run");
    EXPECT_EQ(dll.at("nuser"), "0");
    const auto& exe = acts.back()->attrs;
    EXPECT_EQ(exe.at("path"), exeDir() + "bin/tool");
    EXPECT_EQ(exe.at("param"), "-x");
    EXPECT_EQ(exe.at("wait"), "1");
    EXPECT_EQ(host->minReportIntervalWhenQueueFullInMinutes, 9);
    EXPECT_EQ(host->randomReportIntervalWhenQueueFullInMinutes, 0);
    EXPECT_EQ(host->maxCacheTaskCountInDB, 7);
    EXPECT_EQ(host->reportDataMaxCacheInMemory, 1000);
    EXPECT_TRUE(host->isCriticalReport("base", "asset"));
    EXPECT_FALSE(host->isCriticalReport("base", "other"));
    EXPECT_TRUE(host->isSingleReport("task", "feedback"));
    EXPECT_FALSE(host->isSingleReport("none", ""));

    // Initialised: a second init changes nothing, not even the role.
    EXPECT_EQ(host->init(user, Aldrix::ProcessRole_Master, nullptr), 0u);
    EXPECT_STREQ(host->getCurrentProcRoleDesp(), "Helper");
    EXPECT_EQ(host->startRun(user), 0xE0011307u);
    EXPECT_EQ(host->stopRun(user), 0x80000000u);
    uint32_t uid = 501;
    EXPECT_EQ(host->indicate(user, 1, &uid), 0xE0011307u);
    EXPECT_EQ(host->unInit(user), 0u);
    EXPECT_EXIT(host->restart(user), ::testing::ExitedWithCode(255), "");
}

const uint32_t kZero = 0;

TEST(Quorvex, IndicateInTheMasterNeedsItsData) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    CQuorvexImpl* host = CQuorvexImpl::instance();
    uint32_t uid = 501;
    CQuorvexImplTestAccess::makeMaster(host, false);
    EXPECT_EQ(host->indicate(user, 1, &uid), 0xE0010000u);
    CQuorvexImplTestAccess::makeMaster(host, true);

    // Every kind reads a user id: a logged-on user starts the user's worker, 0 stops it; a
    // missing id is refused and changes nothing.
    const struct {
        int kind;
        const uint32_t* data;
        Aldrix::ErrorCode result;
        bool consoleUser;
    } steps[] = {{1, nullptr, 0xE0010004, true},  {1, &uid, 0, true},
                 {1, nullptr, 0xE0010004, true},  {2, &kZero, 0, false},
                 {1, nullptr, 0xE0010004, false}, {7, &uid, 0, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.kind);
        EXPECT_EQ(host->indicate(user, s.kind, const_cast<uint32_t*>(s.data)), s.result);
        EXPECT_EQ(CQuorvexImplTestAccess::consoleUser(host), s.consoleUser);
    }
}

}  // namespace
