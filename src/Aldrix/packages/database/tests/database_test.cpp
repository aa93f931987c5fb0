// SQLite databases, statements and cursors against real files in a temporary data
// directory; a raw sqlite3 connection and a second writer process check what they wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FrameworkLogCapture.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/database/ISQLiteDataBase.h"

namespace Aldrix::database {
namespace {

constexpr int kFlags = 0x10002;  // read-write, full mutex

class Databases : public ::testing::Test {
protected:
    void SetUp() override {
        zqtest::frameworkUser();
        m_savedDataDir = CAldrix::instance()->m_dataDir;
        CAldrix::instance()->m_dataDir = m_dir.path() + "/";
        m_helper = zqtest::createThrough<ISQLiteOpenHelper>("database.ISQLiteOpenHelper");
        ASSERT_NE(m_helper, nullptr);
    }
    void TearDown() override { CAldrix::instance()->m_dataDir = m_savedDataDir; }

    IAldrixUser* user() { return zqtest::frameworkUser(); }

    ISQLiteDataBase* openWriteable(const char* name, int cacheKB = 204800) {
        ISQLiteDataBase* db = nullptr;
        EXPECT_EQ(m_helper->getWriteableDatabase(user(), name, 1, &db, kFlags, true, 5000, cacheKB,
                                                 nullptr),
                  ALDRIX_OK);
        return db;
    }

    // One integer (or text) answer of a query on `db`.
    std::string scalar(ISQLiteDataBase* db, const char* sql) {
        ICursor* cursor = nullptr;
        EXPECT_EQ(db->rawQuery(user(), sql, nullptr, 0, &cursor), ALDRIX_OK) << sql;
        if (cursor == nullptr) {
            return "";
        }
        std::string out;
        if (cursor->moveToFirst() == ALDRIX_OK) {
            char buf[256];
            size_t len = sizeof(buf);
            if (cursor->getString(0, buf, &len) == ALDRIX_OK) {
                out = buf;
            }
        }
        cursor->release();
        return out;
    }

