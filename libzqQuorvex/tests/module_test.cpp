// The module service against a real encrypted host configuration and a real settings section
// in a temporary tree, and the module actions running the signed (and unsigned) stand-in
// library and program through the host's loader and process utilities.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "NamedMutex.h"
#include "TestSupport.h"
#include "action/CDllAction.h"
#include "action/CExeAction.h"
#include "module/CModuleImpl.h"
#include "module/CModuleStates.h"
#include "packages/aldrix/CAldrix.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using Quorvex::CQuorvexImpl;
using Quorvex::module::IModule;
using Quorvex::module::IModuleData;
using Quorvex::module::IModuleDataArray;

namespace {

constexpr ErrorCode kInvalid = 0xE0010004;
constexpr ErrorCode kGeneral = 0xE0010000;
constexpr unsigned long kModuleCount = 12;

// Action fixtures copied into a directory only root may write (the loader's trust rule),
// reached from the configuration through the environment variable ZQMODTEST.
struct Tree {
    zqtest::TempDir dir;
    Aldrix::IAldrixPackage* package = nullptr;
    std::string actDir() const { return dir.path() + "/act"; }
    std::string record() const { return dir.file("record.txt"); }
};

Tree* g_tree = nullptr;

std::string configText() {
    const std::string lib = "%ZQMODTEST%/act/signed.dylib";
    const std::string prog = "%ZQMODTEST%/act/signed_prog";
    const std::string out = g_tree->dir.path();
    return "<?xml version=\"1.0\"?>\n<quorvex>\n<configs/>\n"
           "<channel_configs>\n"
           " <channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>\n"
           " <channel name=\"virus\" desp=\"v\" forceUpd=\"0\"/>\n"
           "</channel_configs>\n<mod_configs>\n"
           " <mod name=\"base\" desp=\"基础\" depends=\"\"/>\n"
           // Repair cases: dependencies missing, listed after or before their dependents,
           // empty pieces, and a state that stands only while a job runs.
           " <mod name=\"dx\" desp=\"\" depends=\"base;;edr;\"/>\n"
           " <mod name=\"dy\" desp=\"\" depends=\"base;;nothere\"/>\n"
           " <mod name=\"pend\" desp=\"\" depends=\"\"/>\n"
           " <mod name=\"ra\" desp=\"\" depends=\"rb\"/>\n"
           " <mod name=\"rb\" desp=\"\" depends=\"rzz\"/>\n"
           " <mod name=\"sb1\" desp=\"\" depends=\"szz\"/>\n"
           " <mod name=\"sb2\" desp=\"\" depends=\"sb1\"/>\n"
           " <mod name=\"edr\" desp=\"\" depends=\"base\"/>\n"
           " <mod name=\"forms\" desp=\"f\" depends=\"\">\n"
           "  <post_install>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"ActUserParam\" nuser=\"1\" "
           "param=\"p1\"/>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"ActUser\" nuser=\"1\"/>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"ActParam\" nuser=\"2\" "
           "param=\"p3\"/>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"ActPlain\"/>\n"
           "  </post_install>\n"
           "  <post_update>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"ActFail\"/>\n"
           "   <act type=\"calldll\" path=\"%ZQMODTEST%/act/missing.dylib\" entry=\"ActPlain\"/>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"NotExported\"/>\n"
           "   <act type=\"calldll\" path=\"" +
           lib +
           "\" entry=\"ActPlain\"/>\n"
           "  </post_update>\n"
           " </mod>\n"
           " <mod name=\"unsigned\" desp=\"u\" depends=\"\">\n"
           "  <post_install>\n"
           "   <act type=\"calldll\" path=\"%ZQMODTEST%/act/unsigned.dylib\" entry=\"ActPlain\"/>\n"
           "   <act type=\"runexe\" path=\"%ZQMODTEST%/act/unsigned_prog\" param=\"" +
           out +
           "/unsigned.out - x\" wait=\"1\"/>\n"
           "  </post_install>\n"
           " </mod>\n"
           " <mod name=\"exe\" desp=\"e\" depends=\"\">\n"
           "  <post_install>\n"
           "   <act type=\"runexe\" path=\"" +
           prog + "\" param=\"" + out +
           "/waited.out - a b\" wait=\"1\"/>\n"
           "  </post_install>\n"
           "  <post_update>\n"
           "   <act type=\"runexe\" path=\"" +
           prog + "\" param=\"" + out + "/free.out " + out +
           "/gate c\" wait=\"true\"/>\n"
           "  </post_update>\n"
           " </mod>\n"
           "</mod_configs>\n<report_configs/>\n</quorvex>\n";
}

class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_tree = new Tree();
        Aldrix::IAldrixUser* user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        Aldrix::CAldrix::instance()->m_bundleDir = g_tree->dir.path() + "/bundle";
        Aldrix::CAldrix::instance()->m_dataDir = g_tree->dir.path() + "/";
        const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
        const std::string work = fs::relative(g_tree->dir.path(), exeDir).string();
        ASSERT_EQ(createPackage("quorvex", &g_tree->package, user, work.c_str()), 0u);
        fs::create_directories(g_tree->actDir());
        ::chmod(g_tree->actDir().c_str(), 0755);
        const std::pair<std::string, const char*> copies[] = {
            {zqtest::testPath("ZQ_ACTION_LIB_SIGNED"), "signed.dylib"},
            {zqtest::testPath("ZQ_ACTION_LIB_UNSIGNED"), "unsigned.dylib"},
            {zqtest::testPath("ZQ_ACTION_PROG_SIGNED"), "signed_prog"},
            {zqtest::testPath("ZQ_ACTION_PROG_UNSIGNED"), "unsigned_prog"},
        };
        for (const auto& c : copies) {
            const std::string to = g_tree->actDir() + "/" + c.second;
            zqtest::writeFile(to, zqtest::readFile(c.first));
            ::chmod(to.c_str(), 0755);
        }
        ::setenv("ZQMODTEST", g_tree->dir.path().c_str(), 1);
        ::setenv("ZQ_ACTION_RECORD", g_tree->record().c_str(), 1);
        ASSERT_EQ(zqtest::packDataFile(g_tree->dir.file("plain.xml"), configText(),
                                       g_tree->dir.file("libzqQuorvex.xml"), 1)
                      .exitCode,
                  0);
    }
    void TearDown() override {
        delete g_tree;
        g_tree = nullptr;
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

template <class I>
I* make(const char* id) {
    void* p = nullptr;
    if (g_tree->package->createAldrixInterface(zqtest::frameworkUser(), id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

// An owned reference released at the end of the scope.
template <class I>
struct Ref {
    explicit Ref(I* p) : p(p) {}
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr) {
            p->release();
        }
    }
    I* operator->() const { return p; }
    I* get() const { return p; }
    I* p;
};

std::string text(IModuleData* r, const char* key, ErrorCode* rc = nullptr) {
    return r->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, "", rc);
}

bool has(IModuleData* r, const char* key) {
    bool present = false;
    r->hasBundleValue(key, present);
    return present;
}

IModuleData* find(IModuleDataArray* list, const char* nameKey, const std::string& name) {
    for (unsigned long i = 0; i < list->size(); ++i) {
        IModuleData* r = nullptr;
        if (list->get(i, &r) == 0 && text(r, nameKey) == name) {
            return r;
        }
    }
    return nullptr;
}

bool flag(IModuleData* r) {
    return r->getBundleValueTemplate<bool, Aldrix::VT_BOOL>("channel_force_upd_flag", false);
}

int32_t state(IModuleData* r) {
    return r->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("state", -99);
}

// A record made through the package with the given texts and, unless absent, a state.
Ref<IModuleData> record(const std::vector<std::pair<const char*, std::string>>& texts,
                        const int32_t* st = nullptr) {
    Ref<IModuleData> r(make<IModuleData>("module.IModuleData"));
    for (const auto& t : texts) {
        r->putBundleValue(t.first, Aldrix::VT_UTF8, t.second.c_str(), t.second.size() + 1, true);
    }
    if (st != nullptr) {
        r->putBundleValue("state", Aldrix::VT_INT32, st, sizeof(*st), true);
    }
    return r;
}

// The stored section as a separate store object reads it.
struct Stored {
    Stored() : store(zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage")) {
        EXPECT_EQ(store->openStrorage("agent.module.attr"), 0u);
    }
    bool present(const std::string& key) {
        bool p = false;
        store->hasBundleValue(key.c_str(), p);
        return p;
    }
    std::string text(const std::string& key) {
        return store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key.c_str(), "");
    }
    int32_t number(const std::string& key) {
        return store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(key.c_str(), -99);
    }
    Ref<Aldrix::ISettingStrorage> store;
};

