// The HTTP engine against the management-server stand-in over real TLS, with libcurl
// reached through the framework's table: what the server sees, which replies count, the
// time-out, broken replies, the reply limit and TLS verification.
#include <gtest/gtest.h>

#include <cstdio>

#include "CCurlEngine.h"
#include "FrameworkUser.h"
#include "GatewayFixture.h"

using gateway::CCurlEngine;
using gateway::NetDataItem;
using gateway::NetDataOut;

namespace {

CCurlEngine& engine() {
    static CCurlEngine* s_engine = [] {
        auto* e = new CCurlEngine();
        EXPECT_TRUE(e->init(zqtest::frameworkUser()));
        return e;
    }();
    return *s_engine;
}

NetDataItem request(const std::string& url, const std::string& body = "{}") {
    NetDataItem item;
    item.strUrl = url;
    item.strPostData = body;
    item.strCaFile = gwtest::standin().caFile();
    item.nTimeoutMs = 10000;
    return item;
}

}  // namespace

TEST(Transport, RequestAsTheServerSeesIt) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    const std::string body("{\"a\":1}\0\r\n\xff\x01 tail", 17);
    NetDataItem item = request(s.url("https", "/api/heart"), body);
    // Runs of CR and LF separate lines; empty pieces are dropped.
    item.strHeaders = "Date: 1700000000\r\n\r\nAccept: application/json\n\nX-Probe: one\r";
    NetDataOut out;
    ASSERT_EQ(engine().sendData(item, out), 0u);
    EXPECT_EQ(out.nCurlCode, 0);
    EXPECT_EQ(out.lHttpCode, 200);
    EXPECT_EQ(out.strResponse, "{\"code\":0,\"data\":{\"strategy_update\":0,\"task_update\":0}}");

    Json::Value journal = s.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["method"].asString(), "POST");
    EXPECT_EQ(journal[0]["path"].asString(), "/api/heart");
    EXPECT_EQ(zqtest::HttpsStandin::body(journal[0]), body);
    EXPECT_EQ(zqtest::HttpsStandin::header(journal[0], "Date"), "1700000000");
    EXPECT_EQ(zqtest::HttpsStandin::header(journal[0], "Accept"), "application/json");
    EXPECT_EQ(zqtest::HttpsStandin::header(journal[0], "X-Probe"), "one");
    EXPECT_EQ(zqtest::HttpsStandin::header(journal[0], "User-Agent"), "");

    // The header text splits into exactly the lines it holds.
    std::vector<std::string> lines;
    CCurlEngine::splitHeaderLines(
        "A: 1\r\n\r\nB: 2\r\n",
        [](const std::string& line, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(line);
        },
        &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "B: 2"}));

    // Another method than 1: a GET with the common options only; plain HTTP works too.
    NetDataItem get = request(s.url("http", "/api/getTask"));
    get.nMethod = 2;
    ASSERT_EQ(engine().sendData(get, out), 0u);
    journal = s.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1]["method"].asString(), "GET");
    EXPECT_EQ(journal[1]["listener"].asString(), "http");
    EXPECT_EQ(zqtest::HttpsStandin::body(journal[1]), "");

    // On a kept handle a GET after a POST is a GET too, without a body.
    NetDataItem post = request(s.url("https", "/api/getTask"), "{\"x\":1}");
    post.bReuseConnect = true;
    ASSERT_EQ(engine().sendData(post, out), 0u);
    NetDataItem keptGet = post;
    keptGet.nMethod = 2;
    keptGet.nTimeoutMs = 3000;
    ASSERT_EQ(engine().sendData(keptGet, out), 0u);
    journal = s.journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[3]["method"].asString(), "GET");
    EXPECT_EQ(zqtest::HttpsStandin::body(journal[3]), "");
    EXPECT_EQ(journal[2]["conn_id"], journal[3]["conn_id"]);

    // A body named by a file is refused before anything is sent.
    NetDataItem file = request(s.url("https", "/api/report"));
    file.nPostDataType = 1;
    EXPECT_EQ(engine().sendData(file, out), 0xE0010000u);
    EXPECT_EQ(s.journal().size(), 4u);
}

TEST(Transport, OnlyStatus200SucceedsAndBrokenRepliesFail) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    auto action = [](Json::Value a) { return a; };
    struct Case {
        const char* what;
        Json::Value action;
        uint32_t rc;
        int curl;  // -1: any libcurl error
        long long http;
        std::string response;
    };
    Json::Value status500;
    status500["status"] = 500;
    status500["body"] = "{\"code\":0}";
    Json::Value nonJson;
    nonJson["body"] = "<html>not json</html>";
    Json::Value slow;
    slow["delay"] = 3;
    Json::Value closed;
    closed["mode"] = "close";
    Json::Value reset;
    reset["mode"] = "reset";
    reset["body_size"] = 200000;
    reset["cut_after"] = 1000;
    Json::Value created;
    created["status"] = 201;
    created["body"] = "{}";
    const Case cases[] = {
        {"500 with a body", action(status500), 0xE0010000u, 0, 500, ""},
        {"201", action(created), 0xE0010000u, 0, 201, ""},
        // The transport does not judge the body.
        {"not JSON", action(nonJson), 0u, 0, 200, "<html>not json</html>"},
        {"slow server", action(slow), 0xE0010000u, 28, -1, ""},
        {"closed without reply", action(closed), 0xE0010000u, 52, -1, ""},
        {"reset mid-body", action(reset), 0xE0010000u, -1, 200, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(s.queueReply("/api/report", c.action)) << c.what;
        NetDataItem item = request(s.url("https", "/api/report"));
        // Only the slow server's reply outlasts its time-out; the others get one that a TLS
        // set-up on a starved machine cannot reach.
        item.nTimeoutMs = c.curl == 28 ? 1000 : 30000;
        NetDataOut out;
        out.strResponse = "stale";
        EXPECT_EQ(engine().sendData(item, out), c.rc) << c.what;
        if (c.curl >= 0) {
            EXPECT_EQ(out.nCurlCode, c.curl) << c.what;
        } else {
            EXPECT_NE(out.nCurlCode, 0) << c.what;
        }
        EXPECT_EQ(out.lHttpCode, c.http) << c.what;
        EXPECT_EQ(out.strResponse, c.response) << c.what;
    }
}

