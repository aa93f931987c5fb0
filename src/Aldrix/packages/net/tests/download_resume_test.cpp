// Downloads that continue a cut body, against the stand-in's ranged resources: the finished
// file equals the server's bytes, a server that will not continue starts it afresh, one
// transfer per target, the progress sink and the wide-character form.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <string>

#include "NetTestSupport.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/net/download/CNetDownloadTaskImpl.h"
#include "packages/net/download/INetDownloader.h"

namespace Aldrix::net::test {
namespace {

using download::DOWN_TASK_STATUS;
using download::INetDownloader;
using download::INetDownloadProgressCallback;
using download::INetDownloadTask;

// Bytes that differ from place to place, so a body spliced at the wrong offset shows.
std::string bodyOf(size_t length, unsigned seed) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        out.push_back(kChars[(x >> 16) % (sizeof(kChars) - 1)]);
    }
    return out;
}

std::string sha256Hex(const std::string& data) {
    auto* digest = zqtest::createThrough<crypto::ISerialDigest>("crypto.ISerialDigest");
    EXPECT_NE(digest, nullptr);
    if (digest == nullptr) {
        return std::string();
    }
    unsigned char value[32];
    size_t length = sizeof(value);
    digest->Init(zqtest::frameworkUser(), crypto::DIGEST_TYPE_SHA256);
    digest->Update(zqtest::frameworkUser(), reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    EXPECT_EQ(digest->Final(zqtest::frameworkUser(), value, &length), ALDRIX_OK);
    digest->release();
    std::string hex;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof(two), "%02x", value[i]);
        hex += two;
    }
    return hex;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Counts what a task reports; lives longer than the tasks it is given to.
class CountingSink : public INetDownloadProgressCallback {
public:
    uint32_t addRef() override { return ++m_refs; }
    uint32_t release() override { return --m_refs; }
    ErrorCode queryInterface(const char*, void**) override { return ERR_NO_INTERFACE; }
    void onDownloadBegin(INetDownloadTask*) override { ++begins; }
    void onDownloadData(INetDownloadTask* task, const void*, size_t size, size_t count) override {
        DOWN_TASK_STATUS status = download::DOWN_TASK_STATUS_CREATED;
        task->getTaskStatus(status);
        runningDuringData = runningDuringData && status == download::DOWN_TASK_STATUS_RUNNING;
        bytes += size * count;
    }
    void onDownloadEnd(INetDownloadTask* task) override {
        DOWN_TASK_STATUS status = download::DOWN_TASK_STATUS_CREATED;
        task->getTaskStatus(status);
        endStatus = status;
        ++ends;
    }

    std::atomic<uint32_t> m_refs{1};
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
    std::atomic<size_t> bytes{0};
    std::atomic<bool> runningDuringData{true};
    std::atomic<int> endStatus{-1};
};

class ResumedDownloads : public WithStandin {
protected:
    void SetUp() override {
        WithStandin::SetUp();
        m_downloader = zqtest::createThrough<INetDownloader>("net.download.INetDownloader");
        ASSERT_NE(m_downloader, nullptr);
        m_target = m_dir.file("target.bin");
        m_part = m_target + ".part";
        m_info = m_part + ".info";
    }
    void TearDown() override {
        if (m_downloader != nullptr) {
            m_downloader->release();
        }
    }

    // Runs one task to its end; its final status.
    DOWN_TASK_STATUS download(const std::string& path, const std::string& sha256 = "",
                              INetDownloadProgressCallback* sink = nullptr) {
        INetDownloadTask* t = nullptr;
        EXPECT_EQ(m_downloader->createDownloadTask(zqtest::frameworkUser(),
                                                   standin().url("http", path).c_str(),
                                                   m_target.c_str(), nullptr, nullptr, &t),
                  ALDRIX_OK);
        if (t == nullptr) {
            return download::DOWN_TASK_STATUS_CREATED;
        }
        if (!sha256.empty()) {
            t->putBundleValue(download::DOWNLOAD_PROP_SHA256, VT_UTF8, sha256.c_str(),
                              sha256.size() + 1, true);
        }
        EXPECT_EQ(t->startTask(sink), ALDRIX_OK);
        EXPECT_TRUE(static_cast<download::CNetDownloadTaskImpl*>(t)->waitForEnd(60000));
        DOWN_TASK_STATUS status = download::DOWN_TASK_STATUS_CREATED;
        t->getTaskStatus(status);
        t->release();
        return status;
    }

