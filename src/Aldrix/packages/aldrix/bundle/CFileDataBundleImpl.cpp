#include "CFileDataBundleImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <vector>

#include "CDataBundleImpl.h"
#include "packages/aldrix/AldrixKernel.h"
#include "system/fileutil.h"
#include "system/jsontext.h"
#include "system/safefile.h"

namespace Aldrix {

namespace {

bool refusedByFile(VALUETYPE type) {
    return type == 9 || type == VT_DOUBLE || type == VT_WCHAR || type == VT_WSTRING || type == 14 ||
           type == VT_STRING;
}

// A scalar from the first bytes of a value; a value shorter than the type reads as if padded
// with zero bytes, and nothing past `length` is read.
template <class T>
T scalarFromBytes(const unsigned char* data, size_t length) {
    unsigned char raw[sizeof(T)] = {};
    std::memcpy(raw, data, length < sizeof(T) ? length : sizeof(T));
    T v;
    std::memcpy(&v, raw, sizeof(T));
    return v;
}

// The file's entry for a stored value: "type", then "value" where the type has a file form.
Json::Value entryFromValue(VALUETYPE type, const unsigned char* data, size_t length) {
    Json::Value entry(Json::objectValue);
    entry["type"] = static_cast<Json::Int>(type);
    switch (type) {
        case VT_BOOL:
            entry["value"] = data[0] != 0;
            break;
        case VT_INT8:
            entry["value"] = static_cast<Json::Int>(scalarFromBytes<int8_t>(data, length));
            break;
        case VT_UINT8:
            entry["value"] = static_cast<Json::UInt>(scalarFromBytes<uint8_t>(data, length));
            break;
        case VT_INT16:
            entry["value"] = static_cast<Json::Int>(scalarFromBytes<int16_t>(data, length));
            break;
        case VT_UINT16:
            entry["value"] = static_cast<Json::UInt>(scalarFromBytes<uint16_t>(data, length));
            break;
        case VT_INT32:
            entry["value"] = static_cast<Json::Int>(scalarFromBytes<int32_t>(data, length));
            break;
        case VT_UINT32:
            entry["value"] = static_cast<Json::UInt>(scalarFromBytes<uint32_t>(data, length));
            break;
        case VT_INT64:
            entry["value"] = static_cast<Json::Int64>(scalarFromBytes<int64_t>(data, length));
            break;
        case VT_UINT64:
            entry["value"] = static_cast<Json::UInt64>(scalarFromBytes<uint64_t>(data, length));
            break;
        case VT_UTF8: {
            const void* nul = std::memchr(data, 0, length);
            size_t n = nul != nullptr ? static_cast<const unsigned char*>(nul) - data : length;
            entry["value"] = Json::Value(reinterpret_cast<const char*>(data),
                                         reinterpret_cast<const char*>(data) + n);
            break;
        }
        default:
            // Types without a file form (above 15, JSON text among them) keep their type only.
            break;
    }
    return entry;
}

bool isJsonInteger(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

// Puts one member of the file into `inner`; false when the member is skipped (wrong shape,
// a type without a file form, a value of the wrong kind or out of its conversion's range).
bool putMember(IDataBundle* inner, const std::string& name, const Json::Value& entry) {
    if (!entry.isObject()) {
        return false;
    }
    try {
        const int type = entry["type"].asInt();
        const Json::Value& v = entry["value"];
        const char* key = name.c_str();
        auto put = [&](const void* bytes, size_t n) {
            return inner->putBundleValue(key, static_cast<VALUETYPE>(type), bytes, n, true) ==
                   ALDRIX_OK;
        };
        switch (type) {
            case VT_BOOL: {
                if (!v.isBool()) {
                    return false;
                }
                const uint8_t b = v.asBool() ? 1 : 0;
                return put(&b, 1);
            }
            case VT_INT8:
            case VT_INT16:
            case VT_INT32:
            case VT_UINT8:
            case VT_UINT16:
            case VT_UINT32: {
                if (!isJsonInteger(v)) {
                    return false;
                }
                // Range-checked as the signed or unsigned 32-bit value, then its low bytes.
                const bool isSigned = type == VT_INT8 || type == VT_INT16 || type == VT_INT32;
                const uint32_t x = isSigned ? static_cast<uint32_t>(v.asInt()) : v.asUInt();
                if (type == VT_INT8 || type == VT_UINT8) {
                    const uint8_t b = static_cast<uint8_t>(x);
                    return put(&b, 1);
                }
                if (type == VT_INT16 || type == VT_UINT16) {
                    const uint16_t w = static_cast<uint16_t>(x);
                    return put(&w, 2);
                }
                return put(&x, 4);
            }
            case VT_INT64: {
                if (!isJsonInteger(v)) {
                    return false;
                }
                const int64_t x = v.asInt64();
                return put(&x, 8);
            }
            case VT_UINT64: {
                if (!isJsonInteger(v)) {
                    return false;
                }
                const uint64_t x = v.asUInt64();
                return put(&x, 8);
            }
            case VT_UTF8: {
                if (!v.isString()) {
                    return false;
                }
                const char* text = v.asCString();
                return put(text, std::strlen(text) + 1);
            }
            default:
                return false;
        }
    } catch (const Json::Exception&) {
        // A "type" or "value" outside its conversion's range.
        return false;
    }
}

CFileDataBundleImpl::FileStamp stampOf(const struct stat& st) {
    CFileDataBundleImpl::FileStamp s;
    s.exists = true;
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.size = static_cast<int64_t>(st.st_size);
    s.inode = st.st_ino;
    s.device = st.st_dev;
    return s;
}

CFileDataBundleImpl::FileStamp statFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return CFileDataBundleImpl::FileStamp{};
    }
    return stampOf(st);
}

int64_t millisOf(const CFileDataBundleImpl::FileStamp& s) {
    return s.mtimeNs / 1000000;
}

// lock() gives up after about a second, and a writer on a slow disk can hold a section longer:
// going on without the lock would write over what it is saving. A section waits several such
// rounds, then refuses the operation. A lock with no semaphore at all cannot be waited for.
constexpr int kSectionLockRounds = 15;

bool takeSectionLock(NameMutex<1>& lock) {
    for (int round = 0; round < kSectionLockRounds && lock.usable(); ++round) {
        lock.lock();
        if (lock.held()) {
            return true;
        }
    }
    return !lock.usable();
}

}  // namespace

