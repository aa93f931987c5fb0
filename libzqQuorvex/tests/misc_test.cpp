// The package's misc objects: the white list read from configuration files beside a staged
// copy of this test program (the install directory is the running executable's), and the
// host-data object over the report data cache, which is not ready yet.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "IMisc.h"
#include "TestSupport.h"
#include "misc/CMiscImpl.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace fs = std::filesystem;
using Quorvex::misc::IMisc;
using Quorvex::misc::IQuorvexMisc;

namespace {

std::string selfDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

Aldrix::IAldrixPackage* package() {
    // The host's services open the report cache in the framework's data directory.
    static zqtest::TempDir s_data;
    Aldrix::CAldrix::instance()->m_dataDir = s_data.path() + "/";
    Aldrix::IAldrixPackage* pkg = nullptr;
    createPackage("quorvex", &pkg, zqtest::frameworkUser(), nullptr);
    return pkg;
}

IMisc* newWhiteList(Aldrix::IAldrixPackage* pkg) {
    void* p = nullptr;
    if (pkg->createAldrixInterface(zqtest::frameworkUser(), "misc.IMisc", &p) != 0) {
        return nullptr;
    }
    return static_cast<IMisc*>(p);
}

// Run in a staged copy only: answers the questions of "queries.txt" beside the executable
// ("W:" in front asks the wide form) into "answers.txt", one "<code in hex> <0|1>" a line,
// after a first question asked by eight threads at once on a fresh list.
TEST(DISABLED_StagedWhiteList, Answers) {
    Aldrix::IAldrixPackage* pkg = package();
    ASSERT_NE(pkg, nullptr);
    std::ifstream in(selfDir() + "queries.txt");
    std::vector<std::string> queries;
    for (std::string line; std::getline(in, line);) {
        queries.push_back(line);
    }
    ASSERT_FALSE(queries.empty());

    IMisc* racy = newWhiteList(pkg);
    ASSERT_NE(racy, nullptr);
    std::atomic<int> white{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            bool isWhite = false;
            if (racy->judgeNetAddressIsWhiteA(queries.front().c_str(), isWhite) == 0 && isWhite) {
                ++white;
            }
        });
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
    racy->release();

    IMisc* list = newWhiteList(pkg);
    ASSERT_NE(list, nullptr);
    std::ostringstream out;
    out << "first " << white.load() << "\n";
    for (const std::string& q : queries) {
        bool isWhite = true;
        Aldrix::ErrorCode rc = 0;
        if (q.rfind("W:", 0) == 0) {
            const std::string narrow = q.substr(2);
            const std::wstring wide(narrow.begin(), narrow.end());
            rc = list->judgeNetAddressIsWhiteW(wide.c_str(), isWhite);
        } else {
            rc = list->judgeNetAddressIsWhiteA(q.c_str(), isWhite);
        }
        out << std::hex << rc << " " << (isWhite ? 1 : 0) << "\n";
    }
    EXPECT_EQ(list->release(), 0u);
    zqtest::writeFile(selfDir() + "answers.txt", out.str());
}

struct Question {
    std::string host;
    std::string answer;  // "<code in hex> <0|1>"
};

