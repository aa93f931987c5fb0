// The gateway's facade, core configuration, machine identifier, host properties and
// instruction objects, driven in this process with a real framework user. Every file the
// gateway writes lands in the test's own directory: the identifier file's root, the install
// directory and the settings directory are pointed there.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "BaseGatewayCore.h"
#include "BaseGatewayImpl.h"
#include "CInstructionImpl.h"
#include "CJsonHelper.h"
#include "CLocalProperty.h"
#include "CUMid.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "GatewayEnvironment.h"
#include "GatewayFixture.h"
#include "GatewayXml.h"
#include "GlobalHelper.h"
#include "IModule.h"
#include "NetConfigMgr.h"
#include "TestSupport.h"
#include "core/GatewaySchedule.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"

namespace fs = std::filesystem;
using Aldrix::ErrorCode;

// Declared here by hand with C linkage. Such a symbol carries no parameter types, so these two
// signatures must be kept equal to the definitions: a mismatch would still link and go wrong at
// the call.
extern "C" ErrorCode createGateway(Aldrix::IAldrixUser* user, gateway::IGatewayV3** out);
extern "C" ErrorCode createSGateway(Aldrix::IAldrixUser* user, gateway::ISecurityGateway** out);

namespace {

// Starts with a slash because umidFile() appends it directly to the identifier root, which has no
// trailing one.
constexpr char kIdentifierFile[] =
    "/etc/clsid.zq.id/CA3A6A79-120A-49F7-B811-536F7F8F9FA8/70035E785CDD.dat";

// Reads one text through the buffer protocol. `length` goes in as the capacity and comes back as
// whatever the object reports; a capacity of 0 is passed as a null buffer. On failure the result
// is an empty string, so the buffer is read as text only after the call has answered 0.
std::string getText(gateway::IInstruction* in, bool type, size_t capacity, ErrorCode* rc,
                    size_t* length) {
    // Filled with 'x' so that a terminator found in the text must have been written by the object.
    // The extra byte lies beyond the capacity the object is told about.
    std::vector<char> buffer(capacity + 1, 'x');
    *length = capacity;
    *rc = type ? in->getType(capacity != 0 ? buffer.data() : nullptr, length)
               : in->getContent(capacity != 0 ? buffer.data() : nullptr, length);
    return *rc == 0 ? std::string(buffer.data()) : std::string();
}

// ---------------------------------------------------------------------------------------
// Instruction objects

TEST(GatewayInstruction, CopiesItsTextsByTheBufferProtocol) {
    gateway::IInstruction* in = nullptr;
    EXPECT_EQ(gateway::CInstructionImpl::create(nullptr, "t", "c"), 0xE0010004u);
    ASSERT_EQ(gateway::CInstructionImpl::create(&in, "agent_task", "12345"), 0u);
    ASSERT_NE(in, nullptr);

    // Expected outcome for one capacity. `length` is 6 in all four rows, five characters plus the
    // NUL, because the object reports the size needed whether or not the copy succeeded.
    struct Case {
        size_t capacity;
        ErrorCode rc;
        size_t length;
        std::string text;
    };
    // Content of 5 bytes: 5 is too short (the NUL needs room), 6 fits.
    for (const Case& c : {Case{5, 0xE0010005u, 6, ""}, Case{6, 0u, 6, "12345"},
                          Case{100, 0u, 6, "12345"}, Case{0, 0xE0010005u, 6, ""}}) {
        ErrorCode rc = 0;
        size_t length = 0;
        // With capacity 5 the call answers 0xE0010005, reports 6 and yields no text. With capacity
        // 100 it succeeds and the length shrinks from 100 to 6.
        EXPECT_EQ(getText(in, false, c.capacity, &rc, &length), c.text) << c.capacity;
        EXPECT_EQ(rc, c.rc) << c.capacity;
        EXPECT_EQ(length, c.length) << c.capacity;
    }
    // A null buffer with a generous length still only learns the length.
    size_t length = 4096;
    EXPECT_EQ(in->getType(nullptr, &length), 0xE0010005u);
    // Ten characters plus the NUL: the generous 4096 passed in is overwritten with 11.
    EXPECT_EQ(length, sizeof("agent_task"));
    char small[4] = "abc";
    // Without a length the capacity is unknown, so the call has to refuse before it writes; the
    // buffer still holds its old text afterwards.
    EXPECT_EQ(in->getType(small, nullptr), 0xE0010004u);
    EXPECT_STREQ(small, "abc");

    // Identifiers are compared byte for byte.
    for (const char* id : {"IInstruction", "GATEWAY_PACKAGE_NAME.IInstruction", "IAldrixUnknown",
                           "aldrix.IAldrixUnknown"}) {
        // A successful query takes a reference, which the release below gives back. Without it the
        // count would already stand at 5 after four identifiers and the addRef further down would
        // return 6 instead of 2.
        void* p = nullptr;
        EXPECT_EQ(in->queryInterface(id, &p), 0u) << id;
        EXPECT_EQ(p, in) << id;
        in->release();
    }
    // Near misses: different case, a trailing space, the empty string, another interface. The
    // prefix spelled "GATEWAY_PACKAGE_NAME." is accepted above while "gateway." is refused, so the
    // accepted spelling is part of what callers depend on.
    for (const char* id : {"iinstruction", "gateway.IInstruction", "quorvex.IInstruction",
                           "IInstruction ", "", "IGateway"}) {
        // A marker that is compared and not dereferenced. A refused query must leave the caller's
        // pointer alone, not set it to null.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(in->queryInterface(id, &p), 0xE0010002u) << id;
        EXPECT_EQ(p, reinterpret_cast<void*>(0x1)) << id;
    }
    // create() hands out one reference, so the count goes 2, 1, 0. The pointer is not used again
    // until the next create() overwrites it.
    EXPECT_EQ(in->addRef(), 2u);
    EXPECT_EQ(in->release(), 1u);
    EXPECT_EQ(in->release(), 0u);

    // Null and empty texts give empty texts: a length of 1 holds just the NUL.
    ASSERT_EQ(gateway::CInstructionImpl::create(&in, nullptr, ""), 0u);
    char one[1] = {'x'};
    length = 1;
    EXPECT_EQ(in->getType(one, &length), 0u);
    EXPECT_EQ(one[0], '\0');
    // The length is both input and output, so it is set again before each call.
    length = 1;
    EXPECT_EQ(in->getContent(one, &length), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(in->release(), 0u);
}

// ---------------------------------------------------------------------------------------
// The environment of the gateway in this process.

class GatewayEnv : public ::testing::Test {
protected:
    // The seams are filled in before resetGateway(), which hands them over. All paths come from
    // this case's own directory, so no identifier, configuration or package carries over from one
    // case to the next. A failed assertion here keeps the test body from running.
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle");
        // Ends with a slash because the tests append relative names to it, as in install +
        // "framework/gateway.xml".
        install = dir.file("inst/");
        fs::create_directories(install + "framework");
        seams.identifierRoot = dir.file("root");
        seams.installDir = install;
        resetGateway();
    }
    // Nothing of the case (its table, clock or module service) stays in use after it.
    void TearDown() override {
        // The seams hold raw pointers. `table` is a member of the fixture and is destroyed right
        // after this call, so the environment has to let go of it first.
        gateway::GatewayEnvironment::process().use(gateway::GatewaySeams());
    }

    // The gateway's parts as a new process finds them, over this case's seams.
    void resetGateway() { gateway::GatewayEnvironment::process().reset(seams); }
    // Swaps the seams without the fresh start of resetGateway(), for tests that change a table,
    // clock or directory after the helper has been initialised.
    void useSeams() { gateway::GatewayEnvironment::process().use(seams); }

    // Separate from SetUp() because some tests must place files before the helper's init looks for
    // them. The assertion returns from this function alone, so the calling test goes on after a
    // failure.
    void initHelper() { ASSERT_EQ(gateway::GlobalHelper::instance()->init(user), 0u); }

    // The fallback is an empty string, so a missing key and an empty value look the same to the
    // caller.
    std::string setting(const char* key) {
        return gateway::GlobalHelper::instance()->getAttrToLocalConf(key, "");
    }

    std::string umidFile() const { return dir.file("root") + kIdentifierFile; }

    // A server API table of the test's own over an encrypted NetConfig.xml.
    void useApiTable(const std::string& netConfigXml, const std::string& gatewayXml = "") {
        // The plain text is packed into the form the table reads, in a directory apart from the
        // install one. The table's optional gateway.xml therefore cannot be mixed up with the
        // gateway.xml that the core loads.
        ASSERT_EQ(zqtest::packDataFile(dir.file("NetConfig.plain.xml"), netConfigXml,
                                       tableDir() + "framework/NetConfig.xml", 1)
                      .exitCode,
                  0);
        if (!gatewayXml.empty()) {
            zqtest::writeFile(tableDir() + "framework/gateway.xml", gatewayXml);
        }
        // `table` owns the object and the seam just points at it. It is initialised before the
        // seam is set, so the gateway does not meet a table without content.
        table = std::make_unique<gateway::NetConfigMgr>(tableDir());
        ASSERT_EQ(table->init(user), 0u);
        seams.netConfig = table.get();
        useSeams();
    }
    // Creates the directory on each call, so it can be used for a path before anything has been
    // written there. The trailing slash is needed for the names appended to it.
    std::string tableDir() {
        fs::create_directories(dir.file("table/framework"));
        return dir.file("table/");
    }

    // Declared first and so destroyed last: the table built over files in this directory goes
    // before the directory object does.
    zqtest::TempDir dir;
    Aldrix::IAldrixUser* user = nullptr;
    std::string install;
    std::unique_ptr<gateway::NetConfigMgr> table;
    gateway::GatewaySeams seams;
};

// ---------------------------------------------------------------------------------------
// Machine identifier

using GatewayUmid = GatewayEnv;

TEST_F(GatewayUmid, IsMadeOnceStoredAndMirroredThenServedFromTheCache) {
    initHelper();
    gateway::CUMid* umid = gateway::CUMid::instance();
    // Before an identifier exists, the simple query answers with an empty text and leaves no
    // trace, neither the file nor the mirrored setting.
    EXPECT_EQ(umid->SimpleGetUMid(), "");
    EXPECT_FALSE(fs::exists(umidFile()));
    EXPECT_EQ(setting("agent.client.umid"), "");

    gwtest::LogLines log;
    std::string first;
    ASSERT_TRUE(umid->getAndCalculateUMid(first));
    ASSERT_EQ(first.size(), 36u);
    // Compared byte for byte, including the newline at the end, so any change of the stored format
    // shows up here.
    EXPECT_EQ(zqtest::readFile(umidFile()), "{\"UM\":\"" + first + "\"}\n");
    EXPECT_EQ(setting("agent.client.umid"), first);
    // The logged text says that the regenerated identifier was written locally. Exactly one such
    // line means one identifier was made and saved once.
    EXPECT_EQ(log.containing("重新生成的UMID: [ " + first + " ]成功写入本地").size(), 1u);

    // Served from the cache: the file is not read or written again.
    fs::remove(umidFile());
    // With the file gone, a call that went past the cache would have to make a new identifier and
    // write the file again; both checks below would then fail.
    std::string second;
    ASSERT_TRUE(umid->getAndCalculateUMid(second));
    EXPECT_EQ(second, first);
    EXPECT_EQ(umid->SimpleGetUMid(), first);
    EXPECT_FALSE(fs::exists(umidFile()));
}

TEST_F(GatewayUmid, AdoptsTheCompatibilityFileByteForByteAndDeletesIt) {
    // A stored identifier exists as well, so the test also shows that the compatibility file wins
    // over it.
    zqtest::writeFile(umidFile(), "{\"UM\":\"earlier\"}\n");
    const std::string compat = install + "compatibility/hardware.id";
    fs::create_directories(install + "compatibility");
    // The newline belongs to the identifier. It has to survive in the helper, in the returned
    // text, in the stored JSON and in the setting.
    zqtest::writeFile(compat, "ABC\n");
    // The shared helper's init already finds it (the simple query adopts, never makes one).
    initHelper();
    EXPECT_EQ(gateway::GlobalHelper::instance()->umid, "ABC\n");
    std::string id;
    ASSERT_TRUE(gateway::CUMid::instance()->getAndCalculateUMid(id));
    EXPECT_EQ(id, "ABC\n");
    EXPECT_FALSE(fs::exists(compat));
    Json::Value stored;
    // Parsed instead of compared as text, because a newline inside a JSON string is stored in
    // escaped form.
    ASSERT_TRUE(gateway::CJsonHelper::LoadJson(umidFile().c_str(), stored));
    EXPECT_EQ(stored["UM"].asString(), "ABC\n");
    EXPECT_EQ(setting("agent.client.umid"), "ABC\n");
}

TEST_F(GatewayUmid, AnUnusableStoredIdentifierIsReplaced) {
    initHelper();
    // Five ways to be unusable: an empty value, no such key, text that is not JSON, a value that
    // is not a string, and a root that is not an object.
    for (const std::string& content :
         {std::string("{\"UM\":\"\"}\n"), std::string("{}\n"), std::string("not json"),
          std::string("{\"UM\":[1]}"), std::string("[\"UM\"]")}) {
        // Needed in each round: the identifier made in the previous one would otherwise be served
        // from the cache and the new file content would go untested.
        resetGateway();
        zqtest::writeFile(umidFile(), content);
        // The simple query never makes one.
        EXPECT_EQ(gateway::CUMid::instance()->SimpleGetUMid(), "") << content;
        EXPECT_EQ(zqtest::readFile(umidFile()), content);
        std::string id;
        ASSERT_TRUE(gateway::CUMid::instance()->getAndCalculateUMid(id)) << content;
        EXPECT_EQ(id.size(), 36u) << content;
        EXPECT_EQ(zqtest::readFile(umidFile()), "{\"UM\":\"" + id + "\"}\n") << content;
    }
    // A stored identifier is used as it stands.
    resetGateway();
    // This text is far shorter than the 36 characters of a generated identifier, so it also shows
    // that a stored value is not held to that length.
    zqtest::writeFile(umidFile(), "{\"UM\":\"kept-as-is\"}");
    EXPECT_EQ(gateway::CUMid::instance()->SimpleGetUMid(), "kept-as-is");
}

TEST_F(GatewayUmid, AnUnwritableFileKeepsOneIdentifierForTheRunAndIsStoredLater) {
    initHelper();
    // A plain file where the directories must go: nobody, root included, can create them.
    zqtest::writeFile(dir.file("root"), "blocker");
    gwtest::LogLines log;
    std::string first;
    ASSERT_TRUE(gateway::CUMid::instance()->getAndCalculateUMid(first));
    ASSERT_EQ(first.size(), 36u);
    std::string again;
    // Nothing could be saved, yet the second call must return the same text: the identifier is
    // held in memory for the run even though the write failed.
    ASSERT_TRUE(gateway::CUMid::instance()->getAndCalculateUMid(again));
    EXPECT_EQ(again, first);
    EXPECT_EQ(gateway::CUMid::instance()->SimpleGetUMid(), first);

    EXPECT_TRUE(log.containing("成功写入本地").empty());

    // Once the path can be created, the next call retries the save with the identifier already in
    // use. A new one at this point would change the machine's identity in the middle of a run.
    fs::remove(dir.file("root"));
    ASSERT_TRUE(gateway::CUMid::instance()->getAndCalculateUMid(again));
    EXPECT_EQ(log.containing("重新生成的UMID: [ " + first + " ]成功写入本地").size(), 1u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(zqtest::readFile(umidFile()), "{\"UM\":\"" + first + "\"}\n");
}

TEST_F(GatewayUmid, AWriterKilledMidSaveLeavesAWholeFile) {
    const std::string path = umidFile();
    fs::create_directories(fs::path(path).parent_path());
    Json::Value value(Json::objectValue);
    // One letter repeated 256 Ki times: large enough for a kill to land inside a write, and any
    // mix of two saves shows up as a second letter.
    value["UM"] = std::string(256 * 1024, 'a');
    // Written before the first child starts, so a child killed before its own first save still
    // leaves a file to load.
    ASSERT_TRUE(gateway::CJsonHelper::WriteJson(path.c_str(), value));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child does not leave this loop and ends by the signal, so it cannot return into the
        // test framework and run the remaining tests a second time.
        if (child == 0) {
            Json::Value next(Json::objectValue);
            for (int i = 0;; ++i) {
                // Cycles through the letters 'b' to 'u', so no save by a child looks like the
                // initial file of 'a'.
                next["UM"] = std::string(256 * 1024, static_cast<char>('b' + i % 20));
                gateway::CJsonHelper::WriteJson(path.c_str(), next);
            }
        }
        // Sleeps 1 to 7 ms depending on the round (round 6 gives 7, round 7 gives 1 again), which
        // moves the kill to different points of the save.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 7));
        kill(child, SIGKILL);
        int status = 0;
        // The child is gone once this returns, so nothing can still be writing when the file is
        // loaded.
        waitpid(child, &status, 0);
        Json::Value read;
        ASSERT_TRUE(gateway::CJsonHelper::LoadJson(path.c_str(), read)) << round;
        const std::string um = read["UM"].asString();
        ASSERT_EQ(um.size(), 256u * 1024) << round;
        // Every character equals the first one, hence the text comes from a single save. The size
        // assertion before it guarantees that um[0] exists.
        EXPECT_EQ(um.find_first_not_of(um[0]), std::string::npos) << round;
    }
}

// ---------------------------------------------------------------------------------------
// gateway.xml

using GatewayConfig = GatewayEnv;

// Entries are pasted in as they are, without escaping, so values given to entry() must not contain
// quotes, ampersands or angle brackets.
std::string gatewayXml(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gateway>\n<configs>\n" + entries +
           "</configs>\n</gateway>\n";
}
std::string entry(const std::string& name, const std::string& value) {
    return "<config name=\"" + name + "\" value=\"" + value + "\"/>\n";
}

TEST_F(GatewayConfig, IntervalsAreClampedOrReplacedByTheirFallbacks) {
    initHelper();
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    struct Case {
        const char* key;
        const char* value;
        uint64_t expected;
        // A pointer to the getter, so one loop can check settings that are read through different
        // methods.
        uint64_t (gateway::BaseGatewayCore::*get)() const;
    };
    using C = gateway::BaseGatewayCore;
    // Two behaviours are pinned here. Some settings are clamped: registerInterval 100 becomes 3600
    // and 50000 becomes 21600, and heartInterval 10 becomes 30. Others fall back to a default:
    // registerRetryTimesOnFail 2 becomes 6, not 3, and maxHeartInterval 59 becomes 180, not 60.
    // Negative input differs as well: registerInterval -5 ends at the upper bound, while
    // heartInterval -1 gives 180. An empty registerInterval gives 10800.
    const Case cases[] = {
        {"registerInterval", "100", 3600, &C::registerInterval},
        {"registerInterval", "50000", 21600, &C::registerInterval},
        {"registerInterval", "-5", 21600, &C::registerInterval},
        {"registerInterval", "7200", 7200, &C::registerInterval},
        {"registerInterval", "", 10800, &C::registerInterval},
        {"registerRetryTimesOnFail", "2", 6, &C::registerRetryTimesOnFail},
        {"registerRetryTimesOnFail", "3", 3, &C::registerRetryTimesOnFail},
        {"registerIntervalOnFail", "299", 600, &C::registerIntervalOnFail},
        {"registerIntervalOnFail", "300", 300, &C::registerIntervalOnFail},
        {"registerRandIntervalOnFail", "-1", 3000, &C::registerRandIntervalOnFail},
        {"registerRandIntervalOnFail", "1500", 1500, &C::registerRandIntervalOnFail},
        {"heartInterval", "10", 30, &C::heartInterval},
        {"heartInterval", "-1", 180, &C::heartInterval},
        {"maxHeartInterval", "59", 180, &C::maxHeartInterval},
        {"maxHeartInterval", "60", 60, &C::maxHeartInterval},
        {"heartIntervalIncreaseOnFail", "15", 15, &C::heartIntervalIncreaseOnFail},
        {"heartIntervalIncreaseOnFail", "31", 30, &C::heartIntervalIncreaseOnFail},
    };
    for (const Case& c : cases) {
        resetGateway();
        // The host is filled in on purpose: with an empty one, loading would also try to derive it
        // from the heartbeat URL and save the file, which is a different test.
        zqtest::writeFile(install + "framework/gateway.xml",
                          gatewayXml(entry("host", "h") + entry(c.key, c.value)));
        core->_loadConfig();
        EXPECT_EQ((core->*c.get)(), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(GatewayConfig, AnEmptyHostIsFilledFromTheHeartbeatUrlAndSavedOwnerOnly) {
    initHelper();
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    const std::string path = install + "framework/gateway.xml";
    zqtest::writeFile(path, gatewayXml(entry("heartUrl", "https://srv.example:8443/api/heart") +
                                       entry("host", "") + entry("key", "enrol-secret")));
    // Readable by everyone to begin with, so the 0600 checked below must come from the save.
    chmod(path.c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    gwtest::LogLines log;
    core->_loadConfig();
    // The first message announces that the host is missing or empty and will be filled; the one
    // after it reports success together with the value, port included.
    EXPECT_EQ(log.containing("检测到动态配置中没有host字段，或该字段为空，将填充该字段").size(),
              1u);
    EXPECT_EQ(log.containing("填充host字段成功，字段内容为：srv.example:8443").size(), 1u);
    EXPECT_NE(zqtest::readFile(path).find("value=\"srv.example:8443\""), std::string::npos)
        << zqtest::readFile(path);
    // The first and the last occurrence are at the same position, so the empty entry was filled
    // and no second one appended.
    EXPECT_EQ(zqtest::readFile(path).find("name=\"host\""),
              zqtest::readFile(path).rfind("name=\"host\""));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    // Replaced as a whole, never rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(core->enrolmentKey(), "enrol-secret");

    // No host entry at all: one is appended.
    resetGateway();
    zqtest::writeFile(path, gatewayXml(entry("heartUrl", "http://plain.example/x")));
    core->_loadConfig();
    EXPECT_NE(zqtest::readFile(path).find("name=\"host\" value=\"plain.example\""),
              std::string::npos)
        << zqtest::readFile(path);
    EXPECT_NE(zqtest::readFile(path).find("name=\"heartUrl\""), std::string::npos);

    // A URL without a "/" leaves the file as it was.
    resetGateway();
    const std::string noSlash = gatewayXml(entry("heartUrl", "nohost") + entry("host", ""));
    zqtest::writeFile(path, noSlash);
    core->_loadConfig();
    EXPECT_EQ(zqtest::readFile(path), noSlash);
    // The logged code is the one getHostByUrl() gives for an address it cannot use. The load
    // itself goes on and the empty host entry stays.
    EXPECT_EQ(log.containing("填充host字段失败，错误码为：e0010004").size(), 1u);

    std::string host;
    EXPECT_EQ(gateway::getHostByUrl(nullptr, host), 0xE0010004u);
    EXPECT_EQ(gateway::getHostByUrl("", host), 0xE0010004u);
    // A slash alone is not enough: "a/" is refused. In the next call the host ends at the first
    // slash after the scheme, so the doubled slash in the path does no harm and the port is kept,
    // giving "h:1".
    EXPECT_EQ(gateway::getHostByUrl("a/", host), 0xE0010004u);
    EXPECT_EQ(gateway::getHostByUrl("https://h:1//p/q", host), 0u);
    EXPECT_EQ(host, "h:1");
}

// gateway.xml holds the enrolment key: one found readable by others is narrowed when it is
// loaded (by the gateway and by the readers of its server addresses), not only at a save.
TEST_F(GatewayConfig, AConfigurationOthersCanReadIsNarrowedWhenLoaded) {
    initHelper();
    const std::string path = install + "framework/gateway.xml";
    const std::string text =
        gatewayXml(entry("host", "srv.example") + entry("key", "enrol-secret"));
    // 0644 opens the file to group and others, 0640 to the group alone and 0606 to others alone:
    // each kind of access must trigger the narrowing by itself.
    for (mode_t wide : {0644, 0640, 0606}) {
        resetGateway();
        zqtest::writeFile(path, text);
        // Set explicitly because the mode a new file gets depends on the umask of the process.
        ASSERT_EQ(chmod(path.c_str(), wide), 0);
        gateway::BaseGatewayCore::instance()->_loadConfig();
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << wide;
        EXPECT_EQ(zqtest::readFile(path), text);  // narrowed, not rewritten
        EXPECT_EQ(gateway::BaseGatewayCore::instance()->enrolmentKey(), "enrol-secret");
    }
}

TEST_F(GatewayConfig, TheTemplateBecomesTheConfigurationWhenItIsMissing) {
    initHelper();
    zqtest::writeFile(install + "framework/gatewaytem.xml",
                      gatewayXml(entry("host", "t") + entry("heartInterval", "45")));
    gateway::BaseGatewayCore::instance()->_loadConfig();
    // The template is consumed: afterwards the configuration exists under its proper name and the
    // template is gone, and the interval of 45 shows that its content was what got loaded.
    EXPECT_FALSE(fs::exists(install + "framework/gatewaytem.xml"));
    EXPECT_TRUE(fs::exists(install + "framework/gateway.xml"));
    EXPECT_EQ(gateway::BaseGatewayCore::instance()->heartInterval(), 45u);
}

TEST_F(GatewayConfig, IdentityFromSettingsWinsAndTheApiTableWinsOverGatewayXml) {
    initHelper();
    // Stored before init() so that two sources compete for the uuid: the store must win over both
    // uuid entries in gateway.xml.
    ASSERT_TRUE(gateway::GlobalHelper::instance()->putAttrToLocalConf("agent.client.uuid",
                                                                      std::string("from-store")));
    useApiTable(
        "<NetConfig><hostConfigs><config name=\"host\" value=\"api.example:9\" dm=\"0\"/>"
        "</hostConfigs><configs>"
        "<config name=\"register\" API=\"/api/register\" protocol=\"https\"/>"
        "<config name=\"heart\" API=\"/api/heart\" protocol=\"https\" hostFlag=\"3\"/>"
        "</configs></NetConfig>");
    // uuid and clientName appear twice to fix what a duplicate does: the first clientName,
    // "Tenant", is the one used. The old addresses are there to see which of them the API table
    // replaces.
    zqtest::writeFile(
        install + "framework/gateway.xml",
        gatewayXml(entry("host", "x") + entry("uuid", "from-xml") + entry("uuid", "second") +
                   entry("clientName", "Tenant") + entry("clientName", "Later") +
                   entry("registerUrl", "https://old/api/register") +
                   entry("heartUrl", "https://old/api/heart") +
                   entry("productName", "Named Product") + entry("initial_groupid", "42") +
                   entry("initial_workspaceid", "-3")));
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    ASSERT_EQ(core->init(nullptr), 0u);
    const gateway::GatewayIdentity id = core->identity();
    EXPECT_EQ(id.uuid, "from-store");
    EXPECT_EQ(id.clientName, "Tenant");
    // The product name from gateway.xml does not reach the identity; it goes to the setting
    // checked two lines below.
    EXPECT_EQ(id.productName, "Korvane Agent");
    EXPECT_EQ(setting("agent.client.name"), "Tenant");
    EXPECT_EQ(setting("agent.product.name"), "Named Product");
    // Built from the table as protocol, host and API path: "https", "api.example:9" and
    // "/api/register".
    EXPECT_EQ(core->url("registerUrl"), "https://api.example:9/api/register");
    // The API entry's host is empty: gateway.xml's address stays.
    EXPECT_EQ(core->url("heartUrl"), "https://old/api/heart");
    EXPECT_EQ(core->initialGroupId(), 42);
    EXPECT_EQ(core->initialWorkspaceId(), -3);
    EXPECT_EQ(core->caBundleFullPath(), install + "framework/cacert.pem");
    EXPECT_TRUE(core->isFirstInstall());
    EXPECT_EQ(core->lastTaskInfo(), -1);
    // The machine identifier is made and mirrored at init.
    EXPECT_EQ(id.umid.size(), 36u);
    EXPECT_EQ(setting("agent.client.umid"), id.umid);
    // A second init changes nothing.
    zqtest::writeFile(install + "framework/gateway.xml", gatewayXml(entry("host", "y")));
    EXPECT_EQ(core->init(nullptr), 0u);
    EXPECT_EQ(core->initialGroupId(), 42);
}

TEST_F(GatewayConfig, IdentityIsSavedIntoTheExistingEntriesOnly) {
    initHelper();
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    const std::string path = install + "framework/gateway.xml";
    // Three failures in turn: no file at all, a root element with another name, and a `configs`
    // element without entries. The last two share one code.
    EXPECT_EQ(core->_saveAttrToGateway(), 0xE0010000u);
    zqtest::writeFile(path, "<other/>");
    EXPECT_EQ(core->_saveAttrToGateway(), 0xE001000Cu);
    zqtest::writeFile(path, "<gateway><configs/></gateway>");
    EXPECT_EQ(core->_saveAttrToGateway(), 0xE001000Cu);

    // Holds a subset of the entries a save knows about. productName is left out so that the test
    // can see that a save does not add it.
    zqtest::writeFile(path, gatewayXml(entry("uuid", "") + entry("initial_groupid", "1") +
                                       entry("clientName", "keep") + entry("key", "k")));
    gateway::GatewayIdentity id = core->identity();
    id.uuid = "U-1";
    core->setIdentity(id);
    ASSERT_EQ(core->_saveAttrToGateway(), 0u);
    const std::string text = zqtest::readFile(path);
    EXPECT_NE(text.find("name=\"uuid\" value=\"U-1\""), std::string::npos) << text;
    // Nothing was loaded into the core in this test, so it holds -1 for the group and that
    // replaces the 1 in the file.
    EXPECT_NE(text.find("name=\"initial_groupid\" value=\"-1\""), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"clientName\" value=\"keep\""), std::string::npos) << text;
    EXPECT_EQ(text.find("productName"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Run as a child of the next test (never on its own): saves gateway.xml under the directory
// the parent names, again and again, until it is killed.
TEST_F(GatewayConfig, DISABLED_SaveLoopChild) {
    // Two guards keep the endless loop out of a normal run: the DISABLED_ prefix, which the parent
    // lifts with a flag, and this variable, which the parent sets.
    const char* base = std::getenv("ZQ_GW_SAVE_LOOP_DIR");
    if (base == nullptr) {
        GTEST_SKIP();
    }
    initHelper();
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    // Changed after initHelper(), so the helper starts over this process's own directories and the
    // saves alone go to the parent's file. useSeams() keeps what has been initialised.
    seams.installDir = base;
    useSeams();
    for (int i = 0;; ++i) {
        gateway::GatewayIdentity id = core->identity();
        // A different value each time, so each save carries new content and the parent can tell
        // that the child's identifier has replaced "first".
        id.uuid = "uuid-" + std::to_string(i);
        core->setIdentity(id);
        core->_saveAttrToGateway();
    }
}

TEST_F(GatewayConfig, ASaverKilledMidSaveLeavesAWholeConfiguration) {
    const std::string path = install + "framework/gateway.xml";
    // Large enough that a save takes a while: many entries the save carries along.
    std::string entries = entry("uuid", "first") + entry("key", "enrol-secret");
    // Each filler is carried through a save. The last one, filler3999, is looked for after the
    // kill as proof that the end of the list is there.
    for (int i = 0; i < 4000; ++i) {
        entries += entry("filler" + std::to_string(i), std::string(40, 'f'));
    }
    zqtest::writeFile(path, gatewayXml(entries));
    // The test binary starts itself again, so the saver is a fresh process and not a fork of one
    // that already has threads and gateway state.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string envDir = "ZQ_GW_SAVE_LOOP_DIR=" + install;
    const std::string envBundle = "ZQ_STAGE_DIR=" + zqtest::stageDir();
    // The children's own temporary directories, which their kill leaves behind, stay in ours.
    fs::create_directories(dir.file("child-tmp"));
    const std::string envTmp = "TMPDIR=" + dir.file("child-tmp");
    // Which file stands at the name: every save replaces it with a newly written one.
    auto version = [&] {
        // The inode number alone could be given out again after a replacement, so the modification
        // time is added. A missing file gives an empty text, which differs from any real version.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return std::string();
        }
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    };
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=GatewayConfig.DISABLED_SaveLoopChild"};
        std::vector<char*> argv;
        // argv holds pointers into these strings, so `args` must stay alive and unchanged until
        // the spawn; both arrays need the closing null pointer.
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // This is the child's whole environment: nothing else is inherited from the test process.
        std::vector<char*> envp = {const_cast<char*>(envDir.c_str()),
                                   const_cast<char*>(envBundle.c_str()),
                                   const_cast<char*>(envTmp.c_str()), nullptr};
        // Taken before the spawn; taken later, it might already include the child's first save and
        // the wait below would then need another one.
        const std::string before = version();
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        // Killed once a save of its own has landed, so it is saving again; the pause after
        // that moves the kill to other points of the next save from round to round.
        const bool saved = zqtest::waitFor([&] { return version() != before; },
                                           std::chrono::seconds(60), std::chrono::milliseconds(1));
        // From 0 in the first round up to 7.7 ms in the twelfth (700 µs times 11).
        std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Asserted after the kill and the wait, so that a round that failed does not leave a child
        // behind that saves forever.
        ASSERT_TRUE(saved) << round;
        // Whatever the kill interrupted, the file is one whole save: it loads, every entry is
        // there, the enrolment key kept, an identifier in place.
        Aldrix::encoding::xml::SafeXmlDocumentPtr doc;
        Aldrix::encoding::xml::SafeXmlNodePtr configs;
        // Loading proves well-formed XML with the expected structure. The text searches after it
        // prove that the content is complete from the first entries to the closing tag.
        EXPECT_EQ(gateway::xml::openGatewayConfigs(zqtest::frameworkUser(), path, "", doc, configs),
                  0u)
            << round;
        const std::string text = zqtest::readFile(path);
        EXPECT_NE(text.find("name=\"key\" value=\"enrol-secret\""), std::string::npos) << round;
        EXPECT_NE(text.find("filler3999"), std::string::npos) << round;
        EXPECT_NE(text.find("</gateway>"), std::string::npos) << round;
        EXPECT_NE(text.find("name=\"uuid\" value=\"uuid-"), std::string::npos) << round;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << round;
    }
    // A save cut short leaves its temporary file beside the name, never readable by others:
    // it holds the enrolment key too.
    for (const auto& e : fs::directory_iterator(install + "framework")) {
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
    }
}

// A clock whose threads end at once (the threads start and leave this process alone) and
// whose pauses pass at once.
class EndedClock : public gateway::GatewayClock {
public:
    int64_t nowSeconds() override { return 0; }
    // Returns with the lock still held, as a real wait on a condition variable would, so the
    // calling code needs no special case.
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, uint64_t) override {}
    void sleepSeconds(uint64_t) override {}
    // Answers false from the first question on, which is what ends the thread loops at once.
    bool running() override { return false; }
};

// The ended clock that also notes the waits asked of it on one thread: start's wait for the
// first registration is the only one made on the thread that calls start.
class CallerWaitsClock : public EndedClock {
public:
    // Clears the earlier waits along with setting the thread, so one clock object can serve
    // several starts. The lock is needed because the started threads call waitFor() at the same
    // time.
    void watch(std::thread::id caller) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_caller = caller;
        m_waits.clear();
    }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&,
                 uint64_t seconds) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // Waits made by the started threads are dropped; they would otherwise mix with the ones
        // the test counts.
        if (std::this_thread::get_id() == m_caller) {
            m_waits.push_back(seconds);
        }
    }
    std::vector<uint64_t> waits() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_waits;
    }

private:
    std::mutex m_lock;
    std::thread::id m_caller;
    std::vector<uint64_t> m_waits;
};

