// The server's side of a run: the channel configuration's shape, the index directory, and the
// module indexes fetched from the update-server stand-in (digests, the one retry, cabinets,
// the index's files and where they may go).
#include <json/json.h>

#include "CRemoteUpdateConfig.h"
#include "CabWriter.h"
#include "PatchCoreTest.h"
#include "system/safefile.h"

namespace {
namespace remote_config_cases {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using pctest::ServiceTest;
using update::CRemoteUpdateConfig;

// Expected for a missing argument: a null channel, or configuration text that is empty. Text that
// is there but unusable gives kShape instead.
constexpr ErrorCode kInvalid = 0xE0010004;
// Shared by every refusal of content, from broken JSON to a bad directory name or a target outside
// the install directory, so the tests also look at the log line to tell the reasons apart.
constexpr ErrorCode kShape = 0xE0010009;
// One code for both digests; only the log line says whether the MD5 or the SHA1 differed.
constexpr ErrorCode kDigest = 0xE0011302;

// Returns the entry as JSON text, to be spliced into a larger document. FastWriter ends its output
// with a newline, which is harmless there because JSON allows white space between tokens. No
// "size" is written, so these entries are ones without a declared cabinet size.
std::string module(const char* version, const char* md5, const char* sha1, const char* url) {
    Json::Value m(Json::objectValue);
    m["version"] = version;
    m["md5"] = md5;
    m["sha1"] = sha1;
    m["url"] = url;
    return Json::FastWriter().write(m);
}

// Each row goes through service->init as a whole configuration. A refused row must return its code
// and log its reason exactly once.
TEST_F(ServiceTest, ChannelConfigurationsOfTheWrongShapeAreRefused) {
    // Stands as module "a" in front of a broken "m" in one row: a single bad module refuses the
    // whole configuration, and the message names "m", not the sound one.
    const std::string good = module("1", "m", "s", "https://h/i/m.cab");
    const struct {
        std::string json;
        ErrorCode rc;
        const char* logged;  // part of the failure line, or "" for success
    } cases[] = {
        {"[]", kShape, "] json格式不合法"},
        {"5", kShape, "] json格式不合法"},
        {R"({"update_channel":"program","update_batch":"","modules":{}})", kShape,
         "中保存的channel版本号为空"},
        {R"({"update_channel":"program","update_batch":"2.1"})", kShape, "] json格式不合法"},
        {R"({"modules":[]})", kShape, "] json格式不合法"},
        {R"({"modules":{"m":"x"}})", kShape, "节点[m]json格式不合法"},
        {R"({"modules":{"m":{"version":"1","md5":5,"sha1":"s","url":"u/x"}}})", kShape,
         "节点[m]json格式不合法"},
        {R"({"modules":{"m":{"version":"1","md5":"m","url":"u/x"}}})", kShape,
         "节点[m]json格式不合法"},
        {R"({"modules":{"m":{"md5":"m","sha1":"s","url":"u/x"}}})", kShape,
         "节点[m]json格式不合法"},
        {R"({"modules":{"a":)" + good + R"(,"m":{"version":"1","md5":"m","sha1":"s"}}})", kShape,
         "节点[m]json格式不合法"},
        // Texts that become directory names below the update directory.
        {R"({"update_channel":"a/b","update_batch":"1","modules":{}})", kShape, "不能用作目录名"},
        {R"({"update_channel":"..","update_batch":"1","modules":{}})", kShape, "不能用作目录名"},
        {R"({"update_channel":"program","update_batch":"../../x","modules":{}})", kShape,
         "不能用作目录名"},
        {R"({"update_channel":"program","update_batch":"2..1","modules":{}})", kShape,
         "不能用作目录名"},
        {R"({"update_channel":"program","update_batch":"2\u0000/x","modules":{}})", kShape,
         "不能用作目录名"},
        {R"({"update_channel":"program","update_batch":".","modules":{}})", kShape,
         "不能用作目录名"},
        // The index cabinet's declared size: a positive whole number, or none.
        {R"({"modules":{"m":{"version":"1","md5":"m","sha1":"s","url":"u/x","size":0}}})", kShape,
         "节点[m]json格式不合法"},
        {R"({"modules":{"m":{"version":"1","md5":"m","sha1":"s","url":"u/x","size":"9"}}})", kShape,
         "节点[m]json格式不合法"},
        {R"({"modules":{"m":{"version":"1","md5":"m","sha1":"s","url":"u/x","size":9}}})", 0, ""},
        // Numbers count as absent.
        {R"({"update_channel":"program","update_batch":2,"modules":{}})", 0, ""},
        {R"({"update_channel":7,"modules":{}})", 0, ""},
        {R"(// a comment
            {"modules":{}})",
         0, ""},
    };
    for (const auto& c : cases) {
        // A log of its own for each row, so that the count below cannot include a line from an
        // earlier row that failed with the same message.
        pctest::Log caseLog;
        EXPECT_EQ(service->init(c.json.c_str(), nullptr), c.rc) << c.json;
        if (c.logged[0] != '\0') {
            EXPECT_EQ(caseLog.count(c.logged), 1u) << c.json << "\n" << caseLog.text();
        }
    }
}

// Calls CRemoteUpdateConfig directly, since here the run's channel is an argument of its own,
// apart from the channel named in the text.
TEST_F(ServiceTest, TheConfigurationsChannelMustBeTheRunsChannel) {
    // Prepares the service without any configuration, so the object below is the only one that
    // reads a channel text in this test.
    ASSERT_EQ(service->_init(), 0u);
    CRemoteUpdateConfig remote(*service);
    EXPECT_EQ(remote.init("virus", R"({"update_channel":"program","modules":{}})"), kShape);
    EXPECT_EQ(log.count("中保存的channel名称[program和指定不一致"), 1u) << log.text();
    // One argument is bad at a time: first a null channel with parseable text, then a usable
    // channel with empty text.
    EXPECT_EQ(remote.init(nullptr, "{}"), kInvalid);
    EXPECT_EQ(remote.init("virus", ""), kInvalid);
}

// The configuration lists z, Z, a. Byte order puts upper case first, so the result is Z (0x5A), a
// (0x61), z (0x7A); an order that ignores case would put "a" in front.
TEST_F(ServiceTest, ModulesInByteOrderAndTheIndexDirectoryOfTheRun) {
    const std::string json = R"({"update_channel":"program","update_batch":"2.1.0.5","modules":{)"
                             R"("z":)" +
                             module("3.0", "M1", "S1", "https://h/i/z.cab") + R"(,"Z":)" +
                             module("2.0", "M2", "S2", "https://h/i/Z.cab") + R"(,"a":)" +
                             module("1.0", "M3", "S3", "https://h/i/a.cab") + "}}";
    ASSERT_EQ(service->init(json.c_str(), nullptr), 0u) << log.text();
    // Everything up to the second init reads through this worker; after it the test asks the
    // service for the worker again instead of using `remote`.
    auto worker = service->worker();
    CRemoteUpdateConfig& remote = worker->remote();
    std::vector<std::string> names;
    for (const auto& m : remote.modules()) {
        names.push_back(m.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "a", "z"}));
    EXPECT_EQ(remote.modules().at("a").url, "https://h/i/a.cab");
    EXPECT_EQ(remote.modules().at("a").sha1, "S3");
    std::string version;
    EXPECT_EQ(remote.getRemoteModuleVersion("z", version), 0u);
    EXPECT_EQ(version, "3.0");
    // A module the configuration does not have is an error with its own code, not an empty version
    // with success.
    EXPECT_EQ(remote.getRemoteModuleVersion("b", version), 0xE0010006u);
    // Channel and batch each become one directory level, which is why the shape check refuses
    // values such as "a/b" or "..". The directory exists as soon as init returns, before any index
    // is fetched.
    EXPECT_EQ(remote.indexDir(), updateDir() + "remote/program/2.1.0.5/");
    EXPECT_TRUE(fs::is_directory(remote.indexDir()));

