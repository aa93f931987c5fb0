// The steps of a run that decide and fetch: which modules and which files need work, and each
// file fetched from the update-server stand-in, unpacked apart and checked.
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include "CabWriter.h"
#include "PatchCoreTest.h"

namespace {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using pctest::ServiceTest;
using update::_FILE_UPDATE_INFO;

constexpr ErrorCode kShape = 0xE0010009;
constexpr ErrorCode kDigest = 0xE0011302;

std::string upper(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return text;
}

std::string moduleEntry(const char* version) {
    return std::string(R"({"version":")") + version +
           R"(","md5":"m","sha1":"s","url":"https://h/i/x.cab"})";
}

TEST_F(ServiceTest, ModulesAreSelectedByTheirLocalRecords) {
    // "zz" is no module of the host: it has no record.
    ASSERT_EQ(pctest::setModule("base", 1, "1.0"), 0u);
    ASSERT_EQ(pctest::setModule("edr", 1, "2.0"), 0u);
    ASSERT_EQ(pctest::setModule("pchcore", 0, "0.5"), 0u);
    const std::string modules = R"("modules":{"zz":)" + moduleEntry("1.0") + R"(,"pchcore":)" +
                                moduleEntry("1.0") + R"(,"edr":)" + moduleEntry("2.0") +
                                R"(,"base":)" + moduleEntry("2.0") + "}";
    const struct {
        const char* head;  // channel part of the configuration
        std::vector<std::string> selected;
        const char* logged;
    } cases[] = {
        // A channel that is not forced: "pchcore" is forced by itself; a module without a
        // record is not updated.
        {R"("update_channel":"virus","update_batch":"9",)",
         {"base", "pchcore"},
         "模块[zz]的云端版本号为[1.0]，本地版本号不存在，将不会升级！"},
        // The forced channel takes the module without a record too.
        {R"("update_channel":"program","update_batch":"9",)",
         {"base", "pchcore", "zz"},
         "模块[zz]的云端版本号为[1.0]，本地版本号不存在，但因为该模块所在通道为强制升级通道，"
         "将强制加入升级模块的列表"},
        // A module install takes every module that is not installed, whatever its version.
        {"",
         {"base", "pchcore", "zz"},
         "模块[pchcore]的状态是0，处于未安装的状态，将加入安装模块的列表"},
    };
    for (const auto& c : cases) {
        pctest::Log caseLog;
        const std::string json = std::string("{") + c.head + modules + "}";
        ASSERT_EQ(service->init(json.c_str(), nullptr), 0u) << json << "\n" << caseLog.text();
        std::vector<std::string> selected;
        service->worker()->_doChannelIndexCheck(selected);
        EXPECT_EQ(selected, c.selected) << json;
        EXPECT_EQ(caseLog.count(c.logged), 1u) << json << "\n" << caseLog.text();
    }

    // Not installed and not older: even a forced module stays as it is.
    pctest::Log notOlder;
    ASSERT_EQ(pctest::setModule("pchcore", 0, "5.0"), 0u);
    ASSERT_EQ(pctest::setModule("edr", 0, "1.0"), 0u);
    const std::string json =
        std::string(R"({"update_channel":"virus","update_batch":"9",)") + modules + "}";
    ASSERT_EQ(service->init(json.c_str(), nullptr), 0u);
    std::vector<std::string> selected;
    service->worker()->_doChannelIndexCheck(selected);
    EXPECT_EQ(selected, std::vector<std::string>{"base"});
    EXPECT_EQ(
        notOlder.count("模块[pchcore]的状态是0，处于未安装的状态，虽然该模块为强制升级模块但本"
                       "地版本号不低于云端版本号，不能升级"),
        1u)
        << notOlder.text();
    EXPECT_EQ(notOlder.count("模块[edr]的状态是0，处于未安装的状态，不能升级"), 1u)
        << notOlder.text();
}

