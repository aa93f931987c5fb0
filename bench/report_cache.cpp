// Critical-report saves per second through the report cache (saveCriticalReportData: SHA-256
// key through the framework's digest, REPLACE INTO crDATA through the database package, on the
// cache's own connection: write-ahead log, synchronous = FULL) against a raw sqlite3 C API loop
// doing the same work on a file of the same schema beside it: OpenSSL SHA-256 of the text, the
// same REPLACE INTO with the same four text parameters, the same PRAGMAs. Both sides are warmed
// once, then run in pairs whose order alternates; the ratio is the cache's rate over the raw
// loop's, median of the pairs with their range (goal: 0.8 or more); the same ratio by the CPU
// time each save took is printed beside it, as it holds up on a loaded machine.
//
//   bench_report_cache [saves per side] [pairs]     (defaults 200 and 15: short pairs, many of
//   them, so both sides meet the same load of a shared machine)
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "CQuorvexImpl.h"
#include "NamedMutex.h"
#include "packages/aldrix/CAldrix.h"
#include "report/CReportDataMgr.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

using Clock = std::chrono::steady_clock;

const char kReplace[] = "REPLACE INTO crDATA (save_time, type, sha256, detail) VALUES (?,?,?,?);";

std::string text(const char* side, int pair, int i) {
    // A report of typical size: a few hundred bytes of JSON.
    std::string t = "{\"side\":\"" + std::string(side) + "\",\"pair\":" + std::to_string(pair) +
                    ",\"n\":" + std::to_string(i) + ",\"payload\":\"";
    t.append(256, 'p');
    t += "\"}";
    return t;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

struct RawSide {
    sqlite3* db = nullptr;
    sqlite3_stmt* replace = nullptr;

    explicit RawSide(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "raw open failed\n");
            std::exit(1);
        }
        sqlite3_busy_timeout(db, 5000);
        // The package's connection settings, then the cache's own.
        sqlite3_exec(db,
                     "PRAGMA cache_size = 3700; PRAGMA page_size = 8192; PRAGMA temp_store = "
                     "MEMORY; PRAGMA mmap_size = 52428800; PRAGMA journal_mode = WAL; PRAGMA "
                     "synchronous = FULL;"
                     "CREATE TABLE IF NOT EXISTS crDATA ( save_time INTEGER,type INTEGER,sha256 "
                     "TEXT PRIMARY KEY,detail TEXT);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, kReplace, -1, &replace, nullptr);
    }
    ~RawSide() {
        sqlite3_finalize(replace);
        sqlite3_close(db);
    }
    bool save(const std::string& t) {
        const std::string when = std::to_string(static_cast<long long>(std::time(nullptr)));
        const std::string key = sha256Hex(t);
        sqlite3_bind_text(replace, 1, when.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(replace, 2, "9", -1, SQLITE_STATIC);
        sqlite3_bind_text(replace, 3, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(replace, 4, t.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(replace) == SQLITE_DONE;
        sqlite3_reset(replace);
        return ok;
    }
};

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Rate {
    double savesPerSecond = 0;  // wall clock
    double cpuPerSave = 0;      // seconds of this thread's CPU per save
};

// The rate of `count` saves by `save`.
template <class F>
Rate rate(int count, F&& save) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (!save(i)) {
            std::fprintf(stderr, "save failed\n");
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return Rate{count / seconds, (threadCpuSeconds() - cpuStart) / count};
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pairs = std::max(5, argc > 2 ? std::atoi(argv[2]) : 15);

    // Both files in one directory of the same file system.
    const char* base = std::getenv("ZQ_BENCH_DIR");
    std::string pattern =
        (base != nullptr ? std::string(base) : std::filesystem::temp_directory_path().string()) +
        "/zqreport-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = buf.data();

    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
    Aldrix::CAldrix::instance()->m_dataDir = dir + "/";
    Aldrix::IAldrixPackage* pkg = nullptr;
    createPackage("quorvex", &pkg, user, ".");
    Quorvex::CQuorvexImpl* host = Quorvex::CQuorvexImpl::instance();
    host->reportDataMaxCacheInDB = 0x7FFFFFFF;
    Quorvex::CReportDataMgr* cache = Quorvex::CReportDataMgr::instance();
    cache->setDataLockName("bench-report-cache-" + std::to_string(::getpid()));
    if (cache->init() != 0) {
        std::fprintf(stderr, "the report cache did not open\n");
        return 1;
    }
    RawSide raw(dir + "/raw.db");

    auto cacheSide = [&](int pair) {
        return rate(count, [&](int i) {
            Quorvex::ReportDataInfo info;
            return cache->saveCriticalReportData(text("cache", pair, i), 9, info, true, false);
        });
    };
    auto rawSide = [&](int pair) {
        return rate(count, [&](int i) { return raw.save(text("raw", pair, i)); });
    };

    // Warm both: files grown, pages cached, code paths taken.
    cacheSide(-1);
    rawSide(-1);
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    for (int p = 0; p < pairs; ++p) {
        Rate c;
        Rate r;
        if (p % 2 == 0) {
            c = cacheSide(p);
            r = rawSide(p);
        } else {
            r = rawSide(p);
            c = cacheSide(p);
        }
        ratios.push_back(c.savesPerSecond / r.savesPerSecond);
        cpuRatios.push_back(r.cpuPerSave / c.cpuPerSave);
        std::printf(
            "pair %d: cache %.0f saves/s (%.0f us CPU each), raw %.0f saves/s (%.0f us "
            "CPU each), ratio %.3f\n",
            p, c.savesPerSecond, c.cpuPerSave * 1e6, r.savesPerSecond, r.cpuPerSave * 1e6,
            ratios.back());
    }
    auto summary = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::vector<double>{v[v.size() / 2], v.front(), v.back()};
    };
    const std::vector<double> wall = summary(ratios);
    const std::vector<double> cpu = summary(cpuRatios);
    std::printf(
        "report cache saves vs raw sqlite3 loop: median ratio %.3f (range %.3f .. %.3f, "
        "%d pairs of %d saves; goal >= 0.8); by CPU per save %.3f (range %.3f .. %.3f)\n",
        wall[0], wall[1], wall[2], pairs, count, cpu[0], cpu[1], cpu[2]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const int lock = ::semget(
        Aldrix::namedMutexKey(Aldrix::NameMutex<1>::prefixed(
                                  ("bench-report-cache-" + std::to_string(::getpid())).c_str())
                                  .c_str()),
        0, 0);
    if (lock >= 0) {
        ::semctl(lock, 0, IPC_RMID);
    }
    // The framework's threads still run: no static destructors under them.
    std::fflush(stdout);
    std::_Exit(0);
}