    // Without a batch the module-install directory serves, also for a named channel.
    ASSERT_EQ(service->init(R"({"update_channel":"program","modules":{}})", nullptr), 0u);
    // Only the missing batch picks this directory. The run is still a channel update, so
    // moduleInstall() stays false and must not be inferred from the directory's name.
    EXPECT_EQ(service->worker()->remote().indexDir(), updateDir() + "remote/module_install/");
    EXPECT_FALSE(service->worker()->moduleInstall());
}

// Index fetches from the update-server stand-in, serving the files of a scenario directory.
class IndexTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_TRUE(pctest::server().reset());
        ASSERT_TRUE(pctest::server().serveFiles(scenario.path()));
    }
    void TearDown() override {
        // Done while `scenario` still exists: members are destroyed only after TearDown has
        // returned.
        pctest::server().serveFiles("");
        ServiceTest::TearDown();
    }

    // The index of module `m` as a gcab cabinet at /idx/<cab>.
    void index(const std::string& cab, const std::string& document) {
        // Succeeds as well when the directory is already there, so a test may write several
        // cabinets.
        fs::create_directories(scenario.file("idx"));
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on and
        // fails at its next step too.
        ASSERT_TRUE(pctest::gcabOne(scenario.file("idx/" + cab), "index.json", document));
    }
    // The digest is taken over the cabinet as it is served, not over the document inside, so
    // index() has to run before it.
    std::string md5(const std::string& cab) {
        return pctest::digestHex(scenario.file("idx/" + cab), "md5");
    }
    std::string sha1(const std::string& cab) {
        return pctest::digestHex(scenario.file("idx/" + cab), "sha1");
    }
    std::string url(const std::string& path) { return pctest::server().url("http", path); }

    // Prepares a channel update of the one module "m" and fetches its index.
    ErrorCode fetch(const std::string& md5Text, const std::string& sha1Text,
                    const std::string& address) {
        const std::string json =
            R"({"update_channel":"program","update_batch":"2.1.0.5","modules":{"m":)" +
            module("1.0.0.2", md5Text.c_str(), sha1Text.c_str(), address.c_str()) + "}}";
        // Each call configures the service anew, so one test can fetch many times with different
        // digests and addresses.
        const ErrorCode rc = service->init(json.c_str(), nullptr);
        if (rc != 0) {
            // Init and the fetch can return the same code, kShape for example. The recorded
            // failure keeps a configuration refused by init from passing for the refusal a test
            // expects of the fetch.
            ADD_FAILURE() << "init " << std::hex << rc << "\n" << log.text();
            return rc;
        }
        std::vector<std::string> names{"m"};
        return service->worker()->remote().getRemoteFileConfigs(names);
    }

    // The root of what the server hands out during a test.
    zqtest::TempDir scenario;
};

