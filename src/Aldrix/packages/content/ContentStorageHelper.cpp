#include "ContentStorageHelper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "ContentClassIndex.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IBase64Encoding.h"
#include "system/fileutil.h"
#include "system/jsontext.h"
#include "system/safefile.h"

namespace Aldrix {
namespace content {

std::map<std::string, std::map<std::string, CacheContent>>& ContentStorageHelper::m_mapCache =
    *new std::map<std::string, std::map<std::string, CacheContent>>();
std::mutex& ContentStorageHelper::m_mapCacheLck = *new std::mutex();

bool isValidContentClass(const char* contentClass) {
    if (contentClass == nullptr || contentClass[0] == '\0') {
        return false;
    }
    if (std::strcmp(contentClass, ".") == 0 || std::strcmp(contentClass, "..") == 0 ||
        std::strcmp(contentClass, kWriterLockName) == 0) {
        return false;
    }
    return std::strchr(contentClass, '/') == nullptr;
}

uint64_t ContentNamesListImpl::getCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_names.size();
}

ErrorCode ContentNamesListImpl::getNameStringByIndex(uint64_t index, _CONTENT_NAME_STRING& out) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (index >= m_names.size() || m_names[index].size() >= sizeof(out.name)) {
        return ERR_INVALID_ARG;
    }
    const std::string& name = m_names[index];
    std::memcpy(out.name, name.c_str(), name.size() + 1);
    return ALDRIX_OK;
}

void ContentNamesListImpl::_addNameString(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_names.emplace_back(name);
}

ContentStorageHelper::~ContentStorageHelper() {
    if (m_found != nullptr) {
        m_found->release();
    }
}

ContentStorageHelper::OpenFile::~OpenFile() {
    if (fd >= 0) {
        ::close(fd);
    }
    if (lockFd >= 0) {
        ::close(lockFd);  // drops the lock
    }
}

ContentStorageHelper::ContentStorageHelper(const char* contentClass)
    : m_contentClass(contentClass != nullptr ? contentClass : "") {
    static const BuiltinFactory<IDataBundle> s_bundles(ALDRIXInterface_package_IDataBundle);
    m_found = s_bundles.create();
    // The name becomes a path component as it is: anything that could leave the directory is
    // refused before a path is made.
    if (!isValidContentClass(contentClass)) {
        m_badClass = true;
        return;
    }
    AldrixKernel* root = AldrixKernel::instance();
    std::string dir = root != nullptr ? root->getContentDir() : std::string();
    if (dir.empty()) {
        ALDRIX_LOG_ERROR << "未获取到content目录,无法进行后续content相关操作";
        return;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        // Every missing component is made 0755 whatever the umask: processes of other users
        // read the class files.
        for (size_t pos = 1; pos <= dir.size(); ++pos) {
            if (pos == dir.size() || dir[pos] == '/') {
                std::string part = dir.substr(0, pos);
                if (::mkdir(part.c_str(), 0755) == 0) {
                    ::chmod(part.c_str(), 0755);
                }
            }
        }
    }
    if (::stat(dir.c_str(), &st) != 0) {
        ALDRIX_LOG_ERROR << "创建content目录失败: " << dir << " , 无法进行后续content相关操作";
        return;
    }
    m_dir = dir;
    m_filePath = dir + m_contentClass;
    m_fileTimeoutMs = root->m_contentFileOperatorTimeoutMs;
}

namespace {

// Writers serialise on a lock file beside the class files that only the writers' user can
// open: a lock on the directory itself, which every local user may open, could be taken and
// held by anyone, and every write of the store would wait on it. -1 with errno set when it
// cannot be had; EPERM when something not ours is at its name.
int openWriterLock(const std::string& dir) {
    const std::string path = dir + kWriterLockName;
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    return fd;
}

}  // namespace

