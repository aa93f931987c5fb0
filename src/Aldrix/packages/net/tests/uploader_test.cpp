// Blocking uploads against the HTTPS stand-in: the multipart form and the raw body as the
// server receives them, the reply judgement, TLS verification, time-outs and stops, and one
// connection for uploads in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/net/CurlDefs.h"
#include "packages/net/http/INetUploader.h"

namespace Aldrix::net::test {
namespace {

using encoding::json::ISafeJsonValue;
using http::INetUploaderV2;

class Uploads : public WithStandin {
protected:
    void SetUp() override {
        WithStandin::SetUp();
        m_uploader = zqtest::createThrough<INetUploaderV2>("net.http.INetUploaderV2");
        ASSERT_NE(m_uploader, nullptr);
        m_file = m_dir.file("report.bin");
        zqtest::writeFile(m_file, std::string("file-bytes\0\x01\x02", 13));
    }
    void TearDown() override {
        if (m_uploader != nullptr) {
            m_uploader->release();
        }
    }

    IDataBundle* newBundle() {
        auto* b = zqtest::createThrough<IDataBundle>("aldrix.IDataBundle");
        EXPECT_NE(b, nullptr);
        return b;
    }

    ErrorCode simple(const std::string& url, const char* headers = nullptr,
                     const std::string& ca = standin().caFile(), IDataBundle* fields = nullptr,
                     unsigned timeout = 30, const std::string* path = nullptr) {
        return m_uploader->simpleUploadFileA(
            zqtest::frameworkUser(), url.c_str(), headers, ca.empty() ? nullptr : ca.c_str(),
            (path != nullptr ? *path : m_file).c_str(), fields, &timeout);
    }

    ErrorCode raw(const std::string& url, const char* headers, ISafeJsonValue** reply,
                  unsigned timeout = 30, IDataBundle* fields = nullptr) {
        const std::string ca = standin().caFile();
        return m_uploader->uploadFile(zqtest::frameworkUser(), m_file.c_str(), url.c_str(), headers,
                                      ca.c_str(), fields, reply, &timeout);
    }

