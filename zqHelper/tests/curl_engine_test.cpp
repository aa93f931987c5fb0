// zqHelper's HTTP engine against the HTTPS stand-in on loopback, through the framework's
// libcurl table with the option, header-list and global-initialisation slots recording what
// passes through them (the table is the engine's only way to libcurl).
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCurlEngine.h"
#include "FrameworkUser.h"
#include "HttpsStandin.h"
#include "TestSupport.h"
#include "packages/net/CNetBaseLoader.h"

using namespace zqhelper;
using Aldrix::net::_CURL_PROC_TABLE;

namespace {

struct CurlRecord {
    std::mutex lock;
    std::map<int, long> longs;            // option -> last value
    std::map<int, std::string> texts;     // URL, CAINFO, PROXY -> last value
    std::map<int, const void*> pointers;  // HTTPHEADER -> last value
    std::vector<std::string> headerLines;
    int globalInits = 0;

    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        longs.clear();
        texts.clear();
        pointers.clear();
        headerLines.clear();
    }
    bool has(int option) {
        std::lock_guard<std::mutex> hold(lock);
        return longs.count(option) != 0 || texts.count(option) != 0;
    }
};

CurlRecord& record() {
    static CurlRecord s_record;
    return s_record;
}

_CURL_PROC_TABLE g_real;

CURLcode recordingSetopt(CURL* handle, CURLoption option, va_list args) {
    va_list copy;
    va_copy(copy, args);
    {
        CurlRecord& r = record();
        std::lock_guard<std::mutex> hold(r.lock);
        if (option < CURLOPTTYPE_OBJECTPOINT) {
            r.longs[option] = va_arg(copy, long);
        } else if (option == CURLOPT_URL || option == CURLOPT_CAINFO || option == CURLOPT_PROXY) {
            const char* text = va_arg(copy, const char*);
            r.texts[option] = text != nullptr ? text : "";
        } else if (option == CURLOPT_HTTPHEADER) {
            r.pointers[option] = va_arg(copy, const void*);
        }
    }
    va_end(copy);
    return reinterpret_cast<Aldrix::net::PFN_Curl_vsetopt_Wrapper>(const_cast<void*>(
        g_real.slot[Aldrix::net::CURL_PROC_Curl_vsetopt_Wrapper]))(handle, option, args);
}

CURLcode recordingGlobalInit(long flags) {
    {
        std::lock_guard<std::mutex> hold(record().lock);
        ++record().globalInits;
    }
    return reinterpret_cast<CURLcode (*)(long)>(
        const_cast<void*>(g_real.slot[Aldrix::net::CURL_PROC_curl_global_init]))(flags);
}

curl_slist* recordingAppend(curl_slist* list, const char* line) {
    {
        std::lock_guard<std::mutex> hold(record().lock);
        record().headerLines.emplace_back(line);
    }
    return reinterpret_cast<curl_slist* (*)(curl_slist*, const char*)>(
        const_cast<void*>(g_real.slot[Aldrix::net::CURL_PROC_curl_slist_append]))(list, line);
}

// The framework's table with the recording slots in place.
class RecordingLibCurl : public Aldrix::net::download::ILibCurl {
public:
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char*, void** out) override {
        *out = this;
        return 0;
    }
    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user) override { return real()->init(user); }
    Aldrix::ErrorCode getCurlProcTable(Aldrix::IAldrixUser* user,
                                       _CURL_PROC_TABLE& table) override {
        const Aldrix::ErrorCode rc = real()->getCurlProcTable(user, table);
        if (rc == 0) {
            g_real = table;
            table.slot[Aldrix::net::CURL_PROC_Curl_vsetopt_Wrapper] =
                reinterpret_cast<const void*>(&recordingSetopt);
            table.slot[Aldrix::net::CURL_PROC_curl_global_init] =
                reinterpret_cast<const void*>(&recordingGlobalInit);
            table.slot[Aldrix::net::CURL_PROC_curl_slist_append] =
                reinterpret_cast<const void*>(&recordingAppend);
        }
        return rc;
    }