    static Json::Value resource(const std::string& body, const std::string& etag) {
        Json::Value v;
        v["ranges"] = true;
        v["body"] = body;
        if (!etag.empty()) {
            v["etag"] = etag;
        }
        return v;
    }
    // Answers the first request with the first `keep` bytes of `body` and cuts the
    // connection; the partial file and its info stay.
    void cutAfter(const std::string& path, const Json::Value& resource, size_t keep) {
        Json::Value cut = resource;
        cut["mode"] = "cut";
        cut["cut_after"] = static_cast<Json::UInt64>(keep);
        ASSERT_TRUE(standin().queueReply(path, cut));
        EXPECT_EQ(download(path), download::DOWN_TASK_STATUS_FAILED);
        EXPECT_EQ(fileSize(m_part), static_cast<long>(keep));
        EXPECT_EQ(::access(m_info.c_str(), F_OK), 0);
    }
    bool nothingLeftBeside() {
        return ::access(m_part.c_str(), F_OK) != 0 && ::access(m_info.c_str(), F_OK) != 0;
    }

    zqtest::TempDir m_dir;
    std::string m_target;
    std::string m_part;
    std::string m_info;
    INetDownloader* m_downloader = nullptr;
};

TEST_F(ResumedDownloads, CutBodyIsCompletedWithTheRest) {
    const std::string body = bodyOf(20000, 1);
    struct Case {
        const char* what;
        const char* header;  // "etag" or "last_modified"
        const char* value;
    } cases[] = {
        {"etag", "etag", "\"v1\""},
        {"last-modified", "last_modified", "Tue, 01 Dec 2026 10:00:00 GMT"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().reset());
        Json::Value named;
        named["ranges"] = true;
        named["body"] = body;
        named[c.header] = c.value;
        cutAfter("/big", named, 7000);
        EXPECT_NE(::access(m_target.c_str(), F_OK), 0) << c.what;

        CountingSink sink;
        ASSERT_TRUE(standin().queueReply("/big", named));
        // The digest covers the whole file: the kept bytes and the rest.
        EXPECT_EQ(download("/big", sha256Hex(body), &sink), download::DOWN_TASK_STATUS_SUCCEEDED)
            << c.what;
        EXPECT_EQ(zqtest::readFile(m_target), body) << c.what;
        EXPECT_TRUE(nothingLeftBeside()) << c.what;

        const Json::Value journal = standin().journal();
        ASSERT_EQ(journal.size(), 2u) << c.what;
        EXPECT_EQ(zqtest::HttpsStandin::header(journal[0], "Range"), "") << c.what;
        EXPECT_EQ(zqtest::HttpsStandin::header(journal[1], "Range"), "bytes=7000-") << c.what;
        EXPECT_EQ(zqtest::HttpsStandin::header(journal[1], "If-Range"), c.value) << c.what;
        // The sink sees the transfer's own bytes, in a running task, begin and end once.
        EXPECT_EQ(sink.begins.load(), 1) << c.what;
        EXPECT_EQ(sink.ends.load(), 1) << c.what;
        EXPECT_EQ(sink.bytes.load(), body.size() - 7000) << c.what;
        EXPECT_TRUE(sink.runningDuringData.load()) << c.what;
        EXPECT_EQ(sink.endStatus.load(), download::DOWN_TASK_STATUS_SUCCEEDED) << c.what;
        EXPECT_EQ(sink.m_refs.load(), 1u) << c.what;  // the task gave its reference back
        ::unlink(m_target.c_str());
    }
}