    zqtest::TempDir m_dir;
    std::string m_file;
    INetUploaderV2* m_uploader = nullptr;
};

std::string decode(const Json::Value& v) {
    return zqtest::HttpsStandin::decode64(v);
}

TEST_F(Uploads, MultipartFormAsTheServerReceivesIt) {
    IDataBundle* fields = newBundle();
    const int32_t seven = 7;
    fields->putBundleValue("b_count", VT_INT32, &seven, sizeof(seven), true);
    fields->putBundleValue("a_empty", VT_UTF8, "", 1, true);
    fields->putBundleValue("c_name", VT_UTF8, "hello", 6, true);
    const wchar_t wide[] = L"宽字";
    fields->putBundleValue("d_wide", VT_WSTRING, wide, sizeof(wide), true);
    const int64_t skipped = 5;
    fields->putBundleValue("e_int64", VT_INT64, &skipped, sizeof(skipped), true);

    ASSERT_EQ(simple(standin().url("https", "/upload"), nullptr, standin().caFile(), fields),
              ALDRIX_OK);
    fields->release();

    Json::Value journal = standin().journal();
    ASSERT_EQ(journal.size(), 1u);
    const Json::Value& request = journal[0];
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_EQ(zqtest::HttpsStandin::header(request, "Content-Type")
                  .rfind("multipart/form-data; boundary=", 0),
              0u);
    const Json::Value& parts = request["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["name"].asString(), "b_count");
    EXPECT_EQ(decode(parts[0]["data_b64"]), "7");
    EXPECT_EQ(parts[1]["name"].asString(), "c_name");
    EXPECT_EQ(decode(parts[1]["data_b64"]), "hello");
    EXPECT_EQ(parts[2]["name"].asString(), "d_wide");
    EXPECT_EQ(decode(parts[2]["data_b64"]), "宽字");
    EXPECT_EQ(parts[3]["name"].asString(), "file");
    EXPECT_EQ(parts[3]["filename"].asString(), "report.bin");
    EXPECT_EQ(parts[3]["content_type"].asString(), "application/octet-stream");
    EXPECT_EQ(decode(parts[3]["data_b64"]), zqtest::readFile(m_file));
}

// The raw body goes out chunked as libcurl sends a read-callback POST; with no headers the one
// default line is sent as it stands, with headers every non-empty line and nothing else.
TEST_F(Uploads, RawBodyAndHeaderLines) {
    ASSERT_EQ(raw(standin().url("https", "/raw"), nullptr, nullptr), ALDRIX_OK);
    ASSERT_EQ(raw(standin().url("https", "/raw"), "X-One: 1\r\n\r\nX-Two: two", nullptr),
              ALDRIX_OK);
    ASSERT_EQ(simple(standin().url("https", "/form"), "X-Three: 3\r\n"), ALDRIX_OK);

    Json::Value journal = standin().journal();
    ASSERT_EQ(journal.size(), 3u);
    using zqtest::HttpsStandin;
    EXPECT_EQ(HttpsStandin::header(journal[0], "Content-Type"), "multipart/form-data");
    EXPECT_EQ(HttpsStandin::header(journal[0], "Transfer-Encoding"), "chunked");
    EXPECT_EQ(HttpsStandin::header(journal[0], "Content-Length"), "");
    EXPECT_TRUE(journal[0]["chunked"].asBool());
    EXPECT_EQ(decode(journal[0]["body_b64"]), zqtest::readFile(m_file));

    EXPECT_EQ(HttpsStandin::header(journal[1], "X-One"), "1");
    EXPECT_EQ(HttpsStandin::header(journal[1], "X-Two"), "two");
    EXPECT_NE(HttpsStandin::header(journal[1], "Content-Type"), "multipart/form-data");
    EXPECT_EQ(decode(journal[1]["body_b64"]), zqtest::readFile(m_file));

    EXPECT_EQ(HttpsStandin::header(journal[2], "X-Three"), "3");
    // Uploads in a row may run on one kept libcurl handle: nothing of an earlier one remains.
    EXPECT_EQ(HttpsStandin::header(journal[2], "X-One"), "");
    EXPECT_FALSE(journal[2]["chunked"].asBool());
    EXPECT_EQ(HttpsStandin::header(journal[2], "Content-Type").rfind("multipart/form-data;", 0),
              0u);
}

TEST_F(Uploads, ReplyJudgement) {
    struct Case {
        int status;
        const char* body;
        ErrorCode expected;
    };
    const Case cases[] = {
        {200, R"({"code":0,"message":"success"})", ALDRIX_OK},
        {200, R"({"code":0,"msg":"ok","data":{}})", ALDRIX_OK},
        {200, "{}", ALDRIX_OK},
        {200, R"({"code":0,"msg":"no"})", ERR_GENERAL},
        {200, R"({"code":0,"message":"failed"})", ERR_GENERAL},
        {200, R"({"code":3,"message":"success"})", ERR_GENERAL},
        {200, R"({"code":"0"})", ERR_GENERAL},
        {200, R"({"message":7})", ERR_GENERAL},
        {200, "", ERR_GENERAL},
        {200, "not json", ERR_GENERAL},
        {500, R"({"code":0})", 500},
        {404, "", 404},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().queueReply("/judge", c.status, c.body));
        EXPECT_EQ(simple(standin().url("https", "/judge")), c.expected)
            << c.status << " " << c.body;
    }
}

TEST_F(Uploads, RawUploadHandsBackTheReplyAlsoWhenJudgedAFailure) {
    ASSERT_TRUE(standin().queueReply("/raw", 200, R"({"code":5,"detail":"busy"})"));
    ISafeJsonValue* reply = nullptr;
    EXPECT_EQ(raw(standin().url("https", "/raw"), nullptr, &reply), ERR_GENERAL);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->getValueByName("code", nullptr)->asInt(0, nullptr), 5);
    EXPECT_STREQ(reply->getValueByName("detail", nullptr)->asCString(nullptr), "busy");
    reply->release();