    zqtest::TempDir m_dir;
    std::string m_savedDataDir;
    ISQLiteOpenHelper* m_helper = nullptr;
};

TEST_F(Databases, EveryOpenSetsThePragmasAndTheWriteAheadLog) {
    ISQLiteDataBase* db = openWriteable("crDATA");
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->isOpen());
    EXPECT_FALSE(db->isReadOnly());
    EXPECT_EQ(scalar(db, "PRAGMA synchronous;"), "0");
    EXPECT_EQ(scalar(db, "PRAGMA cache_size;"), "3700");
    EXPECT_EQ(scalar(db, "PRAGMA page_size;"), "8192");
    EXPECT_EQ(scalar(db, "PRAGMA temp_store;"), "2");
    EXPECT_EQ(scalar(db, "PRAGMA mmap_size;"), "52428800");
    EXPECT_EQ(scalar(db, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(db->execSQL(user(),
                          "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);"
                          "INSERT INTO t VALUES(1, 'one');"),
              ALDRIX_OK);
    db->release();

    // A raw connection reads what the package wrote.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_dir.file("crDATA").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT v FROM t WHERE k = 1", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "one");
    sqlite3_finalize(stmt);
    sqlite3_close(raw);

    // A cache of 0 maps nothing.
    ISQLiteDataBase* small = openWriteable("small", 0);
    EXPECT_EQ(scalar(small, "PRAGMA mmap_size;"), "0");
    small->release();
}

TEST_F(Databases, OpeningByName) {
    ISQLiteDataBase* db = nullptr;
    EXPECT_EQ(m_helper->getReadableDatabase(user(), "missing", 1, &db, 1, 0, 0, nullptr),
              ERR_NOT_FOUND);
    EXPECT_FALSE(zqtest::waitFor([&] { return ::access(m_dir.file("missing").c_str(), F_OK) == 0; },
                                 std::chrono::milliseconds(1)));
    EXPECT_EQ(m_helper->getReadableDatabase(user(), "missing", 1, &db, 2, 0, 0, nullptr),
              ERR_INVALID_ARG);
    EXPECT_EQ(m_helper->getWriteableDatabase(user(), "a/../b", 1, &db, kFlags, true, 0, 0, nullptr),
              ERR_INVALID_ARG);
    EXPECT_EQ(m_helper->getWriteableDatabase(user(), "neg", 1, &db, kFlags, true, 0, -1, nullptr),
              ERR_INVALID_ARG);

    openWriteable("made")->release();
    ASSERT_EQ(m_helper->getReadableDatabase(user(), "made", 1, &db, 1, 0, 1024, nullptr),
              ALDRIX_OK);
    EXPECT_TRUE(db->isReadOnly());
    EXPECT_EQ(db->getVersion(), ERR_NOT_IMPL);
    db->release();

    const std::string full = m_dir.file("made");
    size_t len = 0;
    EXPECT_EQ(m_helper->getDatabaseFullPathByName(user(), "made", nullptr, &len, true),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, full.size() + 1);
    std::vector<char> buf(len);
    EXPECT_EQ(m_helper->getDatabaseFullPathByName(user(), "made", buf.data(), &len, true),
              ALDRIX_OK);
    EXPECT_EQ(std::string(buf.data()), full);
    EXPECT_EQ(m_helper->getDatabaseFullPathByName(user(), "nothing", buf.data(), &len, true),
              ERR_NOT_FOUND);
}

TEST_F(Databases, ResultCodesAndFailureLines) {
    zqtest::FrameworkLogCapture& log = zqtest::FrameworkLogCapture::get();
    ASSERT_TRUE(log.bind());
    ISQLiteDataBase* db = openWriteable("codes");
    ASSERT_EQ(db->execSQL(user(), "CREATE TABLE t(k INTEGER PRIMARY KEY);"), ALDRIX_OK);

    ASSERT_EQ(db->execSQL(user(), "NOT SQL AT ALL"), ERR_GENERAL);
    EXPECT_TRUE(zqtest::waitFor([&] { return log.count("func[execSQL]") == 1; })) << log.text();
    EXPECT_EQ(log.count("db oper exception！err["), 1u);

    ISQLiteStatement* insert = nullptr;
    ASSERT_EQ(db->compileStatement(user(), "INSERT INTO t VALUES(?)", &insert), ALDRIX_OK);
    EXPECT_EQ(insert->bindInt(1, 7), ALDRIX_OK);
    EXPECT_EQ(insert->execute(), ALDRIX_OK);
    EXPECT_EQ(insert->execute(), 0xE00110D6u);  // not reset
    EXPECT_EQ(insert->reset(), ALDRIX_OK);
    EXPECT_EQ(insert->execute(), 0xE00110D4u);  // duplicate key
    insert->release();

    ISQLiteStatement* select = nullptr;
    ASSERT_EQ(db->compileStatement(user(), "SELECT k FROM t", &select), ALDRIX_OK);
    EXPECT_EQ(select->execute(), ERR_GENERAL);  // yields a row
    select->release();

    ISQLiteStatement* three = nullptr;
    ASSERT_EQ(db->compileStatement(user(), "SELECT ?, ?, ?", &three), ALDRIX_OK);
    const char* values[] = {"a", nullptr, "c"};
    EXPECT_EQ(three->bindAllArgsAsStrings(values, 3), ERR_INVALID_ARG);
    EXPECT_EQ(three->bindAllArgsAsStrings(values, 0), ERR_INVALID_ARG);
    EXPECT_EQ(three->bindBlob(1, nullptr, 3), ERR_INVALID_ARG);
    three->release();

    ISQLiteStatement* bad = nullptr;
    EXPECT_EQ(db->compileStatement(user(), "SELEC nothing", &bad), ERR_GENERAL);
    EXPECT_EQ(bad, nullptr);

    EXPECT_EQ(db->close(user()), ALDRIX_OK);
    EXPECT_EQ(db->close(user()), ERR_DB_NOT_OPEN);
    EXPECT_EQ(db->execSQL(user(), "SELECT 1"), ERR_DB_NOT_OPEN);
    EXPECT_EQ(db->rebuild(user()), ERR_DB_NOT_OPEN);
    EXPECT_EQ(::access(m_dir.file("codes").c_str(), F_OK), 0);
    db->release();
}

TEST_F(Databases, CursorStepsAndGetters) {
    ISQLiteDataBase* db = openWriteable("cursor");
    ASSERT_EQ(db->execSQL(user(),
                          "CREATE TABLE t(n INTEGER, s TEXT, b BLOB);"
                          "INSERT INTO t VALUES(4294967297, 'hello', x'0102');"
                          "INSERT INTO t VALUES(40000, NULL, NULL);"),
              ALDRIX_OK);
    ICursor* c = nullptr;
    ASSERT_EQ(db->rawQuery(user(), "SELECT n, s, b FROM t ORDER BY rowid", nullptr, 0, &c),
              ALDRIX_OK);
    EXPECT_EQ(c->getColumnCount(), 3);
    EXPECT_EQ(c->getColumnIndex("s"), 1);
    EXPECT_EQ(c->moveToFirst(), ALDRIX_OK);
    EXPECT_EQ(c->getLong(0), 1L);
    EXPECT_EQ(c->getInt64(0), 4294967297LL);
    EXPECT_EQ(c->getType(1), 3);
    char text[8];
    size_t len = 5;
    EXPECT_EQ(c->getString(1, text, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6u);
    len = 6;
    EXPECT_EQ(c->getString(1, text, &len), ALDRIX_OK);
    EXPECT_STREQ(text, "hello");
    unsigned char blob[4];
    len = sizeof(blob);
    EXPECT_EQ(c->getBlob(2, blob, &len), ALDRIX_OK);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(blob[1], 2);
    len = sizeof(text);
    EXPECT_EQ(c->getColumnName(2, text, &len), ALDRIX_OK);
    EXPECT_STREQ(text, "b");

    EXPECT_EQ(c->moveToNext(), ALDRIX_OK);
    EXPECT_EQ(c->getShort(0), -25536);
    EXPECT_TRUE(c->isNull(1));
    EXPECT_EQ(c->moveToNext(), ERR_DB_DONE);
    EXPECT_EQ(c->moveToNext(), 0xE00110D6u);
    EXPECT_EQ(c->moveToFirst(), ALDRIX_OK);
    EXPECT_EQ(c->getInt(5), -1);  // no such column

    EXPECT_EQ(c->close(), ALDRIX_OK);
    EXPECT_TRUE(c->isClosed());
    EXPECT_EQ(c->close(), ERR_DB_NO_STATEMENT);
    EXPECT_EQ(c->getInt(0), 0);
    EXPECT_EQ(c->getColumnCount(), -1);
    EXPECT_EQ(c->moveToFirst(), ERR_DB_NO_STATEMENT);
    c->release();

    ASSERT_EQ(db->execSQL(user(), "CREATE TABLE neg(n INTEGER); INSERT INTO neg VALUES(-1);"),
              ALDRIX_OK);
    EXPECT_EQ(scalar(db, "SELECT n FROM neg"), "-1");
    ASSERT_EQ(db->rawQuery(user(), "SELECT n FROM neg", nullptr, 0, &c), ALDRIX_OK);
    ASSERT_EQ(c->moveToFirst(), ALDRIX_OK);
    EXPECT_EQ(c->getLong(0), 4294967295L);
    c->release();

    ASSERT_EQ(db->rawQuery(user(), "SELECT n FROM t WHERE n < 0", nullptr, 0, &c), ALDRIX_OK);
    EXPECT_EQ(c->moveToFirst(), ERR_DB_DONE);
    EXPECT_EQ(c->getInt(0), -1);
    c->release();
    db->release();
}

TEST_F(Databases, QueryParametersAreCountedBySqlite) {
    ISQLiteDataBase* db = openWriteable("params");
    const char* values[] = {"x", "y"};
    ICursor* c = nullptr;
    // The "?" inside the literal is text, not a parameter.
    ASSERT_EQ(db->rawQuery(user(), "SELECT ? || '?' || ?", values, 2, &c), ALDRIX_OK);
    ASSERT_EQ(c->moveToFirst(), ALDRIX_OK);
    char text[16];
    size_t len = sizeof(text);
    ASSERT_EQ(c->getString(0, text, &len), ALDRIX_OK);
    EXPECT_STREQ(text, "x?y");
    c->release();
    EXPECT_EQ(db->rawQuery(user(), "SELECT ? || ?", values, 1, &c), ERR_INVALID_ARG);
    const char* withNull[] = {"x", nullptr};
    EXPECT_EQ(db->rawQuery(user(), "SELECT ? || ?", withNull, 2, &c), ERR_INVALID_ARG);
    ASSERT_EQ(db->rawQuery(user(), "SELECT ?", nullptr, 1, &c), ALDRIX_OK);
    ASSERT_EQ(c->moveToFirst(), ALDRIX_OK);
    EXPECT_TRUE(c->isNull(0));
    c->release();
    db->release();
}

TEST_F(Databases, RebuildRemovesTheFileAndItsJournalsOnly) {
    ISQLiteDataBase* db = openWriteable("rebuilt");
    ASSERT_EQ(db->execSQL(user(), "CREATE TABLE t(k); INSERT INTO t VALUES(1);"), ALDRIX_OK);
    ASSERT_EQ(db->rebuild(user()), ALDRIX_OK);
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master"), "0");
    db->release();

    // Something other than a regular file at the path is never removed.
    db = openWriteable("victim");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ::unlink((m_dir.file("victim") + suffix).c_str());
    }
    ASSERT_EQ(::mkdir(m_dir.file("victim").c_str(), 0755), 0);
    zqtest::writeFile(m_dir.file("victim/keep"), "x");
    EXPECT_NE(db->rebuild(user()), ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(m_dir.file("victim/keep")), "x");
    db->release();
}

class Observer : public ISQLiteOpenObserver {
public:
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return ERR_NO_INTERFACE; }
    void onDatabaseCreated(ISQLiteDataBase* db) override {
        ++calls;
        created = db->execSQL(zqtest::frameworkUser(), "CREATE TABLE seeded(k);");
    }
    int calls = 0;
    ErrorCode created = 1;
};

TEST_F(Databases, ObserverRunsOnceForANewFileWithTheDatabaseOpen) {
    Observer observer;
    ISQLiteDataBase* db = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_helper->getWriteableDatabase(user(), "observed", 1, &db, kFlags, true, 0, 0,
                                                 &observer),
                  ALDRIX_OK);
        db->release();
    }
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(observer.created, ALDRIX_OK);
}