TEST_F(GatewayConfig, StartRunsTheThreadsInTheirOrderOnce) {
    initHelper();
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    // Outlives the case: the started threads may still ask it.
    static CallerWaitsClock s_ended;
    s_ended.watch(std::this_thread::get_id());
    seams.clock = &s_ended;
    useSeams();
    gwtest::LogLines logs;
    // Registered already: start does not wait for the first registration.
    core->setRegistered();
    core->start();
    // The second call must do nothing: each thread name is expected once in the list.
    core->start();
    EXPECT_EQ(s_ended.waits(), std::vector<uint64_t>());
    const std::list<std::string> expected = {"register", "heartbeat", "timingGetStrategy",
                                             "agentStatusPost"};
    EXPECT_EQ(core->startedThreads(), expected);
    EXPECT_TRUE(core->isStarted());
    // Both threads have taken their clock (and ended) before the next test.
    EXPECT_TRUE(logs.waitFor("---> 注册线程开始运行", std::chrono::seconds(60)));
    EXPECT_TRUE(logs.waitFor("---> 心跳线程开始运行", std::chrono::seconds(60)));

    // Not registered (the clock ends the register thread at once): start looks for the
    // registration ten times, a second apart, before it goes on.
    resetGateway();
    s_ended.watch(std::this_thread::get_id());
    // A new log capture, so the waits below cannot be satisfied by the lines of the first start.
    gwtest::LogLines again;
    core->start();
    // Ten waits of one second each, recorded without any time passing.
    EXPECT_EQ(s_ended.waits(), std::vector<uint64_t>(10, 1));
    EXPECT_EQ(core->startedThreads(), expected);
    EXPECT_TRUE(again.waitFor("---> 注册线程开始运行", std::chrono::seconds(60)));
    EXPECT_TRUE(again.waitFor("---> 心跳线程开始运行", std::chrono::seconds(60)));
}

