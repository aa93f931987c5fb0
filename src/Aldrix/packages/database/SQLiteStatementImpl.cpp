#include "packages/database/SQLiteStatementImpl.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>

#include "packages/database/SQLiteSupport.h"

namespace Aldrix::database {

template <class F>
ErrorCode SQLiteStatementImpl::withStatement(const char* func, int line, F&& body) {
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    try {
        return body();
    } catch (const SQLite::Exception& e) {
        return logDbException(e, func, line);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    } catch (...) {
        return ERR_GENERAL;
    }
}

ErrorCode SQLiteStatementImpl::bindAllArgsAsStrings(const char** values, size_t count) {
    if (values == nullptr || count == 0) {
        return ERR_INVALID_ARG;
    }
    return withStatement("bindAllArgsAsStrings", __LINE__, [&]() -> ErrorCode {
        for (size_t i = 0; i < count; ++i) {
            if (values[i] == nullptr) {
                return ERR_INVALID_ARG;
            }
            m_stmt->bind(static_cast<int>(i + 1), values[i]);
        }
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindBlob(int index, const void* bytes, size_t length) {
    if (bytes == nullptr || length == 0) {
        return ERR_INVALID_ARG;
    }
    if (length > static_cast<size_t>(INT_MAX)) {
        return ERR_TOO_LARGE;
    }
    return withStatement("bindBlob", __LINE__, [&] {
        m_stmt->bind(index, bytes, static_cast<int>(length));
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindNull(int index) {
    return withStatement("bindNull", __LINE__, [&] {
        m_stmt->bind(index);
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindInt(int index, int32_t value) {
    return withStatement("_bindValue", __LINE__, [&] {
        m_stmt->bind(index, value);
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindInt64(int index, int64_t value) {
    return withStatement("_bindValue", __LINE__, [&] {
        m_stmt->bind(index, static_cast<int64_t>(value));
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindLong(int index, long value) {
    return withStatement("_bindValue", __LINE__, [&] {
        m_stmt->bind(index, static_cast<int64_t>(value));
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindDouble(int index, double value) {
    return withStatement("_bindValue", __LINE__, [&] {
        m_stmt->bind(index, value);
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::bindString(int index, const char* text) {
    if (text == nullptr) {
        return ERR_INVALID_ARG;
    }
    return withStatement("bindString", __LINE__, [&] {
        m_stmt->bind(index, text);
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::clearBindings() {
    return withStatement("clearBindings", __LINE__, [&] {
        m_stmt->clearBindings();
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteStatementImpl::execute() {
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    try {
        m_stmt->exec();
        return ALDRIX_OK;
    } catch (const SQLite::Exception& e) {
        const int code = e.getErrorCode();
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
            return mapSqliteCode(code);
        }
        return logDbException(e, "execute", __LINE__);
    } catch (...) {
        return ERR_GENERAL;
    }
}

ErrorCode SQLiteStatementImpl::reset() {
    return withStatement("reset", __LINE__, [&] {
        m_stmt->reset();
        return ALDRIX_OK;
    });
}

template <class T, class F>
T SQLiteCursorImpl::readColumn(const char* func, int line, T closed, T refused, F&& read) {
    if (m_stmt == nullptr) {
        return closed;
    }
    try {
        return read();
    } catch (const SQLite::Exception& e) {
        logDbException(e, func, line);
        return refused;
    } catch (...) {
        return refused;
    }
}

ErrorCode SQLiteCursorImpl::close() {
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    m_stmt.reset();
    return ALDRIX_OK;
}

int SQLiteCursorImpl::getColumnCount() {
    return m_stmt != nullptr ? m_stmt->getColumnCount() : -1;
}

int SQLiteCursorImpl::getColumnIndex(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    return readColumn("getColumnIndex", __LINE__, -1, -1,
                      [&] { return m_stmt->getColumnIndex(name); });
}

int SQLiteCursorImpl::getType(int column) {
    return readColumn("getType", __LINE__, 0, -1,
                      [&] { return static_cast<int>(m_stmt->getColumn(column).getType()); });
}

bool SQLiteCursorImpl::isNull(int column) {
    return readColumn("isNull", __LINE__, false, true,
                      [&] { return m_stmt->getColumn(column).isNull(); });
}

int SQLiteCursorImpl::getInt(int column) {
    return readColumn("getInt", __LINE__, 0, -1,
                      [&] { return m_stmt->getColumn(column).getInt(); });
}

int64_t SQLiteCursorImpl::getInt64(int column) {
    return readColumn<int64_t>("getInt64", __LINE__, 0, -1, [&] {
        return static_cast<int64_t>(m_stmt->getColumn(column).getInt64());
    });
}

long SQLiteCursorImpl::getLong(int column) {
    return readColumn<long>("getLong", __LINE__, 0, -1, [&] {
        const uint64_t bits = static_cast<uint64_t>(m_stmt->getColumn(column).getInt64());
        return static_cast<long>(bits & 0xFFFFFFFFu);
    });
}

int SQLiteCursorImpl::getShort(int column) {
    return readColumn("getShort", __LINE__, 0, -1, [&] {
        return static_cast<int>(static_cast<int16_t>(m_stmt->getColumn(column).getInt()));
    });
}

float SQLiteCursorImpl::getFloat(int column) {
    return readColumn("getFloat", __LINE__, 0.0f, -1.0f,
                      [&] { return static_cast<float>(m_stmt->getColumn(column).getDouble()); });
}

double SQLiteCursorImpl::getDouble(int column) {
    return readColumn("getDouble", __LINE__, 0.0, -1.0,
                      [&] { return m_stmt->getColumn(column).getDouble(); });
}

ErrorCode SQLiteCursorImpl::textOut(const char* func, int line, int column, char* buffer,
                                    size_t* length, bool name) {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    try {
        const char* text =
            name ? m_stmt->getColumnName(column) : m_stmt->getColumn(column).getText();
        const size_t textLength = text != nullptr ? std::strlen(text) : 0;
        if (buffer == nullptr || *length <= textLength) {
            *length = textLength + 1;
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, text != nullptr ? text : "", textLength);
        buffer[textLength] = '\0';
        *length = textLength + 1;
        return ALDRIX_OK;
    } catch (const SQLite::Exception& e) {
        return logDbException(e, func, line);
    } catch (...) {
        return ERR_GENERAL;
    }
}

ErrorCode SQLiteCursorImpl::getString(int column, char* buffer, size_t* length) {
    return textOut("getString", __LINE__, column, buffer, length, false);
}

ErrorCode SQLiteCursorImpl::getColumnName(int column, char* buffer, size_t* length) {
    return textOut("getColumnName", __LINE__, column, buffer, length, true);
}

ErrorCode SQLiteCursorImpl::getBlob(int column, unsigned char* buffer, size_t* length) {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    try {
        SQLite::Column value = m_stmt->getColumn(column);
        const void* bytes = value.getBlob();
        const size_t count = static_cast<size_t>(value.getBytes());
        const size_t capacity = *length;
        *length = count;
        if (buffer == nullptr || capacity < count) {
            return ERR_BUFFER_TOO_SMALL;
        }
        if (count != 0) {
            std::memcpy(buffer, bytes, count);
        }
        return ALDRIX_OK;
    } catch (const SQLite::Exception& e) {
        return logDbException(e, "getBlob", __LINE__);
    } catch (...) {
        return ERR_GENERAL;
    }
}

ErrorCode SQLiteCursorImpl::moveToFirst() {
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    const int resetCode = m_stmt->tryReset();
    if (resetCode != SQLITE_OK) {
        logDbOperFail(resetCode, "tryReset", __LINE__);
        return ERR_GENERAL;
    }
    const int code = m_stmt->tryExecuteStep();
    if (code == SQLITE_ROW || code == SQLITE_OK) {
        return ALDRIX_OK;
    }
    if (code == SQLITE_DONE) {
        return ERR_DB_DONE;
    }
    logDbOperFail(code, "tryExecuteStep", __LINE__);
    return mapSqliteCode(code);
}

ErrorCode SQLiteCursorImpl::moveToNext() {
    if (m_stmt == nullptr) {
        return ERR_DB_NO_STATEMENT;
    }
    const int code = m_stmt->tryExecuteStep();
    if (code == SQLITE_ROW || code == SQLITE_OK) {
        return ALDRIX_OK;
    }
    if (code == SQLITE_DONE) {
        return ERR_DB_DONE;
    }
    logDbOperFail(code, "moveToNext", __LINE__);
    return mapSqliteCode(code);
}

}  // namespace Aldrix::database