    ASSERT_TRUE(standin().queueReply("/raw", 200, ""));
    reply = reinterpret_cast<ISafeJsonValue*>(0x1);
    EXPECT_EQ(raw(standin().url("https", "/raw"), nullptr, &reply), ERR_GENERAL);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(Uploads, FilesThatCannotBeSent) {
    const std::string empty = m_dir.file("empty.bin");
    zqtest::writeFile(empty, "");
    const std::string missing = m_dir.file("missing.bin");
    const std::string url = standin().url("https", "/upload");
    EXPECT_EQ(simple(url, nullptr, standin().caFile(), nullptr, 30, &empty), 25u);
    EXPECT_EQ(simple(url, nullptr, standin().caFile(), nullptr, 30, &missing), 25u);
    EXPECT_EQ(standin().journal().size(), 0u);

    IAldrixUser* user = zqtest::frameworkUser();
    unsigned t = 5;
    EXPECT_EQ(m_uploader->simpleUploadFileA(nullptr, url.c_str(), nullptr, nullptr, m_file.c_str(),
                                            nullptr, &t),
              ERR_INVALID_ARG);
    EXPECT_EQ(
        m_uploader->simpleUploadFileA(user, "", nullptr, nullptr, m_file.c_str(), nullptr, &t),
        ERR_INVALID_ARG);
    EXPECT_EQ(m_uploader->simpleUploadFileA(user, url.c_str(), nullptr, nullptr, "", nullptr, &t),
              ERR_INVALID_ARG);
    EXPECT_EQ(
        m_uploader->uploadFile(user, nullptr, url.c_str(), nullptr, nullptr, nullptr, nullptr, &t),
        ERR_INVALID_ARG);
    EXPECT_EQ(m_uploader->simpleUploadFileW(user, nullptr, nullptr, nullptr, L"/x", nullptr, &t),
              ERR_INVALID_ARG);
}

TEST_F(Uploads, WideFormAndDefaultTimeout) {
    const std::string url = standin().url("https", "/wide");
    const std::wstring wurl(url.begin(), url.end());
    const std::string ca = standin().caFile();
    const std::wstring wca(ca.begin(), ca.end());
    const std::wstring wpath(m_file.begin(), m_file.end());
    EXPECT_EQ(m_uploader->simpleUploadFileW(zqtest::frameworkUser(), wurl.c_str(), nullptr,
                                            wca.c_str(), wpath.c_str(), nullptr, nullptr),
              ALDRIX_OK);
    ASSERT_EQ(standin().journal().size(), 1u);
    EXPECT_EQ(standin().journal()[0]["path"].asString(), "/wide");
}

// Every HTTPS transfer verifies the server; a refused server never sees the body.
TEST_F(Uploads, ServerVerification) {
    struct Case {
        const char* listener;
        const char* host;
        std::string ca;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"https", "127.0.0.1", standin().caFile(), ALDRIX_OK},
        {"https", "localhost", standin().caFile(), ALDRIX_OK},
        {"https", "127.0.0.1", "", CURLE_PEER_FAILED_VERIFICATION},
        {"https", "127.0.0.1", standin().otherCaFile(), CURLE_PEER_FAILED_VERIFICATION},
        {"wrongname", "127.0.0.1", standin().caFile(), CURLE_PEER_FAILED_VERIFICATION},
        {"expired", "127.0.0.1", standin().caFile(), CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        standin().reset();
        EXPECT_EQ(simple(standin().url(c.listener, "/tls", c.host), nullptr, c.ca), c.expected)
            << c.listener << " " << c.host << " " << c.ca;
        EXPECT_EQ(standin().journal().size(), c.expected == ALDRIX_OK ? 1u : 0u) << c.listener;
    }
}

TEST_F(Uploads, UploadsInARowShareOneConnectionAndOneHandshake) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(simple(standin().url("https", "/row")), ALDRIX_OK) << i;
    }
    Json::Value stats = standin().stats()["https"];
    EXPECT_EQ(stats["requests"].asInt(), 20);
    // None when a connection an earlier test of this process left in the pool is taken up.
    EXPECT_LE(stats["connections"].asInt(), 1);
    EXPECT_EQ(stats["handshakes"].asInt(), stats["connections"].asInt());
}

TEST_F(Uploads, ReplyOverTheCapEndsTheUpload) {
    Json::Value action;
    action["status"] = 200;
    action["body_size"] = static_cast<Json::UInt64>(http::kMaxUploadReplyBytes + 1);
    ASSERT_TRUE(standin().queueReply("/big", action));
    EXPECT_EQ(simple(standin().url("https", "/big")), ERR_TOO_LARGE);
    // At the cap the reply is read whole (and judged: it is no JSON).
    action["body_size"] = static_cast<Json::UInt64>(http::kMaxUploadReplyBytes);
    ASSERT_TRUE(standin().queueReply("/big", action));
    EXPECT_EQ(simple(standin().url("https", "/big")), ERR_GENERAL);
}