TEST(ModuleService, ListsJoinConfigurationAndStoredValues) {
    Ref<IModule> first(make<IModule>("module.IModule"));
    ASSERT_NE(first.get(), nullptr);
    IModuleDataArray* modules = nullptr;
    ASSERT_EQ(first->getModulesInfo(&modules), 0u);
    ASSERT_EQ(modules->size(), kModuleCount);
    // Ascending byte order of the names.
    IModuleData* r = nullptr;
    ASSERT_EQ(modules->get(0, &r), 0u);
    EXPECT_EQ(text(r, "name"), "base");
    EXPECT_EQ(state(r), 1);  // "base" without a stored state
    EXPECT_EQ(text(r, "desp"), "基础");
    EXPECT_FALSE(has(r, "depends"));
    EXPECT_FALSE(has(r, "version"));
    IModuleData* edr = find(modules, "name", "edr");
    ASSERT_NE(edr, nullptr);
    EXPECT_FALSE(has(edr, "state"));
    EXPECT_FALSE(has(edr, "desp"));
    EXPECT_EQ(text(edr, "depends"), "base");
    EXPECT_EQ(modules->get(kModuleCount, &r), kInvalid);
    EXPECT_EQ(modules->get(0, nullptr), kInvalid);

    IModuleDataArray* channels = nullptr;
    ASSERT_EQ(first->getChannelsInfo(&channels), 0u);
    ASSERT_EQ(channels->size(), 2u);
    IModuleData* program = find(channels, "channel_name", "program");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(text(program, "channel_version"), "0.0.0.0");
    EXPECT_TRUE(flag(program));
    EXPECT_FALSE(flag(find(channels, "channel_name", "virus")));

    // Stored through the service: keys as named, texts with their NUL.
    const int32_t one = 1;
    EXPECT_EQ(first->setModuleInfo(record({{"name", "edr"}, {"version", "1.2.3"}}, &one).get()),
              0u);
    EXPECT_EQ(first->setChannelInfo(
                  record({{"channel_name", "virus"}, {"channel_version", "2.0"}}).get()),
              0u);
    Stored stored;
    EXPECT_EQ(stored.number("mod.edr.state"), 1);
    EXPECT_EQ(stored.text("mod.edr.version"), "1.2.3");
    EXPECT_EQ(stored.text("channel_virus_version"), "2.0");
    size_t length = 0;
    stored.store->getBundleValue("mod.edr.version", Aldrix::VT_UTF8, nullptr, &length);
    EXPECT_EQ(length, 6u);

    // The first object keeps its lists; a new one sees the stored values.
    IModuleDataArray* again = nullptr;
    ASSERT_EQ(first->getModulesInfo(&again), 0u);
    EXPECT_EQ(again, modules);
    EXPECT_FALSE(has(find(again, "name", "edr"), "state"));
    Ref<IModule> second(make<IModule>("module.IModule"));
    IModuleDataArray* fresh = nullptr;
    ASSERT_EQ(second->getModulesInfo(&fresh), 0u);
    EXPECT_NE(fresh, modules);
    EXPECT_EQ(state(find(fresh, "name", "edr")), 1);
    EXPECT_EQ(text(find(fresh, "name", "edr"), "version"), "1.2.3");
    IModuleDataArray* freshChannels = nullptr;
    ASSERT_EQ(second->getChannelsInfo(&freshChannels), 0u);
    EXPECT_EQ(text(find(freshChannels, "channel_name", "virus"), "channel_version"), "2.0");
}

