// The connection pool against the stand-in: reuse per URL (one TLS connection), a second
// connection for another URL, the takeover of a connection idle over a minute (on a test
// clock), the limit of 20 and its log line, and the limit under concurrent first requests.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "ConnectPool.h"
#include "FrameworkUser.h"
#include "GatewayFixture.h"

using gateway::ConnectPool;
using gateway::NetDataItem;
using gateway::NetDataOut;

namespace {

struct PoolClock {
    std::atomic<int64_t> now{1700000000};
    ConnectPool::Clock fn() {
        return [this] { return now.load(); };
    }
};

NetDataItem pooled(const std::string& path) {
    NetDataItem item;
    item.strUrl = gwtest::standin().url("https", path);
    item.strCaFile = gwtest::standin().caFile();
    item.bReuseConnect = true;
    item.strPostData = "{}";
    return item;
}

// The connection ids the pool reported handing out, in order.
std::vector<long long> usedIds(gwtest::LogLines& log) {
    std::vector<long long> ids;
    const std::regex id("获取到可用的连接，CONNECT ID:\\[([0-9]+)\\]");
    for (const std::string& line : log.all()) {
        std::smatch m;
        if (std::regex_search(line, m, id)) {
            ids.push_back(std::stoll(m[1].str()));
        }
    }
    return ids;
}

int httpsConnections(zqtest::HttpsStandin& s) {
    return s.stats()["https"]["connections"].asInt();
}

}  // namespace

TEST(ConnectPool, ReuseSecondConnectionAndTakeover) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    PoolClock clock;
    ConnectPool pool(clock.fn(), zqtest::frameworkUser());
    gwtest::LogLines log;
    NetDataOut out;

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pool.sendRequest(pooled("/api/heart"), out), 0u);
        clock.now += 20;
    }
    std::vector<long long> ids = usedIds(log);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
    Json::Value stats = s.stats()["https"];
    EXPECT_EQ(stats["connections"].asInt(), 1);
    EXPECT_EQ(stats["handshakes"].asInt(), 1);
    Json::Value journal = s.journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["conn_id"], journal[2]["conn_id"]);

    // Another URL while the first connection has been idle 20 s: a second connection.
    ASSERT_EQ(pool.sendRequest(pooled("/api/report"), out), 0u);
    ids = usedIds(log);
    EXPECT_NE(ids[3], ids[0]);
    EXPECT_EQ(httpsConnections(s), 2);
    EXPECT_EQ(pool.idleCount(), 2u);

    // Over 60 s idle: a new URL takes over the connection nearest the front of the idle list.
    clock.now += 61;
    ASSERT_EQ(pool.sendRequest(pooled("/api/getTask"), out), 0u);
    ids = usedIds(log);
    EXPECT_EQ(ids[4], ids[0]);
    EXPECT_EQ(pool.idleCount() + pool.busyCount(), 2u);
    EXPECT_EQ(httpsConnections(s), 3);
    EXPECT_EQ(log.containing("找到一个超时的连接").size(), 2u);
    // The taken-over connection now serves its new URL.
    ASSERT_EQ(pool.sendRequest(pooled("/api/getTask"), out), 0u);
    EXPECT_EQ(usedIds(log).back(), ids[0]);
    EXPECT_EQ(httpsConnections(s), 3);

    // A failed pooled send answers 0xE0010000 and names its connection.
    ASSERT_TRUE(s.queueReply("/api/getTask", 500, "{}"));
    EXPECT_EQ(pool.sendRequest(pooled("/api/getTask"), out), 0xE0010000u);
    EXPECT_EQ(out.lHttpCode, 500);
    EXPECT_EQ(log.containing("]发送数据给[" + pooled("/api/getTask").strUrl +
                             "]失败。CURL错误码:[0], HTTP状态码:[500]")
                  .size(),
              1u);
    NetDataItem none = pooled("/x");
    none.strUrl.clear();
    EXPECT_EQ(pool.sendRequest(none, out), 0xE0010003u);
}

TEST(ConnectPool, TwentyConnectionsAtMost) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    PoolClock clock;
    ConnectPool pool(clock.fn(), zqtest::frameworkUser());
    gwtest::LogLines log;
    NetDataOut out;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(pool.sendRequest(pooled("/api/p" + std::to_string(i)), out), 0u) << i;
        clock.now += 1;
    }
    NetDataOut untouched;
    EXPECT_EQ(pool.sendRequest(pooled("/api/p20"), untouched), 0xE0010003u);
    EXPECT_EQ(untouched.nCurlCode, 0);
    EXPECT_EQ(untouched.lHttpCode, -1);
    EXPECT_EQ(log.containing("已经达到连接数上限, busyConnectCnt:[0], idleConnectCnt:[20], "
                             "maxConnectCnt:[20]，无法再创建新的连接！")
                  .size(),
              1u);
    // Its own URL still gets its connection.
    EXPECT_EQ(pool.sendRequest(pooled("/api/p7"), out), 0u);
    // Once one has idled over 60 s, the new URL takes it over.
    clock.now += 61;
    EXPECT_EQ(pool.sendRequest(pooled("/api/p20"), out), 0u);
    EXPECT_EQ(pool.idleCount(), 20u);
}

TEST(ConnectPool, ConcurrentFirstRequestsStayWithinTheLimit) {
    zqtest::HttpsStandin& s = gwtest::standin();
    ASSERT_TRUE(s.reset());
    // Every reply waits a little, so the requests overlap.
    Json::Value slow;
    slow["delay"] = 0.3;
    ASSERT_TRUE(s.setDefaultReply(slow));
    PoolClock clock;
    ConnectPool pool(clock.fn(), zqtest::frameworkUser());
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&, i] {
            NetDataOut out;
            const uint32_t rc = pool.sendRequest(pooled("/api/c" + std::to_string(i)), out);
            (rc == 0 ? sent : refused)++;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Connections the server saw: never more than the pool's limit.
    EXPECT_EQ(httpsConnections(s), 20);
    ASSERT_TRUE(s.reset());
    EXPECT_EQ(sent + refused, 32);
    EXPECT_EQ(sent.load(), 20);
    EXPECT_EQ(pool.idleCount(), 20u);
}