// One file of the index against its record in "local.file.json" and its target on disk (a
// small file beside this program, or a name that is not there). The file is small because the
// framework's digest of a very large file is not the plain MD5 of its bytes.
TEST_F(ServiceTest, FilesAreSelectedByTheirRecordOrTheirContent) {
    const std::string self = "select-probe-" + std::to_string(::getpid()) + ".dylib";
    zqtest::writeFile(pctest::exeDir() + self, "probe");
    struct Gone {
        std::string path;
        ~Gone() { fs::remove(path); }
    } gone{pctest::exeDir() + self};
    const std::string selfMd5 = pctest::digestHex(pctest::exeDir() + self, "md5");
    const std::string statePath = updateDir() + "local.file.json";
    const struct {
        const char* name;
        bool present;
        const char* recordVer;  // null: no record
        std::string recordMd5;
        const char* ver;
        std::string md5;
        bool selected;
        bool recordedNow;
    } cases[] = {
        {"no record, missing", false, nullptr, "", "2.0", selfMd5, true, false},
        {"no record, same content (upper case)", true, nullptr, "", "2.0", upper(selfMd5), false,
         true},
        {"no record, other content", true, nullptr, "", "2.0", "00", true, false},
        {"older record", true, "1.0", selfMd5, "2.0", selfMd5, true, false},
        {"newer record, missing", false, "3.0", selfMd5, "2.0", selfMd5, false, false},
        {"same version, digest differs in case", true, "2.0", selfMd5, "2.0", upper(selfMd5), true,
         false},
        {"current record", true, "2.0", selfMd5, "2.0", selfMd5, false, false},
        {"current record, missing", false, "2.0", selfMd5, "2.0", selfMd5, true, false},
    };
    for (const auto& c : cases) {
        _FILE_UPDATE_INFO f;
        f.name = c.present ? self : "no-such-file.dylib";
        f.ver = c.ver;
        f.md5 = c.md5;
        f.path = pctest::exeDir();
        fs::remove(statePath);
        if (c.recordVer != nullptr) {
            Json::Value state;
            state[f.name]["ver"] = c.recordVer;
            state[f.name]["md5"] = c.recordMd5;
            state[f.name]["path"] = f.path;
            fs::create_directories(updateDir());
            zqtest::writeFile(statePath, Json::FastWriter().write(state));
        }
        ASSERT_EQ(service->init(R"({"modules":{}})", nullptr), 0u) << c.name;
        auto worker = service->worker();
        worker->remote().files() = {f};
        std::vector<_FILE_UPDATE_INFO> selected;
        EXPECT_EQ(worker->_checkUpdateFiles(selected), 0u);
        EXPECT_EQ(selected.size(), c.selected ? 1u : 0u) << c.name;
        // Selection always writes the record back; a file found up to date is in it.
        Json::Value written;
        ASSERT_TRUE(Json::Reader().parse(zqtest::readFile(statePath), written)) << c.name;
        if (c.recordedNow) {
            EXPECT_EQ(written[f.name]["ver"].asString(), c.ver) << c.name;
            EXPECT_EQ(written[f.name]["md5"].asString(), c.md5) << c.name;
            EXPECT_EQ(written[f.name]["path"].asString(), f.path) << c.name;
        } else if (c.recordVer == nullptr) {
            EXPECT_FALSE(written.isMember(f.name)) << c.name;
        }
    }
}

// Files fetched from the update-server stand-in, which serves the cabinets of a scenario
// directory at /f/<name>.
class DownloadTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_TRUE(pctest::server().reset());
        ASSERT_TRUE(pctest::server().serveFiles(scenario.path()));
        fs::create_directories(scenario.file("f"));
        ASSERT_EQ(service->init(R"({"modules":{}})", nullptr), 0u);
    }
    void TearDown() override {
        pctest::server().serveFiles("");
        ServiceTest::TearDown();
    }
    // A record of file `name` whose cabinet /f/<cab> holds `content`.
    _FILE_UPDATE_INFO file(const std::string& cab, const std::string& name,
                           const std::string& content) {
        EXPECT_TRUE(pctest::gcabOne(scenario.file("f/" + cab), name, content));
        zqtest::writeFile(work.file("plain"), content);
        _FILE_UPDATE_INFO f;
        f.name = name;
        f.ver = "1.0";
        f.url = pctest::server().url("http", "/f/" + cab);
        f.md5 = pctest::digestHex(work.file("plain"), "md5");
        f.sha1 = pctest::digestHex(work.file("plain"), "sha1");
        f.path = pctest::exeDir();
        return f;
    }
    zqtest::TempDir scenario;
};

TEST_F(DownloadTest, AFileIsFetchedUnpackedApartAndChecked) {
    _FILE_UPDATE_INFO f = file("a.cab", "a.dylib", "new a");
    f.md5 = upper(f.md5);
    f.sha1 = upper(f.sha1);
    auto worker = service->worker();
    ASSERT_EQ(worker->_downAndVerifyUpdateFile(f), 0u) << log.text();
    EXPECT_EQ(f.state, 0);
    EXPECT_EQ(fs::path(f.localFile).filename(), "a.dylib");
    EXPECT_EQ(f.localFile.rfind(updateDir() + "zqagent_temp/files/", 0), 0u) << f.localFile;
    EXPECT_EQ(zqtest::readFile(f.localFile), "new a");
    struct stat st {};
    ASSERT_EQ(::stat(f.localFile.c_str(), &st), 0);
    // Not a program of the maker: readable, never executable.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(log.count("文件[a.dylib]，url[" + f.url + "]下载成功！"), 1u) << log.text();

    // Two files of one name (of two modules) each keep their own content.
    _FILE_UPDATE_INFO other = file("b.cab", "a.dylib", "other a");
    ASSERT_EQ(worker->_downAndVerifyUpdateFile(other), 0u);
    EXPECT_NE(other.localFile, f.localFile);
    EXPECT_EQ(zqtest::readFile(f.localFile), "new a");
    EXPECT_EQ(zqtest::readFile(other.localFile), "other a");
}

