// Downloads from the HTTPS stand-in: a complete body replaces the target, every failure
// (error status, cancel, time-out, size, digest, a cut transfer) leaves it as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "NetTestSupport.h"
#include "packages/net/download/CNetDownloadTaskImpl.h"
#include "packages/net/download/INetDownloader.h"

namespace Aldrix::net::test {
namespace {

using download::DOWN_TASK_STATUS;
using download::INetDownloader;
using download::INetDownloadTask;

class Downloads : public WithStandin {
protected:
    void SetUp() override {
        WithStandin::SetUp();
        m_downloader = zqtest::createThrough<INetDownloader>("net.download.INetDownloader");
        ASSERT_NE(m_downloader, nullptr);
        m_target = m_dir.file("sub/dir/target.bin");
    }
    void TearDown() override {
        if (m_downloader != nullptr) {
            m_downloader->release();
        }
    }

    INetDownloadTask* task(const std::string& url, const std::string& save) {
        INetDownloadTask* t = nullptr;
        EXPECT_EQ(m_downloader->createDownloadTask(zqtest::frameworkUser(), url.c_str(),
                                                   save.c_str(), nullptr, nullptr, &t),
                  ALDRIX_OK);
        return t;
    }
    static void putText(INetDownloadTask* t, const char* key, const std::string& value) {
        ASSERT_EQ(t->putBundleValue(key, VT_UTF8, value.c_str(), value.size() + 1, true),
                  ALDRIX_OK);
    }
    // Runs a task to its end; its final status.
    static DOWN_TASK_STATUS run(INetDownloadTask* t) {
        EXPECT_EQ(t->startTask(nullptr), ALDRIX_OK);
        EXPECT_TRUE(static_cast<download::CNetDownloadTaskImpl*>(t)->waitForEnd(60000));
        DOWN_TASK_STATUS status = download::DOWN_TASK_STATUS_CREATED;
        t->getTaskStatus(status);
        return status;
    }
    void keepOldTarget() {
        ::mkdir(m_dir.file("sub").c_str(), 0755);
        ::mkdir(m_dir.file("sub/dir").c_str(), 0755);
        zqtest::writeFile(m_target, "the old, good file");
    }
    bool noPartLeft() { return ::access((m_target + ".part").c_str(), F_OK) != 0; }

    zqtest::TempDir m_dir;
    std::string m_target;
    INetDownloader* m_downloader = nullptr;
};

TEST_F(Downloads, CompleteBodyReplacesTheTarget) {
    keepOldTarget();
    ASSERT_TRUE(standin().queueReply("/file", 200, "fresh bytes"));
    unsigned timeout = 30;
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(),
                                                  standin().url("http", "/file").c_str(),
                                                  m_target.c_str(), &timeout),
              ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(m_target), "fresh bytes");
    EXPECT_TRUE(noPartLeft());

    // Missing directories are made; no save path discards the body.
    const std::string deep = m_dir.file("new/a/b.bin");
    ASSERT_TRUE(standin().queueReply("/file", 200, "x"));
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(),
                                                  standin().url("http", "/file").c_str(),
                                                  deep.c_str(), &timeout),
              ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(deep), "x");
    EXPECT_EQ(
        m_downloader->simpleDownloadToFileA(
            zqtest::frameworkUser(), standin().url("http", "/file").c_str(), nullptr, &timeout),
        ALDRIX_OK);
}

