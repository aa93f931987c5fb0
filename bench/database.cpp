// 100,000 row inserts through the database package (compileStatement, bind, execute, reset)
// against the raw sqlite3 C API with the same PRAGMAs and journal mode, in autocommit and in
// one transaction. The ratio is the package's time per row over the raw API's (goal: at most
// 1.3).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/database/ISQLiteDataBase.h"

namespace {

using Aldrix::database::ISQLiteDataBase;
using Aldrix::database::ISQLiteOpenHelper;
using Aldrix::database::ISQLiteStatement;

constexpr int kRows = 100000;

struct Setup {
    std::string dir;
    Aldrix::IAldrixUser* user = nullptr;
    ISQLiteOpenHelper* helper = nullptr;
    int run = 0;

    Setup() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zqdb-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        dir = ::mkdtemp(buf.data()) != nullptr ? buf.data() : "/tmp";
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
        Aldrix::CAldrix::instance()->m_dataDir = dir + "/";
        void* p = nullptr;
        user->createAldrixInterface("database.ISQLiteOpenHelper", &p);
        helper = static_cast<ISQLiteOpenHelper*>(p);
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string freshName() { return "bench" + std::to_string(run++); }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_Package(benchmark::State& state) {
    Setup& s = setup();
    const bool transaction = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        ISQLiteDataBase* db = nullptr;
        s.helper->getWriteableDatabase(s.user, s.freshName().c_str(), 1, &db, 0x10002, true, 5000,
                                       204800, nullptr);
        db->execSQL(s.user, "CREATE TABLE t(k INTEGER, v TEXT);");
        ISQLiteStatement* insert = nullptr;
        db->compileStatement(s.user, "INSERT INTO t VALUES(?, ?)", &insert);
        state.ResumeTiming();
        if (transaction) {
            db->execSQL(s.user, "BEGIN;");
        }
        for (int i = 0; i < kRows; ++i) {
            insert->bindInt(1, i);
            insert->bindString(2, "a value of some length");
            if (insert->execute() != 0) {
                state.SkipWithError("insert failed");
                break;
            }
            insert->reset();
        }
        if (transaction) {
            db->execSQL(s.user, "COMMIT;");
        }
        state.PauseTiming();
        insert->release();
        db->release();
        state.ResumeTiming();
    }
}

void BM_RawSqlite(benchmark::State& state) {
    Setup& s = setup();
    const bool transaction = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        const std::string path = s.dir + "/" + s.freshName();
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | 0x10000,
                        nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db,
                     "PRAGMA synchronous = OFF; PRAGMA cache_size = 3700; PRAGMA page_size = 8192;"
                     "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 52428800;"
                     "PRAGMA journal_mode = WAL; CREATE TABLE t(k INTEGER, v TEXT);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
        state.ResumeTiming();
        if (transaction) {
            sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        }
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, "a value of some length", -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError("insert failed");
                break;
            }
            sqlite3_reset(insert);
        }
        if (transaction) {
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        }
        state.PauseTiming();
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_RawSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Package)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter(zqbench::TimesReporter::Key::FunctionAndArgs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-12s %14s %14s %8s\n", "mode", "raw us/row", "package us/row", "ratio");
    for (const char* arg : {"0", "1"}) {
        auto raw = reporter.times.find(std::string("BM_RawSqlite/") + arg);
        auto ours = reporter.times.find(std::string("BM_Package/") + arg);
        if (raw == reporter.times.end() || ours == reporter.times.end()) {
            continue;
        }
        const double rawUs = raw->second * 1000.0 / kRows;
        const double oursUs = ours->second * 1000.0 / kRows;
        std::printf("%-12s %14.3f %14.3f %8.2f (goal <= 1.3)\n",
                    arg[0] == '0' ? "autocommit" : "transaction", rawUs, oursUs, oursUs / rawUs);
    }
    benchmark::Shutdown();
    return 0;
}
