// Bundle JSON: a 1 MiB integer-keyed bundle document read into a bundle and written back to
// text as a caller does it, against JsonCpp parsing and writing the same text (classic
// Json::Reader, Json::FastWriter into a new string). The figure is measured from outside:
// bench_bundle_json_driver binds a copy of the staged libAldrix.dylib, makes the serializer
// through its user and makes the round trip through the interface (fromJsonString;
// toJsonString asked for the length, a buffer of that length, toJsonString into it; and
// again through the JSON document: fromJsonString, toJson, the document's toString asked for
// the length, then into a buffer of that length), or does the JsonCpp round trip. Each sample is a
// fresh driver process for one side, so the heap, the allocator's trimming and the caches belong to
// that side alone: it reads the document, makes one round trip untimed, then times a few. The sides
// alternate which runs first; the median of the pairs' ratios framework time / JsonCpp time is
// printed with their range (goal: 1.5 or less), by wall clock and by the sides' CPU time.
// ZQ_BENCH_BUNDLE_JSON_LIBALDRIX names another libAldrix.dylib than the staged one (a signed
// copy of an earlier staged library) for the driver to bind. The Google Benchmark runs
// before it show the halves in this process, on the framework's objects linked in.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "BundleRoundTrip.h"
#include "DriverTree.h"
#include "IAldrix.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/bundle/CIntDataBundleImpl.h"
#include "packages/aldrix/bundle/CIntDataBundleSerializerImpl.h"

namespace {

using namespace Aldrix;

IAldrixUser* g_user = nullptr;
std::string g_text;

IIntDataBundle* newBundle() {
    IAldrixUnknown* unk = nullptr;
    CIntDataBundleImpl::InternalCreateInstance(&unk);
    void* p = nullptr;
    unk->queryInterface(ALDRIXInterface_IIntDataBundle, &p);
    unk->release();
    return static_cast<IIntDataBundle*>(p);
}

// Entries of the kinds agents keep: counters, sizes, flags, paths, notes and small
// embedded JSON objects, until the document is at least `bytes` long.
std::string makeDocument(size_t bytes) {
    const IIntDataBundleSerializer* ser = CIntDataBundleSerializerImpl::instance();
    IIntDataBundle* bundle = newBundle();
    std::string text;
    for (long long key = 1; text.size() < bytes; ++key) {
        for (int i = 0; i < 512; ++i, ++key) {
            switch (key % 6) {
                case 0: {
                    int32_t v = static_cast<int32_t>(key * 7);
                    bundle->putBundleValue(key, VT_INT32, &v, sizeof(v), true);
                    break;
                }
                case 1: {
                    int64_t v = key * 1000003;
                    bundle->putBundleValue(key, VT_INT64, &v, sizeof(v), true);
                    break;
                }
                case 2: {
                    // Reals are written but never read back: no double here.
                    uint32_t v = static_cast<uint32_t>(key) * 2654435761u;
                    bundle->putBundleValue(key, VT_UINT32, &v, sizeof(v), true);
                    break;
                }
                case 3: {
                    bool v = key % 4 == 3;
                    bundle->putBundleValue(key, VT_BOOL, &v, sizeof(v), true);
                    break;
                }
                case 4: {
                    std::string v = "/var/lib/agent/data/" + std::to_string(key) +
                                    "/file.bin \xe6\x96\x87\xe4\xbb\xb6 \"quoted\"";
                    bundle->putBundleValue(key, VT_UTF8, v.c_str(), v.size() + 1, true);
                    break;
                }
                default: {
                    std::string v =
                        "{\"id\":" + std::to_string(key) + ",\"tags\":[\"a\",\"b\"],\"ok\":true}";
                    bundle->putBundleValue(key, VT_JSON_OBJECT, v.c_str(), v.size() + 1, true);
                    break;
                }
            }
        }
        size_t length = 0;
        ser->toJsonString(g_user, bundle, nullptr, &length, nullptr);
        text.assign(length, '\0');
        ser->toJsonString(g_user, bundle, &text[0], &length, nullptr);
        text.resize(length - 1);
    }
    bundle->release();
    return text;
}

// The serializer as a caller gets it.
const IIntDataBundleSerializer* callersSerializer() {
    static const IIntDataBundleSerializer* s_ser = [] {
        void* p = nullptr;
        g_user->createAldrixInterface("aldrix.IIntDataBundleSerializer", &p);
        return static_cast<const IIntDataBundleSerializer*>(p);
    }();
    return s_ser;
}

// One round trip into `buffer`, as a caller makes it: the length first, then the text in a
// buffer of that length. Whether it succeeded.
bool roundTrip(std::vector<char>& buffer) {
    const IIntDataBundleSerializer* ser = callersSerializer();
    return ser != nullptr && zqbench::bundleRoundTrip(g_user, ser, g_text, buffer);
}

// One JsonCpp round trip: parse, then write into a new string.
bool jsonCppRoundTrip(std::string& out);

void BM_JsonCpp(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        if (!jsonCppRoundTrip(out)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_text.size()));
}

