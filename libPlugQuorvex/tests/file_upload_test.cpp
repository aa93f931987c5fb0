// The direct upload of one file to the management server's "logfileUpload" interface, against
// the HTTPS stand-in: the form it sends, how the server's answer decides, the checks of the
// server's certificate, and the preparation's failures (which never reach the network).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FileUpload.h"
#include "HttpsStandin.h"
#include "ISettingStrorage.h"
#include "PlugTestSupport.h"

namespace fs = std::filesystem;

namespace {

using Aldrix::ErrorCode;
using PluginQuorvex::FileUpload;
using zqtest::HttpsStandin;

constexpr char kApi[] = "/api/v1/logfileUpload";
constexpr char kUuid[] = "8d5e-uuid-0001";
constexpr char kUmid[] = "UMID-77";

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string gatewayXml(const std::vector<std::string>& hosts) {
    std::string text = "<?xml version=\"1.0\"?>\n<gateway>\n <configs>\n";
    text += "  <config name=\"port\" value=\"443\"/>\n";
    for (const std::string& host : hosts) {
        text += "  <config name=\"host\" value=\"" + host + "\"/>\n";
    }
    return text + " </configs>\n</gateway>\n";
}

std::string netConfigXml(int port, bool withUpload = true) {
    std::string text = "<?xml version=\"1.0\"?>\n<NetConfig>\n <configs>\n";
    text += "  <config name=\"heartbeat\" API=\"/api/heartbeat\" port=\"1\" protocol=\"https\"/>\n";
    if (withUpload) {
        text += "  <config name=\"logfileUpload\" API=\"" + std::string(kApi) + "\" port=\"" +
                std::to_string(port) + "\" protocol=\"https\"/>\n";
    }
    return text + " </configs>\n</NetConfig>\n";
}

class Upload : public plugtest::StandinTest<false> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StandinTest::SetUp());
        useInstallDir();
        useBundleDir();
        putIdentity(kUmid);
        writeFile(install() + "framework/gateway.xml", gatewayXml({"127.0.0.1"}));
        writeFile(install() + "framework/NetConfig.xml", netConfigXml(s_server->port("https")));
        fs::copy_file(s_server->caFile(), install() + "framework/cacert.pem");
        payload = std::string("PK\x03\x04", 4) + std::string(1, '\0') + "payload-marker-93ac";
        payload += std::string(300000, 'z');
        writeFile(tree.dir.file("logs/log.cab"), payload);
        content.taskId = 4711;
        content.digest = "0cc175b9c0f1b6a831c399e269772661";
    }

    std::string install() const { return tree.install(); }
    std::string upload() const { return tree.dir.file("logs/log.cab"); }

    // "agent.common.attr" with the uuid, and the umid unless it is null.
    void putIdentity(const char* umid) {
        auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->openStrorage("agent.common.attr"), 0u);
        store->putBundleValue("agent.client.uuid", Aldrix::VT_UTF8, kUuid, sizeof(kUuid), true);
        if (umid != nullptr) {
            store->putBundleValue("agent.client.umid", Aldrix::VT_UTF8, umid, std::strlen(umid) + 1,
                                  true);
        } else {
            store->eraseBundleValue("agent.client.umid");
        }
        store->release();
    }

    ErrorCode run(const std::string& path) {
        FileUpload up(&plugtest::standins().user);
        const ErrorCode rc = up.uploadFile(zqtest::frameworkUser(), path, content);
        address = up.uploadAddress();
        return rc;
    }

    // The requests that reached the upload interface.
    static Json::Value uploads() {
        Json::Value found(Json::arrayValue);
        for (const Json::Value& request : s_server->journal()) {
            if (request["path"].asString() == kApi) {
                found.append(request);
            }
        }
        return found;
    }

    PluginQuorvex::_TASK_CONTENT content;
    std::string payload;
    std::string address;
};