private:
    static Aldrix::net::download::ILibCurl* real() {
        static auto* s_real =
            zqtest::createThrough<Aldrix::net::download::ILibCurl>("net.download.ILibCurl");
        return s_real;
    }
};

// The test process's user, handing out the recording table.
class TableUser : public Aldrix::IAldrixUser {
public:
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override {
        return zqtest::frameworkUser()->queryInterface(name, out);
    }
    Aldrix::ErrorCode getBusinessName(char* buf, size_t* len) const override {
        return zqtest::frameworkUser()->getBusinessName(buf, len);
    }
    Aldrix::ErrorCode getUserName(char* buf, size_t* len) const override {
        return zqtest::frameworkUser()->getUserName(buf, len);
    }
    Aldrix::ErrorCode createAldrixInterface(const char* id, void** out) const override {
        if (std::string(id) == "net.download.ILibCurl") {
            *out = &m_table;
            return 0;
        }
        return zqtest::frameworkUser()->createAldrixInterface(id, out);
    }
    Aldrix::ErrorCode createAldrixUser(const char* business, const char* name,
                                       Aldrix::IAldrixUser** out) const override {
        return zqtest::frameworkUser()->createAldrixUser(business, name, out);
    }

private:
    mutable RecordingLibCurl m_table;
};

TableUser& tableUser() {
    static TableUser s_user;
    return s_user;
}

zqtest::HttpsStandin& standin() {
    static zqtest::HttpsStandin s_standin;
    static const bool s_started = s_standin.start();
    (void)s_started;
    return s_standin;
}

class CurlEngineTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(standin().port("https"), 0);
        ASSERT_TRUE(standin().reset());
        ASSERT_TRUE(m_engine.init(&tableUser()));
        record().clear();
    }

    NetDataItem post(const std::string& url, const std::string& body = "{}") {
        m_body = body;
        NetDataItem item;
        item.url = url;
        item.method = 1;
        item.timeoutMs = 10000;
        item.data = m_body.data();
        item.dataLength = m_body.size();
        item.caFile = standin().caFile();
        return item;
    }

    std::vector<Json::Value> requestsTo(const std::string& path) {
        std::vector<Json::Value> found;
        for (const Json::Value& r : standin().journal()) {
            if (r["path"].asString() == path) {
                found.push_back(r);
            }
        }
        return found;
    }

    CCurlEngine m_engine;
    std::string m_body;
};

TEST_F(CurlEngineTest, OnlyHttpsUrlsGetTlsOptionsAndTheyAlwaysVerify) {
    struct Case {
        std::string url;
        bool tls;
    };
    for (const Case& c : {Case{"https://", false}, Case{standin().url("http", "/plain"), false},
                          Case{standin().url("https", "/tls"), true}}) {
        record().clear();
        NetDataOut out;
        m_engine.sendData(post(c.url), out);
        EXPECT_EQ(record().has(CURLOPT_SSL_VERIFYPEER), c.tls) << c.url;
        EXPECT_EQ(record().has(CURLOPT_SSL_VERIFYHOST), c.tls) << c.url;
        EXPECT_EQ(record().has(CURLOPT_CAINFO), c.tls) << c.url;
        // No trace on standard error outside debug logging.
        EXPECT_FALSE(record().has(CURLOPT_VERBOSE)) << c.url;
        if (c.tls) {
            std::lock_guard<std::mutex> hold(record().lock);
            EXPECT_EQ(record().longs[CURLOPT_SSL_VERIFYPEER], 1L);
            EXPECT_EQ(record().longs[CURLOPT_SSL_VERIFYHOST], 2L);
            EXPECT_EQ(record().texts[CURLOPT_CAINFO], standin().caFile());
            EXPECT_EQ(out.httpCode, 200);
        }
        std::lock_guard<std::mutex> hold(record().lock);
        EXPECT_EQ(record().texts[CURLOPT_PROXY], "") << c.url;
        EXPECT_EQ(record().longs[CURLOPT_TIMEOUT_MS], 10000L) << c.url;
        EXPECT_EQ(record().longs[CURLOPT_CONNECTTIMEOUT_MS], 10000L) << c.url;
    }
}