// ---------------------------------------------------------------------------------------
// Facade

class RecordingSink : public gateway::IInstructionCallbackSink {
public:
    explicit RecordingSink(std::vector<std::string>* journal, std::string name)
        : m_journal(journal), m_name(std::move(name)) {}
    uint32_t addRef() override { return ++refs; }
    uint32_t release() override { return --refs; }
    ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    ErrorCode indicate(size_t count, gateway::IInstruction** list) override {
        std::string types;
        for (size_t i = 0; i < count; ++i) {
            // Zeroed first, so a type that could not be fetched adds an empty text to the journal.
            char buffer[64] = {};
            size_t length = sizeof(buffer);
            list[i]->getType(buffer, &length);
            types += buffer;
        }
        // Noted before onCall runs, so the order in the journal does not depend on what the
        // callback does to the list of sinks.
        m_journal->push_back(m_name + ":" + types);
        if (onCall) {
            onCall();
        }
        return 0xE0010000;  // ignored
    }
    std::atomic<int> refs{0};
    // Runs inside the dispatch, on the dispatching thread, which is how a test changes the
    // subscriptions in the middle of a call.
    std::function<void()> onCall;

private:
    std::vector<std::string>* m_journal;
    std::string m_name;
};

using GatewayFacade = GatewayEnv;