bool ContentStorageHelper::_tryLockStorageFile(bool forWrite, OpenFile& file) {
    using Clock = std::chrono::steady_clock;
    const int32_t timeout = m_fileTimeoutMs;
    // At least one attempt, and a bounded number for every time-out: a step of at least 1 ms.
    const int32_t step = timeout >= 3 ? timeout / 3 : 1;
    int32_t remaining = timeout;
    bool locked = false;
    // A process that may not write the directory takes no lock; it sees the class and fails
    // to write it, as it would with one.
    bool mayNotWrite = false;
    for (;;) {
        const Clock::time_point attemptEnd = Clock::now() + std::chrono::milliseconds(step);
        // A rewrite replaces the class file, so a lock on the file itself would not exclude
        // the next writer. Readers take no lock: a rename shows them the old text or the
        // new one, never a mix.
        if (forWrite && !locked && !mayNotWrite) {
            if (file.lockFd < 0) {
                file.lockFd = openWriterLock(m_dir);
                mayNotWrite = file.lockFd < 0 && (errno == EACCES || errno == EROFS);
            }
            while (file.lockFd >= 0) {
                if (::flock(file.lockFd, LOCK_EX | LOCK_NB) == 0) {
                    locked = true;
                    break;
                }
                if (timeout < 3 || Clock::now() >= attemptEnd) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!forWrite || locked || mayNotWrite) {
            int fd = ::open(m_filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            bool readOnlyDir = false;
            if (fd < 0 && errno == ENOENT) {
                // A class is made on first use, empty.
                int made = ::open(m_filePath.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (made >= 0) {
                    ::fchmod(made, 0644);
                    ::close(made);
                    fd = ::open(m_filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                } else if (errno == EEXIST) {
                    fd = ::open(m_filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                } else {
                    // A process that may not write the directory sees an empty class.
                    readOnlyDir = errno == EACCES || errno == EROFS || errno == EPERM;
                }
            }
            if (readOnlyDir) {
                file.fd = -1;
                return true;
            }
            struct stat st;
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                file.fd = fd;
                return true;
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (timeout >= 3) {
            std::this_thread::sleep_until(attemptEnd);
        }
        remaining -= step;
        if (remaining <= 0) {
            break;
        }
    }
    ALDRIX_LOG_ERROR << "打开content文件超时, content 内容将不能被写入或查询:" << m_filePath;
    return false;
}

ErrorCode ContentStorageHelper::_loadDataFileToBuffer(OpenFile& file, std::string& text) {
    text.clear();
    if (file.fd < 0) {
        return ALDRIX_OK;  // no file and no right to make it: an empty class
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        return ERR_GENERAL;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxContentFileSize) {
        ALDRIX_LOG_ERROR << "读取content文件失败,文件过大,filesize: " << st.st_size
                         << "file: " << m_filePath << " , 无法进行后续content相关判断";
        return ERR_TOO_LARGE;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(file.fd, &text[got], text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return ALDRIX_OK;
}

namespace {

// The last text read for each class file and what it was made into: an index of where its
// entries lie (a text in the store's own layout, enough for reading single names), the parsed
// document (any other text, or for a count, a list or a write), or both. A reader still reads
// the whole file (so a change by any writer, in any process, is seen at once) but indexes or
// parses it only when its text changed.
struct ParsedClass {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const Json::Value> root;
    std::shared_ptr<const ContentClassIndex> index;
};

std::mutex& parsedLock() {
    static std::mutex& lock = *new std::mutex();
    return lock;
}

// Never destroyed: session threads may still read classes while the process exits.
std::map<std::string, ParsedClass>& parsedClasses() {
    static auto& classes = *new std::map<std::string, ParsedClass>();
    return classes;
}

// What is known of `text` for `path`, when it is the text last read there (m_filePath held).
ParsedClass knownFor(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> hold(parsedLock());
    auto it = parsedClasses().find(path);
    if (it != parsedClasses().end() && it->second.text && *it->second.text == text) {
        return it->second;
    }
    return ParsedClass{};
}

// Keeps what is now known of `text` for `path`; what was known of the same text stays.
void remember(const std::string& path, ParsedClass made) {
    std::lock_guard<std::mutex> hold(parsedLock());
    ParsedClass& entry = parsedClasses()[path];
    if (entry.text && *entry.text == *made.text) {
        made.text = entry.text;
        if (!made.root) {
            made.root = entry.root;
        }
        if (!made.index) {
            made.index = entry.index;
        }
    }
    entry = std::move(made);
}

}  // namespace

ErrorCode ContentStorageHelper::_parseClass(const std::string& text,
                                            std::shared_ptr<const Json::Value>& root) {
    auto parsed = std::make_shared<Json::Value>();
    // Only an object is a class; any other document is as unreadable as a broken one.
    if (sys::json::parseJsonText(text.data(), text.data() + text.size(), *parsed) != ALDRIX_OK ||
        parsed->isNull() || !parsed->isObject()) {
        ALDRIX_LOG_ERROR << "解析content文件失败: " << m_filePath
                         << ", 无法进行后续content相关判断";
        return ERR_GENERAL;
    }
    root = std::move(parsed);
    return ALDRIX_OK;
}

ErrorCode ContentStorageHelper::_loadParsedClass(OpenFile& file,
                                                 std::shared_ptr<const Json::Value>& root) {
    root.reset();
    auto text = std::make_shared<std::string>();
    if (_loadDataFileToBuffer(file, *text) != ALDRIX_OK) {
        return ERR_GENERAL;
    }
    if (text->empty()) {
        return ALDRIX_OK;
    }
    ParsedClass known = knownFor(m_filePath, *text);
    if (known.root) {
        root = known.root;
        return ALDRIX_OK;
    }
    const ErrorCode rc = _parseClass(*text, root);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    remember(m_filePath, ParsedClass{std::move(text), root, nullptr});
    return ALDRIX_OK;
}

ErrorCode ContentStorageHelper::_loadClassForLookUp(OpenFile& file, ClassForLookUp& out) {
    out = ClassForLookUp{};
    auto text = std::make_shared<std::string>();
    if (_loadDataFileToBuffer(file, *text) != ALDRIX_OK) {
        return ERR_GENERAL;
    }
    if (text->empty()) {
        return ALDRIX_OK;
    }
    ParsedClass known = knownFor(m_filePath, *text);
    if (!known.index && !known.root) {
        auto index = std::make_shared<ContentClassIndex>();
        if (index->build(*text)) {
            known = ParsedClass{std::move(text), nullptr, std::move(index)};
        } else {
            std::shared_ptr<const Json::Value> root;
            const ErrorCode rc = _parseClass(*text, root);
            if (rc != ALDRIX_OK) {
                return rc;
            }
            known = ParsedClass{std::move(text), std::move(root), nullptr};
        }
        remember(m_filePath, known);
    }
    out.text = std::move(known.text);
    out.root = std::move(known.root);
    out.index = std::move(known.index);
    return ALDRIX_OK;
}

ErrorCode ContentStorageHelper::_initFromStrorageFile(OpenFile& file) {
    std::shared_ptr<const Json::Value> root;
    const ErrorCode rc = _loadParsedClass(file, root);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (root) {
        m_root = *root;  // a copy: the caller may change it
    }
    return ALDRIX_OK;
}

ErrorCode ContentStorageHelper::_initRootNode(bool forWrite, OpenFile& file) {
    m_root = Json::Value();
    if (!_tryLockStorageFile(forWrite, file)) {
        ALDRIX_LOG_ERROR << "打开content文件失败: " << m_filePath;
        return ERR_GENERAL;
    }
    return _initFromStrorageFile(file);
}

bool ContentStorageHelper::_holdsAlready(const char* name, VALUETYPE type,
                                         const std::string& text) const {
    const Json::Value* entry = m_root.find(name, name + std::strlen(name));
    if (entry == nullptr || !entry->isObject()) {
        return false;
    }
    const std::string_view typeKey = "type";
    const std::string_view valueKey = "value";
    const Json::Value* storedType = entry->find(typeKey.data(), typeKey.data() + typeKey.size());
    const Json::Value* storedValue =
        entry->find(valueKey.data(), valueKey.data() + valueKey.size());
    return storedType != nullptr && storedType->isIntegral() &&
           storedType->asLargestInt() == static_cast<int>(type) && storedValue != nullptr &&
           storedValue->isString() && storedValue->asString() == text;
}

// Replaces the class file whole: readers see the old text or the new one, and a writer killed
// midway leaves the old values.
bool ContentStorageHelper::_flushToFile(OpenFile&, ErrorCode& code) {
    std::string text;
    sys::json::appendCompactText(m_root, sys::json::CompactTextOptions{}, text);
    // A text no reader could load would lose the whole class.
    if (text.size() > kMaxContentFileSize) {
        code = ERR_TOO_LARGE;
        return false;
    }
    // Readers in other users' processes need the class readable whatever our umask.
    if (!sys::replaceFileWithMode(m_filePath.c_str(), text.data(), text.size(), 0644)) {
        ALDRIX_LOG_ERROR << "写入content文件失败: " << m_filePath << ", 更新后的content数据将丢失";
        code = ERR_GENERAL;
        return false;
    }
    // What was written is what the next reader would parse: kept as parsed already (the
    // operation is done with m_root).
    auto written = std::make_shared<const Json::Value>(std::move(m_root));
    m_root = Json::Value();
    remember(m_filePath,
             ParsedClass{std::make_shared<const std::string>(std::move(text)), written, nullptr});
    code = ALDRIX_OK;
    return true;
}

CacheContent ContentStorageHelper::_findItemInCache(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_mapCacheLck);
    auto cls = m_mapCache.find(m_contentClass);
    if (cls != m_mapCache.end()) {
        auto it = cls->second.find(name);
        if (it != cls->second.end()) {
            return it->second;
        }
    }
    return CacheContent{};
}

ErrorCode ContentStorageHelper::_contentValid(const Json::Value& entry) {
    if (!entry.isObject() || !entry.isMember("type") || !entry.isMember("value")) {
        return 0xE001001D;
    }
    // Never written by this system; refused rather than guessed at.
    if (!entry["type"].isInt() || !entry["value"].isString()) {
        return 0xE001001D;
    }
    return ALDRIX_OK;
}

ErrorCode ContentStorageHelper::_findItemInFile(const std::string& name) {
    OpenFile file;
    ClassForLookUp cls;
    ErrorCode rc = ERR_GENERAL;
    if (_tryLockStorageFile(false, file)) {
        rc = _loadClassForLookUp(file, cls);
    } else {
        ALDRIX_LOG_ERROR << "打开content文件失败: " << m_filePath;
    }
    if (rc != ALDRIX_OK) {
        ALDRIX_LOG_ERROR << "打开content文件[" << m_filePath
                         << "]失败, 不能在文件中查找contentName:" << name;
        return rc;
    }
    std::string text;
    VALUETYPE type;
    if (cls.index) {
        const ContentClassIndex::Entry* indexed = cls.index->find(*cls.text, name);
        if (indexed == nullptr) {
            return ERR_KEY_NOT_FOUND;
        }
        text.assign(*cls.text, indexed->valueBegin, indexed->valueLength);
        type = static_cast<VALUETYPE>(indexed->type);
    } else {
        const Json::Value* entry =
            cls.root ? cls.root->find(name.data(), name.data() + name.size()) : nullptr;
        if (entry == nullptr) {
            return ERR_KEY_NOT_FOUND;
        }
        rc = _contentValid(*entry);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        text = (*entry)["value"].asString();
        type = static_cast<VALUETYPE>((*entry)["type"].asInt());
    }
    rc = m_found != nullptr
             ? m_found->putBundleValue(name.c_str(), type, text.c_str(), text.size() + 1, true)
             : ERR_GENERAL;
    addCache(m_contentClass, name, CacheContent{text, type});
    return rc;
}

ErrorCode ContentStorageHelper::hasContent(const char* name, bool useCache, bool& found) {
    found = false;
    if (m_badClass || name == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_filePath.empty()) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        if (useCache && _findItemInCache(name).type != -1) {
            found = true;
            return ALDRIX_OK;
        }
        ErrorCode rc = _findItemInFile(name);
        found = rc == ALDRIX_OK;
        return rc;
    });
}

ErrorCode ContentStorageHelper::getContentType(const char* name, bool useCache, VALUETYPE& type) {
    if (m_badClass || name == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_filePath.empty()) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        if (useCache) {
            CacheContent cached = _findItemInCache(name);
            if (cached.type != -1) {
                type = static_cast<VALUETYPE>(cached.type);
                return ALDRIX_OK;
            }
        }
        ErrorCode rc = _findItemInFile(name);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        return m_found != nullptr ? m_found->getBundleValueType(name, type) : ERR_GENERAL;
    });
}

ErrorCode ContentStorageHelper::putContent(const char* name, VALUETYPE type, const void* data,
                                           size_t length, bool overwrite) {
    if (m_badClass || name == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_filePath.empty()) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        // The whole load-change-write runs under the exclusive lock, so concurrent writers
        // of one class (threads or processes) lose no value.
        OpenFile file;
        ErrorCode rc = _initRootNode(true, file);
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "打开content文件[" << m_filePath << "]失败, 不能将contentName ["
                             << name << "]保存到文件中";
            return rc;
        }
        ErrorCode encodeRc = ALDRIX_OK;
        std::string text = builtinSingleton<encoding::IBase64Encoding>(
                               encoding::ALDRIXInterface_package_IBase64Encoding)
                               ->base64Encode_inl(static_cast<const unsigned char*>(data), length,
                                                  encoding::BASE64_FLAG_NONE, &encodeRc);
        if (encodeRc != ALDRIX_OK) {
            return encodeRc;
        }
        if (m_root.isNull()) {
            m_root = Json::Value(Json::objectValue);
        }
        if (m_root.isMember(name)) {
            if (!overwrite) {
                return ERR_KEY_EXISTS;
            }
            // The same value again (a status written after every heartbeat) would rewrite the
            // file with the bytes it holds, two disk flushes each time.
            if (_holdsAlready(name, type, text)) {
                m_root = Json::Value();
                addCache(m_contentClass, name, CacheContent{text, type});
                return ALDRIX_OK;
            }
            Json::Value& entry = m_root[name];
            if (!entry.isObject()) {
                entry = Json::Value(Json::objectValue);
            }
            entry["type"] = static_cast<int>(type);
            entry["value"] = text;
        } else {
            Json::Value entry(Json::objectValue);
            entry["type"] = static_cast<int>(type);
            entry["value"] = text;
            m_root[name] = entry;
        }
        ErrorCode flushRc = ALDRIX_OK;
        if (!_flushToFile(file, flushRc)) {
            return flushRc;
        }
        addCache(m_contentClass, name, CacheContent{text, type});
        return ALDRIX_OK;
    });
}

