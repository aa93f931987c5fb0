// Small HTTPS uploads through the uploader (simpleUploadFileA) against POSTs of the same
// multipart form with bare libcurl reusing one handle, to the same HTTPS stand-in in the
// same run. The ratio is the uploader's time over bare libcurl's (goal: at most 1.1). Each
// side keeps its connection and both are warmed first. Two figures: 200 uploads one side
// after the other, the order alternating between pairs of batches; and the same uploads
// interleaved one by one (the order alternating every round), which keeps a busy machine's
// changing load from favouring either side.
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
// Pairs unless ZQ_BENCH_PAIRS says otherwise: a pair takes well under a second here.
constexpr int kPairs = 9;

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

// One upload through the uploader: its seconds, or -1 when it failed.
double uploaderOne() {
    Setup& s = setup();
    const std::string ca = s.standin.caFile();
    unsigned timeout = 30;
    Aldrix::ErrorCode rc = 0;
    const double seconds = zqbench::secondsOf([&] {
        rc = s.uploader->simpleUploadFileA(s.user, s.url.c_str(), nullptr, ca.c_str(),
                                           s.file.c_str(), s.fields, &timeout);
    });
    if (rc != 0) {
        s.ok = false;
    }
    return s.ok ? seconds : -1;
}

// One batch through the uploader: its seconds, or -1 when an upload failed.
double uploaderBatch() {
    double seconds = 0;
    for (int i = 0; i < kUploads; ++i) {
        const double one = uploaderOne();
        if (one < 0) {
            return -1;
        }
        seconds += one;
    }
    return seconds;
}

// Bare libcurl with one handle kept for the whole run, as the uploader keeps its connection.
struct Bare {
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data");
    std::string ca;

    explicit Bare(const Setup& s) : ca(s.standin.caFile()) {
        curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    }
    ~Bare() {
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
    }

    // One POST with the form built for it, as the uploader builds it per request.
    double one(const Setup& s) {
        bool ok = true;
        const double seconds = zqbench::secondsOf([&] {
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
            ok = rc == CURLE_OK && status == 200;
        });
        return ok ? seconds : -1;
    }

    double batch(const Setup& s) {
        double seconds = 0;
        for (int i = 0; i < kUploads; ++i) {
            const double t = one(s);
            if (t < 0) {
                return -1;
            }
            seconds += t;
        }
        return seconds;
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
    // Every connection from here on is counted: each side's first request opens its own,
    // and a side that keeps it opens no other.
    s.standin.reset();
    const zqbench::Comparison batches = zqbench::comparePaired(
        [&] { return bare.batch(s); }, [&] { return s.ok ? uploaderBatch() : -1; },
        zqbench::Ratio::Time, zqbench::pairCount(kPairs), zqbench::selfAndChildrenCpuSeconds);
    std::string what = std::to_string(kUploads) + " HTTPS uploads, uploader/bare libcurl";
    zqbench::printRatio(what.c_str(), batches, "(goal <= 1.1x)");
    const zqbench::Comparison interleaved = zqbench::compareInterleaved(
        [&] { return bare.one(s); }, [&] { return s.ok ? uploaderOne() : -1; }, kUploads,
        zqbench::Ratio::Time, zqbench::pairCount(kPairs), zqbench::selfAndChildrenCpuSeconds);
    what = std::to_string(kUploads) + " HTTPS uploads interleaved, uploader/bare libcurl";
    zqbench::printRatio(what.c_str(), interleaved, "(goal <= 1.1x)");
    const Json::Value stats = s.standin.stats()["https"];
    std::printf("connections for %.0f requests of both sides: %.0f (goal: one a side)\n",
                stats["requests"].asDouble(), stats["connections"].asDouble());
    zqbench::printLoadAverage();
    return batches.failed || interleaved.failed ? 1 : 0;
}
