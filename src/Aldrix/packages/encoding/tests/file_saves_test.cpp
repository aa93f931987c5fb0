// Saving and loading JSON and XML files: saves replace the file as a whole and never write
// through a link; loads take regular files of bounded size and never wait on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "JsonTestUtil.h"
#include "TestSupport.h"
#include "XmlTestSupport.h"
#include "system/safefile.h"

namespace Aldrix::encoding {
namespace {

struct Saver {
    const char* what;
    std::function<ErrorCode(const std::string& path)> save;
};

std::vector<Saver> savers() {
    return {
        {"xml",
         [](const std::string& path) {
             auto doc = xml::test::parse("<r a=\"1\"/>");
             return doc->SaveToFile(path.c_str());
         }},
        {"json",
         [](const std::string& path) {
             IAldrixUnknown* unk = nullptr;
             EXPECT_EQ(json::CJsonWriterImpl::InternalCreateInstance(&unk), ALDRIX_OK);
             void* p = nullptr;
             unk->queryInterface("json.ISafeJsonFastWriter", &p);
             unk->release();
             auto* writer = static_cast<json::ISafeJsonFastWriter*>(p);
             json::ISafeJsonValue* v = json::test::parse("{\"a\":1}");
             ErrorCode rc = writer->writeToFile(json::test::anyUser(), v, path.c_str());
             v->release();
             writer->release();
             return rc;
         }},
    };
}

TEST(FileSaves, ReplaceTheFileAndNeverFollowTheFinalLink) {
    for (const Saver& s : savers()) {
        SCOPED_TRACE(s.what);
        zqtest::TempDir dir;
        const std::string target = dir.file("out");
        zqtest::writeFile(target, "old content");
        ASSERT_EQ(::link(target.c_str(), dir.file("old").c_str()), 0);
        ASSERT_EQ(s.save(target), ALDRIX_OK);
        EXPECT_NE(zqtest::readFile(target), "old content");
        // The old file is still whole: the save made a new one and renamed it over the name.
        EXPECT_EQ(zqtest::readFile(dir.file("old")), "old content");

        const std::string victim = dir.file("victim");
        zqtest::writeFile(victim, "not yours");
        ASSERT_EQ(::symlink(victim.c_str(), dir.file("link").c_str()), 0);
        ASSERT_EQ(s.save(dir.file("link")), ALDRIX_OK);
        EXPECT_EQ(zqtest::readFile(victim), "not yours");
        struct stat st = {};
        ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST(FileSaves, NewFilesAreNeverGroupOrWorldWritable) {
    for (const Saver& s : savers()) {
        SCOPED_TRACE(s.what);
        zqtest::TempDir dir;
        const mode_t old = ::umask(0);
        const ErrorCode rc = s.save(dir.file("out"));
        ::umask(old);
        ASSERT_EQ(rc, ALDRIX_OK);
        struct stat st = {};
        ASSERT_EQ(::stat(dir.file("out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 022, 0u);
    }
}

// Runs `load` on a FIFO without a writer; fails the test (and unblocks it) when it waits.
template <class Load>
void expectNoWaitOnFifo(const std::string& fifo, Load load) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, load);
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY));
        ADD_FAILURE() << "the load waited on a FIFO";
    }
    pending.get();
}

TEST(FileLoads, RefuseFifosAndFilesAboveTheCap) {
    zqtest::TempDir dir;
    json::CJsonReaderImpl* reader = json::CJsonReaderImpl::instance();
    expectNoWaitOnFifo(dir.file("json.fifo"), [&]() {
        json::ISafeJsonValue* root = nullptr;
        EXPECT_NE(reader->loadFromFile(json::test::anyUser(), dir.file("json.fifo").c_str(), &root,
                                       json::JsonFileType_Plain),
                  ALDRIX_OK);
        EXPECT_EQ(root, nullptr);
    });
    expectNoWaitOnFifo(dir.file("xml.fifo"), [&]() {
        auto doc = xml::test::newDocument();
        bool loaded = true;
        EXPECT_EQ(doc->LoadFromFile(dir.file("xml.fifo").c_str(), &loaded, false), ERR_XML);
        EXPECT_FALSE(loaded);
    });

    // A JSON text one byte above the cap: an array of many small numbers.
    std::string big = "[";
    while (big.size() < sys::kMaxOutsideFileSize - 2) {
        big += "1,";
    }
    big.resize(sys::kMaxOutsideFileSize - 1);
    big += "1]";
    ASSERT_EQ(big.size(), sys::kMaxOutsideFileSize + 1);
    const std::string path = dir.file("big.json");
    zqtest::writeFile(path, big);
    json::ISafeJsonValue* root = nullptr;
    EXPECT_EQ(
        reader->loadFromFile(json::test::anyUser(), path.c_str(), &root, json::JsonFileType_Plain),
        ERR_TOO_LARGE);
    EXPECT_EQ(root, nullptr);
    big.erase(big.size() - 3, 2);  // exactly at the cap: read
    zqtest::writeFile(path, big);
    ASSERT_EQ(
        reader->loadFromFile(json::test::anyUser(), path.c_str(), &root, json::JsonFileType_Plain),
        ALDRIX_OK);
    root->release();
}

}  // namespace
}  // namespace Aldrix::encoding
