// The gateway's shared helper with a real framework user: concurrent first init, the
// settings section "agent.common.attr", sending with retries, gzip of bodies, the request
// header texts and GUIDs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "FrameworkUser.h"
#include "GatewayFixture.h"
#include "GlobalHelper.h"

using gateway::GlobalHelper;
using gateway::NetDataItem;
using gateway::NetDataOut;

namespace {

// Every case starts from an initialised helper; the first one made it from 8 threads at once.
GlobalHelper* helper() {
    static bool s_once = [] {
        // The settings store's files live in a directory of this test process.
        static zqtest::TempDir s_bundles;
        zqtest::frameworkUser();
        Aldrix::CAldrix::instance()->m_bundleDir = s_bundles.path() + "/";
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                if (GlobalHelper::instance()->init(zqtest::frameworkUser()) == 0) {
                    ++ok;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(ok.load(), 8);
        return true;
    }();
    (void)s_once;
    return GlobalHelper::instance();
}

std::mutex s_sleepLock;
std::vector<unsigned long> s_sleeps;
void recordSleep(unsigned long ms) {
    std::lock_guard<std::mutex> lock(s_sleepLock);
    s_sleeps.push_back(ms);
}

std::string gunzip(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) {
        return "<bad>";
    }
    std::string out;
    char buf[4096];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof(buf);
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof(buf) - z.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "<bad>";
}

}  // namespace

TEST(GlobalHelper, InitAndObject) {
    GlobalHelper* g = helper();
    ASSERT_TRUE(g->initialised());
    EXPECT_EQ(g->init(nullptr), 0xE0010004u);
    EXPECT_EQ(g->init(zqtest::frameworkUser()), 0u);
    EXPECT_EQ(g->user(), zqtest::frameworkUser());
    for (void* service : {static_cast<void*>(g->os), static_cast<void*>(g->converter),
                          static_cast<void*>(g->gzip), static_cast<void*>(g->settings),
                          static_cast<void*>(g->uploader), static_cast<void*>(g->rpcManager)}) {
        EXPECT_NE(service, nullptr);
    }
    EXPECT_NE(g->engine, nullptr);
    EXPECT_EQ(g->addRef(), 20000u);
    EXPECT_EQ(g->release(), 20000u);
    void* p = nullptr;
    EXPECT_EQ(g->queryInterface("IAldrixUnknown", &p), 0u);
    EXPECT_EQ(p, static_cast<Aldrix::IAldrixUnknown*>(g));
    EXPECT_EQ(g->queryInterface("aldrix.IAldrixUnknown", &p), 0u);
    EXPECT_EQ(g->queryInterface("IGateway", &p), 0xE0010002u);
}

TEST(GlobalHelper, SettingsSection) {
    GlobalHelper* g = helper();
    // Empty key: the default, nothing touched; a null default gives the empty text.
    EXPECT_EQ(g->getAttrToLocalConf("", "d"), "d");
    EXPECT_EQ(g->getAttrToLocalConf(nullptr, "d"), "d");
    EXPECT_EQ(g->getAttrToLocalConf("gw.test.missing", static_cast<const char*>(nullptr)), "");
    EXPECT_FALSE(g->putAttrToLocalConf("", std::string("x")));
    EXPECT_FALSE(g->putAttrToLocalConf(nullptr, 5LL));

    // A text over 8 KiB is read whole (second read at the asked length).
    std::string big(9000, 'u');
    big[8191] = 'Z';
    big.back() = 'E';
    ASSERT_TRUE(g->putAttrToLocalConf("gw.test.big", big));
    EXPECT_EQ(g->getAttrToLocalConf("gw.test.big", ""), big);

    // A 64-bit value is not text, and a text is not a 64-bit value.
    ASSERT_TRUE(g->putAttrToLocalConf(gateway::kKeyLastTaskInfo, 1700000000123LL));
    EXPECT_EQ(g->getAttrToLocalConf(gateway::kKeyLastTaskInfo, "dflt"), "dflt");
    EXPECT_EQ(g->getAttrToLocalConf(gateway::kKeyLastTaskInfo, -1LL), 1700000000123LL);
    EXPECT_EQ(g->getAttrToLocalConf("gw.test.big", -1LL), -1LL);
    // One put replaces a value of another type.
    ASSERT_TRUE(g->putAttrToLocalConf(gateway::kKeyLastTaskInfo, std::string("text")));
    EXPECT_EQ(g->getAttrToLocalConf(gateway::kKeyLastTaskInfo, "dflt"), "text");
    EXPECT_EQ(g->getAttrToLocalConf(gateway::kKeyLastTaskInfo, -1LL), -1LL);
}

TEST(GlobalHelper, RewritesNeverLeaveTheKeyMissing) {
    GlobalHelper* g = helper();
    ASSERT_TRUE(g->putAttrToLocalConf("gw.test.uuid", std::string("uuid-0")));
    // Another store on the same section, as another process would read it.
    auto* other = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    ASSERT_NE(other, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            if (other->openStrorage(gateway::kGatewaySettingsSection) != 0) {
                continue;
            }
            bool present = false;
            other->hasBundleValue("gw.test.uuid", present);
            missing += present ? 0 : 1;
            ++reads;
        }
    });
    for (int i = 1; i <= 300; ++i) {
        ASSERT_TRUE(g->putAttrToLocalConf("gw.test.uuid", "uuid-" + std::to_string(i)));
    }
    zqtest::waitFor([&] { return reads.load() > 10; });
    done = true;
    reader.join();
    other->release();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(g->getAttrToLocalConf("gw.test.uuid", ""), "uuid-300");
}

