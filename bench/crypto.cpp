// Streamed encryption through ISymmetricEncrypt in 16 KiB Update calls against
// `openssl speed -evp <cipher> -bytes 16384` run on the same machine, printed as throughput
// ratios (service / openssl; 1 is openssl's speed). Both sides count CPU time, so other work
// on the machine weighs on neither. AES-128-CBC carries the goal; SM4-CBC and DES-CBC are
// printed beside it for information.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "packages/crypto/symmetric/CSymmetricImpl.h"

namespace {

using namespace Aldrix;
using namespace Aldrix::crypto;

constexpr size_t kChunk = 16384;

struct Cipher {
    SymmEncryptType id;
    const char* label;
    const char* speedArgs;  // what `openssl speed` needs to find the cipher
};

const Cipher kCiphers[] = {
    {SYMM_AES128_CBC, "AES-128-CBC", "-evp aes-128-cbc"},
    {SYMM_SM4_CBC, "SM4-CBC", "-evp sm4-cbc"},
    {SYMM_DES_CBC, "DES-CBC", "-provider legacy -provider default -evp des-cbc"},
};

void BM_Service_Encrypt(benchmark::State& state) {
    const auto id = static_cast<SymmEncryptType>(state.range(0));
    IAldrixUnknown* unknown = nullptr;
    if (CSymmetricEncryptImpl::InternalCreateInstance(&unknown) != ALDRIX_OK) {
        state.SkipWithError("no service");
        return;
    }
    void* p = nullptr;
    unknown->queryInterface("ISymmetricEncrypt", &p);
    unknown->release();
    auto* enc = static_cast<ISymmetricEncrypt*>(p);
    std::vector<unsigned char> key(32, 0x2b), iv(16, 0x01), in(kChunk, 0x5a), out(kChunk + 16);
    if (enc->Init(id, key.data(), key.size(), iv.data(), iv.size(), 0) != ALDRIX_OK) {
        state.SkipWithError("Init failed");
    }
    for (auto _ : state) {
        size_t n = 0;
        if (enc->Update(in.data(), in.size(), out.data(), &n) != ALDRIX_OK) {
            state.SkipWithError("Update failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
    enc->release();
}
BENCHMARK(BM_Service_Encrypt)
    ->Arg(SYMM_AES128_CBC)
    ->Arg(SYMM_SM4_CBC)
    ->Arg(SYMM_DES_CBC)
    ->MinTime(2.0);

// Keeps the measured rate (bytes per CPU second) of every run by its cipher number.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                it != run.counters.end()) {
                rates[std::atoi(run.run_name.args.c_str())] = it->second.value;
            }
        }
    }
    std::map<int, double> rates;
};

// Bytes per second that `openssl speed` reports for 16 KiB blocks (user CPU time), 0 when
// it cannot be run.
double opensslRate(const Cipher& c) {
    std::string cmd = std::string("/usr/bin/openssl speed -mr -seconds 3 ") + c.speedArgs +
                      " -bytes 16384 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) {
        return 0;
    }
    double rate = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        // "+F:<n>:<cipher>:<bytes per second>..."
        if (std::strncmp(line, "+F:", 3) == 0) {
            const char* last = std::strrchr(line, ':');
            if (last != nullptr) {
                rate = std::strtod(last + 1, nullptr);
            }
        }
    }
    pclose(f);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput ratio service / openssl speed, 16 KiB blocks:\n");
    for (const Cipher& c : kCiphers) {
        auto it = reporter.rates.find(static_cast<int>(c.id));
        const double base = opensslRate(c);
        if (it == reporter.rates.end() || base <= 0) {
            std::printf("  %-12s not measured\n", c.label);
            continue;
        }
        std::printf("  %-12s %.2f  (%.0f MB/s against %.0f MB/s)%s\n", c.label, it->second / base,
                    it->second / 1e6, base / 1e6, c.id == SYMM_AES128_CBC ? "  goal >= 0.90" : "");
    }
    benchmark::Shutdown();
    return 0;
}
