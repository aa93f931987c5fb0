// Bundle JSON: a 1 MiB integer-keyed bundle document read into a bundle and written back to
// text as a caller does it (fromJsonString; toJsonString asked for the length, a buffer of
// that length, toJsonString into it), against JsonCpp parsing and writing the same text
// (classic Json::Reader, Json::FastWriter into a new string), in one run. The Google
// Benchmark runs show the halves; the figure is the paired comparison of whole round trips
// (both warmed, order alternating, the median of the pairs with their range), printed as the
// ratio framework time / JsonCpp time (goal: 1.5 or less).
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchReporter.h"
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

// One round trip into `buffer`, as a caller makes it: the length first, then the text in a
// buffer of that length. Whether it succeeded.
bool roundTrip(std::vector<char>& buffer) {
    const IIntDataBundleSerializer* ser = CIntDataBundleSerializerImpl::instance();
    IIntDataBundle* bundle = nullptr;
    if (ser->fromJsonString(g_user, g_text.c_str(), &bundle) != ALDRIX_OK) {
        return false;
    }
    size_t length = 0;
    ErrorCode rc = ser->toJsonString(g_user, bundle, nullptr, &length, nullptr);
    if (rc == ERR_BUFFER_TOO_SMALL) {
        buffer.assign(length, '\0');
        rc = ser->toJsonString(g_user, bundle, buffer.data(), &length, nullptr);
    }
    bundle->release();
    return rc == ALDRIX_OK;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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
    const IIntDataBundleSerializer* ser = CIntDataBundleSerializerImpl::instance();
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
    const IIntDataBundleSerializer* ser = CIntDataBundleSerializerImpl::instance();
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

BENCHMARK(BM_JsonCpp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleFromText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleToText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bundle)->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
    std::vector<char> buffer;
    std::string out;
    // A sample is a few round trips, so that one pause of the machine does not make a pair.
    // Both sides run in this one thread: its CPU time beside the wall clock shows what each
    // side costs when the machine is busy with other work.
    constexpr int kTrips = 5;
    std::vector<double> baseCpu;
    std::vector<double> oursCpu;
    auto sample = [](std::vector<double>& cpu, const std::function<bool()>& trip) {
        bool ok = true;
        const double cpuStart = threadCpuSeconds();
        const double seconds = zqbench::secondsOf([&] {
            for (int i = 0; i < kTrips; ++i) {
                ok = trip() && ok;
            }
        });
        cpu.push_back(threadCpuSeconds() - cpuStart);
        return ok ? seconds : -1;
    };
    const zqbench::Comparison c = zqbench::comparePaired(
        [&] { return sample(baseCpu, [&out] { return jsonCppRoundTrip(out); }); },
        [&] { return sample(oursCpu, [&buffer] { return roundTrip(buffer); }); });
    const std::string what = std::to_string(g_text.size()) +
                             " bytes, text -> bundle -> text, ours/JsonCpp parse + write";
    zqbench::printRatio(what.c_str(), c, "(goal <= 1.5x)");
    if (!c.failed) {
        // The pairs' CPU times (the first entry of each side is its warm-up).
        zqbench::Comparison cpu;
        for (size_t i = 1; i < baseCpu.size() && i < oursCpu.size(); ++i) {
            cpu.baseTimes.push_back(baseCpu[i]);
            cpu.oursTimes.push_back(oursCpu[i]);
            cpu.ratios.push_back(oursCpu[i] / baseCpu[i]);
        }
        zqbench::printRatio((what + ", CPU time").c_str(), cpu, "(goal <= 1.5x)");
    }
    g_user->release();
    return 0;
}
