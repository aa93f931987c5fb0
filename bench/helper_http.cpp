// zqHelper's HTTP engine: POSTs of a 2 KiB JSON body to the HTTPS stand-in on loopback, each
// on a fresh handle with its own TLS set-up (as the engine makes every request), against bare
// libcurl doing the same (a fresh easy handle per request, the same CA, body and header line)
// in the same run. Both sides are warmed first, then measured in pairs whose order alternates;
// prints the median ratio per request with its range (goal: 1.2 or less).
//   bench_helper_http [requests per side] [pairs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CCurlEngine.h"
#include "HttpsStandin.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/net/CurlDefs.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

std::string jsonBody() {
    std::string body =
        "{\"channel_version_list\":[{\"name\":\"program\",\"version\":\"1.0.0.1\"}],"
        "\"os_type\":2,\"umid\":\"" +
        std::string(32, 'm') + "\",\"uuid\":\"" + std::string(32, 'u') + "\",\"padding\":\"";
    body += std::string(2048 - body.size() - 3, 'p');
    body += "\"}\n";
    return body;
}

// Milliseconds for `n` requests through the helper's engine.
double throughEngine(zqhelper::CCurlEngine& engine, const std::string& url, const std::string& ca,
                     const std::string& body, int n) {
    zqhelper::NetDataItem item;
    item.url = url;
    item.method = 1;
    item.timeoutMs = 60000;
    item.headers = "Content-Type: Application/json";
    item.data = body.data();
    item.dataLength = body.size();
    item.caFile = ca;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        zqhelper::NetDataOut out;
        if (engine.sendData(item, out) != 0) {
            std::fprintf(stderr, "engine POST failed: curl %d http %lld\n", out.errorCode,
                         static_cast<long long>(out.httpCode));
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds for `n` requests through bare libcurl, a fresh easy handle each.
double throughLibcurl(const std::string& url, const std::string& ca, const std::string& body,
                      int n) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        CURL* h = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: Application/json");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK || status != 200) {
            std::fprintf(stderr, "libcurl POST failed: %d %ld\n", rc, status);
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("ZQ_SOURCE_DIR", ZQ_BENCH_SOURCE_DIR, 0);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int pairs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;

    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
    zqtest::HttpsStandin standin;
    std::string error;
    if (user == nullptr || !standin.start(&error)) {
        std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
        return 1;
    }
    zqhelper::CCurlEngine engine;
    if (!engine.init(user)) {
        std::fprintf(stderr, "set-up failed: libcurl\n");
        return 1;
    }
    const std::string url = standin.url("https", "/api/updateCheck");
    const std::string ca = standin.caFile();
    const std::string body = jsonBody();

    // Warm-up: both sides' code, the stand-in's threads, the CA file in the page cache.
    throughEngine(engine, url, ca, body, 5);
    throughLibcurl(url, ca, body, 5);

    std::vector<double> ratios;
    double engineTotal = 0;
    double bareTotal = 0;
    for (int p = 0; p < pairs; ++p) {
        standin.reset();
        double e = 0;
        double b = 0;
        if (p % 2 == 0) {
            e = throughEngine(engine, url, ca, body, n);
            b = throughLibcurl(url, ca, body, n);
        } else {
            b = throughLibcurl(url, ca, body, n);
            e = throughEngine(engine, url, ca, body, n);
        }
        engineTotal += e;
        bareTotal += b;
        ratios.push_back(e / b);
        std::printf("pair %d: engine %.3f ms/request, bare libcurl %.3f ms/request, ratio %.3f\n",
                    p + 1, e / n, b / n, e / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "\n%d pairs of %d HTTPS POSTs of %zu bytes, fresh handle per request on both sides:\n"
        "engine %.3f ms/request, bare libcurl %.3f ms/request\n"
        "engine/bare median %.3f (range %.3f to %.3f; goal <= 1.2)\n",
        pairs, n, body.size(), engineTotal / (pairs * n), bareTotal / (pairs * n),
        ratios[ratios.size() / 2], ratios.front(), ratios.back());
    standin.stop();
    return 0;
}
