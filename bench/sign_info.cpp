// Signature facts of a signed file against hashing the same bytes with OpenSSL, as a ratio
// measured in the same run: the reader hashes the whole file on every call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "system/platform/linux/codesig_format.h"
#include "system/signinfo.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace codesig = sys::mac::codesig;

double nsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

// A copy of a real program padded to `size` bytes and signed ad hoc.
std::string makeSignedFile(size_t size) {
    std::ifstream in("/usr/bin/true", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(std::max(size, bytes.size()), '\0');
    codesig::CodeDirectory cd;
    cd.codeLimit = bytes.size();
    cd.identifier = "bench";
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), cd.hash, &n, EVP_sha256(), nullptr);
    std::string blob = codesig::encodeCodeDirectory(cd);
    codesig::Footer footer;
    footer.flags = codesig::kFlagAdhoc;
    footer.payloadLength = blob.size();
    char path[] = "/tmp/zq_bench_signXXXXXX";
    int fd = ::mkstemp(path);
    std::string all = bytes + blob + codesig::encodeFooter(footer);
    if (fd < 0 || ::write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
        std::abort();
    }
    ::close(fd);
    return path;
}

void SignStatusVsSha256(benchmark::State& state) {
    std::string path = makeSignedFile(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> block(64 * 1024);
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        LowNumOutput status;
        sys::mac::getFileSignInfo(path.c_str(), nullptr, &status, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, false);
        benchmark::DoNotOptimize(status.value);
        ours += nsSince(t);
        t = Clock::now();
        FILE* f = std::fopen(path.c_str(), "rb");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        size_t got = 0;
        while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
            EVP_DigestUpdate(ctx, block.data(), got);
        }
        unsigned char d[32];
        EVP_DigestFinal_ex(ctx, d, nullptr);
        EVP_MD_CTX_free(ctx);
        std::fclose(f);
        benchmark::DoNotOptimize(d[0]);
        base += nsSince(t);
    }
    ::unlink(path.c_str());
    state.counters["ratio_vs_sha256_of_file"] = ours / base;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(SignStatusVsSha256)->Arg(64 * 1024)->Arg(8 << 20);

}  // namespace

BENCHMARK_MAIN();
