#include "packages/database/SQLiteDataBaseImpl.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AldrixPackageImpl.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/database/SQLiteLibrary.h"
#include "packages/database/SQLiteStatementImpl.h"
#include "packages/database/SQLiteSupport.h"

namespace Aldrix::database {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_DATABASE, "ISQLiteDataBase", 1, SQLiteDataBaseImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_DATABASE, "ISQLiteOpenHelper", 1, SQLiteOpenHelperImpl);

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes a counted object of class C and hands out its interface I with one reference.
template <class C, class I>
C* makeObject(I** out) {
    IAldrixUnknown* unk = nullptr;
    if (C::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    unk->queryInterface(interfaceIds<I>().shortId, &p);
    unk->release();
    *out = static_cast<I*>(p);
    return p != nullptr ? static_cast<C*>(static_cast<I*>(p)) : nullptr;
}

// The parameters SQLite finds in the first statement of `sql` (-1 when it does not prepare).
int parameterCount(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr) {
        sqlite3_finalize(stmt);
        return -1;
    }
    const int count = sqlite3_bind_parameter_count(stmt);
    sqlite3_finalize(stmt);
    return count;
}

}  // namespace

std::string databasePathOf(const char* name) {
    const std::string text(name);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.compare(start, end - start, "..") == 0) {
            return std::string();
        }
        start = end + 1;
    }
    AldrixKernel* root = AldrixKernel::instance();
    return (root != nullptr ? root->m_dataDir : std::string()) + text;
}

SQLiteDataBaseImpl::~SQLiteDataBaseImpl() {
    m_open.store(false);
    m_db.reset();
}

bool SQLiteDataBaseImpl::isOpen() {
    return m_open.load() && m_db != nullptr;
}

ErrorCode SQLiteDataBaseImpl::open(const IAldrixUser* user, const std::string& path, int version,
                                   int openFlags, int busyTimeoutMs, int cacheSizeKB,
                                   ISQLiteOpenObserver* observer) {
    if (user == nullptr || path.empty() || cacheSizeKB < 0) {
        return ERR_INVALID_ARG;
    }
    if (m_open.load() && m_db != nullptr) {
        return ERR_DB_ALREADY_OPEN;
    }
    // SQLite is loaded by the first database opened in the process.
    if (!sqliteLoaded()) {
        return ERR_NOT_FOUND;
    }
    m_version = version;
    m_openFlags = openFlags;
    m_busyTimeoutMs = busyTimeoutMs;
    m_cacheSizeKB = cacheSizeKB;
    const bool isNew = !exists(path);
    try {
        m_db.reset();
        m_db = std::make_unique<SQLite::Database>(path, openFlags, busyTimeoutMs);
        const int code = m_db != nullptr ? m_db->getErrorCode() : 1;
        if (code != SQLITE_OK) {
            ALDRIX_LOG_ERROR << "数据库打开失败！sqlite_err[" << code << "]！";
            m_db.reset();
            return mapSqliteCode(code);
        }
        m_path = path;
        m_readOnly = (openFlags & SQLITE_OPEN_FLAG_READWRITE) == 0;
        m_db->exec("PRAGMA synchronous = OFF;");
        m_db->exec("PRAGMA cache_size = 3700;");
        m_db->exec("PRAGMA page_size = 8192;");
        m_db->exec("PRAGMA temp_store = MEMORY;");
        AldrixKernel* root = AldrixKernel::instance();
        const int cap = root != nullptr ? root->m_maxDBCacheSizeKB : 51200;
        // In 64 bits: a cap of 2 GiB or more would overflow an int.
        const long long mmapBytes = static_cast<long long>(std::min(cacheSizeKB, cap)) * 1024;
        char pragma[100];
        std::snprintf(pragma, sizeof(pragma), "PRAGMA mmap_size = %lld;", mmapBytes);
        m_db->exec(pragma);
        if (!m_readOnly) {
            // Readers in other agent processes then never block the writer of a shared file.
            m_db->exec("PRAGMA journal_mode = WAL;");
        }
    } catch (const SQLite::Exception& e) {
        m_db.reset();
        return logDbException(e, "_openDB", __LINE__);
    } catch (const std::bad_alloc&) {
        m_db.reset();
        return ERR_OUT_OF_MEMORY;
    } catch (...) {
        m_db.reset();
        return ERR_GENERAL;
    }
    m_open.store(true);
    // Once open, so the observer's own operations work.
    if (observer != nullptr && isNew && (openFlags & SQLITE_OPEN_FLAG_CREATE) != 0) {
        observer->onDatabaseCreated(this);
    }
    return ALDRIX_OK;
}