bool jsonCppRoundTrip(std::string& out) {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(g_text.data(), g_text.data() + g_text.size(), root, false)) {
        return false;
    }
    out = Json::FastWriter().write(root);
    return true;
}

void BM_Bundle(benchmark::State& state) {
    std::vector<char> buffer(g_text.size() + 64);
    // The text must come back as it went in (checked once, outside the timed runs).
    if (!roundTrip(buffer) || g_text != buffer.data()) {
        state.SkipWithError("the text came back different");
        return;
    }
    for (auto _ : state) {
        if (!roundTrip(buffer)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_text.size()));
}

// The two halves on their own.
void BM_BundleFromText(benchmark::State& state) {
    const IIntDataBundleSerializer* ser = callersSerializer();
    for (auto _ : state) {
        IIntDataBundle* bundle = nullptr;
        if (ser->fromJsonString(g_user, g_text.c_str(), &bundle) != ALDRIX_OK) {
            state.SkipWithError("fromJsonString failed");
            break;
        }
        bundle->release();
    }
}

void BM_BundleToText(benchmark::State& state) {
    const IIntDataBundleSerializer* ser = callersSerializer();
    IIntDataBundle* bundle = nullptr;
    if (ser->fromJsonString(g_user, g_text.c_str(), &bundle) != ALDRIX_OK) {
        state.SkipWithError("fromJsonString failed");
        return;
    }
    std::vector<char> buffer(g_text.size() + 64);
    for (auto _ : state) {
        size_t length = buffer.size();
        if (ser->toJsonString(g_user, bundle, buffer.data(), &length, nullptr) != ALDRIX_OK) {
            state.SkipWithError("toJsonString failed");
            break;
        }
    }
    bundle->release();
}

// The document path's two later steps on their own: the bundle's JSON document, and its text.
void BM_BundleToDocument(benchmark::State& state) {
    const IIntDataBundleSerializer* ser = callersSerializer();
    IIntDataBundle* bundle = nullptr;
    if (ser->fromJsonString(g_user, g_text.c_str(), &bundle) != ALDRIX_OK) {
        state.SkipWithError("fromJsonString failed");
        return;
    }
    for (auto _ : state) {
        encoding::json::ISafeJsonValue* json = nullptr;
        if (ser->toJson(g_user, bundle, &json, nullptr) != ALDRIX_OK || json == nullptr) {
            state.SkipWithError("toJson failed");
            break;
        }
        json->release();
    }
    bundle->release();
}