// Writes 300 rows one by one into "shared" in the data directory named by the environment.
TEST(DatabaseWriter, ChildProcess) {
    const char* dir = std::getenv("ZQ_DB_WRITER_DIR");
    const char* tag = std::getenv("ZQ_DB_WRITER_TAG");
    if (dir == nullptr || tag == nullptr) {
        GTEST_SKIP() << "run by TwoWriterProcessesLoseNoRow";
    }
    zqtest::frameworkUser();
    CAldrix::instance()->m_dataDir = std::string(dir) + "/";
    auto* helper = zqtest::createThrough<ISQLiteOpenHelper>("database.ISQLiteOpenHelper");
    ISQLiteDataBase* db = nullptr;
    ASSERT_EQ(helper->getWriteableDatabase(zqtest::frameworkUser(), "shared", 1, &db, kFlags, true,
                                           5000, 204800, nullptr),
              ALDRIX_OK);
    ASSERT_EQ(db->execSQL(zqtest::frameworkUser(),
                          "CREATE TABLE IF NOT EXISTS rows(tag TEXT, n INTEGER);"),
              ALDRIX_OK);
    ISQLiteStatement* insert = nullptr;
    ASSERT_EQ(
        db->compileStatement(zqtest::frameworkUser(), "INSERT INTO rows VALUES(?, ?)", &insert),
        ALDRIX_OK);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(insert->bindString(1, tag), ALDRIX_OK);
        ASSERT_EQ(insert->bindInt(2, i), ALDRIX_OK);
        ASSERT_EQ(insert->execute(), ALDRIX_OK) << i;
        ASSERT_EQ(insert->reset(), ALDRIX_OK);
    }
    insert->release();
    db->release();
}