TEST_F(GatewayFacade, EntryPointsCheckTheirArgumentsAndHandOutOneObject) {
    gateway::IGatewayV3* a = nullptr;
    gateway::IGatewayV3* b = nullptr;
    EXPECT_EQ(createGateway(nullptr, &a), 0xE0010004u);
    EXPECT_EQ(createGateway(user, nullptr), 0xE0010004u);
    EXPECT_EQ(a, nullptr);
    ASSERT_EQ(createGateway(user, &a), 0u);
    ASSERT_EQ(createGateway(user, &b), 0u);
    EXPECT_EQ(a, b);
    // The count is a fixed answer and not a real one: the object is shared by all callers and a
    // release() does not end its life.
    EXPECT_EQ(a->addRef(), 20000u);
    EXPECT_EQ(a->release(), 20000u);
    for (const char* id :
         {"IGateway", "IGatewayV2", "IGatewayV3", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(a->queryInterface(id, &p), 0u) << id;
        EXPECT_EQ(p, a) << id;
    }
    void* p = nullptr;
    EXPECT_EQ(a->queryInterface("gateway.IGatewayV3", &p), 0xE0010002u);

    gateway::ISecurityGateway* s = nullptr;
    EXPECT_EQ(createSGateway(nullptr, &s), 0xE0010004u);
    EXPECT_EQ(createSGateway(user, nullptr), 0xE0010004u);
    ASSERT_EQ(createSGateway(user, &s), 0u);
    // The qualified spelling with its inner quotes is the accepted one; the same name without them
    // is refused on the next line.
    EXPECT_EQ(s->queryInterface("\"gateway\".ISecurityGateway", &p), 0u);
    EXPECT_EQ(s->queryInterface("gateway.ISecurityGateway", &p), 0xE0010002u);

    // Argument checks, and the two simple transfers are not supported (they used to answer
    // success and transfer nothing).
    EXPECT_EQ(a->subscribeInstructCallback(nullptr), 0xE0010004u);
    EXPECT_EQ(a->removeInstructCallback(nullptr), 0xE0010004u);
    EXPECT_EQ(a->reportData(-1, "{}"), 0xE0010004u);
    EXPECT_EQ(a->reportData(1, nullptr), 0xE0010004u);
    EXPECT_EQ(a->reportDataV2(user, "", 1, "{}", nullptr, 0), 0xE0010004u);
    EXPECT_EQ(a->reportDataV2(user, "u", -1, "{}", nullptr, 0), 0xE0010004u);
    EXPECT_EQ(a->finishTask(1, 2, nullptr), 0xE0010004u);
    EXPECT_EQ(a->uploadFile(nullptr, 0, nullptr, 0), 0xE0010004u);
    EXPECT_EQ(a->uploadFileV2(user, "", "u", nullptr, nullptr, nullptr, 0), 0xE0010004u);
    const std::string target = dir.file("downloaded");
    EXPECT_EQ(a->simpleDownloadToFileA("https://h/x", target.c_str()), 0xE0010001u);
    EXPECT_EQ(a->simpleUploadFileA("https://h/x", target.c_str()), 0xE0010001u);
    // Arguments are checked first: an empty address or a null path gives the argument error and
    // not the answer for an unsupported operation.
    EXPECT_EQ(a->simpleDownloadToFileA("", target.c_str()), 0xE0010004u);
    EXPECT_EQ(a->simpleUploadFileA("https://h/x", nullptr), 0xE0010004u);
    EXPECT_EQ(a->simpleDownloadToFileV2("https://h/x", target.c_str()), 0xE0010001u);
    EXPECT_FALSE(fs::exists(target));
    // Both succeed although nothing has been initialised or started here.
    EXPECT_EQ(a->uninit(), 0u);
    EXPECT_EQ(a->stop(), 0u);
}

TEST_F(GatewayFacade, SinksGetInstructionsInSubscriptionOrderAndMayChangeTheListMeanwhile) {
    gateway::BaseGatewayImpl* facade = gateway::BaseGatewayImpl::instance();
    std::vector<std::string> journal;
    RecordingSink first(&journal, "first");
    RecordingSink second(&journal, "second");
    RecordingSink third(&journal, "third");
    ASSERT_EQ(facade->subscribeInstructCallback(&first), 0u);
    ASSERT_EQ(facade->subscribeInstructCallback(&second), 0u);
    // A second subscription of the same sink is refused and takes no reference, so both the sink
    // count and first.refs stay as they were.
    EXPECT_EQ(facade->subscribeInstructCallback(&first), 0xE0010000u);
    EXPECT_EQ(facade->sinkCount(), 2u);
    EXPECT_EQ(first.refs, 1);

    gateway::IInstruction* in = nullptr;
    ASSERT_EQ(gateway::CInstructionImpl::create(&in, "agent_task", "[]"), 0u);
    // The first sink removes itself and the second and subscribes a third during the call:
    // this dispatch still reaches both, the next one only the third.
    first.onCall = [&]() {
        facade->removeInstructCallback(&first);
        facade->removeInstructCallback(&second);
        facade->subscribeInstructCallback(&third);
    };
    EXPECT_EQ(facade->onInstructionArrived(1, &in), 0u);
    EXPECT_EQ(journal, (std::vector<std::string>{"first:agent_task", "second:agent_task"}));
    // Back at 0 after the dispatch: the references held for its duration have been given back as
    // well.
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 0);
    journal.clear();
    EXPECT_EQ(facade->onInstructionArrived(1, &in), 0u);
    EXPECT_EQ(journal, (std::vector<std::string>{"third:agent_task"}));
    EXPECT_EQ(facade->removeInstructCallback(&third), 0u);
    EXPECT_EQ(facade->removeInstructCallback(&third), 0u);
    EXPECT_EQ(third.refs, 0);
    // The count drops to 0 at the test's own release, so two dispatches have left no reference on
    // the instruction.
    EXPECT_EQ(in->release(), 0u);

    // Subscribing and removing on other threads while instructions are handed out.
    RecordingSink churn(&journal, "churn");
    // A journal of its own for `steady`, so its size counts the dispatches that reached this sink,
    // whatever `churn` records elsewhere.
    std::vector<std::string> quiet;
    RecordingSink steady(&quiet, "steady");
    ASSERT_EQ(facade->subscribeInstructCallback(&steady), 0u);
    churn.onCall = nullptr;
    std::atomic<bool> stop{false};
    std::thread changer([&]() {
        while (!stop) {
            facade->subscribeInstructCallback(&churn);
            facade->removeInstructCallback(&churn);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // A count of 0 with a null list is passed on to the sinks, which add one entry per call
        // without touching the list.
        facade->onInstructionArrived(0, nullptr);
    }
    // The thread finishes its current turn, which ends with a removal, and is joined before
    // anything is read. That is why churn.refs must be 0.
    stop = true;
    changer.join();
    EXPECT_EQ(quiet.size(), 2000u);
    EXPECT_EQ(churn.refs, 0);
    facade->removeInstructCallback(&steady);
}

TEST_F(GatewayFacade, InitRunsOnceAndIndicateRaisesTheFlags) {
    gateway::IGatewayV3* gw = nullptr;
    ASSERT_EQ(createGateway(user, &gw), 0u);
    gateway::BaseGatewayImpl* facade = gateway::BaseGatewayImpl::instance();
    ASSERT_EQ(gw->init(), 0u);
    EXPECT_TRUE(facade->isInitialised());
    // Kept to compare after the second init(), which must answer 0 without creating either object
    // again.
    Aldrix::content::IBundleContentResolver* resolver = facade->contentResolver();
    Aldrix::rpc::IBroadcastManager* broadcast = facade->broadcastManager();
    ASSERT_NE(resolver, nullptr);
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(gw->init(), 0u);
    EXPECT_EQ(facade->contentResolver(), resolver);
    EXPECT_EQ(facade->broadcastManager(), broadcast);
    EXPECT_TRUE(gateway::BaseGatewayCore::instance()->isInitialised());

    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    resetGateway();
    EXPECT_TRUE(core->registerNowFlag());  // a registration is due at start
    core->notifyRegister();
    EXPECT_FALSE(core->heartbeatNowFlag());
    gwtest::LogLines log;
    EXPECT_EQ(gw->indicate(1, nullptr), 0u);
    // The message says that a session change was received and that it triggers a registration, a
    // heartbeat and a lookup of the external address. A null payload is logged as -1.
    EXPECT_EQ(
        log.containing("接收到Session改变的消息，Content:[-1]，触发一次注册、心跳和外网IP获取")
            .size(),
        1u);
    EXPECT_TRUE(core->registerNowFlag());
    EXPECT_TRUE(core->heartbeatNowFlag());
    // The payload for code 1 is passed as a pointer to a 32-bit integer.
    int32_t uid = 1000;
    EXPECT_EQ(gw->indicate(1, &uid), 0u);
    // A code with no meaning to the gateway is accepted and answered with 0, not refused.
    EXPECT_EQ(gw->indicate(77, nullptr), 0u);
    // Code 2 pulls the strategy with no server to ask: the pauses between tries pass at once.
    gateway::GlobalHelper::setSleeper([](unsigned long) {});
    static EndedClock s_instant;
    seams.clock = &s_instant;
    useSeams();
    EXPECT_EQ(gw->indicate(2, nullptr), 0u);
    // The clock seam and then the sleeper are put back, because the sleeper is set through a
    // static function that TearDown() does not touch.
    seams.clock = nullptr;
    useSeams();
    gateway::GlobalHelper::setSleeper(nullptr);
    EXPECT_EQ(core->lastStrategyInfo(), "");
}

TEST_F(GatewayFacade, NetworkConfigInfosHoldExactlyTheKeysAskedForAndFound) {
    gateway::IGatewayV3* gw = nullptr;
    ASSERT_EQ(createGateway(user, &gw), 0u);
    Aldrix::IIntDataBundle* bundle = nullptr;
    // An empty mask, a null user and a null result pointer are each refused.
    EXPECT_EQ(gw->getNetworkConfigInfos(user, 0, &bundle), 0xE0010004u);
    EXPECT_EQ(gw->getNetworkConfigInfos(nullptr, 0x40, &bundle), 0xE0010004u);
    EXPECT_EQ(gw->getNetworkConfigInfos(user, 0x40, nullptr), 0xE0010004u);

    useApiTable(
        "<NetConfig><hostConfigs><config name=\"host\" value=\"main.example:7\" dm=\"1\"/>"
        "</hostConfigs><configs>"
        "<config name=\"protocol\" API=\"/console\" protocol=\"https\"/>"
        "<config name=\"scanLog\" API=\"/scan\" protocol=\"http\"/>"
        "</configs></NetConfig>",
        gatewayXml(entry("deployMode", "LOCAL")));

    // Lists the keys in the order the bundle gives them; a bundle without a key list counts as
    // empty. The list is a separate object with its own reference, which is released here.
    auto keysOf = [](Aldrix::IIntDataBundle* b) {
        std::vector<long long> keys;
        Aldrix::IIntBundleKeyList* list = nullptr;
        if (b->getBundleKeyList(&list) == 0 && list != nullptr) {
            for (size_t i = 0; i < list->getCount(); ++i) {
                long long key = 0;
                list->getKeyByIndex(i, key);
                keys.push_back(key);
            }
            list->release();
        }
        return keys;
    };
    auto release = [](Aldrix::IIntDataBundle* b) {
        static_cast<Aldrix::IAldrixUnknown*>(b)->release();
    };

    ASSERT_EQ(gw->getNetworkConfigInfos(user, 0x40, &bundle), 0u);
    EXPECT_EQ(keysOf(bundle), std::vector<long long>{64});
    // Preset to another type, so a query that wrote nothing would be noticed. The key is the
    // requested bit itself: 0x40 is 64.
    Aldrix::VALUETYPE type = Aldrix::VT_BOOL;
    bundle->getBundleValueType(64, type);
    EXPECT_EQ(type, Aldrix::VT_INT32);
    EXPECT_EQ((bundle->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(64, -1)), 1);
    release(bundle);

    // Missing entry: no key, and still 0.
    ASSERT_EQ(gw->getNetworkConfigInfos(user, 0x400, &bundle), 0u);
    EXPECT_TRUE(keysOf(bundle).empty());
    release(bundle);

    // Four bits are asked for and three come back. No key appears for 0x4, and that is not an
    // error. The others are listed in ascending order, the last being 0x80000000000000, which is
    // 36028797018963968 in decimal.
    ASSERT_EQ(gw->getNetworkConfigInfos(user, 0x80000000000000LL | 0x200000 | 0x800 | 0x4, &bundle),
              0u);
    EXPECT_EQ(keysOf(bundle), (std::vector<long long>{0x800, 0x200000, 36028797018963968LL}));
    EXPECT_EQ(
        (bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(36028797018963968LL, "")),
        "main.example:7");
    EXPECT_EQ((bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(0x200000, "")),
              "https://main.example:7/console");
    size_t length = 0;
    // A null buffer asks for the size: the code for a short buffer comes back along with the
    // length of the composed address, its NUL included.
    EXPECT_EQ(bundle->getBundleValue(0x800, Aldrix::VT_UTF8, nullptr, &length), 0xE0010005u);
    EXPECT_EQ(length, sizeof("http://main.example:7/scan"));
    release(bundle);
}

// ---------------------------------------------------------------------------------------
// Host properties

// A module service of the test's own: channel and module records as bundles.
class FakeModuleData final : public Quorvex::module::IModuleData {
public:
    explicit FakeModuleData(Aldrix::IAldrixUser* user) {
        void* p = nullptr;
        user->createAldrixInterface("aldrix.IDataBundle", &p);
        m_inner = static_cast<Aldrix::IDataBundle*>(p);
    }
    ~FakeModuleData() {
        if (m_inner != nullptr) {
            m_inner->release();
        }
    }
    void putText(const char* key, const std::string& value) {
        // The size is given without the terminating NUL.
        m_inner->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size(), true);
    }
    void putInt(const char* key, int32_t value) {
        m_inner->putBundleValue(key, Aldrix::VT_INT32, &value, sizeof(value), true);
    }
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    ErrorCode clearBundle() override { return m_inner->clearBundle(); }
    ErrorCode cloneBundle(IDataBundleBase* t, bool o) override {
        return m_inner->cloneBundle(t, o);
    }
    ErrorCode hasBundleValue(const char* k, bool& p) override {
        return m_inner->hasBundleValue(k, p);
    }
    ErrorCode eraseBundleValue(const char* k) override { return m_inner->eraseBundleValue(k); }
    ErrorCode getBundleValueType(const char* k, Aldrix::VALUETYPE& t) override {
        return m_inner->getBundleValueType(k, t);
    }
    ErrorCode putBundleValue(const char* k, Aldrix::VALUETYPE t, const void* d, size_t l,
                             bool o) override {
        return m_inner->putBundleValue(k, t, d, l, o);
    }
    ErrorCode getBundleValue(const char* k, Aldrix::VALUETYPE t, unsigned char* b,
                             size_t* l) override {
        return m_inner->getBundleValue(k, t, b, l);
    }
    ErrorCode getBundleValueCount(size_t& c) override { return m_inner->getBundleValueCount(c); }
    ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** l) override {
        return m_inner->getBundleKeyList(l);
    }

private:
    Aldrix::IDataBundle* m_inner = nullptr;
};

