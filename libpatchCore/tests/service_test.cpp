// The package and its service: the staged library as the framework's package manager loads it
// (signed, one export, the package's rules, the service before any init), and the service's
// init, its work directories, the refusal while a run goes on and the second-stage command
// line.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <sstream>

#include "PatchCoreTest.h"
#include "packages/os/ILoader.h"

namespace {
namespace service_cases {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using pctest::ServiceTest;
using update::IPatchCoreServiceEx;

constexpr ErrorCode kInvalid = 0xE0010004;
constexpr ErrorCode kShape = 0xE0010009;

std::set<std::string> exportedSymbols(const std::string& library) {
    const zqtest::ProcessResult r =
        zqtest::runProcess({"/usr/bin/nm", "-D", "--defined-only", library});
    std::set<std::string> names;
    std::istringstream lines(r.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        names.insert(name);
    }
    return names;
}

// The staged library, loaded as the package manager loads it: its own service, untouched by
// the cases that drive the objects linked into this program.
TEST(StagedPackage, OneExportAndThePackageRules) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    auto* loader = zqtest::createThrough<Aldrix::os::loader::ILoader>("os.ILoader");
    ASSERT_NE(loader, nullptr);
    ErrorCode rc = 0x1234;
    const std::string staged = zqtest::testPath("ZQ_STAGED_PATCHCORE");
    void* library = loader->loadByPathA(user, staged.c_str(), true, &rc);
    ASSERT_NE(library, nullptr) << std::hex << rc;
    EXPECT_EQ(exportedSymbols(staged), std::set<std::string>{"createPackage"});
    auto create = reinterpret_cast<PFN_createPackage>(
        loader->getFuncAddress(user, library, "createPackage", &rc));
    ASSERT_NE(create, nullptr);
    loader->release();