TEST_F(Upload, SendsTheFormAndTheStreamedFile) {
    ASSERT_TRUE(s_server->queueReply(kApi, 200, "{\"code\":0,\"message\":\"success\"}"));
    // No proxy, whatever the environment says.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    const ErrorCode rc = run(upload());
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(address,
              "https://127.0.0.1:" + std::to_string(s_server->port("https")) + std::string(kApi));

    const Json::Value requests = uploads();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value& request = requests[0];
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_EQ(
        HttpsStandin::header(request, "Content-Type").rfind("multipart/form-data; boundary=", 0),
        0u);
    const Json::Value& parts = request["parts"];
    ASSERT_EQ(parts.size(), 6u);
    const std::pair<const char*, std::string> fields[] = {{"uuid", kUuid},
                                                          {"umid", kUmid},
                                                          {"task_id", "4711"},
                                                          {"md5", content.digest},
                                                          {"file", upload()}};
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(fields[i].first);
        EXPECT_EQ(parts[i]["name"].asString(), fields[i].first);
        EXPECT_TRUE(parts[i]["filename"].isNull());
        EXPECT_EQ(HttpsStandin::decode64(parts[i]["data_b64"]), fields[i].second);
    }
    EXPECT_EQ(parts[5]["name"].asString(), "file");
    EXPECT_EQ(parts[5]["filename"].asString(), upload());
    EXPECT_EQ(parts[5]["content_type"].asString(), "application/octet-stream");
    EXPECT_EQ(HttpsStandin::decode64(parts[5]["data_b64"]), payload);

    auto& log = plugtest::LogCapture::get();
    EXPECT_TRUE(log.has("开始上传文件[" + upload() + "]"));
    EXPECT_TRUE(log.has("上传参数[ md5: " + content.digest + ";uuid:" + kUuid + ";umid:" + kUmid +
                        ";taskId:4711]"));
    EXPECT_TRUE(log.has("文件上传结束，HTTP响应码[200]，CURL响应码[0]"));
    EXPECT_TRUE(log.has("服务端返回参数[{\"code\":0,\"message\":\"success\"}]"));
    // The file's bytes are sent, never logged.
    EXPECT_FALSE(log.has("payload-marker-93ac"));
}

TEST_F(Upload, TheServersAnswerDecides) {
    struct Case {
        int status;
        const char* body;
        ErrorCode expected;
    };
    for (const Case& c :
         {Case{200, "{\"message\":\"success\"}", 0},
          Case{200, "{\"code\":7,\"message\":\"denied\"}", 0xE0010000},
          Case{500, "{\"message\":\"success\"}", 0xE0010000}, Case{200, "", 0xE0010000}}) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        plugtest::LogCapture::get().clear();
        ASSERT_TRUE(s_server->reset());
        ASSERT_TRUE(s_server->queueReply(kApi, c.status, c.body));
        EXPECT_EQ(run(upload()), c.expected);
        EXPECT_EQ(uploads().size(), 1u);
        EXPECT_EQ(plugtest::LogCapture::get().has("文件上传失败！"), c.expected != 0);
    }
    // A server that talks on and on is read to the end, but only the start is kept.
    ASSERT_TRUE(s_server->reset());
    Json::Value flood;
    flood["status"] = 200;
    flood["body_size"] = 4 * 1024 * 1024;
    ASSERT_TRUE(s_server->queueReply(kApi, flood));
    EXPECT_EQ(run(upload()), 0xE0010000u);
}

TEST_F(Upload, AServerThatNeverAnswersIsGivenUpAfterThirtySeconds) {
    Json::Value never;
    never["mode"] = "never";
    ASSERT_TRUE(s_server->queueReply(kApi, never));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(upload()), 0xE0010000u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_TRUE(plugtest::LogCapture::get().has("CURL响应码[28]"));
}

TEST_F(Upload, TheServerMustProveItsNameWithTheInstalledCa) {
    struct Case {
        const char* listener;
        bool otherCa;
    };
    for (const Case& c : {Case{"https", true}, Case{"wrongname", false}, Case{"expired", false},
                          Case{"wrongca", false}}) {
        SCOPED_TRACE(c.listener);
        ASSERT_TRUE(s_server->reset());
        fs::remove(install() + "framework/cacert.pem");
        fs::copy_file(c.otherCa ? s_server->otherCaFile() : s_server->caFile(),
                      install() + "framework/cacert.pem");
        writeFile(install() + "framework/NetConfig.xml", netConfigXml(s_server->port(c.listener)));
        EXPECT_EQ(run(upload()), 0xE0010000u);
        // Refused in the handshake: not one byte of the form reached the server.
        EXPECT_EQ(s_server->journal().size(), 0u);
    }
}