void BM_DocumentToText(benchmark::State& state) {
    const IIntDataBundleSerializer* ser = callersSerializer();
    IIntDataBundle* bundle = nullptr;
    encoding::json::ISafeJsonValue* json = nullptr;
    if (ser->fromJsonString(g_user, g_text.c_str(), &bundle) != ALDRIX_OK ||
        ser->toJson(g_user, bundle, &json, nullptr) != ALDRIX_OK || json == nullptr) {
        state.SkipWithError("no document");
        return;
    }
    bundle->release();
    std::vector<char> buffer(g_text.size() + 64);
    for (auto _ : state) {
        size_t length = buffer.size();
        if (json->toString(buffer.data(), &length) != ALDRIX_OK) {
            state.SkipWithError("toString failed");
            break;
        }
    }
    json->release();
}

BENCHMARK(BM_JsonCpp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleToDocument)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DocumentToText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleFromText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleToText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bundle)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Round trips timed in each side's process.
constexpr int kTrips = 5;

// A temp directory with the driver beside copies of the staged library and its configuration,
// and the document; empty when it cannot be made.
std::string prepareTree() {
    const std::string dir = zqbench::prepareDriverTree("zqbench-bundle-json", ZQ_BUNDLE_JSON_DRIVER,
                                                       "ZQ_BENCH_BUNDLE_JSON_LIBALDRIX");
    if (!dir.empty()) {
        std::ofstream(dir + "/document.json", std::ios::binary) << g_text;
    }
    return dir;
}

// One sample: a fresh driver process for `side` ("ours" or "jsoncpp") in `dir`. Its
// wall-clock seconds for kTrips round trips (negative on failure); its CPU seconds appended
// to `cpu`.
double sideSample(const std::string& dir, const char* side, std::vector<double>& cpu) {
    std::string text;
    double seconds = -1;
    double cpuSeconds = -1;
    if (!zqbench::runForOutput({dir + "/bench_bundle_json_driver", side, dir + "/document.json",
                                std::to_string(kTrips)},
                               text) ||
        std::sscanf(text.c_str(), "%lf %lf", &seconds, &cpuSeconds) != 2 || seconds <= 0) {
        return -1;
    }
    cpu.push_back(cpuSeconds);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (CAldrix::createAldrix(ProcessRole_Tester, &g_user) != ALDRIX_OK || g_user == nullptr) {
        std::fprintf(stderr, "the framework did not start\n");
        return 1;
    }
    g_text = makeDocument(size_t{1} << 20);
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::Function);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string dir = prepareTree();
    if (dir.empty()) {
        std::fprintf(stderr, "cannot copy the driver and the staged library to a temp dir\n");
        return 1;
    }
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    bool ok = true;
    for (const char* side : {"ours", "ours-json"}) {
        // The first entry of each side's CPU times is its warm-up run.
        std::vector<double> baseCpu;
        std::vector<double> oursCpu;
        const zqbench::Comparison c =
            zqbench::comparePaired([&] { return sideSample(dir, "jsoncpp", baseCpu); },
                                   [&] { return sideSample(dir, side, oursCpu); });
        const std::string what =
            std::to_string(g_text.size()) +
            (std::string(side) == "ours"
                 ? " bytes, text -> bundle -> text (toJsonString)"
                 : " bytes, text -> bundle -> JSON document (toJson) -> text (toString)") +
            ", ours/JsonCpp parse + write, a process a side";
        zqbench::printRatio(what.c_str(), c, "(goal <= 1.5x)");
        ok = ok && !c.failed;
        if (!c.failed) {
            zqbench::Comparison cpu;
            for (size_t i = 1; i < baseCpu.size() && i < oursCpu.size(); ++i) {
                cpu.baseTimes.push_back(baseCpu[i]);
                cpu.oursTimes.push_back(oursCpu[i]);
                cpu.ratios.push_back(oursCpu[i] / baseCpu[i]);
            }
            zqbench::printRatio((what + ", CPU time").c_str(), cpu, "(goal <= 1.5x)");
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    g_user->release();
    return ok ? 0 : 1;
}
