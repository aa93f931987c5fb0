// 200 POSTs of one gzip body to the management-server stand-in: through the gateway's pool
// (one kept connection), through its direct engine (a new connection per request), and with
// bare libcurl reusing one handle, in the same run. Prints pooled/bare and direct/pooled
// latency ratios and the connections the server saw per request (goals: pooled at most 1.2
// times bare; one connection per URL when pooled).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

void perRequest(benchmark::State& state, Setup& s) {
    s.standin.reset();
    state.counters["connections_per_request"] = 0;
    state.SetLabel("");
}

// Connections the server accepted per request, by benchmark.
std::map<std::string, double> s_connectionsPerRequest;

void finish(benchmark::State& state, Setup& s, const char* name) {
    const Json::Value stats = s.standin.stats()["https"];
    const double requests = stats["requests"].asDouble();
    const double ratio = requests > 0 ? stats["connections"].asDouble() / requests : 0;
    state.counters["connections_per_request"] = ratio;
    s_connectionsPerRequest[name] = ratio;
}

void BM_Pooled(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no stand-in");
        return;
    }
    perRequest(state, s);
    const gateway::NetDataItem item = s.item(true);
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            gateway::NetDataOut out;
            if (gateway::ConnectPool::instance()->sendRequest(item, out) != 0) {
                state.SkipWithError("pooled POST failed");
                return;
            }
        }
    }
    finish(state, s, "BM_Pooled");
}

void BM_Direct(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no stand-in");
        return;
    }
    perRequest(state, s);
    gateway::NetDataItem item = s.item(false);
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            gateway::NetDataOut out;
            if (gateway::GlobalHelper::instance()->sendDataWrapper(item, out, 1) != 0) {
                state.SkipWithError("direct POST failed");
                return;
            }
        }
    }
    finish(state, s, "BM_Direct");
}

void BM_BareLibcurl(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no stand-in");
        return;
    }
    perRequest(state, s);
    const std::string ca = s.standin.caFile();
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* line : {"Content-Encoding: gzip", "Accept: application/json; charset=utf-8",
                             "Content-Type: application/json; charset=utf-8"}) {
        headers = curl_slist_append(headers, line);
    }
    curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(s.body.size()));
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            const CURLcode rc = curl_easy_perform(h);
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            if (rc != CURLE_OK || status != 200) {
                state.SkipWithError("POST failed");
                break;
            }
        }
    }
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    finish(state, s, "BM_BareLibcurl");
}

BENCHMARK(BM_BareLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pooled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The HTTPS stand-in's script is found in the source tree.
    ::setenv("ZQ_SOURCE_DIR", ZQ_BENCH_SOURCE_DIR, 0);
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::Function);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.times.find("BM_BareLibcurl");
    auto pooled = reporter.times.find("BM_Pooled");
    auto direct = reporter.times.find("BM_Direct");
    if (bare != reporter.times.end() && pooled != reporter.times.end() &&
        direct != reporter.times.end()) {
        std::printf(
            "\n%d gzip POSTs: bare libcurl %.1f ms, pooled %.1f ms, direct %.1f ms\n"
            "pooled/bare %.2f (goal <= 1.2), direct/pooled %.2f\n"
            "connections per request: pooled %.4f (goal: one per URL), direct %.2f, bare %.4f\n",
            kPosts, bare->second, pooled->second, direct->second, pooled->second / bare->second,
            direct->second / pooled->second, s_connectionsPerRequest["BM_Pooled"],
            s_connectionsPerRequest["BM_Direct"], s_connectionsPerRequest["BM_BareLibcurl"]);
    }
    benchmark::Shutdown();
    return 0;
}
