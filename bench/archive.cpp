// Archive packing and extraction through the engine binding against the 7z command on the same
// tree of about 200 MB of log-like text (ZQ_BENCH_ARCHIVE_MIB names another size): packing to
// 7z and to zip through IZipCompress against `7z a -t7z` and `7z a -tzip`, and extracting the
// same zip against `7z x`, each printed as a speed ratio (ours / command; 1 is equal, above 1
// faster). Both sides start every run from the same state (no archive, no extracted tree;
// the clearing is not timed), are warmed once, and run in pairs whose order alternates.
// The comparisons with goals run first, and each is followed by the load average, so that a
// run cut short on a busy machine still reports them. At 200 MB one side of the 7z packing
// takes minutes there, so ZQ_BENCH_ARCHIVE_PAIRS may ask for fewer pairs than the usual five.
// Everything lives in one temp directory removed at the end.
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

// Clears `path` (untimed), then times `work`; -1 when it failed.
template <class Work>
double fromNothing(const std::string& path, Work&& work) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    bool ok = false;
    const double seconds = zqbench::secondsOf([&] { ok = work(); });
    return ok ? seconds : -1;
}

double oursExtract() {
    const std::string target = s_dir + "/ours";
    return fromNothing(target, [&] {
        return Aldrix::compress::CZipExtractImpl::instance()->extractZipFileA(
                   Aldrix::CAldrix::instance()->superUser(), s_zip.c_str(), target.c_str(), nullptr,
                   Aldrix::compress::kNoItemLimit, Aldrix::compress::kNoItemLimit,
                   Aldrix::compress::kNoArchiveSizeLimit) == Aldrix::ALDRIX_OK;
    });
}

double commandExtract() {
    const std::string target = s_dir + "/command";
    return fromNothing(target, [&] {
        return runQuiet({k7z, "x", "-bd", "-y", "-o" + target, s_zip});
    });
}

// Packs the log tree with IZipCompress: no options (7z, as the runtime logs are packed) or
// zipType 0 (zip) without limits.
double oursPack(const Aldrix::compress::ZIP_COMPRESS_PARAMS* params, const std::string& archive) {
    const std::string logs = s_dir + "/logs";
    return fromNothing(archive, [&] {
        return Aldrix::compress::CZipCompressImpl::instance()->directoryToZipFileA(
                   Aldrix::CAldrix::instance()->superUser(), logs.c_str(), archive.c_str(), nullptr,
                   params) == Aldrix::ALDRIX_OK;
    });
}

// The command adds to an archive that exists, so each run starts without one (as ours does).
double commandPack(const char* type, const std::string& archive) {
    return fromNothing(archive, [&] {
        return runQuiet({k7z, "a", "-bd", std::string("-t") + type, archive, "."}, s_dir + "/logs");
    });
}

// Pairs per comparison: ZQ_BENCH_ARCHIVE_PAIRS (at least one) or the usual count.
int archivePairs() {
    if (const char* env = std::getenv("ZQ_BENCH_ARCHIVE_PAIRS")) {
        const int n = std::atoi(env);
        if (n > 0) {
            return n;
        }
    }
    return zqbench::pairCount();
}

void printLoad() {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) {
        std::printf("    load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
        std::fflush(stdout);
    }
}

}  // namespace

int main() {
    prepare();
    const int pairs = archivePairs();
    std::printf("speed ratio ours / 7z command (%llu MiB of text):\n",
                static_cast<unsigned long long>(s_bytes >> 20));
    printLoad();
    const zqbench::Comparison pack7z = zqbench::comparePaired(
        [] { return commandPack("7z", s_dir + "/command.7z"); },
        [] { return oursPack(nullptr, s_dir + "/ours.7z"); }, zqbench::Ratio::Speed, pairs);
    zqbench::printRatio("  pack 7z (7z a -t7z)", pack7z, "(goal >= 0.9x)");
    printLoad();
    const zqbench::Comparison extract =
        zqbench::comparePaired(commandExtract, oursExtract, zqbench::Ratio::Speed, pairs);
    zqbench::printRatio("  extract zip (7z x)", extract, "(goal >= 1.0x)");
    printLoad();
    const Aldrix::compress::ZIP_COMPRESS_PARAMS zip{Aldrix::compress::kZipTypeZip, 0, 0};
    const zqbench::Comparison packZip = zqbench::comparePaired(
        [] { return commandPack("zip", s_dir + "/command.zip"); },
        [&] { return oursPack(&zip, s_dir + "/ours.zip"); }, zqbench::Ratio::Speed, pairs);
    zqbench::printRatio("  pack zip (7z a -tzip)", packZip, "(no goal)");
    printLoad();
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
    return pack7z.failed || packZip.failed || extract.failed ? 1 : 0;
}