TEST_F(ResumedDownloads, ServerThatWillNotContinueStartsFromZero) {
    const std::string body = bodyOf(12000, 2);
    const std::string changed = bodyOf(9000, 3);
    const std::string shorter = bodyOf(3000, 4);
    Json::Value changedEtag = resource(changed, "\"v2\"");
    Json::Value shifted = resource(body, "\"v1\"");
    shifted["range_shift"] = 10;
    shifted["repeat"] = 2;
    Json::Value pastTheEnd = resource(shorter, "\"v1\"");  // same name, yet shorter: 416
    pastTheEnd["repeat"] = 2;
    Json::Value noRanges;  // a server that ignores Range
    noRanges["status"] = 200;
    noRanges["body"] = changed;
    noRanges["headers"]["ETag"] = "\"v1\"";
    struct Case {
        const char* what;
        Json::Value answer;
        std::string expected;
        size_t requests;  // after the cut one
    } cases[] = {
        {"changed etag", changedEtag, changed, 1},
        {"range elsewhere", shifted, body, 2},
        {"416", pastTheEnd, shorter, 2},
        {"200 to a range", noRanges, changed, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().reset());
        cutAfter("/big", resource(body, "\"v1\""), 5000);
        ASSERT_TRUE(standin().queueReply("/big", c.answer));
        EXPECT_EQ(download("/big", sha256Hex(c.expected)), download::DOWN_TASK_STATUS_SUCCEEDED)
            << c.what;
        EXPECT_EQ(zqtest::readFile(m_target), c.expected) << c.what;
        EXPECT_TRUE(nothingLeftBeside()) << c.what;
        const Json::Value journal = standin().journal();
        ASSERT_EQ(journal.size(), 1 + c.requests) << c.what;
        EXPECT_EQ(zqtest::HttpsStandin::header(journal[1], "Range"), "bytes=5000-") << c.what;
        if (c.requests == 2) {
            EXPECT_EQ(zqtest::HttpsStandin::header(journal[2], "Range"), "") << c.what;
        }
    }

    // Another URL to the same target does not continue its bytes.
    ASSERT_TRUE(standin().reset());
    cutAfter("/big", resource(body, "\"v1\""), 5000);
    ASSERT_TRUE(standin().queueReply("/other", resource(changed, "\"v1\"")));
    EXPECT_EQ(download("/other"), download::DOWN_TASK_STATUS_SUCCEEDED);
    EXPECT_EQ(zqtest::readFile(m_target), changed);
    EXPECT_EQ(zqtest::HttpsStandin::header(standin().journal()[1], "Range"), "");

    // A continued body that fails its digest is dropped whole; the old target stays.
    ASSERT_TRUE(standin().reset());
    cutAfter("/big", resource(body, "\"v1\""), 5000);
    ASSERT_TRUE(standin().queueReply("/big", resource(body, "\"v1\"")));
    EXPECT_EQ(download("/big", std::string(64, 'a')), download::DOWN_TASK_STATUS_FAILED);
    EXPECT_EQ(zqtest::readFile(m_target), changed);
    EXPECT_TRUE(nothingLeftBeside());

    // Without a validator nothing is kept to continue.
    ASSERT_TRUE(standin().reset());
    Json::Value unnamed = resource(body, "");
    unnamed["mode"] = "cut";
    unnamed["cut_after"] = 5000;
    ASSERT_TRUE(standin().queueReply("/big", unnamed));
    EXPECT_EQ(download("/big"), download::DOWN_TASK_STATUS_FAILED);
    EXPECT_TRUE(nothingLeftBeside());
    EXPECT_EQ(zqtest::readFile(m_target), changed);

    // A server error while continuing keeps the bytes for the next try.
    ASSERT_TRUE(standin().reset());
    cutAfter("/big", resource(body, "\"v1\""), 5000);
    ASSERT_TRUE(standin().queueReply("/big", 503, "try later"));
    EXPECT_EQ(download("/big"), download::DOWN_TASK_STATUS_FAILED);
    EXPECT_EQ(fileSize(m_part), 5000);
    EXPECT_EQ(zqtest::readFile(m_target), changed);
    ASSERT_TRUE(standin().queueReply("/big", resource(body, "\"v1\"")));
    EXPECT_EQ(download("/big", sha256Hex(body)), download::DOWN_TASK_STATUS_SUCCEEDED);
    EXPECT_EQ(zqtest::readFile(m_target), body);
    EXPECT_EQ(zqtest::HttpsStandin::header(standin().journal()[2], "Range"), "bytes=5000-");
}

