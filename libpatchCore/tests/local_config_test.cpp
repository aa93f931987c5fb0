// The machine's side of a run: "local.file.json" read and written, the channels and modules
// of the plug-in host's module service, and the version step with the host's module actions.
#include <json/json.h>

#include <set>

#include "CLocalUpdateConfig.h"
#include "IModule.h"
#include "PatchCoreTest.h"

namespace {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using pctest::ServiceTest;
using Quorvex::module::IModule;
using Quorvex::module::IModuleData;
using Quorvex::module::IModuleDataArray;
using update::CLocalUpdateConfig;

// What updateChannelVersion returns when the channel name is null or empty, or the version is
// empty.
constexpr ErrorCode kChannelVersion = 0xE0011315;

// Yields one member of the "modules" object without outer braces, so callers join several with
// commas: ("base", "1.1") gives "base":{"version":"1.1","md5":"m",...}. Name and version are
// pasted in unescaped, so neither may hold a quote or backslash.
std::string moduleJson(const char* name, const char* version) {
    return std::string("\"") + name + R"(":{"version":")" + version +
           R"(","md5":"m","sha1":"s","url":"https://h/i/x.cab"})";
}

// A module service of its own: it reads the settings section afresh.
struct FreshModuleService {
    // The creation may give null. Both lookups check for it and answer "<no list>" instead of
    // dereferencing it.
    FreshModuleService() : module(zqtest::createThrough<IModule>("quorvex.module.IModule")) {}
    // A temporary such as FreshModuleService().moduleVersion("edr") releases the service at the
    // end of the full expression. The lookups return std::string by value, so their result
    // outlives it.
    ~FreshModuleService() {
        if (module != nullptr) {
            module->release();
        }
    }
    static std::string text(IModuleData* r, const char* key) {
        return r->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, "");
    }
    // Walks the list and returns the version of the first record with this name. The failure texts
    // stand in angle brackets so that they match no version used here, and a failed comparison
    // shows which stage gave nothing.
    std::string moduleVersion(const std::string& name) {
        IModuleDataArray* list = nullptr;
        if (module == nullptr || module->getModulesInfo(&list) != 0) {
            return "<no list>";
        }
        for (unsigned long i = 0; i < list->size(); ++i) {
            IModuleData* r = nullptr;
            // The result of get() is tested first: a record that can't be read is skipped and `r`,
            // still null, is not touched.
            if (list->get(i, &r) == 0 && text(r, "name") == name) {
                return text(r, "version");
            }
        }
        return "<no module>";
    }
    // The same walk as moduleVersion over the channel list, whose records use the keys
    // "channel_name" and "channel_version".
    std::string channelVersion(const std::string& name) {
        IModuleDataArray* list = nullptr;
        if (module == nullptr || module->getChannelsInfo(&list) != 0) {
            return "<no list>";
        }
        for (unsigned long i = 0; i < list->size(); ++i) {
            IModuleData* r = nullptr;
            if (list->get(i, &r) == 0 && text(r, "channel_name") == name) {
                return text(r, "channel_version");
            }
        }
        return "<no channel>";
    }
    // Owned by this object and released once in the destructor, so an instance must not be copied.
    IModule* module;
};

class LocalTest : public ServiceTest {
protected:
    // The environment's root outlives a single test, so action records left by an earlier one
    // would make ran() true here. They are removed before each test; removing a file that is not
    // there is no error.
    void SetUp() override {
        ServiceTest::SetUp();
        // Tests write "local.file.json" before they call init, so its directory must exist by now.
        fs::create_directories(updateDir());
        for (const char* record :
             {"base.post_install", "base.post_update", "edr.post_install", "edr.post_update"}) {
            fs::remove(pctest::Environment::root().file(record));
        }
    }
    std::string statePath() const { return updateDir() + "local.file.json"; }
    // A module action shows itself by a file "<module>.<action>" in the environment's root. This
    // tells that it ran since SetUp, not how often.
    bool ran(const char* record) { return fs::exists(pctest::Environment::root().file(record)); }
    // Asked of the worker at each call, so a test that calls init again does not go on with a
    // reference taken before it.
    CLocalUpdateConfig& local() { return service->worker()->local(); }
};

