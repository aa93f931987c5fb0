// File digests of the system layer against `openssl dgst` on the same data, printed as ratios
// (layer time / openssl time; below 1 is faster). The large file is 256 MiB unless
// ZQ_BENCH_DIGEST_MIB names another size (1024 for the 1 GiB figure); the small-file set is
// 10,000 files of 1 to 8 KiB. Everything lives in one temp directory removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "system/fileutil.h"

extern char** environ;

namespace {

using namespace Aldrix::crypto;

// These are set once by prepare and only read by the benchmarks, which therefore must not run
// before it.
std::string s_dir;
std::string s_large;
uint64_t s_largeBytes = 0;
std::vector<std::string> s_small;
uint64_t s_smallBytes = 0;
const char* const kOpenssl = "/usr/bin/openssl";

void writeRandomFile(const std::string& path, uint64_t bytes, uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    // The xorshift steps below turn a zero state into zero for ever; adding 1 gives a nonzero
    // start even for seed 0. Equal seeds give equal bytes in every run.
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    while (bytes > 0) {
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        // The last block is cut to what is left: a file of 1,775 bytes takes one write of 1,775,
        // while 256 MiB takes 256 full writes. For zero bytes the loop is skipped and the file
        // stays empty.
        const uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

void prepare() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zqbench-digest-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    s_dir = tmpl;
    uint64_t mib = 256;
    if (const char* env = std::getenv("ZQ_BENCH_DIGEST_MIB")) {
        mib = std::strtoull(env, nullptr, 10);
        // strtoull returns 0 for text without a leading number, so such a value falls back to the
        // default just as "0" does.
        if (mib == 0) {
            mib = 256;
        }
    }
    s_largeBytes = mib << 20;
    s_large = s_dir + "/large";
    writeRandomFile(s_large, s_largeBytes, 1);
    std::filesystem::create_directory(s_dir + "/small");
    for (int i = 0; i < 10000; ++i) {
        // The remainder lies between 0 and 7167, so sizes run from 1024 to 8191 bytes. For i = 1,
        // 7919 % 7168 = 751 gives 1775 bytes.
        const uint64_t size = 1024 + (static_cast<uint64_t>(i) * 7919) % (7 * 1024);
        std::string path = s_dir + "/small/" + std::to_string(i);
        // Seeds start at 2 because the large file uses 1, so each file gets a seed of its own.
        writeRandomFile(path, size, static_cast<uint64_t>(i) + 2);
        s_small.push_back(path);
        s_smallBytes += size;
    }
}

// Runs a program with its output discarded and waits for it.
void runQuiet(const std::vector<std::string>& argv) {
    // The pointers refer to the strings in argv, which stay alive until the child has been waited
    // for. posix_spawn needs the closing null pointer to find the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected; the child's error stream remains the one of this process.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        // Waiting here makes the caller's timing cover the child's whole run, and it leaves no
        // zombie process behind.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_Layer_Sha256_Large(benchmark::State& state) {
    char text[65];
    for (auto _ : state) {
        LowStrOutput out{text, sizeof(text), 0};
        if (sys::getFileHash(s_large.c_str(), DIGEST_TYPE_SHA256, &out, false, 0) != 0) {
            state.SkipWithError("digest failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_largeBytes));
}

void BM_Openssl_Sha256_Large(benchmark::State& state) {
    for (auto _ : state) {
        runQuiet({kOpenssl, "dgst", "-sha256", s_large});
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_largeBytes));
}

void BM_Layer_FourDigests_Large(benchmark::State& state) {
    // Each size is twice the digest length in bytes plus one: 32 gives 65 for SHA-256 and SM3, 16
    // gives 33 for MD5, 20 gives 41 for SHA-1.
    char a[65], b[33], c[41], d[65];
    for (auto _ : state) {
        LowStrOutput sha256{a, sizeof(a), 0}, md5{b, sizeof(b), 0}, sha1{c, sizeof(c), 0},
            sm3{d, sizeof(d), 0};
        if (sys::getFileMultiHash(s_large.c_str(), &sha256, &md5, &sha1, &sm3, false, 0) != 0) {
            state.SkipWithError("digest failed");
        }
    }
    // The file's size is counted once per pass, not once per digest. The openssl counterpart
    // counts the same way, so the two rates can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_largeBytes));
}

void BM_Openssl_FourDigests_Large(benchmark::State& state) {
    for (auto _ : state) {
        // One process per digest, each reading the file anew, so a pass includes four process
        // starts. The layer's side gets its four results from a single call.
        for (const char* md : {"-sha256", "-md5", "-sha1", "-sm3"}) {
            runQuiet({kOpenssl, "dgst", md, s_large});
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_largeBytes));
}

void BM_Layer_Sha256_Small(benchmark::State& state) {
    char text[65];
    for (auto _ : state) {
        for (const std::string& path : s_small) {
            LowStrOutput out{text, sizeof(text), 0};
            if (sys::getFileHash(path.c_str(), DIGEST_TYPE_SHA256, &out, false, 0) != 0) {
                state.SkipWithError("digest failed");
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_small.size()));
}

void BM_Openssl_Sha256_Small(benchmark::State& state) {
    std::vector<std::string> argv = {kOpenssl, "dgst", "-sha256"};
    // All paths go on one command line, so a pass pays for one process start rather than 10,000.
    // The list is built ahead of the loop and stays out of the timing.
    argv.insert(argv.end(), s_small.begin(), s_small.end());
    for (auto _ : state) {
        runQuiet(argv);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_small.size()));
}

// Child processes do the baseline's work, so only wall-clock time compares.
BENCHMARK(BM_Layer_Sha256_Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Openssl_Sha256_Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// A fixed count replaces the library's own search for a number of iterations, which keeps the long
// runs bounded.
BENCHMARK(BM_Layer_FourDigests_Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Openssl_FourDigests_Large)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_Layer_Sha256_Small)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Openssl_Sha256_Small)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    // Keyed by the bare function name, as the table below looks the times up without the suffixes
    // that the library appends for iterations and real time.
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::Function);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio layer / openssl dgst (large file %llu MiB, %zu small files):\n",
                static_cast<unsigned long long>(s_largeBytes >> 20), s_small.size());
    const char* const pairs[][3] = {
        {"SHA-256, large file", "BM_Layer_Sha256_Large", "BM_Openssl_Sha256_Large"},
        {"four digests, large file", "BM_Layer_FourDigests_Large", "BM_Openssl_FourDigests_Large"},
        {"SHA-256, 10,000 small files", "BM_Layer_Sha256_Small", "BM_Openssl_Sha256_Small"},
    };
    for (const auto& p : pairs) {
        auto layer = reporter.times.find(p[1]);
        auto base = reporter.times.find(p[2]);
        // A benchmark left out by a filter has no entry, and its pair is then not printed. With
        // 150 ms for the layer and 200 ms for openssl the line shows 0.75.
        if (layer != reporter.times.end() && base != reporter.times.end() && base->second > 0) {
            std::printf("  %-28s %.2f\n", p[0], layer->second / base->second);
        }
    }
    std::error_code ec;
    // With an error code argument a failed removal does not throw, so it cannot change the exit
    // status.
    std::filesystem::remove_all(s_dir, ec);
    benchmark::Shutdown();
    return 0;
}
