// Connections and the open helper of the package "database" (internal to libAldrix).
#pragma once

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <memory>
#include <string>

#include "AldrixObject.h"
#include "packages/database/ISQLiteDataBase.h"

namespace Aldrix::database {

class SQLiteDataBaseImpl : public CObjectBaseImpl<SQLiteDataBaseImpl, ISQLiteDataBase> {
public:
    ~SQLiteDataBaseImpl() override;

    // Opens the connection at `path`: 0, 0xE0010004, 0xE00110C0 already open, or SQLite's
    // refusal mapped.
    ErrorCode open(const IAldrixUser* user, const std::string& path, int version, int openFlags,
                   int busyTimeoutMs, int cacheSizeKB, ISQLiteOpenObserver* observer);

    bool isOpen() override;
    bool isReadOnly() override { return m_readOnly; }
    ErrorCode close(const IAldrixUser* user) override;
    ErrorCode getPath(char* buffer, size_t* length) override;
    ErrorCode getVersion() override { return ERR_NOT_IMPL; }
    bool isDbLockedByCurrentThread() override { return false; }
    ErrorCode compileStatement(const IAldrixUser* user, const char* sql,
                               ISQLiteStatement** out) override;
    ErrorCode execSQL(const IAldrixUser* user, const char* sql) override;
    ErrorCode rawQuery(const IAldrixUser* user, const char* sql, const char** values, size_t count,
                       ICursor** out) override;
    ErrorCode rebuild(const IAldrixUser* user) override;

private:
    std::string m_path;
    int m_version = 0;
    int m_openFlags = 0;
    int m_busyTimeoutMs = 0;
    int m_cacheSizeKB = 0;
    bool m_readOnly = true;
    std::atomic<bool> m_open{false};
    std::unique_ptr<SQLite::Database> m_db;
};

class SQLiteOpenHelperImpl : public CObjectBaseImpl<SQLiteOpenHelperImpl, ISQLiteOpenHelper>,
                             public singleton_object {
public:
    ErrorCode getReadableDatabase(const IAldrixUser* user, const char* name, int version,
                                  ISQLiteDataBase** out, int openFlags, int busyTimeoutMs,
                                  int cacheSizeKB, ISQLiteOpenObserver* observer) override;
    ErrorCode getWriteableDatabase(const IAldrixUser* user, const char* name, int version,
                                   ISQLiteDataBase** out, int openFlags, bool create,
                                   int busyTimeoutMs, int cacheSizeKB,
                                   ISQLiteOpenObserver* observer) override;
    ErrorCode getDatabaseFullPathByName(const IAldrixUser* user, const char* name, char* buffer,
                                        size_t* length, bool mustExist) override;
};

// The database file of `name` under the data directory; empty for a name with a ".."
// component.
std::string databasePathOf(const char* name);

}  // namespace Aldrix::database