TEST_F(LocalTest, FileStateIsReadAndWrittenInTheStyledLayout) {
    // Compact text with "b.dylib" first: the save further down must turn it into sorted, indented
    // text, which shows that the whole document is written anew and not patched.
    zqtest::writeFile(statePath(), R"({"b.dylib":{"ver":"2","md5":"M2","path":"/i/lib/"},)"
                                   R"("a.dylib":{"ver":"1","md5":"M1","path":"/i/"}})");
    ASSERT_EQ(service->init(R"({"modules":{}})", nullptr), 0u) << log.text();
    const auto& files = local().fileMap();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("a.dylib").ver, "1");
    EXPECT_EQ(files.at("a.dylib").md5, "M1");
    EXPECT_EQ(files.at("b.dylib").path, "/i/lib/");

    update::_FILE_UPDATE_INFO placed;
    placed.name = "a.dylib";
    placed.ver = "1.0.0.2";
    placed.md5 = "abc";
    placed.path = "/inst/lib/";
    // Changes only the document in memory; the disk is untouched until saveUpdateFilesInfo.
    ASSERT_TRUE(local().updateFilesInfoInMemory(placed));
    ASSERT_TRUE(local().saveUpdateFilesInfo());
    // Compared byte for byte: keys sorted, three spaces per level, a final newline. "b.dylib",
    // which was not updated, must come through with its values unchanged.
    EXPECT_EQ(zqtest::readFile(statePath()),
              "{\n"
              "   \"a.dylib\" : {\n"
              "      \"md5\" : \"abc\",\n"
              "      \"path\" : \"/inst/lib/\",\n"
              "      \"ver\" : \"1.0.0.2\"\n"
              "   },\n"
              "   \"b.dylib\" : {\n"
              "      \"md5\" : \"M2\",\n"
              "      \"path\" : \"/i/lib/\",\n"
              "      \"ver\" : \"2\"\n"
              "   }\n"
              "}\n");
    // The file map is what was read: the run's own records are only in the document.
    EXPECT_EQ(local().fileMap().at("a.dylib").ver, "1");
    // The save replaced the file whole: nothing is left beside it.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(updateDir())) {
        names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"local.file.json", "remote", "zqagent_temp"}));
}

TEST_F(LocalTest, AMalformedFileStateCountsAsAbsent) {
    // Two messages are told apart: text that parses but has the wrong shape, and text that gives
    // no document. "null" and an empty file belong to the second kind, while "7" belongs to the
    // first. In the first row "b" fails because it has no "md5".
    const struct {
        const char* text;
        size_t known;  // entries known from the file
        const char* logged;
    } cases[] = {
        // Byte order: "a" is accepted before "b" fails; the document starts afresh.
        {R"({"b":{"ver":"2","path":"/i/"},"a":{"ver":"1","md5":"M","path":"/i/"}})", 1,
         "格式不合法，文件将全量检查升级！"},
        {R"({"a":{"ver":"1","md5":5,"path":"/i/"}})", 0, "格式不合法，文件将全量检查升级！"},
        {R"({"a":"x"})", 0, "格式不合法，文件将全量检查升级！"},
        {R"([{"a":{"ver":"1","md5":"M","path":"/i/"}}])", 0, "格式不合法，文件将全量检查升级！"},
        {"7", 0, "格式不合法，文件将全量检查升级！"},
        {"{\"a\":", 0, "解析失败，文件将全量检查升级！"},
        {"null", 0, "解析失败，文件将全量检查升级！"},
        {"", 0, "解析失败，文件将全量检查升级！"},
    };
    for (const auto& c : cases) {
        // A log per case, so the count of one below can't be met by a message of an earlier case.
        pctest::Log caseLog;
        zqtest::writeFile(statePath(), c.text);
        ASSERT_EQ(service->init(R"({"modules":{}})", nullptr), 0u) << c.text;
        EXPECT_EQ(local().fileMap().size(), c.known) << c.text;
        EXPECT_EQ(caseLog.count(c.logged), 1u) << c.text << "\n" << caseLog.text();

        // Saving after a bad read must give a file with this record alone. In the first row even
        // "a", which the file map knows, must not reach the new document.
        update::_FILE_UPDATE_INFO placed;
        placed.name = "c.dylib";
        placed.ver = "3";
        placed.md5 = "M3";
        placed.path = "/i/";
        ASSERT_TRUE(local().updateFilesInfoInMemory(placed));
        ASSERT_TRUE(local().saveUpdateFilesInfo());
        Json::Value written;
        ASSERT_TRUE(Json::Reader().parse(zqtest::readFile(statePath()), written));
        EXPECT_EQ(written.getMemberNames(), std::vector<std::string>{"c.dylib"}) << c.text;
    }

    // No file at all: nothing logged about it, nothing known.
    fs::remove(statePath());
    pctest::Log quiet;
    ASSERT_EQ(service->init(R"({"modules":{}})", nullptr), 0u);
    EXPECT_TRUE(local().fileMap().empty());
    EXPECT_EQ(quiet.count("本地文件配置"), 0u) << quiet.text();
}

