// The tasks that start outside programs: update (10090 starts the helper) and remote uninstall
// (10240 leaves an encrypted proof and starts the uninstaller), with the programs' stand-in
// copied signed or unsigned into the install directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <regex>

#include "CQuorvexPlugin.h"
#include "PlugTestSupport.h"
#include "RemoteUninst.h"

namespace fs = std::filesystem;

namespace {

using Aldrix::ErrorCode;
using plugtest::TestInstruction;

// A value of a settings section of the test process.
std::string sectionText(const char* section, const char* key) {
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>(
        Aldrix::ALDRIXInterface_package_ISettingStrorage);
    store->openStrorage(section);
    const std::string v =
        store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, "<absent>");
    store->release();
    return v;
}
void putSectionText(const char* section, const char* key, const std::string& value) {
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>(
        Aldrix::ALDRIXInterface_package_ISettingStrorage);
    store->openStrorage(section);
    store->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true);
    store->release();
}

class ProgramTasks : public plugtest::ReadyPluginTest {
protected:
    // The programs' stand-in as `name` in the install directory.
    std::string install(const char* name, bool signedCopy) {
        const std::string to = tree.install() + name;
        fs::copy_file(zqtest::testPath(signedCopy ? "ZQ_FAKE_UNINST_SIGNED" : "ZQ_FAKE_UNINST"), to,
                      fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all);
        return to;
    }

    std::string sha256(const std::string& text) {
        zqtest::writeFile(tree.dir.file("in"), text);
        const zqtest::ProcessResult r = plugtest::tool({"sha256sum", tree.dir.file("in")});
        EXPECT_EQ(r.exitCode, 0);
        return r.output.substr(0, 64);
    }

    ErrorCode run(int32_t type, int32_t id, const std::string* key = nullptr) {
        TestInstruction* t = TestInstruction::task(zqtest::frameworkUser(), type, id);
        if (key != nullptr) {
            t->putText("task_content.key", *key);
        }
        const ErrorCode rc = plugin->onInstructionArrived(t);
        t->release();
        return rc;
    }
};

TEST_F(ProgramTasks, UpdateStartsTheSignedHelperAndLeavesTheFeedbackToIt) {
    const std::string helper = install("zqHelper", true);
    EXPECT_EQ(run(10090, 7), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(helper + ".args"); }));
    EXPECT_EQ(zqtest::readFile(helper + ".args"), "-taskUpdate\n-taskid:7\n-channel:program\n");
    EXPECT_TRUE(plugtest::standins().instruction.feedback().empty());
    EXPECT_TRUE(plugtest::LogCapture::get().has(
        "开始启动升级进程，param:[-taskUpdate -taskid:7 -channel:program]"));
    EXPECT_TRUE(plugtest::LogCapture::get().has("升级进程启动成功"));
}

TEST_F(ProgramTasks, UpdateRefusesAnUnsignedOrMissingHelper) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "unsigned" : "missing");
        plugtest::standins().instruction.clear();
        plugtest::LogCapture::get().clear();
        fs::remove(tree.install() + "zqHelper");
        if (present) {
            install("zqHelper", false);
        }
        EXPECT_EQ(run(10090, 7), 0xE0010011u);
        const std::vector<plugtest::Feedback> fb = plugtest::standins().instruction.feedback();
        ASSERT_EQ(fb.size(), 1u);
        EXPECT_EQ(fb[0].taskId, 7);
        EXPECT_EQ(fb[0].status, 1);
        EXPECT_EQ(fb[0].detail, "启动升级进程失败，任务执行失败");
        EXPECT_TRUE(plugtest::LogCapture::get().has("校验文件[" + tree.install() +
                                                    "zqHelper]签名无效，错误码[0x"));
        EXPECT_FALSE(plugtest::LogCapture::get().has("开始启动升级进程"));
    }
    EXPECT_FALSE(fs::exists(tree.install() + "zqHelper.args"));
}

