// 200 POSTs of one gzip body to the management-server stand-in: through the gateway's pool
// (one kept connection), through its direct engine (a new connection per request), and with
// bare libcurl reusing one handle, in the same run. Prints pooled/bare and direct/pooled
// latency ratios and the connections the server saw per request (goals: pooled at most 1.1
// times bare; one connection per URL when pooled). Each side keeps its connection; both are
// warmed (a first batch each), then the batches run in pairs whose order alternates. The
// pooled/bare figure is also given with the requests interleaved one by one (the order
// alternating every round), which keeps a busy machine's changing load from favouring
// either side. Both send the same header lines and body.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "BenchReporter.h"
#include "ConnectPool.h"
#include "GlobalHelper.h"
#include "HttpsStandin.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/net/CurlDefs.h"

namespace {

constexpr int kPosts = 200;
constexpr int kDirectPosts = 50;
// Pairs unless ZQ_BENCH_PAIRS says otherwise: a pair takes well under a second here.
constexpr int kPairs = 9;

struct Setup {
    zqtest::HttpsStandin standin;
    zqtest::TempDir bundles;
    Aldrix::IAldrixUser* user = nullptr;
    std::string url;
    std::string body;
    std::string headers;
    bool ok = false;

    Setup() {
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
        std::string error;
        if (user == nullptr || !standin.start(&error, true)) {
            std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
            return;
        }
        Aldrix::CAldrix::instance()->m_bundleDir = bundles.path() + "/";
        gateway::GlobalHelper* g = gateway::GlobalHelper::instance();
        if (g->init(user) != 0) {
            std::fprintf(stderr, "set-up failed: gateway helper\n");
            return;
        }
        std::string json = "{\"log_uuid\":\"" + g->getGUID() +
                           "\",\"strategy_info\":\"s1\",\"task_update_time\":-1,\"umid\":\"" +
                           std::string(32, 'm') + "\",\"uuid\":\"" + g->getGUID() + "\"}\n";
        if (g->compressData(json, body) != 0) {
            return;
        }
        headers = g->getNetRequestHeader(true, false);
        url = standin.url("https", "/api/heart");
        ok = true;
    }

    gateway::NetDataItem item(bool reuse) const {
        gateway::NetDataItem r;
        r.strUrl = url;
        r.strPostData = body;
        r.strHeaders = headers;
        r.strCaFile = standin.caFile();
        r.bReuseConnect = reuse;
        return r;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Connections the server accepted per request, the most any batch of a side saw.
std::map<std::string, double> s_connectionsPerRequest;

// Runs one batch of `posts` requests with the server's counters reset first; its seconds (the
// counters' reading is outside them), or -1 when a request failed.
double batch(Setup& s, const char* side, int posts, const std::function<bool()>& post) {
    s.standin.reset();
    bool ok = true;
    const double seconds = zqbench::secondsOf([&] {
        for (int i = 0; i < posts && ok; ++i) {
            ok = post();
        }
    });
    const Json::Value stats = s.standin.stats()["https"];
    const double requests = stats["requests"].asDouble();
    const double ratio = requests > 0 ? stats["connections"].asDouble() / requests : 0;
    double& seen = s_connectionsPerRequest[side];
    seen = std::max(seen, ratio);
    return ok ? seconds : -1;
}

// Bare libcurl with one handle kept for the whole run.
struct Bare {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string ca;

    explicit Bare(const Setup& s) : ca(s.standin.caFile()) {
        size_t start = 0;
        while (start < s.headers.size()) {
            const size_t end = s.headers.find("\r\n", start);
            const size_t stop = end == std::string::npos ? s.headers.size() : end;
            if (stop > start) {
                headers = curl_slist_append(headers, s.headers.substr(start, stop - start).c_str());
            }
            start = stop + 2;
        }
        curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(s.body.size()));
    }
    ~Bare() {
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
    }
    bool post() {
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return rc == CURLE_OK && status == 200;
    }
};

}  // namespace

int main() {
    // The HTTPS stand-in's script is found in the source tree.
    ::setenv("ZQ_SOURCE_DIR", ZQ_BENCH_SOURCE_DIR, 0);
    Setup& s = setup();
    if (!s.ok) {
        return 1;
    }
    Bare bare(s);
    const gateway::NetDataItem pooledItem = s.item(true);
    gateway::NetDataItem directItem = s.item(false);
    auto pooled = [&](int posts) {
        return batch(s, "pooled", posts, [&] {
            gateway::NetDataOut out;
            return gateway::ConnectPool::instance()->sendRequest(pooledItem, out) == 0;
        });
    };
    auto direct = [&](int posts) {
        return batch(s, "direct", posts, [&] {
            gateway::NetDataOut out;
            return gateway::GlobalHelper::instance()->sendDataWrapper(directItem, out, 1) == 0;
        });
    };

    const zqbench::Comparison pooledToBare = zqbench::comparePaired(
        [&] { return batch(s, "bare", kPosts, [&] { return bare.post(); }); },
        [&] { return pooled(kPosts); }, zqbench::Ratio::Time, zqbench::pairCount(kPairs),
        zqbench::selfAndChildrenCpuSeconds);
    std::string what = std::to_string(kPosts) + " gzip POSTs, pooled/bare libcurl";
    zqbench::printRatio(what.c_str(), pooledToBare, "(goal <= 1.1x)");
    const zqbench::Comparison interleaved = zqbench::compareInterleaved(
        [&] { return zqbench::secondsOf([&] { s.ok = bare.post() && s.ok; }) * (s.ok ? 1 : -1); },
        [&] {
            return zqbench::secondsOf([&] {
                       gateway::NetDataOut out;
                       s.ok = gateway::ConnectPool::instance()->sendRequest(pooledItem, out) == 0 &&
                              s.ok;
                   }) *
                   (s.ok ? 1 : -1);
        },
        kPosts, zqbench::Ratio::Time, zqbench::pairCount(kPairs),
        zqbench::selfAndChildrenCpuSeconds);
    what = std::to_string(kPosts) + " gzip POSTs interleaved, pooled/bare libcurl";
    zqbench::printRatio(what.c_str(), interleaved, "(goal <= 1.1x)");

    // A new connection per request is slow: fewer requests per batch, the same on both sides.
    const zqbench::Comparison directToPooled = zqbench::comparePaired(
        [&] { return pooled(kDirectPosts); }, [&] { return direct(kDirectPosts); });
    what = std::to_string(kDirectPosts) + " gzip POSTs, direct/pooled";
    zqbench::printRatio(what.c_str(), directToPooled, "(no goal)");

    std::printf(
        "connections per request, most of any batch: pooled %.4f (goal: one in all), "
        "direct %.2f, bare %.4f\n",
        s_connectionsPerRequest["pooled"], s_connectionsPerRequest["direct"],
        s_connectionsPerRequest["bare"]);
    zqbench::printLoadAverage();
    return pooledToBare.failed || interleaved.failed || directToPooled.failed ? 1 : 0;
}