TEST_F(LocalTest, AFailedSaveIsReportedAndLeavesTheOldFile) {
    zqtest::writeFile(statePath(), R"({"a":{"ver":"1","md5":"M","path":"/i/"}})");
    ASSERT_EQ(service->init(R"({"modules":{}})", nullptr), 0u);
    update::_FILE_UPDATE_INFO placed;
    placed.name = "a";
    placed.ver = "2";
    // Put into the document before the directory is taken away, so the saves below fail for the
    // disk's sake and not for want of content.
    ASSERT_TRUE(local().updateFilesInfoInMemory(placed));

    // The update directory's place taken by a file: nothing can be written below it.
    const std::string moved = work.file("moved");
    fs::rename(updateDir(), moved);
    zqtest::writeFile(service->workDir() + "zqagent_update", "not a directory");
    EXPECT_FALSE(local().saveUpdateFilesInfo());
    EXPECT_EQ(log.count("保存Json文件[" + statePath() + "]出现异常，下次升级将全量检查更新！"), 1u)
        << log.text();
    // The order matters: a directory can't be renamed onto a plain file, so the blocking file goes
    // first.
    fs::remove(service->workDir() + "zqagent_update");
    fs::rename(moved, updateDir());

    // A directory at the file's name is refused, not written into.
    fs::remove(statePath());
    // The entry inside keeps the directory from being empty, so a plain remove or a rename over it
    // can't succeed, and its survival shows that nothing was cleared away.
    fs::create_directories(statePath() + "/inside");
    EXPECT_FALSE(local().saveUpdateFilesInfo());
    EXPECT_TRUE(fs::is_directory(statePath() + "/inside"));
    fs::remove_all(statePath());
    // No init in between: the document survived both failed saves and is written once the way is
    // free.
    EXPECT_TRUE(local().saveUpdateFilesInfo());
}

TEST_F(LocalTest, ChannelsAndModulesOfTheModuleService) {
    FreshModuleService host;
    ASSERT_NE(host.module, nullptr);
    ASSERT_EQ(
        service->init(R"({"update_channel":"virus","update_batch":"9","modules":{}})", nullptr), 0u)
        << log.text();
    // "program" is configured forced, for every run.
    EXPECT_EQ(local().forcedChannels(), std::set<std::string>{"program"});
    // Two separate readings of the settings must agree. The check after it is needed because two
    // empty strings would agree too.
    EXPECT_EQ(local().channelVersion(), host.channelVersion("virus"));
    EXPECT_FALSE(local().channelVersion().empty());
    const auto& modules = local().moduleMap();
    // Asserted before at() below, which throws for a missing key.
    ASSERT_EQ(modules.count("base"), 1u);
    ASSERT_EQ(modules.count("pchcore"), 1u);
    EXPECT_EQ(modules.at("base").version, host.moduleVersion("base"));

    // An empty version is refused before anything is logged or written.
    pctest::Log quiet;
    // The name is refused when empty and when null, each with the same code as an empty version.
    EXPECT_EQ(local().updateChannelVersion("virus", ""), kChannelVersion);
    EXPECT_EQ(local().updateChannelVersion("", "1"), kChannelVersion);
    EXPECT_EQ(local().updateChannelVersion(nullptr, "1"), kChannelVersion);
    EXPECT_TRUE(quiet.all().empty()) << quiet.text();
}

TEST_F(LocalTest, AModuleInstallRunsPostInstallAndLeavesTheChannels) {
    FreshModuleService before;
    const std::string programBefore = before.channelVersion("program");
    // No "update_channel" here: that makes the run a module install, which picks post_install over
    // post_update and leaves the channels alone, though a batch is given and updateChannel is true
    // below.
    const std::string json = "{\"update_batch\":\"7.7\",\"modules\":{" +
                             moduleJson("base", "1.0.0.7") + "," + moduleJson("edr", "2.0.0.1") +
                             "}}";
    ASSERT_EQ(service->init(json.c_str(), nullptr), 0u) << log.text();
    std::vector<std::string> names{"base", "edr"};
    EXPECT_EQ(service->worker()->remote().saveToLocalConfig(names, local(), true), 0u)
        << log.text();
    EXPECT_TRUE(ran("base.post_install"));
    EXPECT_TRUE(ran("edr.post_install"));
    EXPECT_FALSE(ran("base.post_update"));
    // `before` was created ahead of the change, so a second service is needed to read what was
    // written.
    FreshModuleService after;
    EXPECT_EQ(after.moduleVersion("base"), "1.0.0.7");
    EXPECT_EQ(after.moduleVersion("edr"), "2.0.0.1");
    EXPECT_EQ(after.channelVersion("program"), programBefore);
}