TEST_F(CurlEngineTest, LibcurlTracesHttpsOnlyWhenAskedTo) {
    CCurlEngine tracing(CCurlEngine::Options{"", false, true});
    for (const std::string& listener : {std::string("https"), std::string("http")}) {
        record().clear();
        NetDataOut out;
        testing::internal::CaptureStderr();
        EXPECT_EQ(tracing.sendData(post(standin().url(listener, "/trace")), out), 0u);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(record().has(CURLOPT_VERBOSE), listener == "https") << listener;
        EXPECT_EQ(trace.empty(), listener != "https") << listener << ": " << trace;
    }
}

TEST_F(CurlEngineTest, AServerThatCannotProveItselfIsRefusedWithoutSilentDowngrade) {
    struct Case {
        const char* what;
        std::string listener;
        std::string caFile;
        bool skip;
        bool honour;
        int32_t errorCode;
    };
    const std::string missing = standin().dir() + "/no-such-ca.pem";
    for (const Case& c :
         {Case{"the right CA", "https", standin().caFile(), false, false, 0},
          Case{"another CA", "https", standin().otherCaFile(), false, false, 60},
          Case{"a missing CA file", "https", missing, false, false, 77},
          Case{"a certificate of another CA", "wrongca", standin().caFile(), false, false, 60},
          Case{"a certificate for another host", "wrongname", standin().caFile(), false, false, 60},
          Case{"skip asked of a product engine", "wrongca", standin().caFile(), true, false, 60},
          Case{"skip honoured by a test engine", "wrongca", standin().caFile(), true, true, 0}}) {
        ASSERT_TRUE(standin().reset());
        CCurlEngine engine(CCurlEngine::Options{"", c.honour});
        NetDataItem item = post(standin().url(c.listener, "/check"));
        item.caFile = c.caFile;
        item.skipTlsVerify = c.skip;
        NetDataOut out;
        const Aldrix::ErrorCode rc = engine.sendData(item, out);
        EXPECT_EQ(out.errorCode, c.errorCode) << c.what;
        EXPECT_EQ(rc, c.errorCode == 0 ? 0u : Aldrix::ERR_GENERAL) << c.what;
        // Nothing was sent to a server that was not trusted.
        EXPECT_EQ(requestsTo("/check").size(), c.errorCode == 0 ? 1u : 0u) << c.what;
    }
    // Without a CA file of its own the request verifies against the install's bundle.
    CCurlEngine engine(CCurlEngine::Options{standin().caFile(), false});
    NetDataItem item = post(standin().url("https", "/default"));
    item.caFile.clear();
    NetDataOut out;
    EXPECT_EQ(engine.sendData(item, out), 0u);
    EXPECT_EQ(out.httpCode, 200);
}

TEST_F(CurlEngineTest, HeaderLinesAreTheNonEmptyRunsBetweenLineBreaks) {
    NetDataItem item = post(standin().url("https", "/headers"));
    item.headers = "Content-Type: Application/json\r\n\r\nX-Second: 2\n";
    NetDataOut out;
    ASSERT_EQ(m_engine.sendData(item, out), 0u);
    {
        std::lock_guard<std::mutex> hold(record().lock);
        EXPECT_EQ(record().headerLines,
                  std::vector<std::string>({"Content-Type: Application/json", "X-Second: 2"}));
    }
    const std::vector<Json::Value> seen = requestsTo("/headers");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(zqtest::HttpsStandin::header(seen[0], "Content-Type"), "Application/json");
    EXPECT_EQ(zqtest::HttpsStandin::header(seen[0], "X-Second"), "2");
    EXPECT_EQ(zqtest::HttpsStandin::body(seen[0]), "{}");

    record().clear();
    item.headers.clear();
    ASSERT_EQ(m_engine.sendData(item, out), 0u);
    std::lock_guard<std::mutex> hold(record().lock);
    EXPECT_TRUE(record().headerLines.empty());
    EXPECT_EQ(record().pointers[CURLOPT_HTTPHEADER], nullptr);
}