class FakeArray : public Quorvex::module::IModuleDataArray {
public:
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    unsigned long size() override { return static_cast<unsigned long>(records.size()); }
    // The pointer handed out is borrowed from the array and stays valid as long as the record is
    // kept there.
    ErrorCode get(unsigned long i, Quorvex::module::IModuleData** out) override {
        if (out == nullptr || i >= records.size()) {
            return 0xE0010004;
        }
        *out = records[i].get();
        return 0;
    }
    void push(Quorvex::module::IModuleData*) override {}
    void clear() override {}
    // Held by pointer so that a record keeps its address when the vector grows; the tests hold
    // references to records while they add more.
    std::vector<std::unique_ptr<FakeModuleData>> records;
};

// Counts the references taken on it and the module queries made, so a test can see caching and
// balanced ownership from the outside. Both arrays are members and are handed out without a
// transfer of ownership.
class FakeModule : public Quorvex::module::IModule {
public:
    uint32_t addRef() override { return ++refs; }
    uint32_t release() override { return --refs; }
    ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    ErrorCode getModulesInfo(Quorvex::module::IModuleDataArray** out) override {
        ++moduleCalls;
        *out = &modules;
        return 0;
    }
    ErrorCode setModuleInfo(Quorvex::module::IModuleData*) override { return 0; }
    ErrorCode getChannelsInfo(Quorvex::module::IModuleDataArray** out) override {
        // On an error the out pointer is left untouched, so the gateway has nothing but the code
        // to go by.
        if (channelError != 0) {
            return channelError;
        }
        *out = &channels;
        return 0;
    }
    ErrorCode setChannelInfo(Quorvex::module::IModuleData*) override { return 0; }
    ErrorCode excuteModuleAct(const char*, const char*) override { return 0; }
    FakeArray modules;
    FakeArray channels;
    ErrorCode channelError = 0;
    int moduleCalls = 0;
    std::atomic<int> refs{0};
};

