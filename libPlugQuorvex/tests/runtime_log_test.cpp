// The runtime-log job on real files: a log tree and agent files in a temporary tree, packed
// by the 7-Zip engine, encrypted, hashed and handed to a recording report service; the
// archive is checked with openssl, 7z and md5sum.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include "PlugTestSupport.h"
#include "PluginQuorvex.h"
#include "UploadRuntimeLogTask.h"

namespace fs = std::filesystem;

namespace {

using Aldrix::ErrorCode;
using PluginQuorvex::ConfigHelper;
using PluginQuorvex::uploadRuntimeLogTask;
using plugtest::Feedback;
using plugtest::JobHost;
using plugtest::TestInstruction;

constexpr time_t kOldTime = 1600000000;

plugtest::ConfigText defaultConfig() {
    plugtest::ConfigText text;
    text.agentPaths = plugtest::entries({{"logger.dat", "logger.dat"},
                                         {"proc", "data/proc"},
                                         {"gone.txt", "no/such/file"},
                                         {"linked", "link-to-file"}},
                                        "path");
    text.logUpload = plugtest::entries({{"maxSizeSingleFile", "1"}});
    return text;
}

// One job over its own tree and configuration.
struct Scenario : plugtest::PlugScenario {
    Scenario() : crypt([]() { return zqtest::frameworkUser(); }) {
        useInstallDir();
        fs::create_directories(tree.install());
    }

    // Reads `text` as the plug-in's configuration and makes the job over it.
    void makeJob(const plugtest::ConfigText& text = defaultConfig()) {
        tree.writeConfig(text.xml());
        config = std::make_unique<ConfigHelper>();
        ASSERT_EQ(config->readFile(zqtest::frameworkUser(), tree.configPath()), 0u);
        plugtest::PluginStandins& s = plugtest::standins();
        host =
            std::make_unique<JobHost>(config.get(), tree.root(), &s.report, &s.installDir, &crypt);
        job = std::make_unique<uploadRuntimeLogTask>(host.get());
        ASSERT_EQ(job->init(zqtest::frameworkUser(), &plugtest::standins().instruction), 0u);
    }

    // A task 10030 with `id` and, unless INT32_MIN, "task_content.upload_max_size".
    ErrorCode dispatch(int32_t id, int32_t maxSize = INT32_MIN) {
        TestInstruction* t = TestInstruction::task(zqtest::frameworkUser(), 10030, id);
        if (maxSize != INT32_MIN) {
            t->putInt("task_content.upload_max_size", maxSize);
        }
        const ErrorCode rc = job->dispatchRuntimeLogTask(10030, t);
        t->release();
        return rc;
    }

    // A log tree and agent files with what the job must leave out: links (to a file outside),
    // a FIFO, and a file over the single-file limit.
    void populate() {
        zqtest::writeFile(tree.logDir() + "/zqAgentSrv.log", "log line\n");
        zqtest::writeFile(tree.logDir() + "/process/worker.log", "worker line\n");
        zqtest::writeFile(tree.dir.file("secret.txt"), "outside");
        fs::create_symlink(tree.dir.file("secret.txt"), tree.logDir() + "/link.log");
        ::mkfifo((tree.logDir() + "/pipe").c_str(), 0600);
        const struct timeval old[2] = {{kOldTime, 0}, {kOldTime, 0}};
        ::utimes((tree.logDir() + "/zqAgentSrv.log").c_str(), old);

        zqtest::writeFile(tree.install() + "logger.dat", "log_level=5\n");
        zqtest::writeFile(tree.install() + "data/proc/zqAgentSrv.pid", "42\n");
        zqtest::writeFile(tree.install() + "data/proc/big.bin", std::string(1048577, 'b'));
        fs::create_symlink(tree.dir.file("secret.txt"), tree.install() + "data/proc/out.lnk");
        fs::create_symlink(tree.dir.file("secret.txt"), tree.install() + "link-to-file");
    }

    // The archive inside an upload, decrypted and tested: its entries.
    std::map<std::string, std::string> uploadedArchive(const plugtest::Upload& u) {
        zqtest::writeFile(tree.dir.file("sent.enc"), u.bytes);
        EXPECT_EQ(plugtest::md5sum(tree.dir.file("sent.enc")), u.md5);
        EXPECT_TRUE(plugtest::decryptBlocks(tree.dir.file("sent.enc"),
                                            zqtest::pluginkeys::kXdataPrivate,
                                            tree.dir.file("sent.7z"), tree.dir.path()));
        const zqtest::ProcessResult tested = plugtest::tool({"7z", "t", tree.dir.file("sent.7z")});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        return plugtest::archiveEntries(tree.dir.file("sent.7z"));
    }