    Aldrix::IAldrixPackage* first = nullptr;
    Aldrix::IAldrixPackage* again = nullptr;
    ASSERT_EQ(create("update", &first, user, "update"), 0u);
    ASSERT_EQ(create("update", &again, user, nullptr), 0u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(create("Update", &again, user, "update"), 0xE0010012u);
    EXPECT_EQ(create("", &again, user, "update"), kInvalid);
    EXPECT_EQ(create("update", nullptr, user, "update"), kInvalid);
    EXPECT_EQ(create("update", &again, nullptr, "update"), kInvalid);
    void* p = nullptr;
    EXPECT_EQ(first->queryInterface("aldrix.IAldrixPackage", &p), 0u);
    EXPECT_EQ(first->isSupporttedInterface("IPatchCoreService"), true);

    // Only the short identifiers are created; the service answers every form.
    EXPECT_EQ(first->createAldrixInterface(user, "update.IPatchCoreService", &p), 0xE0010002u);
    ASSERT_EQ(first->createAldrixInterface(user, "IPatchCoreServiceEx", &p), 0u);
    auto* service = static_cast<IPatchCoreServiceEx*>(p);
    for (const char* id :
         {"IPatchCoreService", "update.IPatchCoreService", "IPatchCoreServiceEx",
          "update.IPatchCoreServiceEx", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* q = nullptr;
        EXPECT_EQ(service->queryInterface(id, &q), 0u) << id;
        EXPECT_EQ(q, p) << id;
    }
    void* q = nullptr;
    EXPECT_EQ(service->queryInterface("IUpdateControl", &q), 0xE0010002u);
    EXPECT_EQ(service->addRef(), 20000u);
    EXPECT_EQ(service->release(), 20000u);
    EXPECT_EQ(service->interfaceVersion(user), 2u);

    // Before any init.
    EXPECT_EQ(service->startUpdate(), 0xE0010017u);
    EXPECT_FALSE(service->isInUpdate());
    EXPECT_FALSE(service->isUpdateSucceed());
    EXPECT_EQ(service->getUpdateErrorCode(), update::RawUpdErr_None);
    char code[16] = "x";
    char text[16] = "y";
    ASSERT_EQ(service->getUpdateError(code, sizeof(code), text, sizeof(text)), 0u);
    EXPECT_STREQ(code, "0");
    EXPECT_STREQ(text, "");
    // The code needs two bytes: a one-byte buffer is too small and stays untouched.
    code[0] = 'x';
    EXPECT_EQ(service->getUpdateError(code, 1, text, sizeof(text)), 0xE0010005u);
    EXPECT_EQ(code[0], 'x');
    EXPECT_EQ(service->getUpdateError(code, sizeof(code), text, 0), kInvalid);
    EXPECT_EQ(service->getUpdateError(nullptr, sizeof(code), text, sizeof(text)), kInvalid);
    EXPECT_EQ(service->getUpdateError(code, sizeof(code), nullptr, sizeof(text)), kInvalid);
}

TEST_F(ServiceTest, InitEmptiesTheTemporaryDirectoryAndRefusesAnInstallWithoutModules) {
    const std::string temp = updateDir() + "zqagent_temp/";
    fs::create_directories(temp + "stale/dir");
    zqtest::writeFile(temp + "stale/dir/f", "x");
    zqtest::writeFile(updateDir() + "keep", "kept");

    EXPECT_EQ(service->init("{}", nullptr), kShape);
    EXPECT_TRUE(fs::is_directory(temp));
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(zqtest::readFile(updateDir() + "keep"), "kept");
    EXPECT_EQ(log.count("升级临时目录[" + temp + "] 不为空，将清除里面的文件"), 1u) << log.text();
    EXPECT_EQ(log.count("] json格式不合法，此channel的升级将直接失败！"), 1u) << log.text();
    auto worker = service->worker();
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->moduleInstall());
    // Nothing to run: a start answers what init answered and starts nothing.
    EXPECT_EQ(service->startUpdate(), kShape);
    EXPECT_FALSE(service->isInUpdate());
    EXPECT_EQ(service->getUpdateErrorCode(), update::RawUpdErr_None);
}

TEST_F(ServiceTest, InitRefusesWhatItCannotRead) {
    EXPECT_EQ(service->init(nullptr, nullptr), kInvalid);
    EXPECT_EQ(service->init("", nullptr), kInvalid);
    EXPECT_EQ(service->init("{\"modules\":", nullptr), kInvalid);
    EXPECT_EQ(service->init("null", nullptr), kInvalid);
    // Deeper than any document the server sends: refused before the parser sees it.
    EXPECT_EQ(service->init((std::string(100000, '[') + std::string(100000, ']')).c_str(), nullptr),
              kInvalid);
    EXPECT_EQ(service->initEx(nullptr, "{}", nullptr, nullptr), kInvalid);
    EXPECT_EQ(service->initEx(user, "", nullptr, nullptr), kInvalid);

    // A work directory that is not there.
    Aldrix::IAldrixPackage* p = nullptr;
    ASSERT_EQ(createPackage("update", &p, user, pctest::relativeToExe(work.file("gone")).c_str()),
              0u);
    EXPECT_EQ(service->init("{}", nullptr), 0xE0010000u);
    EXPECT_EQ(log.count("]不存在，patchCore初始化失败，升级（或模块安装）将无法进行！"), 1u)
        << log.text();
}

Aldrix::IDataBundle* bundleWith(const char* commandLine) {
    auto* bundle = zqtest::createThrough<Aldrix::IDataBundle>("aldrix.IDataBundle");
    if (bundle != nullptr && commandLine != nullptr) {
        bundle->putBundleValue(update::UPDATE_BUNDLE_CMDLINE, Aldrix::VT_STRING, commandLine,
                               std::strlen(commandLine) + 1, true);
    }
    return bundle;
}

std::string secondStage(Aldrix::IDataBundle* bundle) {
    return bundle->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(
        update::UPDATE_BUNDLE_SECOND_STAGE_CMDLINE, "<none>");
}

TEST_F(ServiceTest, TheSecondStageCommandLineCarriesTheNewPchcoreVersion) {
    const struct {
        const char* commandLine;  // null: the bundle has no "cmdLine"
        const char* stored;
    } cases[] = {
        {"-update", "-update -nopchcore:1.2.3.4"},
        {"-update -nopchcore:1.2.3.3 -x", "-update -nopchcore:1.2.3.4 -x"},
        {"-update -nopchcore:9", "-update -nopchcore:1.2.3.4"},
        {nullptr, " -nopchcore:1.2.3.4"},
    };
    for (const auto& c : cases) {
        Aldrix::IDataBundle* bundle = bundleWith(c.commandLine);
        ASSERT_NE(bundle, nullptr);
        service->initEx(user, "{\"modules\":{}}", nullptr, bundle);
        ASSERT_EQ(service->setNoNeedUpdateModuleCmdline("1.2.3.4"), 0u);
        EXPECT_EQ(secondStage(bundle), c.stored) << (c.commandLine ? c.commandLine : "(none)");
        // The service's own command line stays as the caller gave it.
        EXPECT_EQ(service->commandLine(), c.commandLine ? c.commandLine : "");
        bundle->release();
    }

    // Without a bundle nothing can carry it.
    service->initEx(user, "{\"modules\":{}}", nullptr, nullptr);
    EXPECT_EQ(service->setNoNeedUpdateModuleCmdline("1.2.3.4"), kInvalid);
}

TEST_F(ServiceTest, PchcoreNeedsItsStageUnlessTheCommandLineCarriesThatVersion) {
    Aldrix::IDataBundle* bundle = bundleWith("-update -nopchcore:1.2.3.4 -x");
    service->initEx(user, "{\"modules\":{}}", nullptr, bundle);
    EXPECT_FALSE(service->updatePchcoreModule("1.2.3.4"));
    EXPECT_TRUE(service->updatePchcoreModule("1.2.3.5"));
    EXPECT_TRUE(service->updatePchcoreModule("1.2.3"));
    EXPECT_TRUE(service->updatePchcoreModule(""));
    bundle->release();
    bundle = bundleWith("-update");
    service->initEx(user, "{\"modules\":{}}", nullptr, bundle);
    EXPECT_TRUE(service->updatePchcoreModule("1.2.3.4"));
    bundle->release();
}

TEST_F(ServiceTest, HostsOfUrls) {
    const struct {
        const char* url;
        ErrorCode rc;
        const char* host;
    } cases[] = {
        {"https://name:8443/a/b.cab", 0, "name:8443"},
        {"scheme://name", 0, "name"},
        {"http:/x", 0, "x"},
        {"a", kInvalid, ""},
        {"//a", kInvalid, ""},
        {"", kInvalid, ""},
    };
    for (const auto& c : cases) {
        std::string host;
        EXPECT_EQ(service->getHostByUrl(c.url, host), c.rc) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
    }
}

// An init while a run goes on would replace what the run reads: it is refused and changes
// nothing.
TEST_F(ServiceTest, InitDuringARunIsRefusedAndChangesNothing) {
    Aldrix::IDataBundle* bundle = bundleWith("-update");
    service->initEx(user, "{\"modules\":{}}", nullptr, bundle);
    auto worker = service->worker();
    ASSERT_NE(worker, nullptr);
    const std::string temp = updateDir() + "zqagent_temp/";
    zqtest::writeFile(temp + "downloading.cab", "part");

    update::CUpdateWorkerTestAccess::setPhase(*worker, update::UpdatePhase_Files);
    Aldrix::IDataBundle* other = bundleWith("-other");
    EXPECT_EQ(service->init("{\"modules\":{}}", nullptr), 0xE0011301u);
    EXPECT_EQ(service->initEx(user, "{\"modules\":{}}", nullptr, other), 0xE0011301u);
    EXPECT_EQ(service->startUpdate(), 0xE0011301u);
    EXPECT_TRUE(service->isInUpdate());
    EXPECT_EQ(service->worker(), worker);
    EXPECT_EQ(zqtest::readFile(temp + "downloading.cab"), "part");
    EXPECT_EQ(service->commandLine(), "-update");
    ASSERT_EQ(service->setNoNeedUpdateModuleCmdline("2"), 0u);
    EXPECT_EQ(secondStage(bundle), "-update -nopchcore:2");
    EXPECT_EQ(secondStage(other), "<none>");

    update::CUpdateWorkerTestAccess::setPhase(*worker, update::UpdatePhase_Idle);
    EXPECT_EQ(service->init("{\"modules\":{}}", nullptr), 0u);
    EXPECT_NE(service->worker(), worker);
    other->release();
    bundle->release();
}

}  // namespace service_cases
}  // namespace