ErrorCode ContentStorageHelper::getContent(const char* name, bool useCache, VALUETYPE type,
                                           uint8_t* buffer, size_t* length) {
    if (m_badClass || name == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_filePath.empty()) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        std::string text;
        CacheContent cached;
        if (useCache) {
            cached = _findItemInCache(name);
        }
        if (cached.type != -1) {
            if (cached.type != type) {
                return ERR_TYPE_MISMATCH;
            }
            text = cached.value;
        } else {
            ErrorCode rc = _findItemInFile(name);
            if (rc != ALDRIX_OK) {
                return rc;
            }
            VALUETYPE stored;
            rc = m_found != nullptr ? m_found->getBundleValueType(name, stored) : ERR_GENERAL;
            if (rc != ALDRIX_OK) {
                return rc;
            }
            if (stored != type) {
                return ERR_TYPE_MISMATCH;
            }
            size_t size = 0;
            m_found->getBundleValue(name, stored, nullptr, &size);
            std::vector<unsigned char> bytes(size + 1, 0);
            size_t cap = bytes.size();
            rc = m_found->getBundleValue(name, stored, bytes.data(), &cap);
            if (rc != ALDRIX_OK) {
                return rc;
            }
            text.assign(reinterpret_cast<const char*>(bytes.data()));
        }
        encoding::IBase64Encoding* b64 = builtinSingleton<encoding::IBase64Encoding>(
            encoding::ALDRIXInterface_package_IBase64Encoding);
        const auto* chars = reinterpret_cast<const unsigned char*>(text.c_str());
        size_t needed = 0;
        ErrorCode rc = b64->base64Decode(chars, text.size(), nullptr, &needed);
        if (rc != ALDRIX_OK || buffer == nullptr || *length < needed) {
            *length = needed;
            return ERR_BUFFER_TOO_SMALL;
        }
        std::vector<unsigned char> decoded(needed + 1, 0);
        size_t got = decoded.size();
        rc = b64->base64Decode(chars, text.size(), decoded.data(), &got);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        std::memcpy(buffer, decoded.data(), got);
        *length = got;
        return ALDRIX_OK;
    });
}