// Holds the state mutex and, for as long as it gets it, the section's named lock.
class CFileDataBundleImpl::Section {
public:
    explicit Section(CFileDataBundleImpl& bundle) : m_bundle(bundle), m_guard(bundle.m_stateMutex) {
        if (m_bundle.m_lock && !m_bundle.m_lock->foreign()) {
            m_locked = takeSectionLock(*m_bundle.m_lock);
            if (!m_locked) {
                ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_bundle.m_path)
                                 << "]的锁一直被占用，本次操作不执行";
            }
        }
    }
    ~Section() {
        if (m_bundle.m_lock) {
            m_bundle.m_lock->unlock();
        }
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // Bound to a file and to a lock that is ours to use: a section whose lock another user
    // owns is neither read nor written.
    bool bound() const {
        return m_bundle.m_inner != nullptr && m_bundle.m_lock != nullptr &&
               !m_bundle.m_lock->foreign() && m_locked;
    }
    // The code of an operation refused by bound().
    ErrorCode refusal() const {
        if (m_bundle.m_lock != nullptr && m_bundle.m_lock->foreign()) {
            return ERR_NOT_PERMITTED;
        }
        return m_bundle.m_lock != nullptr && !m_locked ? ERR_TIMEOUT : ERR_GENERAL;
    }

private:
    CFileDataBundleImpl& m_bundle;
    std::lock_guard<std::mutex> m_guard;
    bool m_locked = false;
};

CFileDataBundleImpl::CFileDataBundleImpl(const char* path) {
    init(path);
}

CFileDataBundleImpl::~CFileDataBundleImpl() {
    if (m_inner != nullptr) {
        m_inner->release();
    }
}