TEST(ModuleService, SettersWriteOnlyWhatTheRecordHoldsAndRefuseIncompleteOnes) {
    Ref<IModule> module(make<IModule>("module.IModule"));
    const int32_t zero = 0;
    EXPECT_EQ(module->setModuleInfo(nullptr), kInvalid);
    EXPECT_EQ(module->setModuleInfo(record({{"version", "1"}}, &zero).get()), kInvalid);
    EXPECT_EQ(module->setModuleInfo(record({{"name", ""}, {"version", "1"}}).get()), kInvalid);
    EXPECT_EQ(module->setModuleInfo(record({{"name", "nothing"}}).get()), kInvalid);
    EXPECT_EQ(module->setChannelInfo(nullptr), kInvalid);
    EXPECT_EQ(module->setChannelInfo(record({{"channel_name", "half"}}).get()), kInvalid);
    EXPECT_EQ(
        module->setChannelInfo(record({{"channel_name", "half"}, {"channel_version", ""}}).get()),
        kInvalid);

    EXPECT_EQ(module->setModuleInfo(record({{"name", "onlyver"}, {"version", "9"}}).get()), 0u);
    EXPECT_EQ(module->setModuleInfo(record({{"name", "onlystate"}}, &zero).get()), 0u);
    Stored stored;
    EXPECT_FALSE(stored.present("mod.nothing.state"));
    EXPECT_FALSE(stored.present("mod.nothing.version"));
    EXPECT_FALSE(stored.present("channel_half_version"));
    EXPECT_EQ(stored.text("mod.onlyver.version"), "9");
    EXPECT_FALSE(stored.present("mod.onlyver.state"));
    EXPECT_EQ(stored.number("mod.onlystate.state"), 0);
    EXPECT_FALSE(stored.present("mod.onlystate.version"));
}