TEST_F(Databases, TwoWriterProcessesLoseNoRow) {
    openWriteable("shared")->release();
    char self[1024] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    auto writer = [&](const char* tag) {
        return zqtest::runProcess({"/usr/bin/env", "ZQ_DB_WRITER_DIR=" + m_dir.path(),
                                   std::string("ZQ_DB_WRITER_TAG=") + tag, self,
                                   "--gtest_filter=DatabaseWriter.ChildProcess"},
                                  std::chrono::seconds(120));
    };
    zqtest::ProcessResult a, b;
    std::thread first([&] { a = writer("a"); });
    b = writer("b");
    first.join();
    EXPECT_EQ(a.exitCode, 0) << a.output;
    EXPECT_EQ(b.exitCode, 0) << b.output;
    ISQLiteDataBase* db = openWriteable("shared");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM rows WHERE tag = 'a'"), "300");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM rows WHERE tag = 'b'"), "300");
    db->release();
}

TEST(DatabasePackage, Objects) {
    zqtest::frameworkUser();
    auto* a = zqtest::createThrough<ISQLiteOpenHelper>("database.ISQLiteOpenHelper");
    EXPECT_EQ(a, zqtest::createThrough<ISQLiteOpenHelper>("database.ISQLiteOpenHelper"));
    EXPECT_EQ(a->release(), 20000u);
    auto* db = zqtest::createThrough<ISQLiteDataBase>("database.ISQLiteDataBase");
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(db->isOpen());
    EXPECT_EQ(db->close(zqtest::frameworkUser()), ERR_DB_NOT_OPEN);
    EXPECT_EQ(db->release(), 0u);
    EXPECT_EQ(zqtest::createThrough<IAldrixUnknown>("database.ICursor"), nullptr);
}

}  // namespace
}  // namespace Aldrix::database