    PluginQuorvex::CryptWrapper crypt;
    std::unique_ptr<ConfigHelper> config;
    std::unique_ptr<JobHost> host;
    std::unique_ptr<uploadRuntimeLogTask> job;
};

std::vector<Feedback> feedback() {
    return plugtest::standins().instruction.feedback();
}

class LogJob : public ::testing::Test, public Scenario {};

TEST_F(LogJob, CollectsEncryptsAndUploads) {
    populate();
    makeJob();
    // While the job runs, its copies of the agent's logs are the agent's alone.
    mode_t tmpMode = 0;
    plugtest::standins().report.onUpload([&](const plugtest::Upload&) {
        struct stat st {};
        if (::stat(tree.tmpDir().c_str(), &st) == 0) {
            tmpMode = st.st_mode & 07777;
        }
    });
    ASSERT_EQ(dispatch(5), 0u);
    EXPECT_EQ(tmpMode, 0700u);

    const std::vector<plugtest::Upload> uploads = plugtest::standins().report.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const plugtest::Upload& u = uploads[0];
    EXPECT_EQ(u.id, 0x20000001u);
    EXPECT_EQ(u.taskId, 5);
    EXPECT_EQ(fs::path(u.path).parent_path().string() + "/", tree.tmpDir());
    // Numbers without leading zeros.
    EXPECT_TRUE(std::regex_match(fs::path(u.path).filename().string(),
                                 std::regex("zqAgent_log_5-[1-9][0-9]{3}(-([1-9][0-9]?|0)){5}"
                                            "\\.zip\\.enc")))
        << u.path;

    const std::map<std::string, std::string> entries = uploadedArchive(u);
    std::set<std::string> names;
    for (const auto& [name, time] : entries) {
        names.insert(name);
    }
    // Never log.cab itself, no link, FIFO or oversized file; the missing entry left out.
    const std::set<std::string> expected{"agentData",
                                         "agentData/logger.dat",
                                         "agentData/proc",
                                         "agentData/proc/zqAgentSrv.pid",
                                         "agentLog",
                                         "agentLog/process",
                                         "agentLog/process/worker.log",
                                         "agentLog/zqAgentSrv.log"};
    std::set<std::string> files;
    for (const std::string& n : names) {
        if (expected.count(n) == 0) {
            ADD_FAILURE() << "unexpected entry " << n;
        }
        files.insert(n);
    }
    for (const char* must : {"agentData/logger.dat", "agentData/proc/zqAgentSrv.pid",
                             "agentLog/process/worker.log", "agentLog/zqAgentSrv.log"}) {
        EXPECT_EQ(files.count(must), 1u) << must;
    }
    // The copy kept the source's modification time.
    char when[32];
    struct tm local {};
    const time_t old = kOldTime;
    ::localtime_r(&old, &local);
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(entries.at("agentLog/zqAgentSrv.log"), when);

    const std::vector<Feedback> fb = feedback();
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].taskId, 5);
    EXPECT_EQ(fb[0].status, 0);
    EXPECT_EQ(fb[0].detail, "任务执行成功");
    EXPECT_FALSE(fs::exists(tree.tmpDir()));
    EXPECT_EQ(plugtest::standins().time.pauses(), (std::vector<uint32_t>{3000, 3000}));

    plugtest::LogCapture& log = plugtest::LogCapture::get();
    EXPECT_TRUE(log.has("文件[\"" + tree.install() +
                        "data/proc/big.bin\"]大小为[1048577]bytes，"
                        "ec[0],跳过本文件上传"));
    EXPECT_TRUE(log.has("复制文件[" + tree.install() + "no/such/file]失败，错误码：2"));
    EXPECT_TRUE(log.has("复制文件[" + tree.install() + "link-to-file]失败，错误码：40"));
    EXPECT_TRUE(log.has("运行日志任务[5]执行成功！"));
    EXPECT_TRUE(log.has("终端运行日志上传结果为[0]"));
}

