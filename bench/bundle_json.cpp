// Bundle JSON: a 1 MiB integer-keyed bundle document read into a bundle and written back to
// text as a caller does it (the serializer and the bundle made through the caller's user;
// fromJsonString; toJsonString asked for the length, a buffer of that length, toJsonString
// into it), against JsonCpp parsing and writing the same text (classic Json::Reader,
// Json::FastWriter into a new string), in one run. The Google Benchmark runs show the halves
// in this process. The figure compares whole round trips with each side in a process of its
// own, as a program that only does one of them sees it (the heap, the allocator's trimming
// and the caches then belong to that side alone): every sample is a fresh run of this
// program for one side, which reads the document from a file, makes one round trip untimed
// and then times a few; the sides alternate which runs first, and the median of the pairs'
// ratios framework time / JsonCpp time is printed with their range (goal: 1.5 or less), by
// wall clock and by the sides' CPU time.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
    if (ser == nullptr) {
        return false;
    }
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

BENCHMARK(BM_JsonCpp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleFromText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BundleToText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bundle)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Round trips timed in one side's process.
constexpr int kTrips = 5;
constexpr char kSideOption[] = "--side";

// This program run as one side: `side` ("ours" or "jsoncpp") on the document in `path`.
// Prints the wall-clock and the CPU seconds of kTrips round trips after an untimed one.
int runSide(const std::string& side, const char* path) {
    std::ifstream in(path, std::ios::binary);
    g_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_text.empty()) {
        return 1;
    }
    std::vector<char> buffer;
    std::string out;
    auto trip = [&] { return side == "ours" ? roundTrip(buffer) : jsonCppRoundTrip(out); };
    if (!trip()) {
        return 1;
    }
    bool ok = true;
    const double cpuStart = threadCpuSeconds();
    const double seconds = zqbench::secondsOf([&] {
        for (int i = 0; i < kTrips; ++i) {
            ok = trip() && ok;
        }
    });
    const double cpu = threadCpuSeconds() - cpuStart;
    if (!ok || (side == "ours" && g_text != buffer.data())) {
        return 1;
    }
    std::printf("%.9f %.9f\n", seconds, cpu);
    return 0;
}

// One sample: a fresh process of this program for `side`. Its wall-clock seconds (negative
// on failure); its CPU seconds appended to `cpu`.
double sideSample(const char* side, const std::string& path, std::vector<double>& cpu) {
    static const std::string s_self = [] {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    }();
    const std::string command = "'" + s_self + "' " + kSideOption + " " + side + " '" + path + "'";
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) {
        return -1;
    }
    double seconds = -1;
    double cpuSeconds = -1;
    if (std::fscanf(child, "%lf %lf", &seconds, &cpuSeconds) != 2) {
        seconds = -1;
    }
    if (::pclose(child) != 0 || seconds <= 0) {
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
    if (argc == 4 && std::strcmp(argv[1], kSideOption) == 0) {
        const int rc = runSide(argv[2], argv[3]);
        g_user->release();
        return rc;
    }
    g_text = makeDocument(size_t{1} << 20);
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::Function);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    char path[] = "/tmp/zq_bench_bundle_json_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    ::close(fd);
    std::ofstream(path, std::ios::binary) << g_text;
    // The first entry of each side's CPU times is its warm-up run.
    std::vector<double> baseCpu;
    std::vector<double> oursCpu;
    const zqbench::Comparison c =
        zqbench::comparePaired([&] { return sideSample("jsoncpp", path, baseCpu); },
                               [&] { return sideSample("ours", path, oursCpu); });
    ::unlink(path);
    const std::string what = std::to_string(g_text.size()) +
                             " bytes, text -> bundle -> text, ours/JsonCpp parse + write, a "
                             "process a side";
    zqbench::printRatio(what.c_str(), c, "(goal <= 1.5x)");
    if (!c.failed) {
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