// The path is written with its variable unexpanded, as an index carries it. The sha1 "x" is no
// digest: reading an index takes the digests as plain text, and the tests that accept this entry
// depend on that.
std::string fileEntry(const char* path, const char* url = "http://files/f/x.cab") {
    return std::string(R"({"ver":"1.0.0.2","url":")") + url +
           R"(","md5":"0cc175b9c0f1b6a831c399e269772661","sha1":"x","path":")" + path + R"("})";
}

// The document also holds a module "other", which must be passed over, and lists b.dylib before
// a.dat, while the result comes ordered by name.
TEST_F(IndexTest, AnIndexIsFetchedVerifiedUnpackedAndRead) {
    index("m.cab", R"({"other":{"files":{}},"m":{"files":{"b.dylib":)" +
                       fileEntry("%basedir%lib/") + R"(,"a.dat":)" + fileEntry("%basedir%") +
                       "}}}");
    // The digests compare ignoring case.
    std::string upper = md5("m.cab");
    for (char& ch : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF. Only the MD5 is changed; the SHA1 goes in as computed.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    ASSERT_EQ(fetch(upper, sha1("m.cab"), url("/idx/m.cab")), 0u) << log.text();

    auto& files = service->worker()->remote().files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a.dat");
    // %basedir% expands to the install directory including its closing slash, so "%basedir%lib/"
    // needs no separator and path + name is the complete target.
    EXPECT_EQ(files[0].path, pctest::exeDir());
    EXPECT_EQ(files[1].name, "b.dylib");
    EXPECT_EQ(files[1].path, pctest::exeDir() + "lib/");
    EXPECT_EQ(files[1].ver, "1.0.0.2");
    EXPECT_EQ(files[1].url, "http://files/f/x.cab");
    EXPECT_EQ(files[1].md5, "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(files[1].sha1, "x");
    // Neither state nor localFile comes from the index: these are the values an entry has before
    // any later step has worked on it.
    EXPECT_EQ(files[1].state, -1);
    EXPECT_TRUE(files[1].localFile.empty());
    EXPECT_TRUE(fs::exists(updateDir() + "remote/program/2.1.0.5/index.json"));
    // The cabinet keeps the last part of its address as its name and is still there after
    // unpacking, apart from the unpacked index.json.
    EXPECT_TRUE(fs::exists(updateDir() + "zqagent_temp/m.cab"));
    EXPECT_EQ(pctest::getsOf("/idx/m.cab"), 1u);
    // A pause belongs between two tries, so a fetch that succeeds at once makes none.
    EXPECT_TRUE(clock.pauses().empty());
}

// The queued reply answers the first request with status 500. The second finds no reply waiting
// and gets the real cabinet: two requests with one pause of 1000 ms between them.
TEST_F(IndexTest, ADownloadThatFailsOnceIsTriedAgainAfterOneSecond) {
    index("m.cab", R"({"m":{"files":{"a":)" + fileEntry("%basedir%") + "}}}");
    Json::Value failOnce(Json::objectValue);
    failOnce["status"] = 500;
    ASSERT_TRUE(pctest::server().queueReply("/idx/m.cab", failOnce));
    ASSERT_EQ(fetch(md5("m.cab"), sha1("m.cab"), url("/idx/m.cab")), 0u) << log.text();
    EXPECT_EQ(service->worker()->remote().files().size(), 1u);
    EXPECT_EQ(pctest::getsOf("/idx/m.cab"), 2u);
    EXPECT_EQ(clock.pauses(), std::vector<uint32_t>{1000});
}

// Whatever goes wrong, the pattern is the same: two tries, one pause, the failure logged for each
// try, and the code of that failure returned.
TEST_F(IndexTest, AnIndexThatFailsTwiceEndsTheStep) {
    index("m.cab", R"({"m":{"files":{}}})");
    const std::string good = md5("m.cab");
    const std::string goodSha1 = sha1("m.cab");
    // Served with its correct digests, so it passes both checks and fails only at unpacking: an
    // index cabinet with two members is refused.
    zqtest::writeFile(scenario.file("idx/two.cab"),
                      zqtest::makeCabinet({{"index.json", "{}"}, {"second.json", "{}"}}));
    const struct {
        const char* name;
        std::string md5;
        std::string sha1;
        std::string path;    // served path
        Json::Value action;  // answers every request, or null
        ErrorCode rc;
        const char* logged;
    } cases[] = {
        {"wrong md5", pctest::otherDigest(good), goodSha1, "/idx/m.cab", Json::Value(), kDigest,
         "的升级索引的MD5["},
        {"wrong sha1", good, pctest::otherDigest(goodSha1), "/idx/m.cab", Json::Value(), kDigest,
         "的升级索引的SHA1["},
        {"empty sha1", good, "", "/idx/m.cab", Json::Value(), kDigest, "的升级索引的SHA1["},
        {"not served", good, goodSha1, "/idx/none.cab", Json::Value(), 0xE0010000, "到本地["},
        {"connection closed", good, goodSha1, "/idx/m.cab",
         [] {
             Json::Value a(Json::objectValue);
             a["mode"] = "close";
             return a;
         }(),
         0xE0010000, "到本地["},
        {"wrong bytes", good, goodSha1, "/idx/m.cab",
         [] {
             Json::Value a(Json::objectValue);
             // The answer arrives, but with a changed byte. Both digests would differ now; the row
             // expects the MD5 message.
             a["flip_byte"] = 40;
             return a;
         }(),
         kDigest, "的升级索引的MD5["},
        {"two members", pctest::digestHex(scenario.file("idx/two.cab"), "md5"),
         pctest::digestHex(scenario.file("idx/two.cab"), "sha1"), "/idx/two.cab", Json::Value(),
         0xE0010000, "解压缩失败"},
    };
    for (const auto& c : cases) {
        pctest::Log caseLog;
        // A clock of its own for each row, since the check below compares the complete list of
        // pauses.
        pctest::FakeClock caseClock;
        service->setClock(&caseClock);
        // Clears what the previous row left behind. The "connection closed" row queues ten replies
        // for /idx/m.cab and need not use them all; the rest would otherwise answer the "wrong
        // bytes" row. The request counts start again as well.
        ASSERT_TRUE(pctest::server().reset());
        ASSERT_TRUE(pctest::server().serveFiles(scenario.path()));
        if (!c.action.isNull()) {
            // For every request: a dropped connection may make the transfer ask once more
            // by itself.
            Json::Value always = c.action;
            always["repeat"] = 10;
            ASSERT_TRUE(pctest::server().queueReply(c.path, always));
        }
        EXPECT_EQ(fetch(c.md5, c.sha1, url(c.path)), c.rc) << c.name;
        // Rows without an action hold a null value, for which isMember is false, so they take the
        // exact count.
        if (c.action.isMember("mode")) {
            EXPECT_GE(pctest::getsOf(c.path), 2u) << c.name;
        } else {
            EXPECT_EQ(pctest::getsOf(c.path), 2u) << c.name;
        }
        // Exactly one pause even where the transfer repeats a request by itself: only the step's
        // own retry goes through this clock.
        EXPECT_EQ(caseClock.pauses(), std::vector<uint32_t>{1000}) << c.name;
        EXPECT_EQ(caseLog.count(c.logged), 2u) << c.name << "\n" << caseLog.text();
        EXPECT_TRUE(service->worker()->remote().files().empty()) << c.name;
    }
}

// One cabinet climbs with backslashes, the other with slashes. Both fetches succeed: the member's
// name is not a reason to refuse the index, but it must not decide where the file lands.
TEST_F(IndexTest, AMemberNamedOutsideTheIndexDirectoryStaysInside) {
    zqtest::writeFile(scenario.file("idx/climb.cab"),
                      zqtest::makeCabinet({{"..\\..\\climb.json", R"({"m":{"files":{}}})"}}));
    zqtest::writeFile(scenario.file("idx/climb2.cab"),
                      zqtest::makeCabinet({{"../../climb.json", R"({"m":{"files":{}}})"}}));
    for (const char* cab : {"climb.cab", "climb2.cab"}) {
        const std::string path = scenario.file(std::string("idx/") + cab);
        EXPECT_EQ(fetch(pctest::digestHex(path, "md5"), pctest::digestHex(path, "sha1"),
                        url(std::string("/idx/") + cab)),
                  0u)
            << cab << "\n"
            << log.text();
    }
    // Nothing beside the index directory or above it.
    std::vector<std::string> below;
    for (const auto& e : fs::directory_iterator(updateDir() + "remote/program")) {
        below.push_back(e.path().filename().string());
    }
    EXPECT_EQ(below, std::vector<std::string>{"2.1.0.5"});
    EXPECT_FALSE(fs::exists(updateDir() + "remote/climb.json"));
    EXPECT_FALSE(fs::exists(updateDir() + "climb.json"));
}

// Init accepts these addresses, and the refusal comes from the fetch. The digests "a" and "b" are
// never compared, because nothing is downloaded.
TEST_F(IndexTest, DownloadNamesThatAreNoFileNamesAreRefusedBeforeAnyRequest) {
    const struct {
        std::string address;
        ErrorCode rc;
    } cases[] = {
        {url("/idx/"), kShape},
        {url("/idx/."), kShape},
        {url("/idx/.."), kShape},
        {"m.cab", 0xE0010007},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetch("a", "b", c.address), c.rc) << c.address;
    }
    // The journal is not reset between the rows, so zero here covers all four.
    EXPECT_EQ(pctest::server().journal().size(), 0u);
}

// fileEntry in lib/ with a declared "size" of `size` (JSON text).
std::string sized(const std::string& size) {
    // Cuts the closing brace off the entry and adds the member in front of a new one:
    // {...,"path":"..."} becomes {...,"path":"...","size":100}. As the size is raw JSON text, a
    // row can also pass a quoted string, true or 2.0.
    const std::string e = fileEntry("%basedir%lib/");
    return e.substr(0, e.size() - 1) + R"(,"size":)" + size + "}";
}

// One index document read from disk: its shape, its file names and where its files may go.
TEST_F(ServiceTest, IndexDocumentsOfTheWrongShapeAndFilesOutsideTheInstallDirectory) {
    // A configuration without modules is enough: the parser is called directly with the module
    // name "m" and a file on disk, so no server takes part.
    ASSERT_EQ(
        service->init(R"({"update_channel":"program","update_batch":"2","modules":{}})", nullptr),
        0u);
    CRemoteUpdateConfig& remote = service->worker()->remote();
    const std::string doc = work.file("index.json");
    const struct {
        std::string text;
        ErrorCode rc;
        const char* logged;
    } cases[] = {
        {"not json", kShape, "解析失败，可能不是一个合法json"},
        {"[1]", kShape, "解析失败，可能不是一个合法json"},
        {R"({"x":{"files":{}}})", kShape, "解析失败，疑似此文件中没有模块m的信息"},
        {R"({"m":[]})", kShape, "解析失败，疑似此文件中没有模块m的信息"},
        {R"({"m":{}})", kShape, "解析失败，疑似此文件中没有files节点信息"},
        {R"({"m":{"files":[]}})", kShape, "解析失败，疑似此文件中没有files节点信息"},
        {R"({"m":{"files":{"a":{"ver":"1","url":"u","md5":"m","sha1":"s"}}}})", kShape,
         " 解析json失败，本次升级将直接失败！错误码: 0xe0010009"},
        {R"({"m":{"files":{"a":{"ver":1,"url":"u","md5":"m","sha1":"s","path":"%basedir%"}}}})",
         kShape, " 解析json失败"},
        {R"({"m":{"files":{"a":"x"}}})", kShape, " 解析json失败"},
        {R"({"m":{"files":{"a/b":)" + fileEntry("%basedir%") + "}}}", kShape,
         "的文件名不是单个文件名"},
        {R"({"m":{"files":{"..":)" + fileEntry("%basedir%") + "}}}", kShape,
         "的文件名不是单个文件名"},
        {R"({"m":{"files":{"a":)" + fileEntry("/etc/") + "}}}", kShape, "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%../") + "}}}", kShape, "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%lib/../../") + "}}}", kShape,
         "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%./lib/") + "}}}", kShape, "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%lib//x/") + "}}}", kShape, "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("lib/") + "}}}", kShape, "不在安装目录"},
        // Only the product's own variables expand, never the process environment.
        {R"({"m":{"files":{"a":)" + fileEntry("%HOME%/") + "}}}", kShape, "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("%PWD%") + "}}}", kShape, "不在安装目录"},
        {R"({"m":{"files":{"a":)" + fileEntry("%nosuchvariable%lib/") + "}}}", kShape,
         "不在安装目录"},
        {R"({"m":)" + std::string(200, '[') + std::string(200, ']') + "}", kShape,
         "可能不是一个合法json"},
        // Areas other processes trust as they are take no file of an update.
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%bundle/") + "}}}", 0xE0010013,
         "]属于设置存储，升级不允许放置文件"},
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%data/proc/") + "}}}", 0xE0010013,
         "]属于数据目录，升级不允许放置文件"},
        // A declared size is a positive whole number.
        {R"({"m":{"files":{"a":)" + sized("0") + "}}}", kShape, " 解析json失败"},
        {R"({"m":{"files":{"a":)" + sized("-5") + "}}}", kShape, " 解析json失败"},
        {R"({"m":{"files":{"a":)" + sized("2.0") + "}}}", kShape, " 解析json失败"},
        {R"({"m":{"files":{"a":)" + sized("\"100\"") + "}}}", kShape, " 解析json失败"},
        {R"({"m":{"files":{"a":)" + sized("true") + "}}}", kShape, " 解析json失败"},
        {R"({"m":{"files":{}}})", 0, ""},
        {R"({"m":{"files":{"a":)" + fileEntry("%basedir%lib/x/") + "}}}", 0, ""},
        {R"({"m":{"files":{"a":)" + sized("100") + "}}}", 0, ""},
    };
    ::setenv("PWD", pctest::exeDir().c_str(), 1);
    // PWD now names the install directory. If the process environment were expanded, "%PWD%" would
    // be a valid target and its row would succeed, so the refusal shows that the variable was not
    // looked up there.
    for (const auto& c : cases) {
        pctest::Log caseLog;
        zqtest::writeFile(doc, c.text);
        // The list belongs to `remote` and outlives a row; a file accepted by one row could
        // otherwise spoil the check for an empty list in the next.
        remote.files().clear();
        EXPECT_EQ(remote._parseUpdateModuleIndex("m", doc), c.rc) << c.text;
        if (c.rc != 0) {
            // A refused index must leave nothing in the list, so that no later step can pick up
            // part of it.
            EXPECT_TRUE(remote.files().empty()) << c.text;
            EXPECT_GE(caseLog.count(c.logged), 1u) << c.text << "\n" << caseLog.text();
        }
    }
    // Missing, or larger than anything read from outside.
    EXPECT_EQ(remote._parseUpdateModuleIndex("m", work.file("none.json")), 0xE0010000u);
    // One byte over the limit. Blanks alone are not valid JSON and would give kShape if they were
    // parsed; the code expected here is the one for a file that could not be read.
    zqtest::writeFile(doc, std::string(sys::kMaxOutsideFileSize + 1, ' '));
    EXPECT_EQ(remote._parseUpdateModuleIndex("m", doc), 0xE0010000u);
}