TEST_F(LogJob, AMissingLogDirectoryIsLeftOut) {
    zqtest::writeFile(tree.install() + "logger.dat", "log_level=5\n");
    makeJob();
    ASSERT_EQ(dispatch(6), 0u);
    ASSERT_EQ(feedback().size(), 1u);
    EXPECT_EQ(feedback()[0].status, 0);
    const std::vector<plugtest::Upload> uploads = plugtest::standins().report.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    std::set<std::string> names;
    for (const auto& [name, time] : uploadedArchive(uploads[0])) {
        names.insert(name);
    }
    EXPECT_EQ(names, std::set<std::string>{"agentData/logger.dat"});
}

// A temporary directory swapped for a link to somewhere else is removed as a link: nothing is
// written or cleared through it.
TEST_F(LogJob, ALinkInPlaceOfTheTemporaryDirectoryIsNotFollowed) {
    populate();
    makeJob();
    zqtest::writeFile(tree.dir.file("elsewhere/keep.txt"), "keep");
    fs::create_symlink(tree.dir.file("elsewhere"),
                       fs::path(tree.tmpDir()).parent_path());  // ".../agentTmp"
    ASSERT_EQ(dispatch(8), 0u);
    ASSERT_EQ(feedback().size(), 1u);
    EXPECT_EQ(feedback()[0].status, 0);
    EXPECT_EQ(zqtest::readFile(tree.dir.file("elsewhere/keep.txt")), "keep");
    EXPECT_FALSE(fs::exists(tree.dir.file("elsewhere/agentLog")));
    EXPECT_FALSE(fs::exists(tree.tmpDir()));
}

TEST_F(LogJob, RefusedRequestsAreAnsweredAtOnce) {
    makeJob();
    host->pool = JobHost::Pool::Hold;
    struct Case {
        int32_t id;
        int32_t maxSize;
        ErrorCode rc;
        int32_t queuedLimit;  // the limit the request waits with, when accepted
    };
    const Case cases[] = {
        {0, INT32_MIN, 0xE001001D, 0},
        {7, 0, 0xE001001D, 0},
        {8, -1, 0xE001001D, 0},
        {9, INT32_MIN, 0, 50},
        {10, INT32_MAX, 0, 50},
        {11, 2147483646, 0, 2147483646},
        {12, 3, 0, 3},
    };
    std::vector<Feedback> expected;
    std::vector<int32_t> limits;
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch(c.id, c.maxSize), c.rc) << c.id;
        if (c.rc != 0) {
            // The refusal answers the request's own task (task id 0 only when it has none).
            expected.push_back(Feedback{c.id, 2, "任务执行失败"});
        } else {
            limits.push_back(c.queuedLimit);
        }
    }
    std::vector<int32_t> waiting;
    for (const PluginQuorvex::_TASK_CONTENT& r : job->waiting()) {
        waiting.push_back(r.sizeLimitMiB);
    }
    EXPECT_EQ(waiting, limits);
    const std::vector<Feedback> fb = feedback();
    ASSERT_EQ(fb.size(), expected.size());
    for (size_t i = 0; i < fb.size(); ++i) {
        EXPECT_EQ(fb[i].taskId, expected[i].taskId);
        EXPECT_EQ(fb[i].status, 2);
        EXPECT_EQ(fb[i].detail, "任务执行失败");
    }
    EXPECT_EQ(plugtest::LogCapture::get().count("下发指令的参数值无效！上报终端运行日志任务失败"),
              3u);
}

TEST_F(LogJob, TenRequestsWaitAtMost) {
    populate();
    makeJob();
    host->pool = JobHost::Pool::Hold;
    for (int32_t id = 101; id <= 110; ++id) {
        ASSERT_EQ(dispatch(id), 0u);
    }
    EXPECT_EQ(dispatch(111), 0xE0011091u);
    ASSERT_EQ(feedback().size(), 1u);
    EXPECT_EQ(feedback()[0].taskId, 111);
    EXPECT_EQ(feedback()[0].status, 2);
    EXPECT_TRUE(plugtest::LogCapture::get().has("下发任务的等待队列已满，无法添加新的任务"));

    // Each hand-over runs one request, oldest first; a run with nothing waiting answers task 0.
    for (Aldrix::workpool::IWorkTask* t : host->held) {
        EXPECT_EQ(t->run(), 0u);
    }
    EXPECT_EQ(job->run(), 0xE0010000u);
    const std::vector<Feedback> fb = feedback();
    ASSERT_EQ(fb.size(), 12u);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(fb[static_cast<size_t>(i) + 1].taskId, 101 + i);
        EXPECT_EQ(fb[static_cast<size_t>(i) + 1].status, 0);
    }
    EXPECT_EQ(fb[11].taskId, 0);
    EXPECT_EQ(fb[11].status, 2);
    EXPECT_TRUE(plugtest::LogCapture::get().has("任务队列为空，上传终端运行日志任务失败！"));
    EXPECT_EQ(plugtest::standins().report.uploads().size(), 10u);
}