// A server that answers the range whatever the If-Range said (or a lying one): kept bytes are
// continued only by a 206 that names the same body (the validator sent, the same whole length);
// anything else starts the body afresh instead of splicing two versions into one file.
TEST_F(ResumedDownloads, AnAnswerForAnotherBodyIsNeverSplicedOn) {
    const std::string body = bodyOf(12000, 5);
    const std::string changed = bodyOf(12000, 6);
    const std::string shorter = bodyOf(9000, 7);
    auto partial = [](const std::string& whole, const char* etag, size_t total) {
        Json::Value a;
        a["status"] = 206;
        a["body"] = whole.substr(5000);
        a["headers"]["Content-Range"] =
            "bytes 5000-" + std::to_string(total - 1) + "/" + std::to_string(total);
        if (etag != nullptr) {
            a["headers"]["ETag"] = etag;
        }
        return a;
    };
    struct Case {
        const char* what;
        Json::Value answer;  // to the ranged request
        Json::Value whole;   // to the request that starts afresh
        std::string expected;
    } cases[] = {
        {"another validator", partial(changed, "\"v2\"", 12000), resource(changed, "\"v2\""),
         changed},
        {"no validator", partial(changed, nullptr, 12000), resource(changed, "\"v2\""), changed},
        {"the same validator, another length", partial(shorter, "\"v1\"", 9000),
         resource(shorter, "\"v1\""), shorter},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().reset());
        cutAfter("/big", resource(body, "\"v1\""), 5000);
        ASSERT_TRUE(standin().queueReply("/big", c.answer));
        ASSERT_TRUE(standin().queueReply("/big", c.whole));
        EXPECT_EQ(download("/big"), download::DOWN_TASK_STATUS_SUCCEEDED) << c.what;
        EXPECT_TRUE(zqtest::readFile(m_target) == c.expected) << c.what;
        EXPECT_TRUE(nothingLeftBeside()) << c.what;
        const Json::Value journal = standin().journal();
        ASSERT_EQ(journal.size(), 3u) << c.what;
        EXPECT_EQ(zqtest::HttpsStandin::header(journal[1], "If-Range"), "\"v1\"") << c.what;
        EXPECT_EQ(zqtest::HttpsStandin::header(journal[2], "Range"), "") << c.what;
        ::unlink(m_target.c_str());
    }
}

// Replaces the partial file's name with a file of somebody else's once the body starts.
class PlantingSink : public CountingSink {
public:
    PlantingSink(std::string part, std::string planted)
        : m_part(std::move(part)), m_planted(std::move(planted)) {}
    void onDownloadData(INetDownloadTask* task, const void* data, size_t size,
                        size_t count) override {
        if (!m_done.exchange(true)) {
            zqtest::writeFile(m_planted, "planted");
            m_renamed = std::rename(m_planted.c_str(), m_part.c_str()) == 0;
        }
        CountingSink::onDownloadData(task, data, size, count);
    }
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_renamed{false};

private:
    std::string m_part;
    std::string m_planted;
};

// Only the very file the transfer wrote and checked may become the target: when the partial
// file's name was given to another file meanwhile, that file is never committed (the transfer
// fails and the old target stays).
TEST_F(ResumedDownloads, OnlyTheFileTheTransferWroteIsCommitted) {
    const std::string body = bodyOf(200000, 8);
    zqtest::writeFile(m_target, "old");
    ASSERT_TRUE(standin().queueReply("/big", resource(body, "\"v1\"")));
    PlantingSink sink(m_part, m_dir.file("planted"));
    EXPECT_EQ(download("/big", sha256Hex(body), &sink), download::DOWN_TASK_STATUS_FAILED);
    EXPECT_TRUE(sink.m_renamed.load());
    EXPECT_EQ(zqtest::readFile(m_target), "old");
    // What is at the name now is not the transfer's: it is left alone.
    EXPECT_EQ(zqtest::readFile(m_part), "planted");

    // Untouched, the same download commits its file.
    ::unlink(m_part.c_str());
    ASSERT_TRUE(standin().queueReply("/big", resource(body, "\"v1\"")));
    EXPECT_EQ(download("/big", sha256Hex(body)), download::DOWN_TASK_STATUS_SUCCEEDED);
    EXPECT_TRUE(zqtest::readFile(m_target) == body);
    EXPECT_TRUE(nothingLeftBeside());
}

