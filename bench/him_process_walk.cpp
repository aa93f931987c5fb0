// The full process walk of the host information model against a raw loop in the same run that
// reads the same /proc files: once for the pid alone (flag 0x1), once with the executable's MD5
// and SHA-256 (the raw loop hashing each executable with the same OpenSSL digests). Printed as
// the ratio walk time / raw time; the goal is 1.5 or less.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "packages/him/process/HIM_ProcessImpl.h"

namespace {

using Aldrix::him::HIM_ProcessImpl;
using Aldrix::him::HIM_SystemElementList;

constexpr long long kPidOnly = 0x1;
constexpr long long kDigests = 0x1 | 0x20000000000LL | 0x40000000000LL;

bool readWhole(const std::string& path, std::string* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[4096];
    out->clear();
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// MD5 and SHA-256 of a file in 64 KiB reads, as the walk's digests are made.
void hashFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    std::vector<unsigned char> block(65536);
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        EVP_DigestUpdate(md5, block.data(), static_cast<size_t>(n));
        EVP_DigestUpdate(sha, block.data(), static_cast<size_t>(n));
        if (static_cast<size_t>(n) < block.size()) {
            break;
        }
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md5, out, &len);
    EVP_DigestFinal_ex(sha, out, &len);
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha);
    close(fd);
}

// Reads each process's stat and status files (the walk's record) and, with digests, hashes
// the executable its exe link names.
size_t rawWalk(bool digests) {
    size_t seen = 0;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return 0;
    }
    std::string stat, status;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        const std::string base = std::string("/proc/") + e->d_name;
        if (!readWhole(base + "/stat", &stat) || !readWhole(base + "/status", &status)) {
            continue;
        }
        ++seen;
        if (digests) {
            char target[1024];
            const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
            if (n > 0) {
                target[n] = '\0';
                hashFile(target);
            }
        }
    }
    closedir(dir);
    return seen;
}

void BM_RawWalk(benchmark::State& state) {
    const bool digests = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rawWalk(digests));
    }
}

void BM_HimWalk(benchmark::State& state) {
    const long long flags = state.range(0) != 0 ? kDigests : kPidOnly;
    for (auto _ : state) {
        HIM_SystemElementList* list = nullptr;
        if (HIM_ProcessImpl::genProcesses(flags, &list, nullptr, nullptr, 0) != 0 ||
            list == nullptr || list->getCount() == 0) {
            state.SkipWithError("walk failed");
            break;
        }
        list->release();
    }
}

BENCHMARK(BM_RawWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HimWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::FunctionAndArgs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%zu processes\n", rawWalk(false));
    const char* names[] = {"pid only (0x1)", "with MD5 and SHA-256"};
    for (int arg = 0; arg < 2; ++arg) {
        const std::string suffix = "/" + std::to_string(arg);
        const auto him = reporter.times.find("BM_HimWalk" + suffix);
        const auto raw = reporter.times.find("BM_RawWalk" + suffix);
        if (him != reporter.times.end() && raw != reporter.times.end() && raw->second > 0) {
            std::printf("ratio process walk %-22s / raw /proc loop: %.2f (goal <= 1.5)\n",
                        names[arg], him->second / raw->second);
        }
    }
    return 0;
}