TEST_F(Downloads, FailuresLeaveTheTargetAsItWas) {
    keepOldTarget();
    const std::string body = "0123456789";
    struct Case {
        const char* what;
        Json::Value action;
        const char* property;
        std::string value;
    };
    Json::Value notFound;
    notFound["status"] = 404;
    notFound["body"] = "error page";
    Json::Value ok;
    ok["status"] = 200;
    ok["body"] = body;
    Json::Value cut = ok;
    cut["mode"] = "cut";
    cut["cut_after"] = 4;
    Json::Value wrongLength = ok;
    wrongLength["headers"]["Content-Length"] = "100";
    wrongLength["mode"] = "cut";
    wrongLength["cut_after"] = 100;
    const Case cases[] = {
        {"404", notFound, nullptr, ""},
        {"cut mid-body", cut, nullptr, ""},
        {"wrong length", wrongLength, nullptr, ""},
        {"digest mismatch", ok, download::DOWNLOAD_PROP_SHA256, std::string(64, 'a')},
        {"md5 mismatch", ok, download::DOWNLOAD_PROP_MD5, "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().queueReply("/file", c.action));
        INetDownloadTask* t = task(standin().url("http", "/file"), m_target);
        if (c.property != nullptr) {
            putText(t, c.property, c.value);
        }
        EXPECT_EQ(run(t), download::DOWN_TASK_STATUS_FAILED) << c.what;
        t->release();
        EXPECT_EQ(zqtest::readFile(m_target), "the old, good file") << c.what;
        EXPECT_TRUE(noPartLeft()) << c.what;
    }

    // Over the size limit.
    ASSERT_TRUE(standin().queueReply("/file", ok));
    INetDownloadTask* t = task(standin().url("http", "/file"), m_target);
    const uint64_t max = 5;
    t->putBundleValue(download::DOWNLOAD_PROP_MAX_SIZE, VT_UINT64, &max, sizeof(max), true);
    EXPECT_EQ(run(t), download::DOWN_TASK_STATUS_FAILED);
    // The task says why: the body was cut at the limit.
    EXPECT_EQ((t->getBundleValueTemplate<uint32_t, VT_UINT32>(download::DOWNLOAD_PROP_RESULT, 0)),
              ERR_TOO_LARGE);
    t->release();
    EXPECT_EQ(zqtest::readFile(m_target), "the old, good file");

    // The right digests, in any case, pass.
    ASSERT_TRUE(standin().queueReply("/file", ok));
    t = task(standin().url("http", "/file"), m_target);
    putText(t, download::DOWNLOAD_PROP_SHA256,
            "84D89877F0D4041EFB6BF91A16F0248F2FD573E6AF05C19F96BEDB9F882F7882");
    putText(t, download::DOWNLOAD_PROP_MD5, "781e5e245d69b566979b86e28d23f2c7");
    EXPECT_EQ(run(t), download::DOWN_TASK_STATUS_SUCCEEDED);
    EXPECT_EQ((t->getBundleValueTemplate<uint32_t, VT_UINT32>(download::DOWNLOAD_PROP_RESULT, 9)),
              0u);
    t->release();
    EXPECT_EQ(zqtest::readFile(m_target), body);
}

TEST_F(Downloads, TimeoutAndCancelReachASilentServer) {
    keepOldTarget();
    Json::Value never;
    never["mode"] = "never";
    never["repeat"] = 2;
    ASSERT_TRUE(standin().queueReply("/silent", never));
    unsigned zero = 0;
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(),
                                                  standin().url("http", "/silent").c_str(),
                                                  m_target.c_str(), &zero),
              download::ERR_DOWNLOAD_TIMEOUT);
    EXPECT_EQ(zqtest::readFile(m_target), "the old, good file");

    // The cancelled call may not have reached the server: start counting afresh.
    ASSERT_TRUE(standin().reset());
    ASSERT_TRUE(standin().queueReply("/silent", never));
    INetDownloadTask* t = task(standin().url("http", "/silent"), m_target);
    ASSERT_EQ(t->startTask(nullptr), ALDRIX_OK);
    EXPECT_EQ(t->startTask(nullptr), download::ERR_TASK_RUNNING);
    ASSERT_TRUE(zqtest::waitFor([&] { return standin().journal().size() == 1; }));
    EXPECT_EQ(t->cancelTask(), ALDRIX_OK);
    EXPECT_TRUE(static_cast<download::CNetDownloadTaskImpl*>(t)->waitForEnd(30000));
    DOWN_TASK_STATUS status = download::DOWN_TASK_STATUS_CREATED;
    t->getTaskStatus(status);
    EXPECT_EQ(status, download::DOWN_TASK_STATUS_FAILED);
    t->release();
    EXPECT_EQ(zqtest::readFile(m_target), "the old, good file");
    EXPECT_TRUE(noPartLeft());
}

TEST_F(Downloads, HttpsVerifiesTheServer) {
    ASSERT_TRUE(standin().setDefaultReply([] {
        Json::Value v;
        v["status"] = 200;
        v["body"] = "secure";
        return v;
    }()));
    INetDownloadTask* t = task(standin().url("https", "/tls"), m_target);
    putText(t, download::DOWNLOAD_PROP_CA_FILE, standin().caFile());
    EXPECT_EQ(run(t), download::DOWN_TASK_STATUS_SUCCEEDED);
    t->release();
    EXPECT_EQ(zqtest::readFile(m_target), "secure");

    t = task(standin().url("https", "/tls"), m_target + "2");
    EXPECT_EQ(run(t), download::DOWN_TASK_STATUS_FAILED);  // default bundle: not trusted
    t->release();
    t = task(standin().url("wrongname", "/tls"), m_target + "3");
    putText(t, download::DOWNLOAD_PROP_CA_FILE, standin().caFile());
    EXPECT_EQ(run(t), download::DOWN_TASK_STATUS_FAILED);
    t->release();
    EXPECT_EQ(standin().journal().size(), 1u);
}

TEST_F(Downloads, TasksAndTheirDefaults) {
    INetDownloadTask* t = task(standin().url("http", "/x"), m_target);
    uint32_t connect = 0, total = 0;
    static_cast<download::CNetDownloadTaskImpl*>(t)->timeouts(connect, total);
    EXPECT_EQ(connect, 10u);
    EXPECT_EQ(total, 60u);
    INetDownloader* back = nullptr;
    EXPECT_EQ(t->getSafeDownloader(&back), ALDRIX_OK);
    EXPECT_EQ(back, m_downloader);
    back->release();
    EXPECT_EQ(t->cancelTask(), ALDRIX_OK);  // not started: nothing changes
    t->release();

    unsigned c = 3, d = 7;
    ASSERT_EQ(m_downloader->createDownloadTask(zqtest::frameworkUser(), "http://127.0.0.1/",
                                               nullptr, &c, &d, &t),
              ALDRIX_OK);
    static_cast<download::CNetDownloadTaskImpl*>(t)->timeouts(connect, total);
    EXPECT_EQ(connect, 3u);
    EXPECT_EQ(total, 7u);
    t->release();

    // A bare task without "url" ends failed.
    auto* bare = zqtest::createThrough<INetDownloadTask>("net.download.INetDownloadTask");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(run(bare), download::DOWN_TASK_STATUS_FAILED);
    EXPECT_EQ(bare->getSafeDownloader(&back), ALDRIX_OK);
    EXPECT_EQ(back, nullptr);
    bare->release();

    EXPECT_EQ(m_downloader->simpleDownloadToFileA(nullptr, "http://x/", nullptr, nullptr),
              ERR_INVALID_ARG);
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(), "", nullptr, nullptr),
              ERR_INVALID_ARG);
}

}  // namespace
}  // namespace Aldrix::net::test