TEST_F(ResumedDownloads, OneTransferPerTarget) {
    Json::Value never;
    never["mode"] = "never";
    ASSERT_TRUE(standin().queueReply("/slow", never));
    INetDownloadTask* running = nullptr;
    ASSERT_EQ(m_downloader->createDownloadTask(zqtest::frameworkUser(),
                                               standin().url("http", "/slow").c_str(),
                                               m_target.c_str(), nullptr, nullptr, &running),
              ALDRIX_OK);
    ASSERT_EQ(running->startTask(nullptr), ALDRIX_OK);
    ASSERT_TRUE(zqtest::waitFor([&] { return standin().journal().size() == 1; }));

    // The second is refused before it reaches the server.
    unsigned timeout = 30;
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(),
                                                  standin().url("http", "/file").c_str(),
                                                  m_target.c_str(), &timeout),
              download::ERR_DOWNLOAD_TARGET_BUSY);
    EXPECT_EQ(standin().journal().size(), 1u);
    running->cancelTask();
    EXPECT_TRUE(static_cast<download::CNetDownloadTaskImpl*>(running)->waitForEnd(30000));
    running->release();

    // A transfer in another process holds the same lock on the partial file.
    const int held = ::open(m_part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(),
                                                  standin().url("http", "/file").c_str(),
                                                  m_target.c_str(), &timeout),
              download::ERR_DOWNLOAD_TARGET_BUSY);
    ::close(held);

    ASSERT_TRUE(standin().queueReply("/file", 200, "after the others"));
    EXPECT_EQ(m_downloader->simpleDownloadToFileA(zqtest::frameworkUser(),
                                                  standin().url("http", "/file").c_str(),
                                                  m_target.c_str(), &timeout),
              ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(m_target), "after the others");
    EXPECT_TRUE(nothingLeftBeside());
}

TEST_F(ResumedDownloads, WideCharacterForm) {
    ASSERT_TRUE(standin().queueReply("/wide", 200, "wide body"));
    const std::string url = standin().url("http", "/wide");
    const std::wstring wideUrl(url.begin(), url.end());
    const std::string dir = m_dir.file("");
    const std::wstring widePath = std::wstring(dir.begin(), dir.end()) + L"下载/目标.bin";
    unsigned timeout = 30;
    EXPECT_EQ(m_downloader->simpleDownloadToFileW(zqtest::frameworkUser(), wideUrl.c_str(),
                                                  widePath.c_str(), &timeout),
              ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(m_dir.file("下载/目标.bin")), "wide body");

    // No save path discards the body; bad arguments are refused.
    ASSERT_TRUE(standin().queueReply("/wide", 200, "discarded"));
    EXPECT_EQ(m_downloader->simpleDownloadToFileW(zqtest::frameworkUser(), wideUrl.c_str(), nullptr,
                                                  &timeout),
              ALDRIX_OK);
    EXPECT_EQ(m_downloader->simpleDownloadToFileW(nullptr, wideUrl.c_str(), nullptr, &timeout),
              ERR_INVALID_ARG);
    EXPECT_EQ(m_downloader->simpleDownloadToFileW(zqtest::frameworkUser(), L"", nullptr, &timeout),
              ERR_INVALID_ARG);
    EXPECT_EQ(
        m_downloader->simpleDownloadToFileW(zqtest::frameworkUser(), nullptr, nullptr, &timeout),
        ERR_INVALID_ARG);
    EXPECT_EQ(standin().journal().size(), 2u);
}

}  // namespace
}  // namespace Aldrix::net::test