ErrorCode SQLiteDataBaseImpl::close(const IAldrixUser* user) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (!m_open.load() || m_db == nullptr) {
        return ERR_DB_NOT_OPEN;
    }
    m_open.store(false);
    m_db.reset();
    return ALDRIX_OK;
}

ErrorCode SQLiteDataBaseImpl::getPath(char* buffer, size_t* length) {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (buffer == nullptr || *length < m_path.size() + 1) {
        *length = m_path.size() + 1;
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, m_path.c_str(), m_path.size() + 1);
    return ALDRIX_OK;
}

ErrorCode SQLiteDataBaseImpl::compileStatement(const IAldrixUser* user, const char* sql,
                                               ISQLiteStatement** out) {
    if (user == nullptr || sql == nullptr || sql[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    ISQLiteStatement* stmt = nullptr;
    SQLiteStatementImpl* impl = makeObject<SQLiteStatementImpl>(&stmt);
    if (impl == nullptr) {
        return ERR_NO_INTERFACE;
    }
    if (!isOpen()) {
        stmt->release();
        return ERR_DB_NOT_OPEN;
    }
    try {
        impl->adopt(std::make_unique<SQLite::Statement>(*m_db, sql));
    } catch (const SQLite::Exception& e) {
        stmt->release();
        return logDbException(e, "compileStatement", __LINE__);
    } catch (...) {
        stmt->release();
        return ERR_GENERAL;
    }
    *out = stmt;
    return ALDRIX_OK;
}

ErrorCode SQLiteDataBaseImpl::execSQL(const IAldrixUser* user, const char* sql) {
    if (user == nullptr || sql == nullptr || sql[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (!isOpen()) {
        return ERR_DB_NOT_OPEN;
    }
    try {
        m_db->exec(sql);
        return ALDRIX_OK;
    } catch (const SQLite::Exception& e) {
        return logDbException(e, "execSQL", __LINE__);
    } catch (...) {
        return ERR_GENERAL;
    }
}

ErrorCode SQLiteDataBaseImpl::rawQuery(const IAldrixUser* user, const char* sql,
                                       const char** values, size_t count, ICursor** out) {
    if (user == nullptr || sql == nullptr || sql[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (!isOpen()) {
        return ERR_DB_NOT_OPEN;
    }
    ICursor* cursor = nullptr;
    SQLiteCursorImpl* impl = makeObject<SQLiteCursorImpl>(&cursor);
    if (impl == nullptr) {
        return ERR_NO_INTERFACE;
    }
    try {
        auto stmt = std::make_unique<SQLite::Statement>(*m_db, sql);
        if (values != nullptr && count > 0) {
            // SQLite's own count: a "?" inside a literal is no parameter.
            const int params = parameterCount(m_db->getHandle(), sql);
            bool allGiven = static_cast<size_t>(params) == count;
            for (size_t i = 0; allGiven && i < count; ++i) {
                allGiven = values[i] != nullptr;
            }
            if (!allGiven) {
                cursor->release();
                return ERR_INVALID_ARG;
            }
            for (size_t i = 0; i < count; ++i) {
                stmt->bind(static_cast<int>(i + 1), values[i]);
            }
        }
        impl->adopt(std::move(stmt));
    } catch (const SQLite::Exception& e) {
        cursor->release();
        return logDbException(e, "rawQuery", __LINE__);
    } catch (...) {
        cursor->release();
        return ERR_GENERAL;
    }
    *out = cursor;
    return ALDRIX_OK;
}

ErrorCode SQLiteDataBaseImpl::rebuild(const IAldrixUser* user) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    const ErrorCode closed = close(user);
    if (closed != ALDRIX_OK) {
        return closed;
    }
    // A regular file and its journals only: never a directory tree, never a link's target.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string file = m_path + suffix;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            continue;
        }
        const bool regular = S_ISREG(st.st_mode);
        if (!regular || ::unlink(file.c_str()) != 0) {
            const int err = regular ? errno : EISDIR;
            ALDRIX_LOG_ERROR << "重建数据库时删除数据库文件[" << file << "失败，错误码[0x"
                             << std::hex << err << "]";
            return static_cast<ErrorCode>(err);
        }
    }
    ALDRIX_LOG_TRACE << "重要操作！重建数据库时删除数据库文件[" << m_path << "！";
    auto super = AldrixKernel::superUserRef();
    return open(super.get(), m_path, m_version, m_openFlags, m_busyTimeoutMs, m_cacheSizeKB,
                nullptr);
}

ErrorCode SQLiteOpenHelperImpl::getReadableDatabase(const IAldrixUser* user, const char* name,
                                                    int version, ISQLiteDataBase** out,
                                                    int openFlags, int busyTimeoutMs,
                                                    int cacheSizeKB,
                                                    ISQLiteOpenObserver* observer) {
    if (user == nullptr || name == nullptr || name[0] == '\0' || out == nullptr ||
        (openFlags & (SQLITE_OPEN_FLAG_READWRITE | SQLITE_OPEN_FLAG_CREATE)) != 0) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const std::string path = databasePathOf(name);
        if (path.empty()) {
            return ERR_INVALID_ARG;
        }
        if (!exists(path)) {
            return ERR_NOT_FOUND;
        }
        ISQLiteDataBase* db = nullptr;
        SQLiteDataBaseImpl* impl = makeObject<SQLiteDataBaseImpl>(&db);
        if (impl == nullptr) {
            return ERR_NO_INTERFACE;
        }
        const ErrorCode rc =
            impl->open(user, path, version, openFlags, busyTimeoutMs, cacheSizeKB, observer);
        if (rc != ALDRIX_OK) {
            db->release();
            return rc;
        }
        *out = db;
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteOpenHelperImpl::getWriteableDatabase(const IAldrixUser* user, const char* name,
                                                     int version, ISQLiteDataBase** out,
                                                     int openFlags, bool create, int busyTimeoutMs,
                                                     int cacheSizeKB,
                                                     ISQLiteOpenObserver* observer) {
    if (user == nullptr || name == nullptr || name[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const std::string path = databasePathOf(name);
        if (path.empty()) {
            return ERR_INVALID_ARG;
        }
        const int flags = create ? (openFlags | SQLITE_OPEN_FLAG_CREATE) : openFlags;
        ISQLiteDataBase* db = nullptr;
        SQLiteDataBaseImpl* impl = makeObject<SQLiteDataBaseImpl>(&db);
        if (impl == nullptr) {
            return ERR_NO_INTERFACE;
        }
        const ErrorCode rc =
            impl->open(user, path, version, flags, busyTimeoutMs, cacheSizeKB, observer);
        if (rc != ALDRIX_OK) {
            db->release();
            return rc;
        }
        *out = db;
        return ALDRIX_OK;
    });
}

ErrorCode SQLiteOpenHelperImpl::getDatabaseFullPathByName(const IAldrixUser* user, const char* name,
                                                          char* buffer, size_t* length,
                                                          bool mustExist) {
    if (user == nullptr || name == nullptr || name[0] == '\0' || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const std::string path = databasePathOf(name);
        if (path.empty()) {
            return ERR_INVALID_ARG;
        }
        if (mustExist && !exists(path)) {
            return ERR_NOT_FOUND;
        }
        if (buffer == nullptr || *length < path.size() + 1) {
            *length = path.size() + 1;
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return ALDRIX_OK;
    });
}

}  // namespace Aldrix::database