TEST(GlobalHelper, SendWithRetries) {
    GlobalHelper* g = helper();
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    GlobalHelper::setSleeper(&recordSleep);
    gwtest::LogLines log;

    // Three failing tries: sleeps of 500 and 1000 ms, three lines, the last one final.
    NetDataItem item;
    item.strUrl = s.url("https", "/api/report");
    item.strCaFile = s.caFile();
    Json::Value failing;
    failing["status"] = 503;
    failing["body"] = "busy";
    failing["repeat"] = 3;
    ASSERT_TRUE(s.queueReply("/api/report", failing));
    s_sleeps.clear();
    NetDataOut out;
    EXPECT_EQ(g->sendDataWrapper(item, out, 3), 0xE0010000u);
    EXPECT_EQ(s_sleeps, (std::vector<unsigned long>{500, 1000}));
    const std::vector<std::string> lines = log.containing("数据发送失败");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Times[1], 数据发送失败，HTTP状态码：[503]，Curl状态码: [0]");
    EXPECT_EQ(lines[1], "Times[2], 数据发送失败，HTTP状态码：[503]，Curl状态码: [0]，已重试[1]次");
    EXPECT_EQ(
        lines[2],
        "Times[3], 数据发送失败，HTTP状态码：[503]，Curl状态码: [0]，已重试[2]次，将不再重试！");
    EXPECT_EQ(s.journal().size(), 3u);

    // Success on the second try; 0 tries sends nothing.
    ASSERT_TRUE(s.queueReply("/api/report", 500, "x"));
    s_sleeps.clear();
    EXPECT_EQ(g->sendDataWrapper(item, out, 5), 0u);
    EXPECT_EQ(s_sleeps, (std::vector<unsigned long>{500}));
    EXPECT_EQ(out.strResponse, "{\"code\":0}");
    EXPECT_EQ(g->sendDataWrapper(item, out, 0), 0u);
    EXPECT_EQ(s.journal().size(), 5u);

    // A closed port: libcurl's code comes back in the line.
    NetDataItem closed;
    closed.strUrl = "http://127.0.0.1:1/api/report";
    EXPECT_EQ(g->sendDataWrapper(closed, out, 1), 0xE0010000u);
    EXPECT_EQ(log.containing("HTTP状态码：[-1]，Curl状态码: [7]").size(), 1u);

    // The pooled wrapper sends once through the process's pool.
    item.bReuseConnect = true;
    EXPECT_EQ(g->sendDataWithPoolWrapper(item, out), 0u);
    GlobalHelper::setSleeper(nullptr);
}

TEST(GlobalHelper, CompressHeadersAndGuids) {
    GlobalHelper* g = helper();
    // A short body's gzip form is longer than the body; the whole stream comes back.
    for (const std::string& in :
         {std::string("{}"), std::string(), std::string("{\"code\":0}\n")}) {
        std::string out = "old";
        ASSERT_EQ(g->compressData(in, out), 0u) << in;
        EXPECT_GT(out.size(), in.size());
        EXPECT_EQ(gunzip(out), in);
    }
    // Incompressible input of some size.
    std::mt19937 rng(7);
    std::string noise(300000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    std::string out;
    ASSERT_EQ(g->compressData(noise, out), 0u);
    EXPECT_EQ(gunzip(out), noise);
    // More than the framework's small-buffer limit: its code, the output untouched.
    out = "kept";
    EXPECT_EQ(g->compressData(std::string(1048577, 'a'), out), 0xE001000Fu);
    EXPECT_EQ(out, "kept");

    // Header texts, byte for byte, with the current seconds.
    auto withDate = [](const std::string& text, long long* date) {
        const size_t at = text.find("Date: ");
        const size_t end = text.find("\r\n", at);
        *date = std::stoll(text.substr(at + 6, end - at - 6));
        std::string shown = text;
        shown.replace(at + 6, end - at - 6, "N");
        return shown;
    };
    const long long before = static_cast<long long>(std::time(nullptr));
    long long date = 0;
    EXPECT_EQ(withDate(g->getNetRequestHeader(false, false), &date),
              "Date: N\r\nAccept: application/json; charset=utf-8\r\nContent-Type: "
              "application/json; charset=utf-8\r\n");
    EXPECT_GE(date, before);
    EXPECT_LE(date, static_cast<long long>(std::time(nullptr)));
    EXPECT_EQ(withDate(g->getNetRequestHeader(true, false), &date),
              "Content-Encoding: gzip\r\nDate: N\r\nAccept: application/json; "
              "charset=utf-8\r\nContent-Type: application/json; charset=utf-8\r\n");
    EXPECT_EQ(withDate(g->getNetRequestHeader(true, true), &date),
              "Content-Encoding: gzip\r\nDate: N\r\nAccept: application/json; "
              "charset=utf-8\r\nContent-Type: application/json; charset=utf-8\r\nuuid: " +
                  g->clientUuid + "\r\numid: " + g->umid + "\r\n");
    // Never longer than 1023 bytes.
    const std::string savedUuid = g->clientUuid;
    g->clientUuid = std::string(2000, 'x');
    EXPECT_EQ(g->getNetRequestHeader(true, true).size(), 1023u);
    g->clientUuid = savedUuid;

    const std::string a = g->getGUID();
    const std::string b = g->getGUID();
    ASSERT_EQ(a.size(), 36u);
    for (size_t dash : {8u, 13u, 18u, 23u}) {
        EXPECT_EQ(a[dash], '-');
    }
    EXPECT_NE(a, b);
}