TEST_F(DownloadTest, AFileThatIsNotTheIndexedOneIsRefused) {
    const _FILE_UPDATE_INFO good = file("a.cab", "a.dylib", "new a");
    zqtest::writeFile(scenario.file("f/two.cab"),
                      zqtest::makeCabinet({{"a.dylib", "x"}, {"b.dylib", "y"}}));
    zqtest::writeFile(scenario.file("f/plain.cab"), "not a cabinet");
    const struct {
        const char* name;
        std::string md5;
        std::string sha1;
        std::string url;
        ErrorCode rc;
        const char* logged;
        size_t requests;
    } cases[] = {
        {"wrong md5", pctest::otherDigest(good.md5), good.sha1, good.url, kDigest, "]，url哈希[",
         1},
        // The SHA-1 the index gives must match too.
        {"wrong sha1", good.md5, pctest::otherDigest(good.sha1), good.url, kDigest,
         "]，url哈希SHA1[", 1},
        {"empty sha1", good.md5, "", good.url, kDigest, "]，url哈希SHA1[", 1},
        {"two members", good.md5, good.sha1, pctest::server().url("http", "/f/two.cab"), 0xE0010000,
         "解压缩失败", 1},
        {"no cabinet", good.md5, good.sha1, pctest::server().url("http", "/f/plain.cab"),
         0xE00110DD, "解压缩失败", 1},
        {"not served", good.md5, good.sha1, pctest::server().url("http", "/f/none.cab"), 0xE0010000,
         "]到本地[", 1},
        // Download names that are no file names: refused before any request.
        {"no slash", good.md5, good.sha1, "a.cab", 0xE0010007, "]格式不合法", 0},
        {"empty name", good.md5, good.sha1, pctest::server().url("http", "/f/"), kShape,
         "不能用作本地文件名", 0},
        {"dot", good.md5, good.sha1, pctest::server().url("http", "/f/."), kShape,
         "不能用作本地文件名", 0},
        {"dot dot", good.md5, good.sha1, pctest::server().url("http", "/f/.."), kShape,
         "不能用作本地文件名", 0},
    };
    for (const auto& c : cases) {
        pctest::Log caseLog;
        ASSERT_TRUE(pctest::server().reset());
        ASSERT_TRUE(pctest::server().serveFiles(scenario.path()));
        _FILE_UPDATE_INFO f = good;
        f.md5 = c.md5;
        f.sha1 = c.sha1;
        f.url = c.url;
        EXPECT_EQ(service->worker()->_downAndVerifyUpdateFile(f), c.rc) << c.name;
        EXPECT_EQ(f.state, -1) << c.name;
        EXPECT_TRUE(f.localFile.empty()) << c.name;
        EXPECT_EQ(caseLog.count(c.logged), 1u) << c.name << "\n" << caseLog.text();
        EXPECT_EQ(pctest::server().journal().size(), c.requests) << c.name;
    }
}

TEST_F(DownloadTest, EachFileIsTriedOnceMoreAfterOneSecond) {
    const _FILE_UPDATE_INFO a = file("a.cab", "a.dylib", "new a");
    const _FILE_UPDATE_INFO b = file("b.cab", "b.dylib", "new b");
    Json::Value failOnce(Json::objectValue);
    failOnce["status"] = 500;
    ASSERT_TRUE(pctest::server().queueReply("/f/a.cab", failOnce));
    std::vector<_FILE_UPDATE_INFO> files{a, b};
    ASSERT_EQ(service->worker()->_downloadUpdateFiles(files), 0u) << log.text();
    EXPECT_EQ(clock.pauses(), std::vector<uint32_t>{1000});
    EXPECT_EQ(pctest::getsOf("/f/a.cab"), 2u);
    EXPECT_EQ(zqtest::readFile(files[1].localFile), "new b");

    // Failing twice ends the step: the files after it are not fetched.
    pctest::FakeClock again;
    service->setClock(&again);
    ASSERT_TRUE(pctest::server().reset());
    ASSERT_TRUE(pctest::server().serveFiles(scenario.path()));
    files = {a, b};
    files[0].md5 = "00";
    EXPECT_EQ(service->worker()->_downloadUpdateFiles(files), kDigest);
    EXPECT_EQ(again.pauses(), std::vector<uint32_t>{1000});
    EXPECT_EQ(pctest::getsOf("/f/a.cab"), 2u);
    EXPECT_EQ(pctest::getsOf("/f/b.cab"), 0u);
}

}  // namespace