// An independent reading of the system's release file to compare the gateway's answers with. Lines
// without "=" are skipped, and a value in quotes loses its first and last character, so NAME="A B"
// gives A B.
std::map<std::string, std::string> osRelease() {
    std::map<std::string, std::string> values;
    std::ifstream in(fs::exists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release");
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// The first Ethernet-type interface, in byte order of names, with an IPv4 address and a MAC
// that are both usable: read from the kernel directly.
std::pair<std::string, std::string> expectedPrimary() {
    // A map sorts by name in byte order, which is the order in which the interfaces are tried
    // below.
    std::map<std::string, std::string> ipOf;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // An entry can come without an address, hence the null check. The count check keeps
            // the first IPv4 address of an interface that has several.
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                ipOf.count(a->ifa_name) == 0) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                          sizeof(text));
                ipOf[a->ifa_name] = text;
            }
        }
        freeifaddrs(list);
    }
    for (const auto& [name, ip] : ipOf) {
        const std::string sys = "/sys/class/net/" + name;
        // "1" is the kernel's type number for Ethernet. Loopback has another, so it is skipped
        // even though it has an address.
        if (zqtest::readFile(sys + "/type") != "1\n" || ip == "0.0.0.0") {
            continue;
        }
        std::string mac = zqtest::readFile(sys + "/address");
        while (!mac.empty() && mac.back() == '\n') {
            mac.pop_back();
        }
        for (char& c : mac) {
            // Brings the kernel's form into the one the gateway reports: "0a:1b" becomes "0A-1B".
            // The cast matters because toupper() is undefined for negative values.
            c = c == ':' ? '-' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        if (mac.empty() || mac == "00-00-00-00-00-00") {
            continue;
        }
        return {ip, mac};
    }
    // Two empty texts when no interface qualifies, as in a container without a network; the
    // gateway is expected to report the same.
    return {"", ""};
}