TEST_F(LogJob, APoolThatRefusesLeavesNothingQueued) {
    makeJob();
    host->pool = JobHost::Pool::Refuse;
    EXPECT_EQ(dispatch(21), 0xE0011091u);
    EXPECT_TRUE(job->waiting().empty());
    ASSERT_EQ(feedback().size(), 1u);
    EXPECT_EQ(feedback()[0].taskId, 21);
    EXPECT_EQ(feedback()[0].status, 2);
}

TEST(PlugLogJob, FailingStepsReportTheirStatus) {
    plugtest::ConfigText packNothing = defaultConfig();
    packNothing.logUpload = plugtest::entries({{"maxSizeCompressDir", "0"}});
    plugtest::ConfigText badKey = defaultConfig();
    badKey.common = plugtest::entries({{"xdata", "garbage"}, {"uninstKey", "x"}});
    struct Case {
        const char* what;
        plugtest::ConfigText config;
        std::function<void(Scenario&)> arrange;
        int32_t maxSize;
        int32_t status;
        const char* logged;
    };
    const Case cases[] = {
        {"upload refused while the agent is disabled", defaultConfig(),
         [](Scenario&) { plugtest::standins().report.respondWith(0xE0011312); }, INT32_MIN, 9,
         "发送日志文件失败，错误码[e0011312],上传终端运行日志任务失败！"},
        {"collected files over the limit", packNothing, [](Scenario&) {}, INT32_MIN, 1,
         "日志目录大小为[0]M，超过压缩目录最大限制"},
        {"archive over the task's limit", defaultConfig(),
         [](Scenario& t) {
             std::string noise(1200000, '\0');
             unsigned v = 12345;
             for (char& c : noise) {
                 v = v * 1103515245u + 12345u;
                 c = static_cast<char>(v >> 16);
             }
             zqtest::writeFile(t.tree.logDir() + "/noise.bin", noise);
         },
         1, 1, "超过了最大限制[1048576字节]"},
        {"unusable key", badKey, [](Scenario&) {}, INT32_MIN, 7,
         "加密过程失败，错误码[e0010000]，文件加密失败！"},
        {"temporary directory that cannot be cleared", defaultConfig(),
         [](Scenario& t) {
             fs::remove_all(t.tree.root() + "/var/log");
             zqtest::writeFile(t.tree.root() + "/var/log", "a file where a directory belongs");
         },
         INT32_MIN, 3, "清空临时目录失败，错误码[14]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario t;
        t.populate();
        t.makeJob(c.config);
        c.arrange(t);
        ASSERT_EQ(t.dispatch(31, c.maxSize), 0u);
        const std::vector<Feedback> fb = feedback();
        ASSERT_EQ(fb.size(), 1u);
        EXPECT_EQ(fb[0].taskId, 31);
        EXPECT_EQ(fb[0].status, c.status);
        EXPECT_EQ(fb[0].detail, PluginQuorvex::responseDetail(c.status));
        EXPECT_TRUE(plugtest::LogCapture::get().has(c.logged));
        EXPECT_TRUE(plugtest::LogCapture::get().has("终端运行日志上传结果为[" +
                                                    std::to_string(c.status) + "]"));
        EXPECT_FALSE(fs::is_directory(t.tree.tmpDir()));
    }
}

TEST_F(LogJob, SizeCheckIsInclusive) {
    makeJob();
    const std::string file = tree.dir.file("sized");
    zqtest::writeFile(file, std::string(1048576, 'x'));
    EXPECT_EQ(job->_checkFileSize(file, 1), 0u);
    zqtest::writeFile(file, std::string(1048577, 'x'));
    EXPECT_EQ(job->_checkFileSize(file, 1), 0xE0010008u);
    // A task limit in the billions of MiB is held in 64 bits.
    EXPECT_EQ(job->_checkFileSize(file, 2147483646), 0u);
    EXPECT_EQ(job->_checkFileSize(tree.dir.file("none"), 1), 0xE0010000u);
    EXPECT_TRUE(plugtest::LogCapture::get().has("]打开失败，lastErr[2]，处理失败！"));
}

}  // namespace