TEST(Transport, RepliesAreCapped) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    const size_t saved = CCurlEngine::maxReplyBytes();
    EXPECT_EQ(saved, 32u * 1024u * 1024u);
    struct Case {
        size_t limit;
        int size;
        int curl;
    };
    // Past the limit the write callback refuses and libcurl ends with its write error.
    for (const Case& c : {Case{1 << 20, (1 << 20) + 1, 23}, Case{1 << 20, 1 << 20, 0},
                          Case{CCurlEngine::kDefaultMaxReplyBytes, (32 << 20) + 1, 23}}) {
        CCurlEngine::setMaxReplyBytes(c.limit);
        Json::Value big;
        big["body_size"] = c.size;
        ASSERT_TRUE(s.queueReply("/api/report", big));
        NetDataItem item = request(s.url("https", "/api/report"));
        item.nTimeoutMs = 60000;
        NetDataOut out;
        engine().sendData(item, out);
        EXPECT_EQ(out.nCurlCode, c.curl) << c.size;
        EXPECT_EQ(out.strResponse.size(), c.curl == 0 ? static_cast<size_t>(c.size) : 0u);
    }
    CCurlEngine::setMaxReplyBytes(saved);

    // The receive buffer grows once for a body of exactly 4096 bytes.
    CCurlEngine::RecvDataItem recv;
    EXPECT_EQ(recv.capacity, 4096u);
    const std::string block(4096, 'b');
    EXPECT_FALSE(recv.addData(block.data(), 0));
    EXPECT_TRUE(recv.addData(block.data(), block.size()));
    EXPECT_EQ(recv.capacity, 8192u);
    EXPECT_EQ(recv.used, 4096u);
}

TEST(Transport, TlsIsAlwaysVerified) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    zqtest::TempDir dir;
    const std::string installCa = dir.file("framework/cacert.pem");
    std::filesystem::create_directories(dir.file("framework"));
    std::filesystem::copy_file(s.caFile(), installCa);
    auto upper = [](std::string url) {
        for (size_t i = 0; i < 5; ++i) {
            url[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i])));
        }
        return url;
    };
    struct Case {
        const char* what;
        std::string url;
        std::string ca;         // the request's CA bundle
        std::string defaultCa;  // the install's framework/cacert.pem
        bool skip;
        int curl;
    };
    const std::string ca = s.caFile();
    const Case cases[] = {
        {"right CA, skip asked", s.url("https", "/api/heart"), ca, "", true, 0},
        {"wrong CA", s.url("wrongca", "/api/heart"), ca, "", true, 60},
        {"wrong CA, upper-case scheme", upper(s.url("wrongca", "/api/heart")), ca, "", true, 60},
        {"wrong host name", s.url("wrongname", "/api/heart"), ca, "", true, 60},
        {"expired", s.url("expired", "/api/heart"), ca, "", false, 60},
        {"unrelated CA bundle", s.url("https", "/api/heart"), s.otherCaFile(), "", true, 60},
        {"no CA: the system's store", s.url("https", "/api/heart"), "", "", true, 60},
        {"no CA: framework/cacert.pem", s.url("https", "/api/heart"), "", installCa, true, 0},
        {"missing CA file: framework/cacert.pem", s.url("https", "/api/heart"),
         dir.file("none.pem"), installCa, true, 0},
    };
    for (const Case& c : cases) {
        CCurlEngine::setDefaultCaFile(c.defaultCa);
        NetDataItem item = request(c.url);
        item.strCaFile = c.ca;
        item.bSkipSslVerify = c.skip;
        for (bool reuse : {false, true}) {
            item.bReuseConnect = reuse;
            NetDataOut out;
            engine().sendData(item, out);
            EXPECT_EQ(out.nCurlCode, c.curl) << c.what << (reuse ? " (kept handle)" : "");
        }
    }
    CCurlEngine::setDefaultCaFile("");
}

TEST(Transport, LibraryDoesNotLinkLibcurl) {
    const std::string lib = zqtest::stageDir() + "/framework/libcloudgate.dylib";
    ASSERT_TRUE(std::filesystem::exists(lib)) << lib;
    zqtest::ProcessResult r = zqtest::runProcess({"/usr/bin/readelf", "-d", "-W", lib});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(r.output.find("curl"), std::string::npos) << r.output;
}
