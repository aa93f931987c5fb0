// 200 small HTTPS uploads through the uploader (simpleUploadFileA) against 200 POSTs of the
// same multipart form with bare libcurl reusing one handle, to the same HTTPS stand-in in the
// same run. The ratio is the uploader's time over bare libcurl's (goal: at most 1.2).
#include <benchmark/benchmark.h>
#include "packages/net/CurlDefs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchReporter.h"
#include "HttpsStandin.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/net/http/INetUploader.h"

namespace {

constexpr int kUploads = 200;

struct Setup {
    zqtest::HttpsStandin standin;
    zqtest::TempDir dir;
    std::string file;
    std::string url;
    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::IDataBundle* fields = nullptr;
    Aldrix::net::http::INetUploaderV2* uploader = nullptr;
    bool ok = false;

    Setup() {
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
        std::string error;
        if (user == nullptr || !standin.start(&error)) {
            std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
            return;
        }
        file = dir.file("log.zip");
        zqtest::writeFile(file, std::string(2048, 'L'));
        url = standin.url("https", "/logfileUpload");
        void* p = nullptr;
        user->createAldrixInterface("aldrix.IDataBundle", &p);
        fields = static_cast<Aldrix::IDataBundle*>(p);
        user->createAldrixInterface("net.http.INetUploaderV2", &p);
        uploader = static_cast<Aldrix::net::http::INetUploaderV2*>(p);
        if (fields == nullptr || uploader == nullptr) {
            return;
        }
        const int32_t taskId = 42;
        fields->putBundleValue("task_id", Aldrix::VT_INT32, &taskId, sizeof(taskId), true);
        const char md5[] = "0123456789abcdef0123456789abcdef";
        fields->putBundleValue("md5", Aldrix::VT_UTF8, md5, sizeof(md5), true);
        ok = true;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void BM_UploaderService(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no stand-in");
        return;
    }
    const std::string ca = s.standin.caFile();
    for (auto _ : state) {
        for (int i = 0; i < kUploads; ++i) {
            unsigned timeout = 30;
            if (s.uploader->simpleUploadFileA(s.user, s.url.c_str(), nullptr, ca.c_str(),
                                              s.file.c_str(), s.fields, &timeout) != 0) {
                state.SkipWithError("upload failed");
                return;
            }
        }
    }
}

void BM_BareLibcurl(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no stand-in");
        return;
    }
    const std::string ca = s.standin.caFile();
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data");
    curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    for (auto _ : state) {
        for (int i = 0; i < kUploads; ++i) {
            // The same form each time, built per request as the uploader builds it.
            curl_httppost* first = nullptr;
            curl_httppost* last = nullptr;
            curl_formadd(&first, &last, CURLFORM_COPYNAME, "md5", CURLFORM_COPYCONTENTS,
                         "0123456789abcdef0123456789abcdef", CURLFORM_END);
            curl_formadd(&first, &last, CURLFORM_COPYNAME, "task_id", CURLFORM_COPYCONTENTS, "42",
                         CURLFORM_END);
            curl_formadd(&first, &last, CURLFORM_COPYNAME, "file", CURLFORM_FILE, s.file.c_str(),
                         CURLFORM_CONTENTTYPE, "application/octet-stream", CURLFORM_END);
            curl_easy_setopt(h, CURLOPT_HTTPPOST, first);
            const CURLcode rc = curl_easy_perform(h);
            curl_formfree(first);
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
}

BENCHMARK(BM_BareLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploaderService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The HTTPS stand-in's script is found in the source tree.
    ::setenv("ZQ_SOURCE_DIR", ZQ_BENCH_SOURCE_DIR, 0);
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::Function);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.times.find("BM_BareLibcurl");
    auto ours = reporter.times.find("BM_UploaderService");
    if (bare != reporter.times.end() && ours != reporter.times.end()) {
        std::printf(
            "\n%d HTTPS uploads: bare libcurl %.1f ms, uploader %.1f ms, ratio %.2f "
            "(goal <= 1.2)\n",
            kUploads, bare->second, ours->second, ours->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
