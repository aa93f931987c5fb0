// Base64 and character-set conversion against the plain library calls underneath, as ratios
// measured in the same run (ratio > 1: ours is slower).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "packages/encoding/CBase64EncodingImpl.h"
#include "packages/encoding/CConverterImpl.h"

namespace {

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

void Base64EncodeVsOpenSsl(benchmark::State& state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 31);
    }
    auto* enc = Aldrix::encoding::CBase64EncodingImpl::instance();
    std::vector<unsigned char> out(data.size() * 2 + 64);
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        size_t len = out.size();
        enc->base64Encode(data.data(), data.size(), out.data(), &len,
                          Aldrix::encoding::BASE64_FLAG_NOCRLF);
        benchmark::DoNotOptimize(len);
        ours += nsSince(t);
        t = Clock::now();
        int n = EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(n);
        base += nsSince(t);
    }
    state.counters["ratio_vs_EVP_EncodeBlock"] = ours / base;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Base64EncodeVsOpenSsl)->Arg(4096)->Arg(1 << 20);

void Utf8ToWideVsReusedIconv(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) {
        text += "\xe4\xbd\xa0\xe5\xa5\xbd, world. ";
    }
    auto* conv = Aldrix::encoding::CConverterImpl::instance();
    std::vector<wchar_t> out(text.size() + 1);
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        size_t len = out.size();
        conv->utf8ToWideString(text.c_str(), out.data(), &len);
        benchmark::DoNotOptimize(len);
        ours += nsSince(t);
        t = Clock::now();
        char* in = text.data();
        size_t inLeft = text.size();
        char* o = reinterpret_cast<char*>(out.data());
        size_t outLeft = out.size() * sizeof(wchar_t);
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(outLeft);
        base += nsSince(t);
    }
    iconv_close(cd);
    state.counters["ratio_vs_reused_iconv"] = ours / base;
}
BENCHMARK(Utf8ToWideVsReusedIconv)->Arg(64)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
