// One sample of the bundle JSON round trip, from outside as a caller makes it: the program
// binds the libAldrix.dylib beside it, makes "aldrix.IIntDataBundleSerializer" through its
// user and only uses the interface. Or the same round trip with JsonCpp (classic
// Json::Reader, Json::FastWriter into a new string), the baseline it is compared with.
//
//   bundle_json_driver ours|ours-json|jsoncpp DOCUMENT TRIPS
//
// Reads the document, makes one round trip untimed, then TRIPS timed ones, and prints their
// wall-clock and CPU seconds. The framework's round trip asks for the length first, then for
// the text in a buffer of that length; its text must come back as it went in. "ours" writes
// the bundle's text with the serializer (toJsonString); "ours-json" makes the bundle's JSON
// document (toJson) and writes that document's text, as a caller that goes on with the
// document does. Exits 1 when a round trip failed.
#include <json/json.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AldrixClient.h"
#include "BundleRoundTrip.h"
#include "IDataBundle.h"
#include "IDataBundleSerializer.h"

namespace {

using namespace Aldrix;

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// JsonCpp 1.9 marks its classic reader and writer deprecated; they are the baseline.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
bool jsonCppRoundTrip(const std::string& text, std::string& out) {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) {
        return false;
    }
    out = Json::FastWriter().write(root);
    return true;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ours|ours-json|jsoncpp DOCUMENT TRIPS\n", argv[0]);
        return 2;
    }
    const std::string side = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int trips = std::atoi(argv[3]);
    if (text.empty() || trips <= 0) {
        return 2;
    }
    IAldrixUser* user = nullptr;
    const IIntDataBundleSerializer* ser = nullptr;
    const bool viaJson = side == "ours-json";
    if (side == "ours" || viaJson) {
        ErrorCode err = ALDRIX_OK;
        user = _createAldrixDynamic(ProcessRole_Tester, &err);
        void* p = nullptr;
        if (user == nullptr ||
            user->createAldrixInterface("aldrix.IIntDataBundleSerializer", &p) != ALDRIX_OK ||
            p == nullptr) {
            std::fprintf(stderr, "no serializer: %x\n", err);
            return 1;
        }
        ser = static_cast<const IIntDataBundleSerializer*>(p);
    } else if (side != "jsoncpp") {
        return 2;
    }
    std::vector<char> buffer;
    std::string out;
    auto trip = [&] {
        if (ser == nullptr) {
            return jsonCppRoundTrip(text, out);
        }
        return viaJson ? zqbench::bundleRoundTripViaJson(user, ser, text, buffer)
                       : zqbench::bundleRoundTrip(user, ser, text, buffer);
    };
    if (!trip()) {
        return 1;
    }
    bool ok = true;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < trips; ++i) {
        ok = trip() && ok;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds() - cpuStart;
    if (!ok || (ser != nullptr && (viaJson ? text + "\n" : text) != buffer.data())) {
        return 1;
    }
    std::printf("%.9f %.9f\n", took.count(), cpu);
    return 0;
}