ErrorCode CFileDataBundleImpl::init(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return ALDRIX_OK;
    }
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (m_inner == nullptr) {
        IAldrixUnknown* unk = nullptr;
        if (CDataBundleImpl::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
            return ALDRIX_OK;
        }
        void* p = nullptr;
        unk->queryInterface(ALDRIXInterface_IDataBundle, &p);
        unk->release();
        if (p == nullptr) {
            return ALDRIX_OK;
        }
        m_inner = static_cast<IDataBundle*>(p);
    }
    m_path = path;
    m_recorded = FileStamp{};
    m_recordedTime = 0;
    m_mayWrite = true;
    const size_t slash = m_path.rfind('/');
    const std::string fileName = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    m_lock.reset();
    m_lock = std::make_unique<NameMutex<1>>(fileName.c_str(), nullptr);
    if (m_lock->foreign()) {
        ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_path) << "]的锁属于其他用户，不读取也不写入";
        return ALDRIX_OK;
    }
    // Without the lock the first operation reads the file instead.
    if (takeSectionLock(*m_lock)) {
        _refreshBundleNoLock(true);
        m_lock->unlock();
    }
    return ALDRIX_OK;
}

ErrorCode CFileDataBundleImpl::clearBundle() {
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        m_inner->clearBundle();
        m_document = Json::Value();
        // Clearing is a request to drop every value, the ones this object could not read too.
        m_mayWrite = true;
        _createEmptyStrorageFile();
        return ALDRIX_OK;
    });
}

ErrorCode CFileDataBundleImpl::cloneBundle(IDataBundleBase* target, bool overwrite) {
    if (target == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // The values are copied out under the locks and put into the target after them, so a
        // target that takes the same locks (another object of this section, or one cloning
        // back into this one) neither waits for them nor deadlocks.
        CDataBundleImpl snapshot;
        {
            Section section(*this);
            if (!section.bound()) {
                return section.refusal();
            }
            _refreshBundleNoLock(false);
            if (target == static_cast<IDataBundleBase*>(this)) {
                return ALDRIX_OK;
            }
            m_inner->cloneBundle(&snapshot, true);
        }
        return snapshot.cloneBundle(target, overwrite);
    });
}

ErrorCode CFileDataBundleImpl::hasBundleValue(const char* key, bool& present) {
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        return m_inner->hasBundleValue(key, present);
    });
}

ErrorCode CFileDataBundleImpl::eraseBundleValue(const char* key) {
    if (key == nullptr || key[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        ErrorCode rc = m_inner->eraseBundleValue(key);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (m_document.isObject()) {
            m_document.removeMember(key);
        }
        _flushToFile();
        return ALDRIX_OK;
    });
}

ErrorCode CFileDataBundleImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        return m_inner->getBundleValueType(key, type);
    });
}

ErrorCode CFileDataBundleImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                              size_t length, bool overwrite) {
    if (key == nullptr || key[0] == '\0' || data == nullptr || length == 0 || refusedByFile(type)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        ErrorCode rc = m_inner->putBundleValue(key, type, data, length, overwrite);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        m_document[key] = entryFromValue(type, static_cast<const unsigned char*>(data), length);
        _flushToFile();
        return ALDRIX_OK;
    });
}

ErrorCode CFileDataBundleImpl::getBundleValue(const char* key, VALUETYPE type,
                                              unsigned char* buffer, size_t* length) {
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        return m_inner->getBundleValue(key, type, buffer, length);
    });
}

ErrorCode CFileDataBundleImpl::getBundleValueCount(size_t& count) {
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        return m_inner->getBundleValueCount(count);
    });
}

ErrorCode CFileDataBundleImpl::getBundleKeyList(IBundleKeyList** list) {
    return guarded([&]() -> ErrorCode {
        Section section(*this);
        if (!section.bound()) {
            return section.refusal();
        }
        _refreshBundleNoLock(false);
        return m_inner->getBundleKeyList(list);
    });
}