ErrorCode ContentStorageHelper::getContentCount(size_t& count) {
    count = 0;
    if (m_badClass) {
        return ERR_INVALID_ARG;
    }
    if (m_filePath.empty()) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        OpenFile file;
        std::shared_ptr<const Json::Value> root;
        ErrorCode rc = ERR_GENERAL;
        if (_tryLockStorageFile(false, file)) {
            rc = _loadParsedClass(file, root);
        } else {
            ALDRIX_LOG_ERROR << "打开content文件失败: " << m_filePath;
        }
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "打开content文件[" << m_filePath << "]失败, 不能获取ContentCount";
            return rc;
        }
        count = root ? root->size() : 0;
        return ALDRIX_OK;
    });
}

ErrorCode ContentStorageHelper::getContentNamesList(IContentNamesList** out) {
    if (m_badClass || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_filePath.empty()) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        OpenFile file;
        std::shared_ptr<const Json::Value> root;
        if (!_tryLockStorageFile(false, file)) {
            ALDRIX_LOG_ERROR << "打开content文件失败: " << m_filePath
                             << ", 无法获取content的name列表";
            return ERR_GENERAL;
        }
        if (_loadParsedClass(file, root) != ALDRIX_OK) {
            return ERR_GENERAL;
        }
        IAldrixUnknown* unknown = nullptr;
        ErrorCode rc = ContentNamesListImpl::InternalCreateInstance(&unknown);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        void* p = nullptr;
        rc = unknown->queryInterface(ALDRIXInterface_IContentNamesList, &p);
        unknown->release();
        if (rc != ALDRIX_OK) {
            return rc;
        }
        auto* names = static_cast<ContentNamesListImpl*>(static_cast<IContentNamesList*>(p));
        if (root) {
            // JsonCpp keeps members in ascending byte order of their names.
            for (const std::string& key : root->getMemberNames()) {
                names->_addNameString(key.c_str());
            }
        }
        *out = static_cast<IContentNamesList*>(p);
        return ALDRIX_OK;
    });
}

void ContentStorageHelper::addCache(const std::string& contentClass, const std::string& name,
                                    const CacheContent& entry) {
    std::lock_guard<std::mutex> hold(m_mapCacheLck);
    m_mapCache[contentClass][name] = entry;
}

void ContentStorageHelper::clearCacheOfClass(const std::string& contentClass) {
    std::lock_guard<std::mutex> hold(m_mapCacheLck);
    m_mapCache.erase(contentClass);
}

void ContentStorageHelper::clearCache() {
    {
        std::lock_guard<std::mutex> hold(m_mapCacheLck);
        m_mapCache.clear();
    }
    std::lock_guard<std::mutex> hold(parsedLock());
    parsedClasses().clear();
}

}  // namespace content
}  // namespace Aldrix