// A settings section damaged on disk: lists still come, without stored values, and the next
// setter writes a sound file again.
TEST(ModuleService, DamagedSectionFileReadsAsEmpty) {
    const std::string file = g_tree->dir.path() + "/bundle/agent.module.attr";
    {
        Ref<IModule> module(make<IModule>("module.IModule"));
        const int32_t one = 1;
        ASSERT_EQ(module->setModuleInfo(record({{"name", "dx"}}, &one).get()), 0u);
    }
    zqtest::writeFile(file, std::string("\x01\x02garbage\xff", 11));
    Ref<IModule> module(make<IModule>("module.IModule"));
    IModuleDataArray* modules = nullptr;
    ASSERT_EQ(module->getModulesInfo(&modules), 0u);
    EXPECT_EQ(modules->size(), kModuleCount);
    EXPECT_FALSE(has(find(modules, "name", "dx"), "state"));
    const int32_t zero = 0;
    EXPECT_EQ(module->setModuleInfo(record({{"name", "dx"}}, &zero).get()), 0u);
    EXPECT_EQ(Stored().number("mod.dx.state"), 0);
}

TEST(ModuleService, InterfacesAnswerTheirNamesAndListsOwnTheirRecords) {
    Ref<IModule> module(make<IModule>("module.IModule"));
    for (const char* id : {"IModule", "module.IModule", "quorvex.module.IModule", "IAldrixUnknown",
                           "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(module->queryInterface(id, &p), 0u) << id;
        static_cast<Aldrix::IAldrixUnknown*>(p)->release();
    }
    void* p = nullptr;
    EXPECT_EQ(module->queryInterface("IModuleData", &p), 0xE0010002u);

    Ref<IModuleData> data(make<IModuleData>("module.IModuleData"));
    void* face = nullptr;
    void* unknown = nullptr;
    ASSERT_EQ(data->queryInterface("quorvex.module.IModuleData", &face), 0u);
    ASSERT_EQ(data->queryInterface("aldrix.IAldrixUnknown", &unknown), 0u);
    EXPECT_EQ(face, static_cast<void*>(data.get()));
    EXPECT_EQ(unknown, static_cast<Aldrix::IAldrixUnknown*>(data.get()));
    data->release();
    data->release();

    Ref<IModuleDataArray> list(make<IModuleDataArray>("module.IModuleDataArray"));
    list->push(nullptr);
    EXPECT_EQ(list->size(), 0u);
    IModuleData* item = make<IModuleData>("module.IModuleData");
    list->push(item);
    EXPECT_EQ(item->addRef(), 3u);  // ours, the list's, and this one
    item->release();
    list->clear();
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(item->release(), 0u);
}

// One object used from several threads: setters and list builds at once lose nothing.
TEST(ModuleService, OneObjectSharedByThreads) {
    Ref<IModule> module(make<IModule>("module.IModule"));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const int32_t st = i;
                const std::string name = "t" + std::to_string(t) + "m" + std::to_string(i);
                if (module->setModuleInfo(
                        record({{"name", name}, {"version", std::to_string(i)}}, &st).get()) != 0) {
                    ++failures;
                }
                IModuleDataArray* list = nullptr;
                if (module->getModulesInfo(&list) != 0 || list->size() != kModuleCount) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    Stored stored;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "t" + std::to_string(t) + "m" + std::to_string(i);
            EXPECT_EQ(stored.number("mod." + name + ".state"), i);
            EXPECT_EQ(stored.text("mod." + name + ".version"), std::to_string(i));
        }
    }
}