bool CFileDataBundleImpl::_refreshBundleNoLock(bool force) {
    const FileStamp now = statFile(m_path);
    if (!force) {
        if (m_recorded.exists && now == m_recorded) {
            return true;
        }
        ALDRIX_LOG_DEBUG << "检测到文件[" << std::quoted(m_path) << "]，修改时间[" << millisOf(now)
                         << "]与本地记录时间[" << m_recordedTime << "]不一致，将重新读取！";
    }
    m_document = Json::Value();
    m_inner->clearBundle();

    bool ok = false;
    // True when the failed file was replaced by the empty section, which is then current.
    bool replaced = false;
    if (!now.exists || now.size < 6) {
        ok = _createEmptyStrorageFile();
    } else {
        switch (_initFromStrorageFile()) {
            case ReadResult::Ok:
                ok = true;
                break;
            case ReadResult::Unreadable:
                m_mayWrite = false;
                break;
            case ReadResult::Corrupt:
                replaced = _setAsideCorruptFile();
                break;
        }
    }
    if (!ok) {
        ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_path) << "]更新失败！";
        if (!replaced) {
            // Nothing recorded, so the next operation reads again.
            m_recorded = FileStamp{};
        }
        return false;
    }
    if (!force) {
        ALDRIX_LOG_DEBUG << "文件[" << std::quoted(m_path) << "]，本地记录时间更新为["
                         << m_recordedTime << "]！";
    }
    return true;
}

CFileDataBundleImpl::ReadResult CFileDataBundleImpl::_initFromStrorageFile() {
    std::string text;
    struct stat st = {};
    const sys::ReadStatus status = sys::readRegularFile(m_path.c_str(), kMaxFileSize, &text, &st);
    if (status == sys::ReadStatus::TooLarge) {
        ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_path) << "]大小[" << st.st_size << "]超过上限["
                         << kMaxFileSize << "]，不读取也不覆盖";
    }
    if (status != sys::ReadStatus::Ok) {
        return ReadResult::Unreadable;
    }

    Json::Value root;
    if (sys::json::parseJsonText(text.data(), text.data() + text.size(), root) != ALDRIX_OK ||
        !root.isObject()) {
        return ReadResult::Corrupt;
    }
    for (const std::string& name : root.getMemberNames()) {
        putMember(m_inner, name, root[name]);
    }
    // Members that cannot be read stay in the document, so this object writes them back.
    m_document.swap(root);
    m_recorded = stampOf(st);
    m_recordedTime = millisOf(m_recorded);
    m_mayWrite = true;
    return ReadResult::Ok;
}

bool CFileDataBundleImpl::_createEmptyStrorageFile() {
    m_mayWrite = true;
    return _replaceFile("null\n");
}

bool CFileDataBundleImpl::_flushToFile() {
    if (!m_mayWrite) {
        ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_path)
                         << "]无法读取，本次修改只保存在内存中，不覆盖该文件";
        return false;
    }
    std::string text;
    sys::json::appendCompactText(m_document, sys::json::CompactTextOptions{}, text);
    return _replaceFile(text);
}

bool CFileDataBundleImpl::_replaceFile(const std::string& text) {
    // A reader (in any process) sees the old file or the new one, never a partial one, and a
    // writer killed midway leaves the section as it was.
    struct stat st = {};
    if (!sys::replaceFile(m_path.c_str(), text.data(), text.size(), 0600, &st)) {
        ALDRIX_LOG_ERROR << "写入文件[" << std::quoted(m_path) << "]失败，errno[" << errno << "]";
        return false;
    }
    m_recorded = stampOf(st);
    m_recordedTime = millisOf(m_recorded);
    return true;
}

bool CFileDataBundleImpl::_setAsideCorruptFile() {
    for (int i = 0; i < 1000; ++i) {
        std::string target = m_path + ".corrupt";
        if (i != 0) {
            target += "." + std::to_string(i);
        }
        // Never replaces an earlier copy.
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_path) << "]无法解析，已另存为["
                             << std::quoted(target) << "]";
            if (_createEmptyStrorageFile()) {
                return true;
            }
            break;
        }
        if (errno == EEXIST) {
            continue;
        }
        if ((errno == EINVAL || errno == ENOSYS) && ::access(target.c_str(), F_OK) != 0 &&
            ::rename(m_path.c_str(), target.c_str()) == 0) {
            ALDRIX_LOG_ERROR << "文件[" << std::quoted(m_path) << "]无法解析，已另存为["
                             << std::quoted(target) << "]";
            if (_createEmptyStrorageFile()) {
                return true;
            }
        }
        break;
    }
    // The file stays where it is and is never overwritten by this object.
    m_mayWrite = false;
    return false;
}

}  // namespace Aldrix
