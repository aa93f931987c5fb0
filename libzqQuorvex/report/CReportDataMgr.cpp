#include "report/CReportDataMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "DetachedThread.h"
#include "misc/TextHelpers.h"
#include "packages/crypto/digest/IDigest.h"
#include "report/CReportMgr.h"
#include "report/ReportJson.h"
#include "system/fdio.h"
#include "system/timerqueue.h"

namespace Quorvex {

using Aldrix::ErrorCode;
using Aldrix::database::ERR_DB_DONE;
using Aldrix::database::ICursor;

namespace {

// SQLite's CORRUPT and NOTADB: the only results that make the file worth throwing away.
constexpr ErrorCode kDatabaseCorrupt = 0xE00110C7;
constexpr ErrorCode kCacheFull = 0xE001001A;
constexpr int kOpenFlags = 0x10002;  // read-write, full mutex
constexpr int kBusyTimeoutMs = 5000;
constexpr int kMapSizeKB = 204800;
constexpr uint32_t kLockRetryMs = 2000;
constexpr int kLockRetries = 4;
constexpr uint32_t kResendPauseMs = 30000;
// Rows other processes stored reach the memory cache at least this often.
constexpr int64_t kReloadPeriodMs = 5 * 60 * 1000;
// A stored report the server refuses this many times in a row lets the others go first.
constexpr int kRefusalsBeforeBack = 3;

const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS crDATA ( save_time INTEGER,type INTEGER,sha256 TEXT PRIMARY "
    "KEY,detail TEXT);",
    "CREATE TABLE IF NOT EXISTS scrDATA ( save_time INTEGER,type INTEGER PRIMARY KEY,sha256 TEXT "
    ",detail TEXT);",
    "CREATE TABLE IF NOT EXISTS task ( save_time INTEGER,id INTEGER PRIMARY KEY,type INTEGER "
    ",detail TEXT);",
};

Aldrix::IAldrixUser* hostUser() {
    return CQuorvexImpl::instance()->getAldrixUser();
}

// One cursor, released at the end of the scope.
struct CursorHolder {
    ICursor* cursor = nullptr;
    ~CursorHolder() {
        if (cursor != nullptr) {
            cursor->release();
        }
    }
};

// Column `column` of the cursor's row as text: a 16 KiB buffer, then one of the size the
// cursor asks for; empty when both fail.
std::string textColumn(ICursor* cursor, int column) {
    std::vector<char> buffer(16 * 1024);
    size_t length = buffer.size();
    ErrorCode rc = cursor->getString(column, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, '\0');
        rc = cursor->getString(column, buffer.data(), &length);
    }
    if (rc != 0 || length == 0) {
        return std::string();
    }
    return std::string(buffer.data(), length - 1);
}

template <class I>
I* createThroughHost(const char* id, ErrorCode* error) {
    Aldrix::IAldrixUser* user = hostUser();
    void* p = nullptr;
    ErrorCode rc = user != nullptr ? user->createAldrixInterface(id, &p) : Aldrix::ERR_NO_INTERFACE;
    if (rc == 0 && p == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    *error = rc;
    return rc == 0 ? static_cast<I*>(p) : nullptr;
}

std::string lowerHex(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

// ---- Seams and small accessors

std::shared_ptr<IHostClock> CReportDataMgr::clock() {
    std::lock_guard<std::mutex> hold(m_clockLock);
    if (m_clock == nullptr) {
        m_clock = productHostClock();
    }
    return m_clock;
}

void CReportDataMgr::setClock(std::shared_ptr<IHostClock> clock) {
    std::lock_guard<std::mutex> hold(m_clockLock);
    m_clock = clock != nullptr ? std::move(clock) : productHostClock();
}

void CReportDataMgr::setDataLockName(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_initLock);
    m_dataLockName = name.empty() ? std::string(kDataLockName) : name;
}

std::list<ReportDataInfo> CReportDataMgr::memoryCache() {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return m_cache;
}

// The host's configuration is read after the database opens: the first load uses the
// defaults the host starts with.
int32_t CReportDataMgr::_maxCacheInMemory() const {
    return std::max<int32_t>(1, CQuorvexImpl::instance()->reportDataMaxCacheInMemory);
}

int32_t CReportDataMgr::_maxCacheInDB() const {
    return CQuorvexImpl::instance()->reportDataMaxCacheInDB;
}

// ---- Opening

ErrorCode CReportDataMgr::init() {
    std::lock_guard<std::mutex> hold(m_initLock);
    if (m_initialised.load()) {
        return 0;
    }
    ErrorCode rc = 0;
    if (m_reader == nullptr) {
        m_reader = createThroughHost<Aldrix::encoding::json::ISafeJsonReader>(
            "encoding.json.ISafeJsonReader", &rc);
        if (m_reader == nullptr) {
            ZQ_LOG_ERROR << "创建[encoding.json.ISafeJsonReader]失败！错误码[" << hexText(rc)
                         << "]，无法解析上报数据";
            return Aldrix::ERR_NO_INTERFACE;
        }
    }
    if (m_factory.load() == nullptr) {
        m_factory.store(createThroughHost<Aldrix::encoding::json::ISafeJsonValueFactory>(
            "encoding.json.ISafeJsonValueFactory", &rc));
        if (m_factory.load() == nullptr) {
            ZQ_LOG_ERROR
                << "创建[encoding.json.ISafeJsonValueFactory]失败！错误码[" << hexText(rc)
                << "]，上报的数据将无法指定属性信息，如是否为关键信息等，上报的数据可能丢失";
            return Aldrix::ERR_NO_INTERFACE;
        }
    }
    rc = _tryInitCrDB();
    if (rc == 0) {
        m_initialised.store(true);
    }
    return rc;
}

ErrorCode CReportDataMgr::_tryInitCrDB() {
    ErrorCode made = 0;
    m_dataLock.reset();
    m_dataLock.reset(new Aldrix::NameMutex<1>(m_dataLockName.c_str(), &made));
    bool held = m_dataLock->try_lock();
    // A lock this process cannot reach at all (another user's, or none could be made) is not
    // going to be let go of: waiting for it would only stall the start.
    const bool reachable = made == 0;
    for (int i = 0; !held && reachable && i < kLockRetries; ++i) {
        clock()->sleepMs(kLockRetryMs);
        held = m_dataLock->try_lock();
    }
    if (!held) {
        if (reachable) {
            clock()->sleepMs(kLockRetryMs);
        } else {
            ZQ_LOG_ERROR << "无法访问关键数据表的进程锁，错误码[" << hexText(made) << "]";
        }
        ZQ_LOG_ERROR << "访问关键数据表失败，关键数据将不能获取或保存，关键数据可能会丢失";
        return Aldrix::ERR_GENERAL;
    }

    ErrorCode rc = _initCriticalReportDataDB();
    if (rc != 0) {
        m_open.store(false);
        if (rc != kDatabaseCorrupt) {
            // Busy or refused: the file and what it holds stay for the next try.
            ZQ_LOG_ERROR << "初始化crDATA数据库失败！错误码[" << hexText(rc)
                         << "]，数据库保留，稍后重试";
            m_dataLock->unlock();
            return rc;
        }
        ZQ_LOG_ERROR << "初始化crDATA数据库失败！错误码[" << hexText(rc)
                     << "]，将要重新创建crDATA数据库";
        rc = _rebuildCriticalReportDB();
        if (rc != 0) {
            ZQ_LOG_ERROR << "重建数据库失败！错误码[" << hexText(rc) << "]，不能将数据保存到本地";
            m_dataLock->unlock();
            return rc;
        }
        ZQ_LOG_TRACE << "重建数据库成功";
    }

    rc = _initCriticalReportDataFromDB();
    if (rc != 0) {
        m_open.store(false);
        if (rc != kDatabaseCorrupt) {
            ZQ_LOG_ERROR << "获取crDATA数据失败！错误码[" << hexText(rc)
                         << "]，数据库保留，稍后重试";
            m_dataLock->unlock();
            return rc;
        }
        ZQ_LOG_ERROR << "获取crDATA数据！错误码[" << hexText(rc) << "]，将要重新创建crDATA数据库";
        rc = _rebuildCriticalReportDB();
        if (rc == 0) {
            rc = _initCriticalReportDataFromDB();
        }
        if (rc != 0) {
            m_open.store(false);
            ZQ_LOG_ERROR << "重建数据库失败！错误码[" << hexText(rc) << "]，不能将数据保存到本地";
            m_dataLock->unlock();
            return rc;
        }
        ZQ_LOG_TRACE << "重建数据库成功";
    }
    // Saves and the resend thread use the connection only from here on: until the stored
    // reports are loaded, a rebuild may still replace it.
    m_open.store(true);
    m_dataLock->unlock();
    return 0;
}

void CReportDataMgr::_guardDatabaseFileModes() {
    char path[1024];
    size_t length = sizeof(path);
    if (m_helper->getDatabaseFullPathByName(hostUser(), kDatabaseName, path, &length, false) != 0) {
        return;
    }
    // Report texts are the agent's alone: the file and the journals SQLite makes beside it
    // (which take the file's mode) are readable by their owner only.
    Aldrix::FileHandle fd(
        ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string sibling = std::string(path) + suffix;
        if (::lstat(sibling.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0) {
            ::chmod(sibling.c_str(), S_IRUSR | S_IWUSR);
        }
    }
}

ErrorCode CReportDataMgr::_initCriticalReportDataDB() {
    if (m_helper == nullptr) {
        ErrorCode rc = 0;
        m_helper = createThroughHost<Aldrix::database::ISQLiteOpenHelper>(
            "database.ISQLiteOpenHelper", &rc);
        if (m_helper == nullptr) {
            ZQ_LOG_ERROR << "创建[database.ISQLiteOpenHelper]失败！错误码[" << hexText(rc)
                         << "]，不能保存关键数据，上报的数据可能会丢失";
            return Aldrix::ERR_NO_INTERFACE;
        }
    }
    return _createCriticalReportDataDB();
}

void CReportDataMgr::_releaseSaveStatements() {
    std::lock_guard<std::mutex> hold(m_saveLock);
    for (Aldrix::database::ISQLiteStatement** statement : {&m_saveCritical, &m_saveSingle}) {
        if (*statement != nullptr) {
            (*statement)->release();
            *statement = nullptr;
        }
    }
}

ErrorCode CReportDataMgr::_createCriticalReportDataDB() {
    _releaseSaveStatements();
    if (m_db != nullptr) {
        m_db->release();
        m_db = nullptr;
    }
    _guardDatabaseFileModes();
    Aldrix::database::ISQLiteDataBase* db = nullptr;
    ErrorCode rc = m_helper->getWriteableDatabase(hostUser(), kDatabaseName, 1, &db, kOpenFlags,
                                                  true, kBusyTimeoutMs, kMapSizeKB, nullptr);
    if (rc != 0 || db == nullptr) {
        if (rc == 0) {
            rc = Aldrix::ERR_GENERAL;
        }
        ZQ_LOG_ERROR << "打开数据库:" << kDatabaseName << "  失败!错误码[" << hexText(rc)
                     << "]，不能保存关键数据，上报的数据可能会丢失";
        return rc;
    }
    m_db = db;
    rc = m_db->execSQL(hostUser(), "PRAGMA synchronous = FULL;");
    if (rc != 0) {
        ZQ_LOG_ERROR << "crData设置synchronous=FULL失败，错误码：" << hexText(rc);
        return rc;
    }
    for (const char* sql : kCreateTables) {
        rc = _createReportDataTable(sql);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

ErrorCode CReportDataMgr::_createReportDataTable(const char* sql) {
    Aldrix::database::ISQLiteStatement* statement = nullptr;
    ErrorCode rc = m_db->compileStatement(hostUser(), sql, &statement);
    if (rc != 0 || statement == nullptr) {
        rc = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "ISQLiteDataBase compileStatement失败！错误码[" << hexText(rc)
                     << "],无法创建表：" << sql;
        return rc;
    }
    rc = statement->execute();
    statement->release();
    if (rc != 0) {
        ZQ_LOG_ERROR << "ISQLiteStatement execute失败！错误码[" << hexText(rc) << "],无法创建表："
                     << sql;
    }
    return rc;
}

ErrorCode CReportDataMgr::_rebuildCriticalReportDB() {
    m_savedReportCount.store(0);
    if (m_helper == nullptr) {
        return 0x80000000;
    }
    _releaseSaveStatements();
    if (m_db != nullptr) {
        m_db->close(hostUser());
        m_db->release();
        m_db = nullptr;
    }
    char path[1024];
    size_t length = sizeof(path);
    const ErrorCode rc =
        m_helper->getDatabaseFullPathByName(hostUser(), kDatabaseName, path, &length, false);
    if (rc != 0) {
        ZQ_LOG_ERROR << "获取数据库crDATA路径失败!错误码[" << hexText(rc)
                     << "]，不能保存关键数据，上报的数据可能会丢失";
        return rc;
    }
    // The journals go with the file: a write-ahead log left beside a new file would be read
    // into it. Only regular files are removed.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string file = std::string(path) + suffix;
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::unlink(file.c_str());
        }
    }
    return _createCriticalReportDataDB();
}

// ---- Loading

ErrorCode CReportDataMgr::_getItemCountFromDB(const char* table, int64_t& count) {
    count = 0;
    if (m_db == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table + " ;";
    CursorHolder query;
    ErrorCode rc = m_db->rawQuery(hostUser(), sql.c_str(), nullptr, 0, &query.cursor);
    if (rc != 0 || query.cursor == nullptr) {
        rc = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "读取关键数据数量失败，本地数据库中缓存的数据将不能上报!错误码["
                     << hexText(rc) << "]    sql:" << sql;
        return rc;
    }
    rc = query.cursor->moveToNext();
    if (rc == 0) {
        count = query.cursor->getInt64(0);
        return 0;
    }
    if (rc == ERR_DB_DONE) {
        return 0;
    }
    ZQ_LOG_ERROR << "执行查询失败，错误码[" << hexText(rc) << "]    sql:" << sql;
    return rc;
}

ErrorCode CReportDataMgr::_initCriticalReportDataFromDB() {
    m_savedReportCount.store(0);
    int64_t total = 0;
    for (const char* table : {"scrDATA", "crDATA"}) {
        int64_t count = 0;
        const ErrorCode rc = _getItemCountFromDB(table, count);
        if (rc != 0) {
            return rc;
        }
        total += count;
        ZQ_LOG_DEBUG << "读取到关键数据数量from " << table << ":" << count
                     << "  总的关键数据数量:" << total;
    }
    m_savedReportCount.store(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return _loadCriticalDataFromDB();
}

// Called with the cache lock held.
ErrorCode CReportDataMgr::_loadCriticalDataFromDB() {
    m_lastLoadMs = clock()->nowMs();
    const ErrorCode rc = _readCriticalReportFromDB("scrDATA", true);
    if (rc != 0) {
        return rc;
    }
    return _readCriticalReportFromDB("crDATA", false);
}

ErrorCode CReportDataMgr::_readCriticalReportFromDB(const char* table, bool single) {
    if (m_db == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    // The limit is the configured number, clamped to one: never text from anywhere else.
    const std::string sql = std::string("SELECT type, sha256, detail FROM ") + table + "  limit " +
                            std::to_string(_maxCacheInMemory()) + " ;";
    CursorHolder query;
    ErrorCode rc = m_db->rawQuery(hostUser(), sql.c_str(), nullptr, 0, &query.cursor);
    if (rc != 0 || query.cursor == nullptr) {
        rc = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "读取关键数据失败，本地数据库中缓存的数据将不能上报!错误码[" << hexText(rc)
                     << "]    sql:" << sql;
        return rc;
    }
    while ((rc = query.cursor->moveToNext()) == 0) {
        ReportDataInfo info;
        info.type = query.cursor->getInt(0);
        info.single = single;
        info.sha256 = textColumn(query.cursor, 1);
        info.detail = textColumn(query.cursor, 2);
        _addReportDataInMemoryCacheNoLock(std::move(info));
    }
    if (rc == ERR_DB_DONE) {
        return 0;
    }
    ZQ_LOG_ERROR << "读取关键数据失败，本地数据库中缓存的数据将不能上报!错误码[" << hexText(rc)
                 << "]    sql:" << sql;
    return rc;
}

// ---- The memory cache

ErrorCode CReportDataMgr::addReportDataInMemoryCache(ReportDataInfo&& info, const bool& lock) {
    if (!lock) {
        return _addReportDataInMemoryCacheNoLock(std::move(info));
    }
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return _addReportDataInMemoryCacheNoLock(std::move(info));
}

ErrorCode CReportDataMgr::_addReportDataInMemoryCacheNoLock(ReportDataInfo&& info) {
    if (info.type == -1) {
        return 0;
    }
    if (m_cache.size() > static_cast<size_t>(_maxCacheInMemory())) {
        return kCacheFull;
    }
    for (ReportDataInfo& listed : m_cache) {
        if (listed.single && info.single) {
            if (listed.type == info.type) {
                listed.sha256 = std::move(info.sha256);
                listed.detail = std::move(info.detail);
                return 0;
            }
        } else if (listed.sameReport(info)) {
            return 0;
        }
    }
    m_cache.push_back(std::move(info));
    return 0;
}

void CReportDataMgr::_removeReportDataInMemoryCache(const ReportDataInfo& info) {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->sameReport(info)) {
            m_cache.erase(it);
            return;
        }
    }
}

void CReportDataMgr::_moveReportDataToBack(const ReportDataInfo& info) {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->sameReport(info)) {
            m_cache.splice(m_cache.end(), m_cache, it);
            return;
        }
    }
}

ReportDataInfo CReportDataMgr::_getReportFailedData() {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    if (m_cache.empty() && m_open.load()) {
        _loadCriticalDataFromDB();
    }
    for (const ReportDataInfo& info : m_cache) {
        if (!_claimedNoLock(info)) {
            return info;
        }
    }
    return ReportDataInfo();
}

// Rows other processes stored (a worker the master could not be reached from, zqHelper's task
// results) would otherwise wait until the memory cache runs empty.
void CReportDataMgr::_reloadIfDue() {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    if (m_open.load() && !m_cache.empty() && clock()->nowMs() - m_lastLoadMs >= kReloadPeriodMs) {
        _loadCriticalDataFromDB();
    }
}

// ---- Saving and deleting

bool CReportDataMgr::_getReportDataSha256(const std::string& text, std::string& key) {
    auto* digest =
        CQuorvexImpl::instance()->getCommonObject<Aldrix::crypto::IDigest>("crypto.IDigest");
    Aldrix::crypto::_HashData hash{};
    const ErrorCode rc = digest != nullptr
                             ? digest->digestFromBuffer(
                                   hostUser(), reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size(), Aldrix::crypto::DIGEST_TYPE_SHA256, hash)
                             : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        ZQ_LOG_ERROR << "计算上报数据的sha256失败！错误码[" << hexText(rc)
                     << "], 数据将不能在本地缓存，可能会丢失:" << text;
        return false;
    }
    if (hash.length != 32) {
        ZQ_LOG_ERROR << "转换上报数据的sha256失败！错误码[" << hexText(Aldrix::ERR_GENERAL)
                     << "], 数据将不能在本地缓存，可能会丢失:" << text;
        return false;
    }
    key = lowerHex(hash.data, static_cast<size_t>(hash.length));
    return true;
}

bool CReportDataMgr::saveCriticalReportData(const std::string& text, unsigned id,
                                            ReportDataInfo& info, const bool& critical,
                                            const bool& single) {
    if (!critical) {
        return false;
    }
    if (!m_open.load()) {
        ZQ_LOG_ERROR << "保存关键数据的数据库初始化失败，不能保存数据到本地";
        return false;
    }
    if (!single) {
        const int32_t limit = _maxCacheInDB();
        if (m_savedReportCount.load() >= limit) {
            // The count follows this process only: at the limit the tables tell the truth
            // (rows replaced in place, or deleted by another process, no longer count).
            int64_t singles = 0;
            int64_t criticals = 0;
            if (_getItemCountFromDB("scrDATA", singles) == 0 &&
                _getItemCountFromDB("crDATA", criticals) == 0) {
                m_savedReportCount.store(
                    static_cast<int32_t>(std::min<int64_t>(singles + criticals, INT32_MAX)));
            }
        }
        if (m_savedReportCount.load() >= limit) {
            ZQ_LOG_ERROR << "数据库中保存的关键数据已经达到最大值：" << limit
                         << " 当前已保存的数量:" << m_savedReportCount.load()
                         << " , 数据将不能在本地缓存，可能会丢失:" << text;
            return false;
        }
    }
    std::string key;
    if (!_getReportDataSha256(text, key)) {
        ZQ_LOG_ERROR << "sha256计算失败，数据不保存本地:" << text;
        return false;
    }
    ZQ_LOG_DEBUG << "将上报的关键数据保存到数据库中：" << key << "      " << text;
    const char* sql = single ? "REPLACE INTO scrDATA (save_time, type, sha256, detail) VALUES "
                               "(?,?,?,?);"
                             : "REPLACE INTO crDATA (save_time, type, sha256, detail) VALUES "
                               "(?,?,?,?);";
    const std::string saveTime = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string type = std::to_string(id);
    const char* values[] = {saveTime.c_str(), type.c_str(), key.c_str(), text.c_str()};
    {
        // Compiled once per connection: a save is one fsync, and compiling the statement anew
        // for each would add a good part of that again.
        std::lock_guard<std::mutex> hold(m_saveLock);
        Aldrix::database::ISQLiteStatement*& statement = single ? m_saveSingle : m_saveCritical;
        ErrorCode rc = 0;
        if (statement == nullptr) {
            rc = m_db != nullptr ? m_db->compileStatement(hostUser(), sql, &statement)
                                 : Aldrix::database::ERR_DB_NOT_OPEN;
        }
        if (rc == 0 && statement != nullptr) {
            rc = statement->bindAllArgsAsStrings(values, 4);
        }
        if (rc != 0 || statement == nullptr) {
            ZQ_LOG_ERROR << "保存上报数据失败！错误码["
                         << hexText(rc != 0 ? rc : Aldrix::ERR_GENERAL) << "]" << sql << text;
            return false;
        }
        rc = statement->execute();
        statement->reset();
        statement->clearBindings();
        if (rc != 0) {
            ZQ_LOG_ERROR << "保存上报数据失败moveToNext！错误码[" << hexText(rc) << "]" << sql
                         << text;
            return false;
        }
    }
    info.type = static_cast<int32_t>(id);
    info.single = single;
    info.sha256 = key;
    info.detail = text;
    if (!single) {
        ++m_savedReportCount;
    }
    ZQ_LOG_DEBUG << "成功保存一条关键数据，数据库中保存的关键数据数量:"
                 << m_savedReportCount.load();
    return true;
}

void CReportDataMgr::_deleteReportData(bool single, int32_t type, const std::string& key) {
    if (m_db == nullptr || !m_open.load()) {
        return;
    }
    const char* sql = single ? "DELETE FROM scrDATA WHERE type=? AND sha256=? ;"
                             : "DELETE FROM crDATA WHERE type=? AND sha256=? ;";
    const std::string typeText = std::to_string(type);
    const char* values[] = {typeText.c_str(), key.c_str()};
    CursorHolder query;
    ErrorCode rc = m_db->rawQuery(hostUser(), sql, values, 2, &query.cursor);
    if (rc != 0 || query.cursor == nullptr) {
        ZQ_LOG_ERROR << "删除本地关键数据失败rawQuery！错误码["
                     << hexText(rc != 0 ? rc : Aldrix::ERR_GENERAL) << "]:" << key;
        return;
    }
    while ((rc = query.cursor->moveToNext()) == 0) {
    }
    if (rc != ERR_DB_DONE) {
        ZQ_LOG_ERROR << "删除本地关键数据失败moveToNext！错误码[" << hexText(rc)
                     << "],  sha256:" << key << "     sql:" << sql;
        return;
    }
    if (!single) {
        int32_t now = m_savedReportCount.load();
        while (now > 0 && !m_savedReportCount.compare_exchange_weak(now, now - 1)) {
        }
    }
    ZQ_LOG_DEBUG << "删除本地关键数据后，数据库中记录条数：" << m_savedReportCount.load()
                 << "  sha256:" << key << "     sql:" << sql;
}

// ---- The saved task table

std::string CReportDataMgr::taskTrimStatement(int32_t limit) {
    // Built from the parsed number only, and never below one: a limit of 0 or 1 would
    // otherwise give an offset that deletes every row.
    const int64_t kept = std::max<int32_t>(1, limit);
    return "DELETE FROM task WHERE (SELECT COUNT(id) FROM task ) >= " + std::to_string(kept) +
           " AND id IN ( SELECT id FROM task ORDER BY id DESC LIMIT(SELECT COUNT(id) FROM task ) "
           "OFFSET " +
           std::to_string(kept - 1) + "); ";
}

ErrorCode CReportDataMgr::makeupTaskInfoInDB() {
    if (!m_open.load() || m_db == nullptr) {
        return kNotReady;
    }
    const std::string sql = taskTrimStatement(CQuorvexImpl::instance()->maxCacheTaskCountInDB);
    ZQ_LOG_DEBUG << "清理task的sql:" << sql;
    ErrorCode rc = m_db->execSQL(hostUser(), sql.c_str());
    if (rc != 0) {
        ZQ_LOG_ERROR << "清理任务表失败，错误码:" << hexText(rc);
    } else {
        ZQ_LOG_TRACE << "清理任务表成功";
    }
    int64_t count = 0;
    rc = _getItemCountFromDB("task", count);
    if (rc != 0) {
        ZQ_LOG_ERROR << "读取本地任务数量失败,将不能保存任务数据，错误码:" << hexText(rc);
        return rc;
    }
    m_savedTaskCount.store(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
    ZQ_LOG_DEBUG << "读取到本地任务数量:" << m_savedTaskCount.load();
    return 0;
}

void CReportDataMgr::saveTaskContent(const long long& taskId, const long long& taskType,
                                     const char* content) {
    const char* text = content != nullptr ? content : "";
    tell("saveTaskContent " + std::to_string(taskId) + " " + std::to_string(taskType) + " " + text);
    if (!m_open.load() || m_db == nullptr) {
        ZQ_LOG_ERROR << "crData数据库初始化失败，不能保存任务到本地，任务ID：" << taskId
                     << "  任务类型：" << taskType << "  任务内容：" << text;
        return;
    }
    const std::string saveTime = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string id = std::to_string(taskId);
    const std::string type = std::to_string(taskType);
    const char* values[] = {saveTime.c_str(), id.c_str(), type.c_str(), text};
    CursorHolder query;
    ErrorCode rc = m_db->rawQuery(
        hostUser(), "REPLACE INTO task (save_time, id, type, detail) VALUES (?,?,?,?);", values, 4,
        &query.cursor);
    if (rc != 0 || query.cursor == nullptr) {
        ZQ_LOG_ERROR << "保存任务数据到本地crData失败！错误码["
                     << hexText(rc != 0 ? rc : Aldrix::ERR_GENERAL)
                     << "], 任务可能会被遗漏执行，任务ID：" << taskId << text;
        return;
    }
    while ((rc = query.cursor->moveToNext()) == 0) {
    }
    if (rc != ERR_DB_DONE) {
        ZQ_LOG_ERROR << "move保存任务数据到本地crData失败！错误码[" << hexText(rc)
                     << "], 任务可能会被遗漏执行，任务ID：" << taskId << text;
        return;
    }
    const int32_t count = ++m_savedTaskCount;
    ZQ_LOG_DEBUG << "成功保存一条任务，任务ID：" << taskId << "  任务类型：" << taskType
                 << "  任务内容：" << text << "  当前已保存的任务的数量：" << count;
}

ErrorCode CReportDataMgr::refreshTaskInfo() {
    tell("refreshTaskInfo");
    const int32_t count = m_savedTaskCount.load();
    if (count <= 0) {
        ZQ_LOG_ERROR << "读取本地任务数量失败,将不能刷新任务数据";
        return Aldrix::ERR_GENERAL;
    }
    const int32_t limit = CQuorvexImpl::instance()->maxCacheTaskCountInDB;
    if (count <= limit) {
        return 0;
    }
    ZQ_LOG_TRACE << "当前内存中已保存的任务数量：" << count << "  超过了配置的最大数量：" << limit
                 << "  将重新读取数据库，更新内存中的已保存的任务数量";
    const ErrorCode rc = makeupTaskInfoInDB();
    ZQ_LOG_TRACE << "将重新读取数据库，获取到数据库已保存的任务数量：" << m_savedTaskCount.load();
    return rc;
}

ErrorCode CReportDataMgr::genTaskContent(Aldrix::IAldrixUser* user, Aldrix::IDataBundleList** out) {
    if (!m_open.load() || m_db == nullptr) {
        return kNotReady;
    }
    if (out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    void* made = nullptr;
    ErrorCode rc = user != nullptr ? user->createAldrixInterface("aldrix.IDataBundleList", &made)
                                   : Aldrix::ERR_NO_INTERFACE;
    if (rc == 0 && made == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    if (rc != 0) {
        ZQ_LOG_ERROR << "创建[DataBundleList]失败！错误码[0x" << hexText(rc)
                     << "],无法获取本地保存的任务信息，任务可能被遗漏执行";
        return rc;
    }
    auto* list = static_cast<Aldrix::IDataBundleList*>(made);
    CursorHolder query;
    rc = m_db->rawQuery(hostUser(), "SELECT save_time, id, type, detail FROM task ;", nullptr, 0,
                        &query.cursor);
    if (rc != 0 || query.cursor == nullptr) {
        rc = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "读取本地数据库中缓存的任务数据失败，任务可能被遗漏执行!错误码["
                     << hexText(rc);
        list->release();
        return rc;
    }
    rc = query.cursor->moveToNext();
    if (rc != 0 && rc != ERR_DB_DONE) {
        ZQ_LOG_ERROR << "查询本地任务失败，可能导致任务重复执行！错误码[" << hexText(rc) << "]";
        list->release();
        return rc;
    }
    for (; rc == 0; rc = query.cursor->moveToNext()) {
        void* item = nullptr;
        ErrorCode made2 = user->createAldrixInterface("aldrix.IDataBundle", &item);
        if (made2 != 0 || item == nullptr) {
            ZQ_LOG_ERROR << "创建[dataBundle]失败！错误码[0x"
                         << hexText(made2 != 0 ? made2 : Aldrix::ERR_NO_INTERFACE)
                         << "],无法获取本地保存的任务信息，任务可能被遗漏执行";
            continue;
        }
        auto* bundle = static_cast<Aldrix::IDataBundle*>(item);
        const int64_t numbers[] = {query.cursor->getInt64(0), query.cursor->getInt64(1),
                                   query.cursor->getInt64(2)};
        const char* keys[] = {"time", "taskID", "taskType"};
        for (int i = 0; i < 3; ++i) {
            bundle->putBundleValue(keys[i], Aldrix::VT_INT64, &numbers[i], sizeof(numbers[i]),
                                   true);
        }
        const std::string content = textColumn(query.cursor, 3);
        bundle->putBundleValue("taskContent", Aldrix::VT_UTF8, content.c_str(), content.size() + 1,
                               true);
        list->addInstance(bundle);
        bundle->release();
    }
    *out = list;
    return rc == ERR_DB_DONE ? 0 : rc;
}

ErrorCode CReportDataMgr::removeTaskContent(Aldrix::IAldrixUser* /*user*/,
                                            Aldrix::IDataBundle* task) {
    if (!m_open.load() || m_db == nullptr) {
        return kNotReady;
    }
    if (task == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    int64_t id = -1;
    size_t length = sizeof(id);
    ErrorCode rc = task->getBundleValue("taskID", Aldrix::VT_INT64,
                                        reinterpret_cast<unsigned char*>(&id), &length);
    if (rc != 0 || id == -1) {
        rc = rc != 0 ? rc : Aldrix::ERR_NO_INTERFACE;
        ZQ_LOG_ERROR << "删除任务时获取任务ID失败，任务可能被重复执行，错误码[" << hexText(rc)
                     << "] 任务ID：" << id;
        return rc;
    }
    const std::string idText = std::to_string(id);
    const char* values[] = {idText.c_str()};
    CursorHolder query;
    rc = m_db->rawQuery(hostUser(), "DELETE FROM task WHERE id=?;", values, 1, &query.cursor);
    if (rc != 0 || query.cursor == nullptr) {
        rc = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "删除任务失败，可能导致任务重复执行！错误码[" << hexText(rc)
                     << "]  任务ID：" << id;
        return rc;
    }
    while ((rc = query.cursor->moveToNext()) == 0) {
    }
    if (rc != ERR_DB_DONE) {
        ZQ_LOG_ERROR << "last删除任务失败，可能导致任务重复执行！错误码[" << hexText(rc)
                     << "]  任务ID：" << id;
        return rc;
    }
    ZQ_LOG_DEBUG << "删除任务成功，任务ID：" << id;
    return 0;
}

ErrorCode CReportDataMgr::removeTask(Aldrix::IAldrixUser* user, const long long& taskId) {
    void* made = nullptr;
    ErrorCode rc = user != nullptr ? user->createAldrixInterface("aldrix.IDataBundle", &made)
                                   : Aldrix::ERR_NO_INTERFACE;
    if (rc == 0 && made == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    if (rc != 0) {
        return rc;
    }
    auto* bundle = static_cast<Aldrix::IDataBundle*>(made);
    const int64_t id = taskId;
    bundle->putBundleValue("taskID", Aldrix::VT_INT64, &id, sizeof(id), true);
    rc = removeTaskContent(user, bundle);
    bundle->release();
    return rc;
}

std::string CReportDataMgr::_taskResultText(long long taskId, long long status,
                                            const char* detail) {
    const char* text = detail != nullptr ? detail : "";
    Aldrix::encoding::json::ISafeJsonValueFactory* factory = m_factory.load();
    Aldrix::encoding::json::ISafeJsonValue* root = nullptr;
    if (factory == nullptr || factory->createNullValue(&root) != 0 || root == nullptr) {
        return std::string();
    }
    auto put = [&](const char* name, Aldrix::encoding::json::ISafeJsonValue* value) {
        if (value != nullptr) {
            root->getValueByName(name, nullptr)->swap(*value);
            value->release();
        }
    };
    Aldrix::encoding::json::ISafeJsonValue* value = nullptr;
    put("taskId", factory->createInt64Value(taskId, &value) == 0 ? value : nullptr);
    value = nullptr;
    put("taskStatus", factory->createInt64Value(status, &value) == 0 ? value : nullptr);
    value = nullptr;
    put("taskDetail", factory->createStringValue(text, &value) == 0 ? value : nullptr);
    std::vector<char> buffer(64 * 1024);
    size_t length = buffer.size();
    ErrorCode rc = root->toString(buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, '\0');
        rc = root->toString(buffer.data(), &length);
    }
    root->release();
    return rc == 0 ? std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()))
                   : std::string();
}

ErrorCode CReportDataMgr::saveReportTaskData(long long taskId, long long status,
                                             const char* detail) {
    const char* text = detail != nullptr ? detail : "";
    tell("saveReportTaskData " + std::to_string(taskId) + " " + std::to_string(status) + " " +
         text);
    if (!m_open.load() || m_factory.load() == nullptr) {
        return 0x80000000;
    }
    const std::string json = _taskResultText(taskId, status, text);
    std::string key;
    if (json.empty() || !_getReportDataSha256(json, key)) {
        return Aldrix::ERR_GENERAL;
    }
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        if (_takenNoLock(key)) {
            ZQ_LOG_TRACE << "任务结果已回复或正在回复，不再保存，任务ID: [" << taskId << "]";
            return kAlreadyTaken;
        }
    }
    ReportDataInfo info;
    if (!saveCriticalReportData(json, kTaskResultType, info, true, false)) {
        return Aldrix::ERR_GENERAL;
    }
    return 0;
}

ErrorCode CReportDataMgr::claimReportTaskData(long long taskId, long long status,
                                              const char* detail, ReportDataInfo& row) {
    if (!m_open.load() || m_factory.load() == nullptr) {
        return 0x80000000;
    }
    const std::string json = _taskResultText(taskId, status, detail);
    std::string key;
    if (json.empty() || !_getReportDataSha256(json, key)) {
        return Aldrix::ERR_GENERAL;
    }
    std::multiset<std::string>::iterator claim;
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        if (_takenNoLock(key)) {
            return kAlreadyTaken;
        }
        claim = m_claimed.insert(key);
    }
    ReportDataInfo info;
    if (!saveCriticalReportData(json, kTaskResultType, info, true, false)) {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        m_claimed.erase(claim);
        return Aldrix::ERR_GENERAL;
    }
    row = std::move(info);
    return 0;
}

void CReportDataMgr::releaseReportTaskData(const ReportDataInfo& row, bool delivered) {
    if (row.type == -1) {
        return;
    }
    if (delivered) {
        // Deleted before the claim ends, so the resend thread cannot pick the row up between.
        _removeReportDataInMemoryCache(row);
        _deleteReportData(row.single, row.type, row.sha256);
    }
    std::lock_guard<std::mutex> hold(m_cacheLock);
    auto claim = m_claimed.find(row.sha256);
    if (claim != m_claimed.end()) {
        m_claimed.erase(claim);
    }
    if (delivered) {
        _rememberDeliveredNoLock(row.sha256);
    } else {
        ReportDataInfo kept = row;
        _addReportDataInMemoryCacheNoLock(std::move(kept));
    }
}

bool CReportDataMgr::_takenNoLock(const std::string& key) const {
    return m_claimed.count(key) > 0 || m_delivered.count(key) > 0;
}

void CReportDataMgr::_rememberDeliveredNoLock(const std::string& key) {
    if (!m_delivered.insert(key).second) {
        return;
    }
    m_deliveredOrder.push_back(key);
    if (m_deliveredOrder.size() > kRememberedResults) {
        m_delivered.erase(m_deliveredOrder.front());
        m_deliveredOrder.pop_front();
    }
}

bool CReportDataMgr::_claimedNoLock(const ReportDataInfo& info) const {
    return info.type == kTaskResultType && !info.single && m_claimed.count(info.sha256) > 0;
}

// ---- The resend thread

ErrorCode CReportDataMgr::start() {
    std::lock_guard<std::mutex> hold(m_initLock);
    if (!m_resendStarted) {
        // While nothing is stored the looks for rows are rounds of the clock's timer queue;
        // sending (which waits on the network and on pauses after refusals) is a thread's.
        m_resendStarted = hostTimerQueue(clock()).schedule(std::chrono::milliseconds(0),
                                                           [this] { return _resendLook(); }) != 0;
    }
    return 0;
}

ErrorCode CReportDataMgr::_sendStoredReport(const ReportDataInfo& info) {
    gateway::IGateway* gw = CQuorvexImpl::instance()->gateway();
    if (gw == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    ErrorCode rc = 0;
    gw->addRef();
    if (info.type == kTaskResultType) {
        report::TaskResult task;
        report::parseStoredTaskResult(info.detail, task);
        rc = gw->finishTask(task.taskId, task.status, task.detail.c_str());
    } else {
        rc = gw->reportData(info.type, info.detail.c_str());
    }
    gw->release();
    return rc;
}

std::optional<std::chrono::milliseconds> CReportDataMgr::_resendLook() {
    bool found = false;
    Aldrix::guarded([&]() -> ErrorCode {
        _reloadIfDue();
        m_resend.current = _getReportFailedData();
        m_resend.refusals = 0;
        found = m_resend.current.type != -1;
        return 0;
    });
    if (!found) {
        return std::chrono::milliseconds(kResendPauseMs);
    }
    try {
        Aldrix::startDetachedThread([this] { _resendUntilNoneLeft(); });
    } catch (const std::system_error&) {
        _resendUntilNoneLeft();
    }
    return std::nullopt;
}

void CReportDataMgr::_resendUntilNoneLeft() {
    while (_resendStep()) {
    }
    // Back to the queue's looks, a pause from now, as a loop that found nothing would sleep.
    if (hostTimerQueue(clock()).schedule(std::chrono::milliseconds(kResendPauseMs),
                                         [this] { return _resendLook(); }) == 0) {
        std::lock_guard<std::mutex> hold(m_initLock);
        m_resendStarted = false;
    }
}

bool CReportDataMgr::_resendStep() {
    ResendState& s = m_resend;
    bool more = true;
    Aldrix::guarded([&]() -> ErrorCode {
        _reloadIfDue();
        if (s.current.type == -1) {
            s.current = _getReportFailedData();
            s.refusals = 0;
            if (s.current.type == -1) {
                more = false;
                return 0;
            }
        }
        if (!s.lastSucceeded) {
            clock()->sleepMs(kResendPauseMs);
        }
        report::TaskResult task;
        if (s.current.type == kTaskResultType &&
            report::parseStoredTaskResult(s.current.detail, task) != report::TaskResultParse::Ok) {
            // Nothing true could be said to the server with it: it goes.
            ZQ_LOG_ERROR << "本地缓存的任务结果格式错误，已删除 detail: [" << s.current.detail
                         << "]";
            _removeReportDataInMemoryCache(s.current);
            _deleteReportData(s.current.single, s.current.type, s.current.sha256);
            s.current = ReportDataInfo();
            s.lastSucceeded = true;
            return 0;
        }
        const bool taskResult = s.current.type == kTaskResultType && !s.current.single;
        if (taskResult) {
            std::unique_lock<std::mutex> hold(m_cacheLock);
            if (m_delivered.count(s.current.sha256) > 0) {
                // Stored again by a process that had not heard it arrived (a worker whose
                // wait for the master's answer ran out): the server has it already.
                hold.unlock();
                ZQ_LOG_TRACE << "本地缓存的任务结果已经回复过，不再重复回复，已删除";
                _removeReportDataInMemoryCache(s.current);
                _deleteReportData(s.current.single, s.current.type, s.current.sha256);
                s.current = ReportDataInfo();
                s.lastSucceeded = true;
                return 0;
            }
            if (_claimedNoLock(s.current)) {
                // The feedback queue is delivering this one (queued again after a refusal).
                s.current = ReportDataInfo();
                s.lastSucceeded = true;
                return 0;
            }
            // Claimed while it is sent, so the same result arriving meanwhile is not queued
            // beside it.
            m_claimed.insert(s.current.sha256);
        }
        const ErrorCode rc = _sendStoredReport(s.current);
        if (taskResult) {
            std::lock_guard<std::mutex> hold(m_cacheLock);
            const auto claim = m_claimed.find(s.current.sha256);
            if (claim != m_claimed.end()) {
                m_claimed.erase(claim);
            }
            if (rc == 0) {
                _rememberDeliveredNoLock(s.current.sha256);
            }
        }
        if (rc == 0) {
            _removeReportDataInMemoryCache(s.current);
            _deleteReportData(s.current.single, s.current.type, s.current.sha256);
            s.current = ReportDataInfo();
            s.lastSucceeded = true;
            return 0;
        }
        s.lastSucceeded = false;
        if (++s.refusals >= kRefusalsBeforeBack) {
            // The others behind it get their turn.
            _moveReportDataToBack(s.current);
            s.current = ReportDataInfo();
        }
        return rc;
    });
    return more;
}

// ---- The channel's wrapper

std::string CReportDataMgr::getOriginalReportData(const std::string& text, bool& critical,
                                                  bool& single, report::IReportData* attributes) {
    critical = false;
    single = false;
    CQuorvexImpl* host = CQuorvexImpl::instance();
    if (attributes != nullptr) {
        const std::string channel =
            attributes->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("reportChannel", "");
        const std::string type =
            attributes->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("reportType", "");
        critical = host->isCriticalReport(channel, type);
        single = host->isSingleReport(channel, type);
        return text;
    }
    if (!m_initialised.load()) {
        return text;
    }
    const report::UnwrappedReport unwrapped = report::unwrapReport(text);
    if (unwrapped.kind == report::UnwrappedReport::NotJson) {
        ZQ_LOG_ERROR << "解析上报数据失败！数据将不缓存本地,直接上报，数据：" << text;
        return text;
    }
    if (unwrapped.attributed) {
        critical = host->isCriticalReport(unwrapped.channel, unwrapped.type);
        single = host->isSingleReport(unwrapped.channel, unwrapped.type);
    }
    return unwrapped.text;
}

std::string CReportDataMgr::makeRpcData(const std::string& text, report::IReportData* attributes) {
    Aldrix::encoding::json::ISafeJsonValueFactory* factory = m_factory.load();
    if (factory == nullptr) {
        ZQ_LOG_ERROR << "创建[encoding.json.ISafeJsonValueFactory]失败，上报的数据将无法指定属性"
                        "信息，如是否为关键信息等，上报的数据可能丢失";
        return text;
    }
    std::string attributeText;
    if (attributes != nullptr && CReportMgr::_bundleDataToString(attributes, attributeText) != 0) {
        return text;
    }
    Aldrix::encoding::json::ISafeJsonValue* root = nullptr;
    if (factory->createNullValue(&root) != 0 || root == nullptr) {
        return std::string();
    }
    const std::pair<const char*, const std::string*> members[] = {
        {report::kWrapperAttrMember, &attributeText},
        {report::kWrapperTextMember, &text},
    };
    for (const auto& member : members) {
        Aldrix::encoding::json::ISafeJsonValue* value = nullptr;
        if (factory->createStringValue(member.second->c_str(), &value) == 0 && value != nullptr) {
            root->getValueByName(member.first, nullptr)->swap(*value);
            value->release();
        }
    }
    std::vector<char> buffer(64 * 1024);
    size_t length = buffer.size();
    ErrorCode rc = root->toString(buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, '\0');
        rc = root->toString(buffer.data(), &length);
    }
    root->release();
    if (rc != 0) {
        return std::string();
    }
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace Quorvex