TEST_F(LocalTest, AChannelUpdateRaisesTheChannelOnlyWhenEveryModuleWasRecorded) {
    const std::string good = R"({"update_channel":"program","update_batch":"3.0.0.1","modules":{)" +
                             moduleJson("base", "1.1") + "}}";
    ASSERT_EQ(service->init(good.c_str(), nullptr), 0u) << log.text();
    std::vector<std::string> names{"base"};
    // Without updateChannel (the first stage) only the module is recorded.
    ASSERT_EQ(service->worker()->remote().saveToLocalConfig(names, local(), false), 0u);
    EXPECT_TRUE(ran("base.post_update"));
    EXPECT_FALSE(ran("base.post_install"));
    EXPECT_NE(FreshModuleService().channelVersion("program"), "3.0.0.1");
    ASSERT_EQ(service->worker()->remote().saveToLocalConfig(names, local(), true), 0u);
    EXPECT_EQ(FreshModuleService().channelVersion("program"), "3.0.0.1");
    EXPECT_EQ(FreshModuleService().moduleVersion("base"), "1.1");

    // "edr"'s update action fails: "base" is still recorded, "edr" and the channel are not.
    const std::string failing =
        R"({"update_channel":"program","update_batch":"3.0.0.2","modules":{)" +
        moduleJson("base", "1.2") + "," + moduleJson("edr", "2.2") + "}}";
    ASSERT_EQ(service->init(failing.c_str(), nullptr), 0u);
    // Read now and not assumed, since other tests of the program write versions for "edr" too.
    const std::string edrBefore = FreshModuleService().moduleVersion("edr");
    // The failing module comes first, so "base" reaching 1.2 shows that the loop goes on after a
    // failure.
    names = {"edr", "base"};
    EXPECT_EQ(service->worker()->remote().saveToLocalConfig(names, local(), true), 0xE0011316u);
    EXPECT_EQ(log.count("本地模块动作有执行失败的，不对通道版本号进行更新！"), 1u) << log.text();
    EXPECT_EQ(log.count("模块[edr]的升级动作执行失败，将不对模块版本号进行设置"), 1u);
    FreshModuleService after;
    EXPECT_EQ(after.moduleVersion("base"), "1.2");
    EXPECT_EQ(after.moduleVersion("edr"), edrBefore);
    EXPECT_EQ(after.channelVersion("program"), "3.0.0.1");
}

TEST_F(LocalTest, AVersionThatCannotBeWrittenKeepsTheChannel) {
    const std::string json = R"({"update_channel":"program","update_batch":"4.0","modules":{)" +
                             moduleJson("base", "1.3") + "}}";
    ASSERT_EQ(service->init(json.c_str(), nullptr), 0u);
    const std::string programBefore = FreshModuleService().channelVersion("program");
    // Without a settings directory the module service can open no section to write to.
    std::string& bundleDir = Aldrix::CAldrix::instance()->m_bundleDir;
    const std::string kept = bundleDir;
    // The setting belongs to the process-wide instance. Nothing between here and its restoring may
    // leave the test early, so the result is kept in `rc` and checked afterwards; otherwise later
    // tests would run without a settings directory.
    bundleDir.clear();
    std::vector<std::string> names{"base"};
    const ErrorCode rc = service->worker()->remote().saveToLocalConfig(names, local(), true);
    bundleDir = kept;
    // Differs from 0xE0011316, the code for a failed module action: here the version could not be
    // stored.
    EXPECT_EQ(rc, 0xE0011317u);
    EXPECT_EQ(log.count("本地模块版本号未全部设置成功，不对通道版本号进行更新！"), 1u)
        << log.text();
    // Read only after the directory is restored, as a fresh service needs it to find the settings.
    EXPECT_EQ(FreshModuleService().channelVersion("program"), programBefore);
}

}  // namespace