TEST_F(Upload, TheLastHostEntryIsTheOneUsed) {
    writeFile(install() + "framework/gateway.xml",
              gatewayXml({"unreachable.invalid", "", "127.0.0.1"}));
    ASSERT_TRUE(s_server->queueReply(kApi, 200, "success"));
    EXPECT_EQ(run(upload()), 0u);
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(Upload, AMissingUmidEndsThePreparation) {
    putIdentity(nullptr);
    EXPECT_EQ(run(upload()), 0xE0011030u);
    const std::vector<std::string> expected = {
        "打开文件缓存区失败，错误码[e0011030]，读取用户umid信息失败！",
        "获取用户uuid，umid失败，错误码[e0011030],文件上传失败！",
        "文件上传初始化失败！错误码[e0011030],文件上传失败！"};
    EXPECT_EQ(plugtest::LogCapture::get().lines(), expected);
    EXPECT_EQ(s_server->journal().size(), 0u);

    // No settings store at all.
    plugtest::standins().user.fail("aldrix.ISettingStrorage", 0);
    EXPECT_EQ(run(upload()), 0xE0010002u);
}

TEST_F(Upload, PreparationFailuresNeverReachTheNetwork) {
    struct Case {
        const char* what;
        const char* gateway;  // null: no file
        const char* netConfig;
        ErrorCode expected;
        const char* logged;
    };
    const std::string fine = netConfigXml(s_server->port("https"));
    const std::string host = gatewayXml({"127.0.0.1"});
    const Case cases[] = {
        {"no gateway.xml", nullptr, fine.c_str(), 0xE0010000, "]失败，host获取失败"},
        {"not XML", "<gateway><configs>", fine.c_str(), 0xE0010000, "]失败，host获取失败"},
        {"wrong root", "<gw><configs/></gw>", fine.c_str(), 0xE001000C,
         "找不到[gateway]节点，host获取失败"},
        {"no configs", "<gateway><x/></gateway>", fine.c_str(), 0xE001000C,
         "找不到[configs]节点，host获取失败！"},
        {"no host", "<gateway><configs><config name=\"host\" value=\"\"/></configs></gateway>",
         fine.c_str(), 0xE0010000, "host为空，初始化域名失败！"},
        {"no NetConfig.xml", host.c_str(), nullptr, 0xE0010000, "]失败，获取域名失败！"},
        {"wrong NetConfig root", host.c_str(), "<configs/>", 0xE001000C,
         "找不到[NetConfig]节点，获取域名失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugtest::LogCapture::get().clear();
        fs::remove(install() + "framework/gateway.xml");
        fs::remove(install() + "framework/NetConfig.xml");
        if (c.gateway != nullptr) {
            writeFile(install() + "framework/gateway.xml", c.gateway);
        }
        if (c.netConfig != nullptr) {
            writeFile(install() + "framework/NetConfig.xml", c.netConfig);
        }
        EXPECT_EQ(run(upload()), c.expected);
        EXPECT_TRUE(plugtest::LogCapture::get().has(c.logged));
        EXPECT_FALSE(plugtest::LogCapture::get().has("开始上传文件"));
    }
    EXPECT_EQ(s_server->journal().size(), 0u);

    // Without the upload interface the preparation passes, but there is nowhere to send to.
    writeFile(install() + "framework/gateway.xml", host);
    writeFile(install() + "framework/NetConfig.xml", netConfigXml(0, false));
    EXPECT_EQ(run(upload()), 0xE0010000u);
    EXPECT_EQ(address, "");
    EXPECT_EQ(s_server->journal().size(), 0u);
}

TEST_F(Upload, AFileThatCannotBeStreamedFailsBeforeAnyRequest) {
    const std::string fifo = tree.dir.file("logs/fifo.cab");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {tree.dir.file("logs/missing.cab"), tree.dir.file("logs"), fifo}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run(path), 0xE0011060u);
    }
    EXPECT_EQ(s_server->journal().size(), 0u);
}

}  // namespace