using GatewayHost = GatewayEnv;

TEST_F(GatewayHost, TheRecordDescribesThisMachine) {
    initHelper();
    gateway::CLocalProperty* property = gateway::CLocalProperty::instance();
    gateway::tagbaseInfo info;
    gwtest::LogLines log;
    EXPECT_TRUE(property->getAgentRegisterInfo(info));
    // The messages say that the scan engine's helper could not be created, so the virus library
    // version will be empty, and that no channel information was available. Both are logged, yet
    // the record still counts as filled.
    EXPECT_EQ(log.containing(
                     "创建dazererirSimpleHelper接口失败,本地可能还没有扫描引擎,病毒库版本号将为空")
                  .size(),
              1u);
    EXPECT_EQ(log.containing("未能获取到通道信息").size(), 1u);

    const auto release = osRelease();
    EXPECT_EQ(info.strOsPlatform, "linux");
    // at() throws when the release file lacks a key, so the test fails then instead of comparing
    // with an empty text.
    EXPECT_EQ(info.strOsVersion, release.at("PRETTY_NAME"));
    EXPECT_EQ(info.strOsInfo, release.at("PRETTY_NAME") + "(x64)");
    EXPECT_EQ(info.strOsSubVersion, release.at("VERSION_ID"));
    EXPECT_EQ(info.strOsBit, sizeof(void*) == 8 ? "64" : "32");

    const auto primary = expectedPrimary();
    EXPECT_EQ(info.strHostIp, primary.first);
    EXPECT_EQ(info.strHostMac, primary.second);

    EXPECT_FALSE(info.strHostName.empty());
    EXPECT_EQ(setting("agent.computer.name"), info.strHostName);
    EXPECT_GT(info.llLastBootUpTime, 0);
    // No scan package installed: the version stays empty.
    EXPECT_EQ(info.strAvdbVersion, "");
    // No module service in this process: the default, neither cached nor stored.
    EXPECT_EQ(info.strAgentVersion, "2.0.0.1000");
    // The default version went into the record but not into the settings, where it would look like
    // a version the module service had reported.
    EXPECT_EQ(setting("agent.program.version"), "");
    Json::Value modules;
    EXPECT_EQ(property->getActiveModules(modules), 0xE0010000u);
}

