// SHA-256 and SM3 of a 100 MiB buffer through the digest service, against the throughput
// that `openssl speed -evp <alg> -bytes 65536` reports on the same machine in the same run.
// The counter "x_openssl_speed" is the service's throughput divided by openssl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packages/aldrix/CAldrix.h"
#include "packages/crypto/digest/CDigestImpl.h"

namespace {

constexpr size_t kBufferSize = 100u * 1024 * 1024;

// Keyed by the algorithm name given to openssl. main fills it before the benchmarks run, and a
// rate of 0 stands for "no baseline".
std::map<std::string, double> g_opensslBytesPerSecond;

// The last table line of `openssl speed` names the algorithm and ends in "<n>k": thousands
// of bytes per second for 64 KiB blocks.
double opensslSpeed(const std::string& alg) {
    // Only the standard output is parsed. Progress messages go to the error stream, which the
    // shell drops.
    std::string cmd = "openssl speed -evp " + alg + " -bytes 65536 -seconds 2 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        return 0;
    }
    std::string output;
    char buf[512];
    // A line longer than the buffer arrives in pieces, so the text is joined first and split into
    // lines afterwards.
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr) {
        output += buf;
    }
    ::pclose(pipe);
    double result = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, last, word;
        words >> first;
        while (words >> word) {
            last = word;
        }
        // Matching the first word passes over header lines. A last word of "1234.50k" is read by
        // atof up to the "k", giving 1234.5 and so 1234500 bytes per second.
        if (first == alg && !last.empty() && last.back() == 'k') {
            result = std::atof(last.c_str()) * 1000.0;
        }
    }
    return result;
}

Aldrix::IAldrixUser* user() {
    static Aldrix::IAldrixUser* s_user = [] {
        Aldrix::IAldrixUser* u = nullptr;
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &u);
        return u;
    }();
    return s_user;
}

const std::vector<unsigned char>& buffer() {
    static std::vector<unsigned char> s_buf = [] {
        std::vector<unsigned char> b(kBufferSize);
        for (size_t i = 0; i < b.size(); ++i) {
            // The product is taken before the shift, and the cast keeps its low 8 bits: i = 1
            // gives 0x9E3779B1 >> 24 = 0x9E, and i = 2 gives 0x13C, stored as 0x3C.
            b[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
        }
        return b;
    }();
    return s_buf;
}

void digestBench(benchmark::State& state, Aldrix::crypto::_DIGEST_TYPE type, const char* alg) {
    auto* digest = Aldrix::crypto::CDigestImpl::instance();
    // Fetched before the clock starts, because the first call fills all 100 MiB and would
    // otherwise count as digest time.
    const auto& data = buffer();
    Aldrix::crypto::_HashData out{};
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (digest->digestFromBuffer(user(), data.data(), data.size(), type, out) != 0) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Indexing a name with no entry yields 0, and the check below then leaves the counter out
    // instead of dividing by zero.
    double baseline = g_opensslBytesPerSecond[alg];
    if (baseline > 0 && seconds > 0) {
        // For example, 10 passes are 1,048,576,000 bytes; in 0.5 s that is about 2.10e9 bytes/s,
        // and against a baseline of 2.0e9 the counter shows about 1.05.
        state.counters["x_openssl_speed"] = bytes / seconds / baseline;
    }
}

void BM_Sha256_100MiB(benchmark::State& state) {
    digestBench(state, Aldrix::crypto::DIGEST_TYPE_SHA256, "sha256");
}
void BM_Sm3_100MiB(benchmark::State& state) {
    digestBench(state, Aldrix::crypto::DIGEST_TYPE_SM3, "sm3");
}
BENCHMARK(BM_Sha256_100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sm3_100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    for (const char* alg : {"sha256", "sm3"}) {
        // Must come before the benchmarks run, since digestBench reads the stored rate when it
        // ends.
        g_opensslBytesPerSecond[alg] = opensslSpeed(alg);
        std::cout << "baseline: openssl speed -evp " << alg
                  << " -bytes 65536: " << g_opensslBytesPerSecond[alg] / 1e6 << " MB/s\n";
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever remains is a mistyped option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