TEST_F(ProgramTasks, UninstallLeavesAProofTheUninstallerCanRead) {
    if (std::string(zqtest::pluginkeys::kUninstPrivate).empty()) {
        GTEST_SKIP() << "this build has no private half of the uninstall key";
    }
    putSectionText("agent.common.attr", "agent.client.umid", "U");
    const std::string uninst = install("uninst", true);
    zqtest::writeFile(uninst + ".conf", "bundle=" + tree.dir.file("bundle/") +
                                            "\nkey=" + zqtest::pluginkeys::kUninstPrivate + "\n");
    const std::string key = sha256("{\"umid\":\"U\",\"task_id\":42}");
    const long long before = std::time(nullptr);
    EXPECT_EQ(run(10240, 42, &key), 0u);
    const long long after = std::time(nullptr);
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(uninst + ".proof"); }));

    std::smatch m;
    const std::string args = zqtest::readFile(uninst + ".args");
    ASSERT_TRUE(std::regex_match(args, m,
                                 std::regex("-g:([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                            "[0-9A-F]{12})\n-task:42\n")))
        << args;
    const std::string guid = m[1];
    // The uninstaller decrypted "<GUID>_42_<seconds>" with the private key.
    const std::string proof = zqtest::readFile(uninst + ".proof");
    ASSERT_TRUE(std::regex_match(proof, m, std::regex(guid + "_42_([0-9]+)\nmatch\n"))) << proof;
    const long long seconds = std::stoll(m[1]);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    // Stored as `base64 -w 76` of the encrypted block, lines ended by CR LF, none at the end.
    const std::string stored = sectionText("plugbase", PluginQuorvex::kUninstProofKey);
    zqtest::writeFile(tree.dir.file("b64"), stored);
    const zqtest::ProcessResult decoded = plugtest::tool(
        {"sh", "-c", "base64 -d -i < b64 > block && base64 -w 76 block"}, tree.dir.path());
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(fs::file_size(tree.dir.file("block")), 128u);
    std::string expected;
    for (size_t i = 0; i < decoded.output.size(); ++i) {
        const bool last = i + 1 == decoded.output.size();
        if (decoded.output[i] == '\n') {
            expected += last ? "" : "\r\n";
        } else {
            expected += decoded.output[i];
        }
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(stored.size(), 172u + 2 * 2);

    EXPECT_TRUE(plugtest::standins().instruction.feedback().empty());
    plugtest::LogCapture& log = plugtest::LogCapture::get();
    EXPECT_TRUE(log.has("当前终端要计算hash的json串内容为：{\"umid\":\"U\",\"task_id\":42}"));
    EXPECT_TRUE(log.has("启动卸载进程命令行为：[" + uninst + " -g:" + guid + " -task:42]"));
    EXPECT_TRUE(log.has("启动uninst进程成功"));
    // The clear proof never reaches the log.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(guid + "_42_"), std::string::npos) << line;
    }
}

TEST_F(ProgramTasks, UninstallRefusals) {
    const std::string key = sha256("{\"umid\":\"U\",\"task_id\":42}");
    std::string upper = key;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const struct {
        const char* what;
        const char* umid;  // null: none stored
        std::string key;
        bool signedUninst;
        ErrorCode result;
        int32_t status;
        const char* detail;
        bool proofStored;
    } cases[] = {
        {"no umid", nullptr, key, true, 0xE0010000, 5,
         "计算当前终端卸载的唯一标识失败，任务执行失败", false},
        {"upper-case key", "U", upper, true, 0, 4, "远程卸载任务参数无效，任务执行失败", false},
        {"key of another machine", "V", key, true, 0, 4, "远程卸载任务参数无效，任务执行失败",
         false},
        {"unsigned uninstaller", "U", key, false, 0, 1, "启动卸载进程失败，任务执行失败", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugtest::standins().instruction.clear();
        fs::remove_all(tree.dir.file("bundle"));
        if (c.umid != nullptr) {
            putSectionText("agent.common.attr", "agent.client.umid", c.umid);
        }
        const std::string uninst = install("uninst", c.signedUninst);
        EXPECT_EQ(run(10240, 42, &c.key), c.result);
        const std::vector<plugtest::Feedback> fb = plugtest::standins().instruction.feedback();
        ASSERT_EQ(fb.size(), 1u);
        EXPECT_EQ(fb[0].taskId, 42);
        EXPECT_EQ(fb[0].status, c.status);
        EXPECT_EQ(fb[0].detail, c.detail);
        EXPECT_EQ(sectionText("plugbase", PluginQuorvex::kUninstProofKey) != "<absent>",
                  c.proofStored);
        EXPECT_FALSE(plugtest::LogCapture::get().has("启动卸载进程命令行为"));
    }
    EXPECT_FALSE(fs::exists(tree.install() + "uninst.args"));
}

TEST_F(ProgramTasks, UninstallRefusedWhileAnotherUninstallationHoldsALock) {
    putSectionText("agent.common.attr", "agent.client.umid", "U");
    const std::string uninst = install("uninst", true);
    const std::string holder = tree.dir.file("holder");
    fs::copy_file(zqtest::testPath("ZQ_FAKE_UNINST"), holder);
    const std::string key = sha256("{\"umid\":\"U\",\"task_id\":42}");
    for (const char* which : {"Master", "Worker"}) {
        SCOPED_TRACE(which);
        plugtest::standins().instruction.clear();
        fs::remove(holder + ".held");
        const std::string gate = tree.dir.file(std::string("gate-") + which);
        const pid_t pid = zqtest::startProcess({holder, "--hold", which, gate});
        ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(holder + ".held"); }));
        EXPECT_EQ(run(10240, 42, &key), 0u);
        zqtest::writeFile(gate, "");
        EXPECT_EQ(zqtest::waitExit(pid), 0);
        const std::vector<plugtest::Feedback> fb = plugtest::standins().instruction.feedback();
        ASSERT_EQ(fb.size(), 1u);
        EXPECT_EQ(fb[0].status, 6);
        EXPECT_EQ(fb[0].detail, "存在卸载进程正在执行，任务执行失败");
        EXPECT_EQ(sectionText("plugbase", PluginQuorvex::kUninstProofKey), "<absent>");
        EXPECT_TRUE(
            plugtest::LogCapture::get().has("当前已有卸载进程正在执行，执行远程卸载任务失败"));
    }
    EXPECT_FALSE(fs::exists(uninst + ".args"));
    // Once the other uninstallation ended, the probe leaves the locks free.
    EXPECT_FALSE(PluginQuorvex::checkMutexExist(PluginQuorvex::kUninstMasterLock));
    EXPECT_FALSE(PluginQuorvex::checkMutexExist(PluginQuorvex::kUninstWorkerLock));
    EXPECT_EQ(run(10240, 42, &key), 0u);
    EXPECT_TRUE(zqtest::waitFor([&] { return fs::exists(uninst + ".args"); }));
}

// The stand-in calls the display plug-in's export as an uninstallation would.
TEST(UninstStandin, AsksCheckCanUninstallWithAUserOfItsOwn) {
    zqtest::TempDir dir;
    const std::string uninst = dir.file("uninst");
    fs::copy_file(zqtest::testPath("ZQ_FAKE_UNINST"), uninst);
    const zqtest::ProcessResult r =
        zqtest::runProcess({uninst, "--check", zqtest::testPath("ZQ_FAKE_UNINST_CHECK_LIBRARY")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zqtest::readFile(uninst + ".check"), "e0010013\n");
}

TEST(UninstCheckText, CompactJsonOfUmidAndTaskId) {
    EXPECT_EQ(PluginQuorvex::uninstCheckText("U", 42), "{\"umid\":\"U\",\"task_id\":42}");
    EXPECT_EQ(PluginQuorvex::uninstCheckText("a\"b\\c\n", -1),
              "{\"umid\":\"a\\\"b\\\\c\\u000a\",\"task_id\":-1}");
    EXPECT_NE(PluginQuorvex::genGuid(), PluginQuorvex::genGuid());
}

}  // namespace