TEST_F(GatewayHost, TheScanPackageGivesTheEngineSixVersion) {
    initHelper();
    ASSERT_EQ(Aldrix::CAldrixPackageMgr::get()._addPackagePath(
                  "dazererir", zqtest::testPath("ZQ_DAZERERIR_STANDIN").c_str(), ""),
              0u);
    gateway::tagbaseInfo info;
    // Preset so that a field the call left alone could not pass for an answer.
    info.strAvdbVersion = "unchanged";
    gateway::CLocalProperty::instance()->getAgentRegisterInfo(info);
    EXPECT_EQ(info.strAvdbVersion, "2026.12.14.0600");
}

TEST_F(GatewayHost, AgentVersionAndActiveModulesComeFromTheModuleService) {
    initHelper();
    FakeModule module;
    // Appends an empty record and returns a reference to it, so the same helper fills channels and
    // modules.
    auto record = [&](FakeArray& array) -> FakeModuleData& {
        array.records.push_back(std::make_unique<FakeModuleData>(user));
        return *array.records.back();
    };
    // Channels without "program": the default is cached and stored.
    record(module.channels).putText("channel_name", "virus");
    gateway::CLocalProperty* property = gateway::CLocalProperty::instance();
    seams.moduleService = &module;
    // Also drops the cached version, without which each later stage would see the answer of the
    // one before it.
    resetGateway();
    gateway::tagbaseInfo info;
    property->getAgentRegisterInfo(info);
    EXPECT_EQ(info.strAgentVersion, "2.0.0.1000");
    EXPECT_EQ(setting("agent.program.version"), "2.0.0.1000");

    // Added behind the "virus" channel, so the search has to go past the first record to find it.
    FakeModuleData& program = record(module.channels);
    program.putText("channel_name", "program");
    program.putText("channel_version", "3.1.4.1");
    seams.moduleService = &module;
    resetGateway();
    property->getAgentRegisterInfo(info);
    EXPECT_EQ(info.strAgentVersion, "3.1.4.1");
    EXPECT_EQ(setting("agent.program.version"), "3.1.4.1");
    // Cached: a failing service is not asked again.
    module.channelError = 0xE0010042;
    property->getAgentRegisterInfo(info);
    EXPECT_EQ(info.strAgentVersion, "3.1.4.1");

    // A failing channel query gives the default without caching it.
    seams.moduleService = &module;
    resetGateway();
    property->getAgentRegisterInfo(info);
    EXPECT_EQ(info.strAgentVersion, "2.0.0.1000");

    struct Row {
        const char* name;
        const char* desp;
        int state;  // -1: none stored
    };
    // Five modules of which two count as active: "nodesp" lacks a description, "off" has state 0
    // and "nostate" has no state at all. "base" and "scan" remain, in the order they were added.
    for (const Row& r : {Row{"base", "b", 1}, Row{"nodesp", "", 1}, Row{"off", "o", 0},
                         Row{"nostate", "n", -1}, Row{"scan", "s", 1}}) {
        FakeModuleData& m = record(module.modules);
        m.putText("name", r.name);
        if (r.desp[0] != '\0') {
            m.putText("desp", r.desp);
        }
        if (r.state >= 0) {
            m.putInt("state", r.state);
        }
    }
    Json::Value modules;
    ASSERT_EQ(property->getActiveModules(modules), 0u);
    EXPECT_EQ(gateway::CJsonHelper::compactText(modules), "[\"base\",\"scan\"]\n");
    Json::Value again;
    ASSERT_EQ(property->getActiveModules(again), 0u);
    // Two requests and one query: the second list came from the cache.
    EXPECT_EQ(module.moduleCalls, 1);
    // The module is a local object that is destroyed before TearDown() runs, so the gateway must
    // let go of it here. The reset is expected to give back the references taken, which brings the
    // count to 0.
    seams.moduleService = nullptr;
    resetGateway();
    EXPECT_EQ(module.refs, 0);
}

}  // namespace