// ---- module actions

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::string all = fs::exists(path) ? zqtest::readFile(path) : "";
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(all.substr(start, nl - start));
    }
    return out;
}

std::string pointerText(const void* p) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

class ModuleActions : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ZQ_ACTIONS_SIGNED) {
            GTEST_SKIP() << "the build has no signing key: the action fixtures are unsigned";
        }
        fs::remove(g_tree->record());
        module = make<IModule>("module.IModule");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module != nullptr) {
            module->release();
        }
    }
    IModule* module = nullptr;
};

TEST_F(ModuleActions, EveryEntryFormGetsItsArguments) {
    EXPECT_EQ(module->excuteModuleAct("forms", "post_install"), 0u);
    const std::string user = pointerText(CQuorvexImpl::instance()->getAldrixUser());
    EXPECT_EQ(
        lines(g_tree->record()),
        (std::vector<std::string>{
            "ActUserParam user=" + user + " param=p1", "ActUser user=" + user + " param=(none)",
            "ActParam user=(nil) param=p3", "ActPlain user=(nil) param=(none)"}));
}

TEST_F(ModuleActions, AGroupRunsEveryActionAndFailsWhenAnyFailed) {
    // An entry answering 0, a missing library, an entry not exported, then a good one.
    EXPECT_EQ(module->excuteModuleAct("forms", "post_update"), kGeneral);
    EXPECT_EQ(lines(g_tree->record()),
              (std::vector<std::string>{"ActFail user=(nil) param=(none)",
                                        "ActPlain user=(nil) param=(none)"}));
    // Nothing configured: nothing runs.
    fs::remove(g_tree->record());
    EXPECT_EQ(module->excuteModuleAct("forms", "post_uninstall"), 0u);
    EXPECT_EQ(module->excuteModuleAct("nomodule", "post_install"), 0u);
    EXPECT_EQ(module->excuteModuleAct("Forms", "post_install"), 0u);
    EXPECT_EQ(module->excuteModuleAct("", "post_install"), kInvalid);
    EXPECT_EQ(module->excuteModuleAct("forms", nullptr), kInvalid);
    EXPECT_FALSE(fs::exists(g_tree->record()));
}