// Stages this program in `dir` with the configuration files already there, asks, and
// compares.
void expectAnswers(zqtest::TempDir& dir, const std::vector<Question>& questions, int firstWhite) {
    std::string queries;
    for (const auto& q : questions) {
        queries += q.host + "\n";
    }
    zqtest::writeFile(dir.file("queries.txt"), queries);
    const std::string exe =
        zqtest::stageCopy(dir.path(), fs::read_symlink("/proc/self/exe").string(), {});
    zqtest::ProcessResult r = zqtest::runProcess(
        {exe, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_StagedWhiteList.Answers"},
        std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream answers(zqtest::readFile(dir.file("answers.txt")));
    std::string line;
    std::getline(answers, line);
    EXPECT_EQ(line, "first " + std::to_string(firstWhite));
    for (const auto& q : questions) {
        ASSERT_TRUE(static_cast<bool>(std::getline(answers, line)));
        EXPECT_EQ(line, q.answer) << "question [" << q.host << "]";
    }
}

const std::string kGateway =
    "<?xml version=\"1.0\"?>\n<gateway>\n <configs>\n"
    "  <config name=\"reportUrl\" value=\"https://MGMT.Example.COM:8443/api/report?x=1\"/>\n"
    "  <config name=\"heartUrl\" value=\"http://heart.example.com\"/>\n"
    "  <config name=\"registerUrl\" value=\"NoScheme.Example.com\"/>\n"
    "  <config name=\"getTaskUrl\" value=\"\"/>\n"
    "  <config value=\"https://nameless.example.com/\"/>\n"
    "  <config name=\"otherUrl\" value=\"https://other.example.com/x\"/>\n"
    " </configs>\n</gateway>\n";
const std::string kHelper =
    "<?xml version=\"1.0\"?>\n<zqHelper>\n"
    " <update.setting url=\"https://Upd.example.com/u\"/>\n"
    " <hotfix.setting url=\"hotfix.example.com:80\"/>\n"
    " <other.setting url=\"https://not.example.com/\"/>\n"
    "</zqHelper>\n";
const std::string kMultiScan =
    "<?xml version=\"1.0\"?>\n<DazerErir><engines>\n"
    " <e2><configs>\n"
    "  <config name=\"cqa\" value=\"\"/>\n"
    "  <config name=\"cqa\" value=\"https://cqa1.example.com/q\"/>\n"
    "  <config name=\"cqa\" value=\"https://cqa2.example.com/q\"/>\n"
    "  <config name=\"upda\" value=\"https://e2upda.example.com/\"/>\n"
    " </configs></e2>\n"
    " <e6><configs>\n"
    "  <config name=\"cqa\" value=\"https://e6cqa.example.com/\"/>\n"
    "  <config name=\"upda\" value=\"http://Upda.example.com:81/\"/>\n"
    " </configs></e6>\n"
    "</engines></DazerErir>\n";

void writeSources(zqtest::TempDir& dir, bool helper) {
    zqtest::writeFile(dir.file("framework/gateway.xml"), kGateway);
    if (helper) {
        zqtest::writeFile(dir.file("helper/zqHelper.xml"), kHelper);
    }
    fs::create_directories(dir.file("security/DazerErir"));
    ASSERT_EQ(zqtest::packDataFile(dir.file("plain.xml"), kMultiScan,
                                   dir.file("security/DazerErir/DazerErir.xml"), 1)
                  .exitCode,
              0);
}

TEST(WhiteList, AddressesOfTheThreeSources) {
    zqtest::TempDir dir;
    writeSources(dir, true);
    expectAnswers(dir,
                  {{"mgmt.example.com", "0 1"},
                   {"MGMT.EXAMPLE.com", "0 1"},
                   {"W:Mgmt.Example.Com", "0 1"},
                   {"mgmt.example.com:8443", "0 0"},
                   {"sub.mgmt.example.com", "0 0"},
                   {"example.com", "0 0"},
                   {"heart.example.com", "0 1"},
                   // An address written without a scheme matches in any case too.
                   {"noscheme.example.com", "0 1"},
                   {"nameless.example.com", "0 0"},
                   {"other.example.com", "0 0"},
                   {"upd.example.com", "0 1"},
                   {"hotfix.example.com:80", "0 1"},
                   {"hotfix.example.com", "0 0"},
                   {"not.example.com", "0 0"},
                   {"cqa1.example.com", "0 1"},
                   {"cqa2.example.com", "0 0"},
                   {"e2upda.example.com", "0 0"},
                   {"e6cqa.example.com", "0 0"},
                   {"upda.example.com", "0 1"},
                   {"", "e0010004 0"},
                   {"W:", "e0010004 0"}},
                  8);
}

TEST(WhiteList, AMissingOrBrokenSourceKeepsTheOthers) {
    {
        zqtest::TempDir dir;
        writeSources(dir, false);
        expectAnswers(
            dir,
            {{"mgmt.example.com", "0 1"}, {"upd.example.com", "0 0"}, {"cqa1.example.com", "0 1"}},
            8);
    }
    {
        // A gateway file whose first element is another one, and a plain multi-scan file
        // where an encrypted one belongs: only the helper's addresses.
        zqtest::TempDir dir;
        zqtest::writeFile(dir.file("framework/gateway.xml"), "<other/>\n" + kGateway);
        zqtest::writeFile(dir.file("helper/zqHelper.xml"), kHelper);
        zqtest::writeFile(dir.file("security/DazerErir/DazerErir.xml"), kMultiScan);
        expectAnswers(
            dir,
            {{"upd.example.com", "0 1"}, {"mgmt.example.com", "0 0"}, {"cqa1.example.com", "0 0"}},
            8);
    }
}

TEST(WhiteList, AddressOfAConfiguredUrl) {
    using Quorvex::misc::CMiscImpl;
    const struct {
        const char* url;
        const char* address;
    } cases[] = {{"https://A.B.c:1/x/y", "a.b.c"},
                 {"http://Host", "host"},
                 {"HOST:99", "host:99"},
                 {"ftp://h:1", "h"},
                 {"https:///path", ""},
                 {"x://a://b/c", "a"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CMiscImpl::addressFromUrl(c.url), c.address) << c.url;
    }
}

TEST(Misc, ObjectsOfTheFactory) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    Aldrix::IAldrixPackage* pkg = package();
    ASSERT_NE(pkg, nullptr);

    // The white list: a new object each time, answering its names.
    IMisc* a = newWhiteList(pkg);
    IMisc* b = newWhiteList(pkg);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    for (const char* id :
         {"IMisc", "misc.IMisc", "quorvex.misc.IMisc", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(a->queryInterface(id, &p), 0u) << id;
        static_cast<Aldrix::IAldrixUnknown*>(p)->release();
    }
    void* none = nullptr;
    EXPECT_EQ(a->queryInterface("IQuorvexMisc", &none), 0xE0010002u);
    bool isWhite = true;
    EXPECT_EQ(a->judgeNetAddressIsWhiteA(nullptr, isWhite), 0xE0010004u);
    EXPECT_FALSE(isWhite);
    EXPECT_EQ(a->judgeNetAddressIsWhiteW(nullptr, isWhite), 0xE0010004u);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->release(), 0u);

    // The host's data: one object, never freed, no bundle behind it, kind 1 only, and the
    // report data cache's answer passed through.
    void* p1 = nullptr;
    void* p2 = nullptr;
    ASSERT_EQ(pkg->createAldrixInterface(user, "misc.IQuorvexMisc", &p1), 0u);
    ASSERT_EQ(pkg->createAldrixInterface(user, "misc.IQuorvexMisc", &p2), 0u);
    EXPECT_EQ(p1, p2);
    auto* misc = static_cast<IQuorvexMisc*>(p1);
    EXPECT_EQ(misc->addRef(), 20000u);
    EXPECT_EQ(misc->release(), 20000u);
    for (const char* id : {"IQuorvexMisc", "misc.IQuorvexMisc", "quorvex.misc.IQuorvexMisc",
                           "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(misc->queryInterface(id, &p), 0u) << id;
    }
    EXPECT_EQ(misc->queryInterface("IMisc", &none), 0xE0010002u);
    EXPECT_EQ(misc->interfaceVersion(nullptr), 1u);

    size_t count = 0;
    bool present = false;
    Aldrix::VALUETYPE type = Aldrix::VT_BOOL;
    unsigned char byte = 0;
    size_t length = 1;
    EXPECT_EQ(misc->clearBundle(), 0xE0010000u);
    EXPECT_EQ(misc->cloneBundle(nullptr, true), 0xE0010000u);
    EXPECT_EQ(misc->hasBundleValue("k", present), 0xE0010000u);
    EXPECT_EQ(misc->eraseBundleValue("k"), 0xE0010000u);
    EXPECT_EQ(misc->getBundleValueType("k", type), 0xE0010000u);
    EXPECT_EQ(misc->putBundleValue("k", Aldrix::VT_INT64, &byte, 1, true), 0xE0010000u);
    EXPECT_EQ(misc->getBundleValue("k", Aldrix::VT_INT64, &byte, &length), 0xE0010000u);
    EXPECT_EQ(misc->getBundleValueCount(count), 0xE0010000u);
    EXPECT_EQ(misc->getBundleKeyList(nullptr), 0xE0010000u);

    Aldrix::IDataBundleList* list = nullptr;
    void* item = nullptr;
    ASSERT_EQ(user->createAldrixInterface("aldrix.IDataBundle", &item), 0u);
    auto* bundle = static_cast<Aldrix::IDataBundle*>(item);
    const long long id = 42;
    ASSERT_EQ(bundle->putBundleValue("taskID", Aldrix::VT_INT64, &id, sizeof(id), true), 0u);
    const struct {
        Aldrix::IAldrixUser* user;
        int kind;
        bool withOut;
        Aldrix::ErrorCode get;
        Aldrix::IDataBundle* item;
        Aldrix::ErrorCode remove;
    } cases[] = {
        {nullptr, 1, true, 0xE0010004, bundle, 0xE0010004},
        {user, 1, false, 0xE0010004, nullptr, 0xE0010004},
        {user, 2, true, 0xE0010014, bundle, 0xE0010014},
        {user, 0, true, 0xE0010014, bundle, 0xE0010014},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(misc->getQuorvexMiscInfos(c.user, c.kind, c.withOut ? &list : nullptr), c.get);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(misc->removeQuorvexMiscInfos(c.user, c.kind, c.item), c.remove);
    }
    // Kind 1 is the saved-task table: empty here, and a task not in it is removed all the same.
    ASSERT_EQ(misc->getQuorvexMiscInfos(user, 1, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0u);
    list->release();
    EXPECT_EQ(misc->removeQuorvexMiscInfos(user, 1, bundle), 0u);
    bundle->release();
}

}  // namespace
