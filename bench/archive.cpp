// Archive packing and extraction through the engine binding against the 7z command on the same
// tree of about 200 MB of log-like text (ZQ_BENCH_ARCHIVE_MIB names another size): packing to
// 7z and to zip through IZipCompress against `7z a -t7z` and `7z a -tzip`, and extracting the
// same zip against `7z x`, each printed as a speed ratio (ours / command; 1 is equal, above 1
// faster). Everything lives in one temp directory removed at the end.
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
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/compress/CZipCompressImpl.h"
#include "packages/compress/CZipExtractImpl.h"

extern char** environ;

namespace {

std::string s_dir;
std::string s_zip;
uint64_t s_bytes = 0;
const char* const k7z = "/usr/bin/7z";

// Runs a program with its output discarded; whether it exited 0.
bool runQuiet(const std::vector<std::string>& argv, const std::string& workDir = "") {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
}

// Log lines of a few hundred services over a few days, in 40 files.
void writeLogs(const std::string& dir, uint64_t bytes) {
    std::filesystem::create_directories(dir);
    const char* levels[] = {"TRACE", "DEBUG", "WARNING", "ERROR"};
    const char* words[] = {"connect", "report",  "heartbeat", "strategy", "upload", "retry",
                           "session", "timeout", "worker",    "plugin",   "queue",  "cache"};
    uint64_t x = 88172645463325252ULL;
    const int files = 40;
    for (int f = 0; f < files; ++f) {
        std::ofstream out(dir + "/agent_" + std::to_string(f) + ".log", std::ios::trunc);
        uint64_t written = 0;
        char line[256];
        while (written < bytes / files) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            int n = std::snprintf(
                line, sizeof(line),
                "2026-12-%02d %02d:%02d:%02d:%03d [%d-%d] [%s] %s %s id[0x%llx] "
                "code[%llu]\n",
                static_cast<int>(1 + x % 28), static_cast<int>(x % 24),
                static_cast<int>((x >> 8) % 60), static_cast<int>((x >> 16) % 60),
                static_cast<int>((x >> 24) % 1000), static_cast<int>(1000 + (x >> 32) % 50),
                static_cast<int>((x >> 40) % 400), levels[(x >> 5) % 4], words[(x >> 11) % 12],
                words[(x >> 17) % 12], static_cast<unsigned long long>(x & 0xFFFFF),
                static_cast<unsigned long long>((x >> 20) % 100));
            out.write(line, n);
            written += static_cast<uint64_t>(n);
        }
        s_bytes += written;
    }
}

void prepare() {
    char tmpl[] = "/tmp/zqbench-archive-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    s_dir = tmpl;
    uint64_t mib = 200;
    if (const char* env = std::getenv("ZQ_BENCH_ARCHIVE_MIB")) {
        mib = std::strtoull(env, nullptr, 10);
        if (mib == 0) {
            mib = 200;
        }
    }
    writeLogs(s_dir + "/logs", mib << 20);
    s_zip = s_dir + "/logs.zip";
    if (!runQuiet({k7z, "a", "-bd", "-tzip", s_zip, "logs"}, s_dir)) {
        std::fprintf(stderr, "7z a failed\n");
        std::exit(1);
    }
    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
}

void BM_Ours_ExtractZip(benchmark::State& state) {
    const std::string target = s_dir + "/ours";
    for (auto _ : state) {
        Aldrix::ErrorCode rc = Aldrix::compress::CZipExtractImpl::instance()->extractZipFileA(
            Aldrix::CAldrix::instance()->superUser(), s_zip.c_str(), target.c_str(), nullptr,
            Aldrix::compress::kNoItemLimit, Aldrix::compress::kNoItemLimit,
            Aldrix::compress::kNoArchiveSizeLimit);
        if (rc != Aldrix::ALDRIX_OK) {
            state.SkipWithError("extraction failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_bytes));
}

void BM_Command_ExtractZip(benchmark::State& state) {
    const std::string target = s_dir + "/command";
    for (auto _ : state) {
        std::error_code ec;
        std::filesystem::remove_all(target, ec);
        if (!runQuiet({k7z, "x", "-bd", "-y", "-o" + target, s_zip})) {
            state.SkipWithError("7z x failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_bytes));
}

// Packs the log tree with IZipCompress: no options (7z, as the runtime logs are packed) or
// zipType 0 (zip) without limits.
void oursPack(benchmark::State& state, const Aldrix::compress::ZIP_COMPRESS_PARAMS* params,
              const std::string& archive) {
    const std::string logs = s_dir + "/logs";
    for (auto _ : state) {
        Aldrix::ErrorCode rc = Aldrix::compress::CZipCompressImpl::instance()->directoryToZipFileA(
            Aldrix::CAldrix::instance()->superUser(), logs.c_str(), archive.c_str(), nullptr,
            params);
        if (rc != Aldrix::ALDRIX_OK) {
            state.SkipWithError("packing failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_bytes));
}

// The command adds to an archive that exists, so each run starts without one.
void commandPack(benchmark::State& state, const char* type, const std::string& archive) {
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::remove(archive, ec);
        state.ResumeTiming();
        if (!runQuiet({k7z, "a", "-bd", std::string("-t") + type, archive, "."}, s_dir + "/logs")) {
            state.SkipWithError("7z a failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_bytes));
}

void BM_Ours_Pack7z(benchmark::State& state) {
    oursPack(state, nullptr, s_dir + "/ours.7z");
}

void BM_Command_Pack7z(benchmark::State& state) {
    commandPack(state, "7z", s_dir + "/command.7z");
}

void BM_Ours_PackZip(benchmark::State& state) {
    const Aldrix::compress::ZIP_COMPRESS_PARAMS zip{Aldrix::compress::kZipTypeZip, 0, 0};
    oursPack(state, &zip, s_dir + "/ours.zip");
}

void BM_Command_PackZip(benchmark::State& state) {
    commandPack(state, "zip", s_dir + "/command.zip");
}

BENCHMARK(BM_Ours_Pack7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Command_Pack7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Ours_PackZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Command_PackZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Each run empties its target first (ours by its own rule, the command's by the loop).
BENCHMARK(BM_Ours_ExtractZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Command_ExtractZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::Function);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nspeed ratio ours / 7z command (%llu MiB of text, goal >= 0.8):\n",
                static_cast<unsigned long long>(s_bytes >> 20));
    const char* const rows[][3] = {
        {"BM_Ours_Pack7z", "BM_Command_Pack7z", "pack 7z (7z a -t7z)"},
        {"BM_Ours_PackZip", "BM_Command_PackZip", "pack zip (7z a -tzip)"},
        {"BM_Ours_ExtractZip", "BM_Command_ExtractZip", "extract zip (7z x)"},
    };
    for (const auto& row : rows) {
        auto ours = reporter.times.find(row[0]);
        auto base = reporter.times.find(row[1]);
        if (ours != reporter.times.end() && base != reporter.times.end() && ours->second > 0) {
            std::printf("  %-28s %.2f\n", row[2], base->second / ours->second);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
    benchmark::Shutdown();
    return 0;
}