TEST_F(ModuleActions, UnsignedLibraryAndProgramNeverRun) {
    EXPECT_EQ(module->excuteModuleAct("unsigned", "post_install"), kGeneral);
    EXPECT_FALSE(fs::exists(g_tree->record()));

    struct Case {
        std::shared_ptr<Quorvex::action::CActionBase> action;
        std::string path;
        std::string entryOrParam;
        ErrorCode rc;
    };
    const std::string act = g_tree->actDir();
    const std::string out = g_tree->dir.file("direct.out");
    const Case cases[] = {
        {std::make_shared<Quorvex::action::CDllAction>(), act + "/unsigned.dylib", "ActPlain",
         0xE0010011},
        {std::make_shared<Quorvex::action::CDllAction>(), act + "/gone.dylib", "ActPlain",
         0xE0011071},
        {std::make_shared<Quorvex::action::CDllAction>(), act + "/signed.dylib", "", kGeneral},
        {std::make_shared<Quorvex::action::CDllAction>(), act + "/signed.dylib", "ActFail",
         kGeneral},
        {std::make_shared<Quorvex::action::CExeAction>(), act + "/unsigned_prog", out + " - x",
         0xE00110DB},
        {std::make_shared<Quorvex::action::CExeAction>(), act + "/gone_prog", out + " - x",
         0xE0011071},
    };
    for (const Case& c : cases) {
        c.action->putAttr("path", c.path.c_str());
        const bool dll = std::string(c.action->getType()) == "calldll";
        if (!c.entryOrParam.empty()) {
            c.action->putAttr(dll ? "entry" : "param", c.entryOrParam.c_str());
        }
        c.action->putAttr("wait", "1");
        EXPECT_EQ(c.action->execute(), c.rc) << c.path << " " << c.entryOrParam;
    }
    EXPECT_EQ(lines(g_tree->record()),
              (std::vector<std::string>{"ActFail user=(nil) param=(none)"}));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(g_tree->dir.file("unsigned.out")));
}

TEST_F(ModuleActions, OnlyWaitOneWaitsAndTheExitCodeIsNotExamined) {
    // "wait" "1": the program has ended (exit status 7) when the action returns.
    EXPECT_EQ(module->excuteModuleAct("exe", "post_install"), 0u);
    EXPECT_EQ(lines(g_tree->dir.file("waited.out")), (std::vector<std::string>{"a", "b"}));

    // "wait" "true": the action returns while the program still waits for its gate.
    const std::string freeOut = g_tree->dir.file("free.out");
    EXPECT_EQ(module->excuteModuleAct("exe", "post_update"), 0u);
    EXPECT_FALSE(fs::exists(freeOut));
    zqtest::writeFile(g_tree->dir.file("gate"), "");
    EXPECT_TRUE(zqtest::waitFor([&] { return fs::exists(freeOut); }));
    EXPECT_EQ(lines(freeOut), (std::vector<std::string>{"c"}));
}

// The signed library exchanged on disk for an unsigned copy after it ran once: the next run
// checks the file again and refuses it.
TEST_F(ModuleActions, LibraryReplacedOnDiskIsCheckedAgain) {
    const std::string lib = g_tree->actDir() + "/signed.dylib";
    const std::string kept = g_tree->actDir() + "/kept.dylib";
    EXPECT_EQ(module->excuteModuleAct("forms", "post_install"), 0u);
    EXPECT_EQ(lines(g_tree->record()).size(), 4u);
    fs::rename(lib, kept);
    zqtest::writeFile(lib, zqtest::readFile(zqtest::testPath("ZQ_ACTION_LIB_UNSIGNED")));
    ::chmod(lib.c_str(), 0755);
    fs::remove(g_tree->record());
    EXPECT_EQ(module->excuteModuleAct("forms", "post_install"), kGeneral);
    EXPECT_FALSE(fs::exists(g_tree->record()));
    fs::rename(kept, lib);
}

TEST(ActionBase, AttributesKeepTheirFirstValue) {
    Quorvex::action::CDllAction action;
    EXPECT_EQ(action.putAttr("path", "/a"), 0u);
    EXPECT_EQ(action.putAttr("path", "/b"), 0u);
    EXPECT_EQ(action.putAttr("", "x"), kInvalid);
    EXPECT_EQ(action.putAttr("nuser", ""), kInvalid);
    EXPECT_EQ(action.putAttr(nullptr, "x"), kInvalid);
    EXPECT_EQ(action.getAttr("path", "d"), "/a");
    EXPECT_EQ(action.getAttr("nuser", "0"), "0");
    EXPECT_EQ(action.getAttr("nuser", nullptr), "");
    EXPECT_EQ(action.getAttr(nullptr, "d"), "d");
}