// The files that say which servers the agent talks to and which certificates it accepts take
// no file of an update, whatever letter case the index writes them in; a name that only
// begins like one of them, or a directory beside them, is an ordinary target.
TEST_F(ServiceTest, FilesThatSayWhichServersTheAgentTrustsAreRefused) {
    ASSERT_EQ(
        service->init(R"({"update_channel":"program","update_batch":"2","modules":{}})", nullptr),
        0u);
    CRemoteUpdateConfig& remote = service->worker()->remote();
    const std::string doc = work.file("index.json");
    // Differs from kShape on purpose: the target is well formed and inside the install directory,
    // but reserved. Spellings such as "framework//" fail the earlier path check and so give
    // kShape.
    constexpr ErrorCode kRefused = 0xE0010013;
    const struct {
        const char* dir;
        const char* name;
        ErrorCode rc;
        const char* reason;
    } cases[] = {
        {"framework/", "cacert.pem", kRefused, "服务器证书的信任根"},
        {"Framework/", "CACert.PEM", kRefused, "服务器证书的信任根"},
        {"framework/", "gateway.xml", kRefused, "网关配置"},
        {"framework/", "GatewayTem.xml", kRefused, "网关配置模板"},
        {"framework/", "netconfig.xml", kRefused, "服务器接口表"},
        {"helper/", "zqHelper.xml", kRefused, "升级服务器配置"},
        // Nothing goes below the name of one either.
        {"framework/cacert.pem/", "x", kRefused, "服务器证书的信任根"},
        {"framework/CACERT.pem/sub/", "x", kRefused, "服务器证书的信任根"},
        // The same file by another spelling of its directory never reaches the check.
        {"framework//", "cacert.pem", kShape, "不在安装目录"},
        {"framework/./", "cacert.pem", kShape, "不在安装目录"},
        {"lib/../framework/", "cacert.pem", kShape, "不在安装目录"},
        // Beside them: updatable.
        {"framework/", "cacert.pem.bak", 0, ""},
        {"framework/", "cacert.pe", 0, ""},
        {"framework/", "xcacert.pem", 0, ""},
        {"framework/", "libcloudgate.dylib", 0, ""},
        {"framework/gateway/", "gateway.xml", 0, ""},
        {"", "cacert.pem", 0, ""},
        {"helper/", "zqLaunch.app.zip", 0, ""},
        {"plugins/", "NetConfig.xml", 0, ""},
    };
    for (const auto& c : cases) {
        // For "framework/" and "cacert.pem" this gives
        // {"m":{"files":{"cacert.pem":{...,"path":"%basedir%framework/"}}}}. The temporary string
        // behind c_str() lives until the end of the full expression, by which time fileEntry has
        // copied it.
        const std::string text = std::string(R"({"m":{"files":{")") + c.name +
                                 "\":" + fileEntry((std::string("%basedir%") + c.dir).c_str()) +
                                 "}}}";
        pctest::Log caseLog;
        zqtest::writeFile(doc, text);
        remote.files().clear();
        EXPECT_EQ(remote._parseUpdateModuleIndex("m", doc), c.rc) << text;
        if (c.rc == kRefused) {
            // The message quotes the target as the index wrote it, with the variable unexpanded
            // and the letter case kept, as in [%basedir%Framework/CACert.PEM], although the
            // comparison ignores case.
            EXPECT_EQ(caseLog.count(std::string("的目标[%basedir%") + c.dir + c.name + "]属于" +
                                    c.reason + "，升级不允许放置文件"),
                      1u)
                << text << "\n"
                << caseLog.text();
        } else if (c.rc != 0) {
            EXPECT_GE(caseLog.count(c.reason), 1u) << text << "\n" << caseLog.text();
        } else {
            // Has to be an ASSERT, because the next check reads the first element.
            ASSERT_EQ(remote.files().size(), 1u) << text << "\n" << caseLog.text();
            // An accepted target keeps its spelling too: "plugins/NetConfig.xml" is not lowered.
            // With an empty dir the file goes straight into the install directory, where the name
            // cacert.pem is not reserved.
            EXPECT_EQ(remote.files()[0].path + remote.files()[0].name,
                      service->installDir() + c.dir + c.name);
        }
    }
}

}  // namespace remote_config_cases
}  // namespace
