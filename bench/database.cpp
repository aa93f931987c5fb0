// 100,000 row inserts through the database package (compileStatement, bind, execute, reset)
// against the raw sqlite3 C API with the same PRAGMAs and journal mode, in autocommit and in
// one transaction. The ratio is the package's time per row over the raw API's (goal: at most
// 1.3). Every sample starts on a fresh database file, opened and prepared outside the timed
// part; both sides are warmed once per mode, then run in pairs whose order alternates.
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

// One sample through the package: the seconds of the inserts (and the commit), or -1.
double packageSample(bool transaction) {
    Setup& s = setup();
    ISQLiteDataBase* db = nullptr;
    if (s.helper->getWriteableDatabase(s.user, s.freshName().c_str(), 1, &db, 0x10002, true, 5000,
                                       204800, nullptr) != 0 ||
        db == nullptr) {
        return -1;
    }
    db->execSQL(s.user, "CREATE TABLE t(k INTEGER, v TEXT);");
    ISQLiteStatement* insert = nullptr;
    db->compileStatement(s.user, "INSERT INTO t VALUES(?, ?)", &insert);
    if (insert == nullptr) {
        db->release();
        return -1;
    }
    bool ok = true;
    const double seconds = zqbench::secondsOf([&] {
        if (transaction) {
            db->execSQL(s.user, "BEGIN;");
        }
        for (int i = 0; i < kRows && ok; ++i) {
            insert->bindInt(1, i);
            insert->bindString(2, "a value of some length");
            ok = insert->execute() == 0;
            insert->reset();
        }
        if (transaction) {
            db->execSQL(s.user, "COMMIT;");
        }
    });
    insert->release();
    db->release();
    return ok ? seconds : -1;
}

// The same with the raw C API, the same PRAGMAs and journal mode.
double rawSample(bool transaction) {
    Setup& s = setup();
    sqlite3* db = nullptr;
    const std::string path = s.dir + "/" + s.freshName();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | 0x10000,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db,
                 "PRAGMA synchronous = OFF; PRAGMA cache_size = 3700; PRAGMA page_size = 8192;"
                 "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 52428800;"
                 "PRAGMA journal_mode = WAL; CREATE TABLE t(k INTEGER, v TEXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    bool ok = insert != nullptr;
    const double seconds = zqbench::secondsOf([&] {
        if (transaction) {
            sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        }
        for (int i = 0; i < kRows && ok; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, "a value of some length", -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        if (transaction) {
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        }
    });
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok ? seconds : -1;
}

}  // namespace

int main() {
    if (setup().helper == nullptr) {
        return 1;
    }
    int rc = 0;
    for (bool transaction : {false, true}) {
        const zqbench::Comparison c = zqbench::comparePaired(
            [=] { return rawSample(transaction); }, [=] { return packageSample(transaction); });
        const std::string what = std::to_string(kRows) + " inserts, " +
                                 (transaction ? "one transaction" : "autocommit") + ", package/raw";
        zqbench::printRatio(what.c_str(), c, "(goal <= 1.3x)");
        if (!c.failed) {
            std::printf("  raw %.3f us/row, package %.3f us/row\n", c.baseMedian() * 1e6 / kRows,
                        c.oursMedian() * 1e6 / kRows);
        }
        rc |= c.failed ? 1 : 0;
    }
    return rc;
}