// ---- module states kept by the plug-in manager

using Quorvex::module::CModuleStates;

// The plug-in manager's side: master or not, the job test, and restarts counted (or the
// host's real restart).
class StateHost : public Quorvex::module::IModuleStateHost {
public:
    bool master = true;
    bool realJobLock = false;
    bool jobRunning = false;
    bool realRestart = false;
    int restarts = 0;
    bool isMaster() override { return master; }
    bool isModuleJobRunning() override {
        return realJobLock ? Quorvex::module::isModuleJobRunning() : jobRunning;
    }
    void restartAfterRepair() override {
        ++restarts;
        if (realRestart) {
            CQuorvexImpl::instance()->restart(CQuorvexImpl::instance()->getAldrixUser());
        }
    }
};

void storeStates(const std::vector<std::pair<std::string, int32_t>>& states) {
    Ref<IModule> module(make<IModule>("module.IModule"));
    for (const auto& s : states) {
        ASSERT_EQ(module->setModuleInfo(record({{"name", s.first}}, &s.second).get()), 0u);
    }
}

// One repair pass with fresh objects, as at a master's start.
int pass(StateHost& host, CModuleStates** keep = nullptr) {
    Ref<IModule> module(make<IModule>("module.IModule"));
    auto* states = new CModuleStates(host);
    const int before = host.restarts;
    EXPECT_EQ(states->_queryAndFixModuleStatusInMaster(module.get()), 0u);
    if (keep != nullptr) {
        *keep = states;
    } else {
        delete states;
    }
    return host.restarts - before;
}

const std::vector<std::pair<std::string, int32_t>> kRepairStart = {
    {"edr", 1}, {"dx", 1}, {"dy", 1}, {"pend", 2}, {"ra", 1}, {"rb", 1}, {"sb1", 1}, {"sb2", 1}};

TEST(ModuleStates, RepairPassFixesImpossibleStatesAndAsksForARestart) {
    storeStates(kRepairStart);
    Ref<IModule> versioned(make<IModule>("module.IModule"));
    ASSERT_EQ(versioned->setModuleInfo(record({{"name", "edr"}, {"version", "4.5"}}).get()), 0u);
    StateHost host;
    CModuleStates* states = nullptr;
    // The missing dependency of dy ("x;;y" tests x and y only), the pending state, rb's missing
    // dependency, and sb2 behind sb1 in the same pass; ra comes before rb and stays.
    EXPECT_EQ(pass(host, &states), 1);
    Stored stored;
    for (const auto& expect : std::vector<std::pair<std::string, int32_t>>{{"dx", 1},
                                                                           {"dy", 0},
                                                                           {"edr", 1},
                                                                           {"pend", 0},
                                                                           {"ra", 1},
                                                                           {"rb", 0},
                                                                           {"sb1", 0},
                                                                           {"sb2", 0}}) {
        EXPECT_EQ(stored.number("mod." + expect.first + ".state"), expect.second) << expect.first;
        EXPECT_EQ(states->getModuleStateByName(expect.first.c_str()), expect.second)
            << expect.first;
    }
    EXPECT_FALSE(stored.present("mod.base.state"));  // "base" is 1 without being stored
    EXPECT_EQ(states->getModuleStateByName("base"), 1);
    EXPECT_EQ(states->getModuleStateByName("exe"), -10);  // listed without a state
    EXPECT_EQ(states->getModuleStateByName("nothere"), -11);
    EXPECT_EQ(states->getModuleStateByName(""), -11);
    EXPECT_EQ(states->getModuleStateByName(nullptr), -11);
    int32_t state = 5;
    std::string depends = "old";
    std::string version = "untouched";
    EXPECT_EQ(states->getModuleStateAndDependsByName("edr", state, depends, version), 0u);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(depends, "base");
    EXPECT_EQ(version, "4.5");
    version = "untouched";
    EXPECT_EQ(states->getModuleStateAndDependsByName("nothere", state, depends, version), 0u);
    EXPECT_EQ(state, -11);
    EXPECT_EQ(depends, "");
    EXPECT_EQ(version, "untouched");
    EXPECT_EQ(states->getModuleStateAndDependsByName("", state, depends, version), kInvalid);
    delete states;

    // ra depended on rb, listed after it: repaired on the next start, then all is stable.
    EXPECT_EQ(pass(host), 1);
    EXPECT_EQ(Stored().number("mod.ra.state"), 0);
    EXPECT_EQ(pass(host), 0);
}