TEST_F(Uploads, TimeoutsEndBlockingCallsOnASilentServer) {
    Json::Value never;
    never["mode"] = "never";
    never["repeat"] = 2;
    ASSERT_TRUE(standin().queueReply("/silent", never));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(simple(standin().url("https", "/silent"), nullptr, standin().caFile(), nullptr, 0),
              ERR_TIMEOUT);
    // libcurl's own limit is the same number of seconds: whichever strikes first ends it.
    const ErrorCode rc =
        simple(standin().url("https", "/silent"), nullptr, standin().caFile(), nullptr, 2);
    EXPECT_TRUE(rc == ERR_TIMEOUT || rc == static_cast<ErrorCode>(CURLE_OPERATION_TIMEDOUT)) << rc;
    // Far below libcurl's own limits: the stop reached the waiting transfers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(Uploads, ServerThatHangsUpGivesTheTransferResult) {
    Json::Value hangUp;
    hangUp["mode"] = "close";
    ASSERT_TRUE(standin().queueReply("/hangup", hangUp));
    EXPECT_EQ(simple(standin().url("https", "/hangup")), static_cast<ErrorCode>(CURLE_GOT_NOTHING));
    // The next upload gets a connection of its own and succeeds.
    EXPECT_EQ(simple(standin().url("https", "/hangup")), ALDRIX_OK);
}

// A stopped upload never cuts another upload's body: each task has its own stop.
TEST_F(Uploads, StoppingOneUploadLeavesAnotherWhole) {
    std::string big(4 << 20, 'z');
    const std::string bigFile = m_dir.file("big.bin");
    zqtest::writeFile(bigFile, big);
    Json::Value never;
    never["mode"] = "never";
    ASSERT_TRUE(standin().queueReply("/silent", never));
    Json::Value slow;
    slow["status"] = 200;
    slow["body"] = R"({"code":0})";
    slow["delay"] = 3;
    ASSERT_TRUE(standin().queueReply("/slow", slow));

    ErrorCode slowRc = 1;
    std::thread other([&] {
        auto* second = zqtest::createThrough<INetUploaderV2>("net.http.INetUploaderV2");
        unsigned t = 60;
        const std::string url = standin().url("https", "/slow");
        const std::string ca = standin().caFile();
        slowRc = second->simpleUploadFileA(zqtest::frameworkUser(), url.c_str(), nullptr,
                                           ca.c_str(), bigFile.c_str(), nullptr, &t);
        second->release();
    });
    const ErrorCode silentRc =
        simple(standin().url("https", "/silent"), nullptr, standin().caFile(), nullptr, 1);
    EXPECT_TRUE(silentRc == ERR_TIMEOUT ||
                silentRc == static_cast<ErrorCode>(CURLE_OPERATION_TIMEDOUT))
        << silentRc;
    other.join();
    EXPECT_EQ(slowRc, ALDRIX_OK);
    bool sawWhole = false;
    for (const Json::Value& request : standin().journal()) {
        if (request["path"].asString() == "/slow") {
            sawWhole = decode(request["parts"][0]["data_b64"]) == big;
        }
    }
    EXPECT_TRUE(sawWhole);
}

TEST_F(Uploads, MemoryDataIsTheBody) {
    IDataBundle* fields = newBundle();
    const int32_t memory = 1;
    fields->putBundleValue(http::UPLOAD_PROP_DATA_TYPE, VT_INT32, &memory, sizeof(memory), true);
    const char bytes[] = "in-memory payload";
    fields->putBundleValue(http::UPLOAD_PROP_DATA, static_cast<VALUETYPE>(14), bytes,
                           sizeof(bytes) - 1, true);
    ASSERT_EQ(raw(standin().url("https", "/mem"), nullptr, nullptr, 30, fields), ALDRIX_OK);
    ASSERT_EQ(simple(standin().url("https", "/mem"), nullptr, standin().caFile(), fields),
              ALDRIX_OK);
    fields->release();
    Json::Value journal = standin().journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(decode(journal[0]["body_b64"]), "in-memory payload");
    const Json::Value& parts = journal[1]["parts"];
    ASSERT_GE(parts.size(), 1u);
    EXPECT_EQ(decode(parts[parts.size() - 1]["data_b64"]), "in-memory payload");
}

TEST(UploaderObjects, EachRequestMakesANewUploader) {
    zqtest::frameworkUser();
    auto* a = zqtest::createThrough<http::INetUploader>("net.http.INetUploader");
    auto* b = zqtest::createThrough<http::INetUploader>("net.http.INetUploader");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    void* v2 = nullptr;
    EXPECT_EQ(a->queryInterface("http.INetUploaderV2", &v2), ALDRIX_OK);
    static_cast<INetUploaderV2*>(v2)->release();
    void* task = nullptr;
    EXPECT_EQ(a->queryInterface("INetUploadTask", &task), ERR_NO_INTERFACE);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->release(), 0u);
}

}  // namespace
}  // namespace Aldrix::net::test