TEST_F(CurlEngineTest, OnlyStatus200CountsAndEveryBodyArrivesWhole) {
    Json::Value big;
    big["status"] = 200;
    big["body_size"] = 10000;
    ASSERT_TRUE(standin().queueReply("/big", big));
    NetDataOut out;
    ASSERT_EQ(m_engine.sendData(post(standin().url("https", "/big")), out), 0u);
    EXPECT_EQ(out.bodyLength, 10000u);
    EXPECT_EQ(out.body, std::string(10000, 'x'));
    EXPECT_EQ(out.errorCode, 0);
    EXPECT_FALSE(out.localIp.empty());

    Json::Value moved;
    moved["status"] = 302;
    moved["body"] = "moved";
    moved["headers"]["Location"] = "/elsewhere";
    ASSERT_TRUE(standin().queueReply("/moved", moved));
    ASSERT_TRUE(standin().queueReply("/empty", 204, ""));
    struct Case {
        std::string path;
        int64_t status;
        std::string body;
    };
    for (const Case& c : {Case{"/empty", 204, ""}, Case{"/moved", 302, "moved"}}) {
        NetDataOut o;
        EXPECT_EQ(m_engine.sendData(post(standin().url("https", c.path)), o), Aldrix::ERR_GENERAL);
        EXPECT_EQ(o.errorCode, 0) << c.path;
        EXPECT_EQ(o.httpCode, c.status) << c.path;
        EXPECT_EQ(o.body, c.body) << c.path;
        EXPECT_EQ(o.bodyLength, c.body.size()) << c.path;
    }
    // The redirect was not followed.
    EXPECT_TRUE(requestsTo("/elsewhere").empty());
}

TEST_F(CurlEngineTest, ATimeOutLeavesTheCallersStatus) {
    Json::Value never;
    never["mode"] = "never";
    ASSERT_TRUE(standin().queueReply("/slow", never));
    NetDataItem item = post(standin().url("https", "/slow"));
    item.timeoutMs = 500;
    NetDataOut out;
    EXPECT_EQ(m_engine.sendData(item, out), Aldrix::ERR_GENERAL);
    EXPECT_EQ(out.errorCode, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(out.httpCode, -1);
    EXPECT_TRUE(out.body.empty());
}

TEST_F(CurlEngineTest, AFileBodyIsUploadedAndOtherBodyKindsAreRefused) {
    zqtest::TempDir dir;
    std::string content(3000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    zqtest::writeFile(dir.file("upload.bin"), content);
    NetDataItem item = post(standin().url("https", "/upload"), dir.file("upload.bin"));
    item.bodyKind = 1;
    NetDataOut out;
    ASSERT_EQ(m_engine.sendData(item, out), 0u);
    std::vector<Json::Value> seen = requestsTo("/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(zqtest::HttpsStandin::body(seen[0]), content);

    struct Case {
        const char* what;
        int32_t kind;
        std::string data;
    };
    for (const Case& c :
         {Case{"kind 2", 2, "{}"}, Case{"kind -1", -1, "{}"},
          Case{"a missing file", 1, dir.file("missing.bin")}, Case{"a directory", 1, dir.path()},
          Case{"a path with a NUL", 1, dir.file("upload.bin") + '\0' + "x"}}) {
        NetDataItem bad = post(standin().url("https", "/refused"), c.data);
        bad.bodyKind = c.kind;
        NetDataOut o;
        EXPECT_EQ(m_engine.sendData(bad, o), Aldrix::ERR_GENERAL) << c.what;
        EXPECT_EQ(o.httpCode, -1) << c.what;
        EXPECT_EQ(o.errorCode, 0) << c.what;
    }
    EXPECT_TRUE(requestsTo("/refused").empty());
}

TEST_F(CurlEngineTest, LibcurlIsInitialisedOncePerProcess) {
    EXPECT_TRUE(m_engine.init(&tableUser()));
    EXPECT_TRUE(CCurlEngine().init(nullptr));
    std::lock_guard<std::mutex> hold(record().lock);
    EXPECT_EQ(record().globalInits, 1);
}

}  // namespace
