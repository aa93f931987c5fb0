// SQLite is loaded by the first database opened, not when the framework is bound: this file
// defines, with the framework's hidden visibility, every SQLite function the database package
// and SQLiteCpp call, each forwarding to the library loaded on first use. The linker binds those
// calls here, so libAldrix no longer needs libsqlite3 at load time.
#include "packages/database/SQLiteLibrary.h"

#include <sqlite3.h>

#include <cstdarg>

#include "packages/aldrix/AldrixKernel.h"
#include "system/lazylib.h"

namespace {

// clang-format off
#define ZQ_SQLITE_FUNCTIONS(X) \
    X(sqlite3_backup_finish) \
    X(sqlite3_backup_init) \
    X(sqlite3_backup_pagecount) \
    X(sqlite3_backup_remaining) \
    X(sqlite3_backup_step) \
    X(sqlite3_bind_blob) \
    X(sqlite3_bind_double) \
    X(sqlite3_bind_int) \
    X(sqlite3_bind_int64) \
    X(sqlite3_bind_null) \
    X(sqlite3_bind_parameter_count) \
    X(sqlite3_bind_parameter_index) \
    X(sqlite3_bind_text) \
    X(sqlite3_busy_timeout) \
    X(sqlite3_changes) \
    X(sqlite3_clear_bindings) \
    X(sqlite3_close) \
    X(sqlite3_column_blob) \
    X(sqlite3_column_bytes) \
    X(sqlite3_column_count) \
    X(sqlite3_column_decltype) \
    X(sqlite3_column_double) \
    X(sqlite3_column_int) \
    X(sqlite3_column_int64) \
    X(sqlite3_column_name) \
    X(sqlite3_column_origin_name) \
    X(sqlite3_column_text) \
    X(sqlite3_column_type) \
    X(sqlite3_create_function_v2) \
    X(sqlite3_db_config) \
    X(sqlite3_errcode) \
    X(sqlite3_errmsg) \
    X(sqlite3_errstr) \
    X(sqlite3_exec) \
    X(sqlite3_expanded_sql) \
    X(sqlite3_extended_errcode) \
    X(sqlite3_finalize) \
    X(sqlite3_free) \
    X(sqlite3_last_insert_rowid) \
    X(sqlite3_libversion) \
    X(sqlite3_libversion_number) \
    X(sqlite3_load_extension) \
    X(sqlite3_open_v2) \
    X(sqlite3_prepare_v2) \
    X(sqlite3_reset) \
    X(sqlite3_step) \
    X(sqlite3_total_changes)
// clang-format on

struct SqliteApi {
#define ZQ_SQLITE_MEMBER(name) decltype(&::name) name;
    ZQ_SQLITE_FUNCTIONS(ZQ_SQLITE_MEMBER)
#undef ZQ_SQLITE_MEMBER
};

constexpr char kSqliteLibrary[] = "libsqlite3.so.0";

// The process's SQLite; null when it cannot be loaded (a broken installation does not heal
// while the process runs, so the first answer stays).
const SqliteApi* sqlite() {
    static const SqliteApi* s_api = []() -> const SqliteApi* {
        static SqliteApi api{};
        sys::LazyLibrary library(kSqliteLibrary);
#define ZQ_SQLITE_RESOLVE(name) library.resolve(api.name, #name);
        ZQ_SQLITE_FUNCTIONS(ZQ_SQLITE_RESOLVE)
#undef ZQ_SQLITE_RESOLVE
        if (!library.complete()) {
            ALDRIX_LOG_ERROR << "加载数据库库[" << kSqliteLibrary << "]失败：" << library.failure();
            return nullptr;
        }
        return &api;
    }();
    return s_api;
}

}  // namespace

namespace Aldrix::database {

bool sqliteLoaded() {
    return sqlite() != nullptr;
}

}  // namespace Aldrix::database

