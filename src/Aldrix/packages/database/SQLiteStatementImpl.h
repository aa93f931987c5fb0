// Statements and cursors of the package "database" (internal to libAldrix): each wraps one
// prepared SQLiteCpp statement that the database hands over.
#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

#include "AldrixObject.h"
#include "packages/database/ISQLiteDataBase.h"

namespace Aldrix::database {

class SQLiteStatementImpl : public CObjectBaseImpl<SQLiteStatementImpl, ISQLiteStatement> {
public:
    void adopt(std::unique_ptr<SQLite::Statement> statement) { m_stmt = std::move(statement); }

    ErrorCode bindAllArgsAsStrings(const char** values, size_t count) override;
    ErrorCode bindBlob(int index, const void* bytes, size_t length) override;
    ErrorCode bindNull(int index) override;
    ErrorCode bindInt(int index, int32_t value) override;
    ErrorCode bindInt64(int index, int64_t value) override;
    ErrorCode bindLong(int index, long value) override;
    ErrorCode bindDouble(int index, double value) override;
    ErrorCode bindString(int index, const char* text) override;
    ErrorCode clearBindings() override;
    ErrorCode execute() override;
    ErrorCode reset() override;

private:
    template <class F>
    ErrorCode withStatement(const char* func, int line, F&& body);

    std::unique_ptr<SQLite::Statement> m_stmt;
};

class SQLiteCursorImpl : public CObjectBaseImpl<SQLiteCursorImpl, ICursor> {
public:
    void adopt(std::unique_ptr<SQLite::Statement> statement) { m_stmt = std::move(statement); }

    bool isOpen() override { return m_stmt != nullptr; }
    bool isClosed() override { return m_stmt == nullptr; }
    ErrorCode close() override;
    int getColumnCount() override;
    int getColumnIndex(const char* name) override;
    int getType(int column) override;
    bool isNull(int column) override;
    int getInt(int column) override;
    int64_t getInt64(int column) override;
    long getLong(int column) override;
    int getShort(int column) override;
    float getFloat(int column) override;
    double getDouble(int column) override;
    ErrorCode getString(int column, char* buffer, size_t* length) override;
    ErrorCode getBlob(int column, unsigned char* buffer, size_t* length) override;
    ErrorCode getColumnName(int column, char* buffer, size_t* length) override;
    ErrorCode moveToFirst() override;
    ErrorCode moveToNext() override;

private:
    // Runs `read` on an open cursor; `closed` when closed, `refused` (after the log line)
    // when the wrapper refuses.
    template <class T, class F>
    T readColumn(const char* func, int line, T closed, T refused, F&& read);
    ErrorCode textOut(const char* func, int line, int column, char* buffer, size_t* length,
                      bool name);

    std::unique_ptr<SQLite::Statement> m_stmt;
};

}  // namespace Aldrix::database
