// SQLite databases of the package "database": the open helper ("database.ISQLiteOpenHelper",
// one process-wide object) opens files by name under the framework's data directory into
// connections ("database.ISQLiteDataBase"), which compile statements and run queries
// (cursors). SQLite's primary result codes become framework codes:
//
//   0 OK 0, 3 PERM 0xE00110C8, 4 ABORT 0xE00110C9, 5 BUSY 0xE00110CA, 6 LOCKED 0xE00110CB,
//   8 READONLY 0xE00110CC, 10 IOERR 0xE00110CD, 11 CORRUPT and 26 NOTADB 0xE00110C7,
//   13 FULL 0xE00110CE, 14 CANTOPEN 0xE00110C4, 15 PROTOCOL 0xE00110CF, 17 SCHEMA 0xE00110D1,
//   18 TOOBIG 0xE00110D2, 19 CONSTRAINT 0xE00110D4, 20 MISMATCH 0xE00110D5, 21 MISUSE
//   0xE00110D6, 22 NOLFS 0xE00110D7, 101 DONE 0xE00110C3; any other code 0xE0010000.
//
// Every connection runs with synchronous off, 3700 cache pages, 8 KiB pages (new files),
// temporary tables in memory, memory-mapped I/O up to the capped cache size, and, when opened
// for writing, the write-ahead log (readers in other processes never block the writer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"

