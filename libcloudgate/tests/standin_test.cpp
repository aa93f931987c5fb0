// The management-server stand-in and the install fixtures as the gateway meets them: the
// API table of a staged install reaches every API of the stand-in over verified TLS with the
// install's own CA; the stand-in's defaults, journal and gunzip; its port file; SIGTERM.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

#include "CCurlEngine.h"
#include "FrameworkUser.h"
#include "GatewayFixture.h"
#include "GlobalHelper.h"

using gateway::CCurlEngine;
using gateway::NetConfigMgr;

TEST(ManagementStandin, StagedInstallReachesEveryApi) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    zqtest::TempDir dir;
    ASSERT_TRUE(gwtest::stageGatewayInstall(dir.path(), s, {{"deployMode", "cloud"}}, true));
    NetConfigMgr table(dir.path() + "/");
    ASSERT_EQ(table.init(zqtest::frameworkUser()), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("framework/gateway.xml")));

    gateway::GlobalHelper* g = gateway::GlobalHelper::instance();
    ASSERT_EQ(g->init(zqtest::frameworkUser()), 0u);
    CCurlEngine engine;
    ASSERT_TRUE(engine.init(zqtest::frameworkUser()));
    CCurlEngine::setDefaultCaFile(table.baseDir() + "framework/cacert.pem");
    const std::pair<int, std::string> expected[] = {
        {gateway::API_register,
         "{\"code\":0,\"data\":{\"client_name\":\"Tenant\",\"public_ip\":\"192.0.2.10\"}}"},
        {gateway::API_heart, "{\"code\":0,\"data\":{\"strategy_update\":0,\"task_update\":0}}"},
        {gateway::API_getStrategy,
         "{\"code\":0,\"data\":{\"strategy_info\":\"s1\",\"strategy_content\":{}}}"},
        {gateway::API_getTask,
         "{\"code\":0,\"data\":{\"tasks\":[],\"task_update_time\":1700000000}}"},
        {gateway::API_taskFeedback, "{\"code\":0}"},
        {gateway::API_logfileUpload, "{\"code\":0,\"message\":\"success\"}"},
    };
    std::string gz;
    ASSERT_EQ(g->compressData("{\"uuid\":\"u\"}\n", gz), 0u);
    for (const auto& e : expected) {
        gateway::NetDataItem item;
        item.strUrl = table.apiUrl(e.first);
        item.strPostData = gz;
        item.strHeaders = g->getNetRequestHeader(true, false);
        gateway::NetDataOut out;
        ASSERT_EQ(engine.sendData(item, out), 0u) << item.strUrl << " curl " << out.nCurlCode;
        EXPECT_EQ(out.strResponse, e.second) << item.strUrl;
    }
    CCurlEngine::setDefaultCaFile("");
    const Json::Value journal = s.journal();
    ASSERT_EQ(journal.size(), 6u);
    for (const Json::Value& r : journal) {
        EXPECT_EQ(zqtest::HttpsStandin::plainBody(r), "{\"uuid\":\"u\"}\n");
        EXPECT_EQ(zqtest::HttpsStandin::header(r, "Content-Encoding"), "gzip");
    }
    // The keyMapped reply carries the identity the enrolment expects.
    Json::Value keyMapped;
    gateway::NetDataItem item;
    item.strUrl = table.apiUrl(gateway::API_keyMapped);
    item.strCaFile = s.caFile();
    gateway::NetDataOut out;
    ASSERT_EQ(engine.sendData(item, out), 0u);
    Json::CharReaderBuilder builder;
    std::istringstream in(out.strResponse);
    ASSERT_TRUE(Json::parseFromStream(builder, in, &keyMapped, nullptr));
    EXPECT_EQ(keyMapped["data"]["group_id"].asInt(), 7);
    EXPECT_EQ(keyMapped["data"]["product_name"].asString(), "Korvane Agent");
}

TEST(ManagementStandin, PortFileAndSigterm) {
    zqtest::HttpsStandin own;
    ASSERT_TRUE(own.start(nullptr, true));
    const std::string port = zqtest::readFile(own.dir() + "/port");
    EXPECT_EQ(port, std::to_string(own.port("https")) + "\n");
    EXPECT_NE(own.port("wrongca"), 0);
    EXPECT_TRUE(own.terminate(10));
    own.stop();
}

TEST(ManagementStandin, StagedLibraryLoads) {
    // Every symbol of the staged library resolves without libcurl.
    const std::string lib = zqtest::stageDir() + "/framework/libcloudgate.dylib";
    void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}