// Without the library no database handle can exist (opening fails), so the functions taking
// one are not reached; they still answer as SQLite does for a misuse rather than crash.
#define ZQ_SQLITE_CALL(name, fallback, arguments) \
    const SqliteApi* api = sqlite();              \
    return api != nullptr ? api->name arguments : fallback

extern "C" {

int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
    const SqliteApi* api = sqlite();
    if (api == nullptr) {
        if (db != nullptr) {
            *db = nullptr;
        }
        return SQLITE_CANTOPEN;
    }
    return api->sqlite3_open_v2(filename, db, flags, vfs);
}
int sqlite3_close(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_close, SQLITE_OK, (db));
}
int sqlite3_busy_timeout(sqlite3* db, int ms) {
    ZQ_SQLITE_CALL(sqlite3_busy_timeout, SQLITE_MISUSE, (db, ms));
}
int sqlite3_changes(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_changes, 0, (db));
}
int sqlite3_total_changes(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_total_changes, 0, (db));
}
sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_last_insert_rowid, 0, (db));
}
int sqlite3_errcode(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_errcode, SQLITE_CANTOPEN, (db));
}
int sqlite3_extended_errcode(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_extended_errcode, SQLITE_CANTOPEN, (db));
}
const char* sqlite3_errmsg(sqlite3* db) {
    ZQ_SQLITE_CALL(sqlite3_errmsg, "SQLite library not loaded", (db));
}
const char* sqlite3_errstr(int code) {
    ZQ_SQLITE_CALL(sqlite3_errstr, "SQLite library not loaded", (code));
}
const char* sqlite3_libversion(void) {
    ZQ_SQLITE_CALL(sqlite3_libversion, "", ());
}
int sqlite3_libversion_number(void) {
    ZQ_SQLITE_CALL(sqlite3_libversion_number, 0, ());
}
int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* context, char** errmsg) {
    ZQ_SQLITE_CALL(sqlite3_exec, SQLITE_MISUSE, (db, sql, callback, context, errmsg));
}
int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                       const char** tail) {
    ZQ_SQLITE_CALL(sqlite3_prepare_v2, SQLITE_MISUSE, (db, sql, bytes, stmt, tail));
}
int sqlite3_create_function_v2(sqlite3* db, const char* name, int args, int textRep, void* app,
                               void (*func)(sqlite3_context*, int, sqlite3_value**),
                               void (*step)(sqlite3_context*, int, sqlite3_value**),
                               void (*final)(sqlite3_context*), void (*destroy)(void*)) {
    ZQ_SQLITE_CALL(sqlite3_create_function_v2, SQLITE_MISUSE,
                   (db, name, args, textRep, app, func, step, final, destroy));
}
int sqlite3_load_extension(sqlite3* db, const char* file, const char* proc, char** errmsg) {
    ZQ_SQLITE_CALL(sqlite3_load_extension, SQLITE_MISUSE, (db, file, proc, errmsg));
}
// SQLiteCpp asks only for the switches (an int and an int* after the operation); the others
// take other arguments that a forwarder cannot pass on without knowing them.
int sqlite3_db_config(sqlite3* db, int op, ...) {
    if (op < SQLITE_DBCONFIG_ENABLE_FKEY || op > SQLITE_DBCONFIG_MAX) {
        return SQLITE_MISUSE;
    }
    va_list args;
    va_start(args, op);
    const int value = va_arg(args, int);
    int* previous = va_arg(args, int*);
    va_end(args);
    ZQ_SQLITE_CALL(sqlite3_db_config, SQLITE_MISUSE, (db, op, value, previous));
}
void sqlite3_free(void* p) {
    if (const SqliteApi* api = sqlite()) {
        api->sqlite3_free(p);
    }
}
char* sqlite3_expanded_sql(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_expanded_sql, nullptr, (stmt));
}
int sqlite3_step(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_step, SQLITE_MISUSE, (stmt));
}
int sqlite3_reset(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_reset, SQLITE_MISUSE, (stmt));
}
int sqlite3_finalize(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_finalize, SQLITE_OK, (stmt));
}
int sqlite3_clear_bindings(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_clear_bindings, SQLITE_MISUSE, (stmt));
}
int sqlite3_bind_parameter_count(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_bind_parameter_count, 0, (stmt));
}
int sqlite3_bind_parameter_index(sqlite3_stmt* stmt, const char* name) {
    ZQ_SQLITE_CALL(sqlite3_bind_parameter_index, 0, (stmt, name));
}
int sqlite3_bind_blob(sqlite3_stmt* stmt, int i, const void* data, int n, void (*free)(void*)) {
    ZQ_SQLITE_CALL(sqlite3_bind_blob, SQLITE_MISUSE, (stmt, i, data, n, free));
}
int sqlite3_bind_text(sqlite3_stmt* stmt, int i, const char* text, int n, void (*free)(void*)) {
    ZQ_SQLITE_CALL(sqlite3_bind_text, SQLITE_MISUSE, (stmt, i, text, n, free));
}
int sqlite3_bind_double(sqlite3_stmt* stmt, int i, double value) {
    ZQ_SQLITE_CALL(sqlite3_bind_double, SQLITE_MISUSE, (stmt, i, value));
}
int sqlite3_bind_int(sqlite3_stmt* stmt, int i, int value) {
    ZQ_SQLITE_CALL(sqlite3_bind_int, SQLITE_MISUSE, (stmt, i, value));
}
int sqlite3_bind_int64(sqlite3_stmt* stmt, int i, sqlite3_int64 value) {
    ZQ_SQLITE_CALL(sqlite3_bind_int64, SQLITE_MISUSE, (stmt, i, value));
}
int sqlite3_bind_null(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_bind_null, SQLITE_MISUSE, (stmt, i));
}
int sqlite3_column_count(sqlite3_stmt* stmt) {
    ZQ_SQLITE_CALL(sqlite3_column_count, 0, (stmt));
}
int sqlite3_column_type(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_type, SQLITE_NULL, (stmt, i));
}
int sqlite3_column_bytes(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_bytes, 0, (stmt, i));
}
const void* sqlite3_column_blob(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_blob, nullptr, (stmt, i));
}
const unsigned char* sqlite3_column_text(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_text, nullptr, (stmt, i));
}
double sqlite3_column_double(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_double, 0.0, (stmt, i));
}
int sqlite3_column_int(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_int, 0, (stmt, i));
}
sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_int64, 0, (stmt, i));
}
const char* sqlite3_column_name(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_name, nullptr, (stmt, i));
}
const char* sqlite3_column_decltype(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_decltype, nullptr, (stmt, i));
}
const char* sqlite3_column_origin_name(sqlite3_stmt* stmt, int i) {
    ZQ_SQLITE_CALL(sqlite3_column_origin_name, nullptr, (stmt, i));
}

sqlite3_backup* sqlite3_backup_init(sqlite3* to, const char* toName, sqlite3* from,
                                    const char* fromName) {
    ZQ_SQLITE_CALL(sqlite3_backup_init, nullptr, (to, toName, from, fromName));
}
int sqlite3_backup_step(sqlite3_backup* backup, int pages) {
    ZQ_SQLITE_CALL(sqlite3_backup_step, SQLITE_MISUSE, (backup, pages));
}
int sqlite3_backup_finish(sqlite3_backup* backup) {
    ZQ_SQLITE_CALL(sqlite3_backup_finish, SQLITE_OK, (backup));
}
int sqlite3_backup_remaining(sqlite3_backup* backup) {
    ZQ_SQLITE_CALL(sqlite3_backup_remaining, 0, (backup));
}
int sqlite3_backup_pagecount(sqlite3_backup* backup) {
    ZQ_SQLITE_CALL(sqlite3_backup_pagecount, 0, (backup));
}

}  // extern "C"