namespace Aldrix::database {

inline constexpr ErrorCode ERR_DB_ALREADY_OPEN = 0xE00110C0;
inline constexpr ErrorCode ERR_DB_NOT_OPEN = 0xE00110C1;
inline constexpr ErrorCode ERR_DB_NO_STATEMENT = 0xE00110C2;
inline constexpr ErrorCode ERR_DB_DONE = 0xE00110C3;  // also: a cursor has no further row

// SQLite's open flags.
enum : int32_t {
    SQLITE_OPEN_FLAG_READONLY = 1,
    SQLITE_OPEN_FLAG_READWRITE = 2,
    SQLITE_OPEN_FLAG_CREATE = 4,
};

// A prepared statement. Parameter indexes count from 1. A refusal by SQLite is logged once
// ("db oper exception！err[...]") and mapped; 0xE00110C2 when the object holds no statement.
class ISQLiteStatement : public IAldrixUnknown {
public:
    // Binds values 0..count-1 as text to parameters 1..count; a null value stops with
    // 0xE0010004 (the earlier ones stay bound). 0xE0010004 for null values or count 0.
    virtual ErrorCode bindAllArgsAsStrings(const char** values, size_t count) = 0;
    // A copy of the bytes (at most 2147483647). 0xE0010004 null bytes or length 0.
    virtual ErrorCode bindBlob(int index, const void* bytes, size_t length) = 0;
    virtual ErrorCode bindNull(int index) = 0;
    virtual ErrorCode bindInt(int index, int32_t value) = 0;
    virtual ErrorCode bindInt64(int index, int64_t value) = 0;
    virtual ErrorCode bindLong(int index, long value) = 0;
    virtual ErrorCode bindDouble(int index, double value) = 0;
    // A copy of the text. 0xE0010004 for a null text.
    virtual ErrorCode bindString(int index, const char* text) = 0;
    // Every parameter back to NULL.
    virtual ErrorCode clearBindings() = 0;
    // Runs the statement to its end (no reset: run reset before running it again). A
    // statement that yields a row: 0xE0010000; corrupt or not a database: 0xE00110C7 without
    // a log line.
    virtual ErrorCode execute() = 0;
    // Ready to run again; bindings are kept.
    virtual ErrorCode reset() = 0;

protected:
    ~ISQLiteStatement() = default;
};
ALDRIX_INTERFACE_IDS(ISQLiteStatement, "ISQLiteStatement", "", "database.ISQLiteStatement")

// The rows of a query. Column indexes count from 0. Closed, the getters answer 0 (false,
// 0.0, -1 for the column count and index, 0xE00110C2 for the buffer forms) without a log
// line; a refused read (no current row, a column out of range) is logged and answers -1
// (true for isNull, the mapped code for the buffer forms).
class ICursor : public IAldrixUnknown {
public:
    virtual bool isOpen() = 0;
    virtual bool isClosed() = 0;
    // Finalises the statement. 0xE00110C2 when already closed.
    virtual ErrorCode close() = 0;
    virtual int getColumnCount() = 0;
    virtual int getColumnIndex(const char* name) = 0;
    // 1 integer, 2 float, 3 text, 4 blob, 5 null.
    virtual int getType(int column) = 0;
    virtual bool isNull(int column) = 0;
    virtual int getInt(int column) = 0;
    virtual int64_t getInt64(int column) = 0;
    // The low 32 bits of the value, as an unsigned number.
    virtual long getLong(int column) = 0;
    // The low 16 bits of the value, sign-extended.
    virtual int getShort(int column) = 0;
    virtual float getFloat(int column) = 0;
    virtual double getDouble(int column) = 0;
    // Text and its NUL when *length exceeds the text length, else 0xE0010005; *length becomes
    // the text length plus one. 0xE0010004 null length.
    virtual ErrorCode getString(int column, char* buffer, size_t* length) = 0;
    // *length becomes the byte count; the bytes are copied when the capacity holds them,
    // else 0xE0010005. 0xE0010004 null length.
    virtual ErrorCode getBlob(int column, unsigned char* buffer, size_t* length) = 0;
    virtual ErrorCode getColumnName(int column, char* buffer, size_t* length) = 0;
    // Starts over and stands on the first row: 0, or 0xE00110C3 when there is none.
    virtual ErrorCode moveToFirst() = 0;
    // The next row: 0, or 0xE00110C3 at the end (after which 0xE00110D6 until moveToFirst).
    virtual ErrorCode moveToNext() = 0;

protected:
    ~ICursor() = default;
};
ALDRIX_INTERFACE_IDS(ICursor, "ICursor", "", "database.ICursor")

// One connection.
class ISQLiteDataBase : public IAldrixUnknown {
public:
    virtual bool isOpen() = 0;
    virtual bool isReadOnly() = 0;
    // 0xE0010004 null user; 0xE00110C1 not open.
    virtual ErrorCode close(const IAldrixUser* user) = 0;
    // The file path by the caller-buffer protocol (0xE0010005 with the needed length).
    virtual ErrorCode getPath(char* buffer, size_t* length) = 0;
    // 0xE0010001: not supported.
    virtual ErrorCode getVersion() = 0;
    virtual bool isDbLockedByCurrentThread() = 0;
    // 0xE0010004 null or empty arguments; 0xE00110C1 not open; SQLite's refusal mapped.
    virtual ErrorCode compileStatement(const IAldrixUser* user, const char* sql,
                                       ISQLiteStatement** out) = 0;
    // Runs any number of statements, results discarded.
    virtual ErrorCode execSQL(const IAldrixUser* user, const char* sql) = 0;
    // A cursor before the first row. With values and count > 0, count must equal the
    // statement's parameter count and no value may be null (0xE0010004); values bind as text.
    virtual ErrorCode rawQuery(const IAldrixUser* user, const char* sql, const char** values,
                               size_t count, ICursor** out) = 0;
    // Closes the connection, removes the database file (a regular file only) with its
    // "-journal", "-wal" and "-shm" siblings, and opens it again empty. 0xE00110C1 not open.
    // Other processes that hold the database open keep writing to the removed file.
    virtual ErrorCode rebuild(const IAldrixUser* user) = 0;

protected:
    ~ISQLiteDataBase() = default;
};
ALDRIX_INTERFACE_IDS(ISQLiteDataBase, "ISQLiteDataBase", "", "database.ISQLiteDataBase")

// Told once about a database file that an open has just created.
class ISQLiteOpenObserver : public IAldrixUnknown {
public:
    // Runs once the database counts as open.
    virtual void onDatabaseCreated(ISQLiteDataBase* database) = 0;

protected:
    ~ISQLiteOpenObserver() = default;
};

// Opens databases by name: the data directory followed by the name (which may hold
// directories, never a ".." component).
class ISQLiteOpenHelper : public IAldrixUnknown {
public:
    // An existing file, read-only. 0xE0010004 bad arguments, open flags with read-write or
    // create; 0xE001000D no file, or SQLite cannot be loaded (it is loaded by the first open);
    // a negative cache size 0xE0010004; SQLite's refusal mapped.
    virtual ErrorCode getReadableDatabase(const IAldrixUser* user, const char* name, int version,
                                          ISQLiteDataBase** out, int openFlags, int busyTimeoutMs,
                                          int cacheSizeKB, ISQLiteOpenObserver* observer) = 0;
    // As the readable form; `create` adds the create flag; the file need not exist.
    virtual ErrorCode getWriteableDatabase(const IAldrixUser* user, const char* name, int version,
                                           ISQLiteDataBase** out, int openFlags, bool create,
                                           int busyTimeoutMs, int cacheSizeKB,
                                           ISQLiteOpenObserver* observer) = 0;
    // The full path by the caller-buffer protocol; 0xE001000D when mustExist and absent.
    virtual ErrorCode getDatabaseFullPathByName(const IAldrixUser* user, const char* name,
                                                char* buffer, size_t* length, bool mustExist) = 0;

protected:
    ~ISQLiteOpenHelper() = default;
};
ALDRIX_INTERFACE_IDS(ISQLiteOpenHelper, "ISQLiteOpenHelper", "", "database.ISQLiteOpenHelper")

}  // namespace Aldrix::database