TEST(ModuleStates, OutsideTheMasterNothingIsReadOrRepaired) {
    storeStates({{"pend", 2}});
    StateHost host;
    host.master = false;
    CModuleStates states(host);
    Ref<IModule> module(make<IModule>("module.IModule"));
    EXPECT_EQ(states._queryAndFixModuleStatusInMaster(module.get()), 0xE0011307u);
    EXPECT_EQ(states.getModuleStateByName("base"), -11);
    int32_t state = 0;
    std::string depends;
    std::string version;
    EXPECT_EQ(states.getModuleStateAndDependsByName("base", state, depends, version), kInvalid);
    EXPECT_EQ(Stored().number("mod.pend.state"), 2);
    EXPECT_EQ(host.restarts, 0);
}

// zqHelper's job lock, held by another process (this test binary run again) until stopped.
class LockHolder {
public:
    LockHolder() : m_flag(g_tree->dir.file("held")) {
        fs::remove(m_flag);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> env = {
            std::string("ZQ_HOLD_LOCK=") + Quorvex::module::kZqHelperJobLock,
            "ZQ_HOLD_FLAG=" + m_flag};
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> argv = {const_cast<char*>(self.c_str()), nullptr};
        if (::posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
        }
    }
    ~LockHolder() { stop(); }
    bool held() {
        return m_pid > 0 && zqtest::waitFor([&] { return fs::exists(m_flag); });
    }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    std::string m_flag;
    pid_t m_pid = -1;
};

TEST(ModuleStates, PendingStateStaysWhileZqHelpersJobLockIsHeld) {
    storeStates({{"edr", 1},
                 {"dx", 1},
                 {"dy", 0},
                 {"pend", 2},
                 {"ra", 0},
                 {"rb", 0},
                 {"sb1", 0},
                 {"sb2", 0}});
    StateHost host;
    host.realJobLock = true;
    {
        LockHolder holder;
        ASSERT_TRUE(holder.held());
        EXPECT_TRUE(Quorvex::module::isModuleJobRunning());
        EXPECT_EQ(pass(host), 0);
        EXPECT_EQ(Stored().number("mod.pend.state"), 2);
    }
    EXPECT_FALSE(Quorvex::module::isModuleJobRunning());
    EXPECT_EQ(pass(host), 1);
    EXPECT_EQ(Stored().number("mod.pend.state"), 0);
}

// A repair ends the process through the host's restart (status -1), after storing it.
TEST(ModuleStates, RepairRestartsTheProcess) {
    storeStates({{"edr", 1},
                 {"dx", 1},
                 {"dy", 0},
                 {"pend", 2},
                 {"ra", 0},
                 {"rb", 0},
                 {"sb1", 0},
                 {"sb2", 0}});
    Ref<IModule> warm(make<IModule>("module.IModule"));
    IModuleDataArray* list = nullptr;
    ASSERT_EQ(warm->getModulesInfo(&list), 0u);  // the host is initialised before the fork
    StateHost host;
    host.realRestart = true;
    EXPECT_EXIT(pass(host), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(Stored().number("mod.pend.state"), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Lock-holder mode: takes the named lock, says so, and waits to be killed (the kernel then
    // gives the lock back).
    const char* lockName = std::getenv("ZQ_HOLD_LOCK");
    const char* flag = std::getenv("ZQ_HOLD_FLAG");
    if (lockName != nullptr && flag != nullptr) {
        auto* lock = new Aldrix::NameMutex<1>(lockName, nullptr);
        if (!lock->try_lock()) {
            return 3;
        }
        zqtest::writeFile(flag, "");
        for (;;) {
            ::pause();
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
