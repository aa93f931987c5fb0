// The directory walk on POSIX hosts. Entries are described and opened relative to their
// directory's descriptor, so the kernel resolves one name per entry instead of the full path,
// and a directory swapped for a link between its description and its opening is not followed.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "system/direnum.h"
#include "system/fileutil.h"
#include "system/logseam.h"
#include "system/osinfo.h"
#include "system/userinfo.h"

namespace sys {

namespace {

using Aldrix::ERR_GENERAL;
using Aldrix::ERR_INVALID_ARG;
using Aldrix::ERR_NO_CONSOLE_USER;
using Aldrix::ERR_NOT_PERMITTED;
using Aldrix::systemError;

constexpr size_t kPasswdBufferSize = 4096;

// Closes a directory stream when its level of the walk returns.
class DirStream {
public:
    DirStream() = default;
    explicit DirStream(DIR* dir) : m_dir(dir) {}
    ~DirStream() {
        if (m_dir != nullptr) {
            closedir(m_dir);
        }
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir = nullptr;
};

// Opens `name` inside the directory open at `parentFd`. Without following links a directory
// that became a link since it was described is refused rather than walked.
DIR* openDirAt(int parentFd, const char* name, bool followLinks, ErrorCode* error) {
    errno = 0;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = openat(parentFd, name, flags);
    if (fd < 0) {
        *error = systemError(ERR_NOT_PERMITTED);
        return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        *error = systemError(ERR_NOT_PERMITTED);
        close(fd);
    }
    return dir;
}

int32_t kindOfMode(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return FileKind_Regular;
        case S_IFDIR:
            return FileKind_Directory;
        case S_IFLNK:
            return FileKind_SymLink;
        case S_IFBLK:
            return FileKind_BlockDevice;
        case S_IFCHR:
            return FileKind_CharDevice;
        case S_IFSOCK:
            return FileKind_Socket;
        case S_IFIFO:
            return FileKind_Fifo;
        default:
            return 0;
    }
}

int32_t kindOfListedType(unsigned char type) {
    switch (type) {
        case DT_REG:
            return FileKind_Regular;
        case DT_DIR:
            return FileKind_Directory;
        case DT_LNK:
            return FileKind_SymLink;
        case DT_BLK:
            return FileKind_BlockDevice;
        case DT_CHR:
            return FileKind_CharDevice;
        case DT_SOCK:
            return FileKind_Socket;
        case DT_FIFO:
            return FileKind_Fifo;
        default:
            return 0;
    }
}

bool isDotOrEmpty(const char* name) {
    return name[0] == '\0' ||
           (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')));
}

}  // namespace

PerformanceEnum::PerformanceEnum(const char* path, EnumDirFunction function, uint64_t flags,
                                 uint32_t maxDepth, size_t maxCount)
    : m_flags(flags), m_function(std::move(function)), m_maxDepth(maxDepth), m_maxCount(maxCount) {
    m_path[0] = '\0';
    if ((flags & ENUM_DIR_FOLLOW_LINKS) != 0 && (flags & ENUM_DIR_LINKS) != 0) {
        m_setupError = ERR_INVALID_ARG;
        return;
    }
    if (path == nullptr || !m_function) {
        m_setupError = ERR_INVALID_ARG;
        return;
    }
    const size_t length = std::strlen(path);
    std::string root;
    if (path[0] == '~' && (path[1] == '/' || path[1] == '\0')) {
        m_setupError = _tryDealwithCurrentUserPath(path, length, &root);
        if (m_setupError != 0) {
            return;
        }
    } else {
        root.assign(path, length);
    }
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // Every entry's path is formed in place behind the root, in a buffer of fixed size.
    if (root.size() > kPathCapacity) {
        SYS_LOG_ERROR << "PerformanceEnum root path too long (" << root.size() << " bytes)";
        m_setupError = ERR_INVALID_ARG;
        return;
    }
    std::memcpy(m_path, root.c_str(), root.size() + 1);
    m_pathLength = root.size();
    SYS_LOG_DEBUG << "需要枚举的目录为：" << m_path;
}

ErrorCode PerformanceEnum::_tryDealwithCurrentUserPath(const char* path, size_t length,
                                                       std::string* out) {
    const std::string name = getActiveUserName_inl();
    // Without a console user the name is empty, and the home root alone would turn the walk
    // into one over every user's home directory.
    if (name.empty()) {
        SYS_LOG_ERROR << "PerformanceEnum: no console user to expand [" << path << "]";
        return ERR_NO_CONSOLE_USER;
    }
    std::string home;
    passwd record{};
    passwd* found = nullptr;
    std::vector<char> buffer(kPasswdBufferSize);
    const int rc = getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found);
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        home = found->pw_dir;
        SYS_LOG_DEBUG << "通过当前登录的用户名[" << name << "]获取账户的主目录为：" << home;
    } else {
        SYS_LOG_ERROR << "通过当前登录的用户名[" << name
                      << "]获取账户的主目录失败,错误码(sys ecode)：" << rc
                      << ",将使用账户名拼接主目录";
        home = std::string(kHomeRoot) + name;
    }
    out->assign(home);
    out->append(path + 1, length - 1);
    return 0;
}

bool PerformanceEnum::checkDepth() const {
    return m_maxDepth == 0 || m_maxDepth >= m_depth + 1;
}

bool PerformanceEnum::checkCount() const {
    return m_maxCount == 0 || m_count < m_maxCount;
}

bool PerformanceEnum::wantsKind(int32_t kind) const {
    switch (kind) {
        case FileKind_Regular:
            return (m_flags & ENUM_DIR_FILES) != 0;
        case FileKind_SymLink:
            return (m_flags & ENUM_DIR_NO_LINKS) == 0 &&
                   (m_flags & (ENUM_DIR_FILES | ENUM_DIR_LINKS)) != 0;
        case FileKind_BlockDevice:
        case FileKind_CharDevice:
            return (m_flags & ENUM_DIR_DEVICES) != 0;
        case FileKind_Socket:
            return (m_flags & ENUM_DIR_SOCKETS) != 0;
        case FileKind_Fifo:
            return (m_flags & ENUM_DIR_FIFOS) != 0;
        default:
            return false;
    }
}

bool PerformanceEnum::checkDuplicate(dev_t device, ino_t inode) {
    return m_seen[device].insert(inode).second;
}

bool PerformanceEnum::isAncestor(dev_t device, ino_t inode) const {
    for (const auto& a : m_ancestors) {
        if (a.first == device && a.second == inode) {
            return true;
        }
    }
    return false;
}

void PerformanceEnum::fillFileStatus(const struct stat& st, int32_t kind, ErrorCode error,
                                     size_t nameOffset) {
    m_status.error = error;
    m_status.kind = kind;
    m_status.device = static_cast<int64_t>(st.st_dev);
    m_status.inode = static_cast<uint64_t>(st.st_ino);
    m_status.path = m_path;
    m_status.name = m_path + nameOffset;
    m_status.uid = static_cast<uint32_t>(st.st_uid);
    m_status.gid = static_cast<uint32_t>(st.st_gid);
    m_status.size = static_cast<int64_t>(st.st_size);
    m_status.accessTime = static_cast<int64_t>(st.st_atime);
    m_status.modifyTime = static_cast<int64_t>(st.st_mtime);
    m_status.changeTime = static_cast<int64_t>(st.st_ctime);
}

int PerformanceEnum::handOut(const struct stat& st, int32_t kind, ErrorCode error,
                             size_t nameOffset) {
    ++m_count;
    fillFileStatus(st, kind, error, nameOffset);
    return static_cast<int>(m_function(m_status, m_depth, m_count));
}

ErrorCode PerformanceEnum::startEnum() {
    if (m_setupError != 0) {
        return m_setupError;
    }
    const char* slash = std::strrchr(m_path, '/');
    const size_t nameOffset = slash != nullptr ? static_cast<size_t>(slash - m_path) + 1 : 0;
    const bool wantDirs = (m_flags & ENUM_DIR_DIRECTORIES) != 0;

    struct stat st {};
    errno = 0;
    if (stat(m_path, &st) != 0) {
        const int err = errno;
        if (wantDirs) {
            struct stat none {};
            handOut(none, FileKind_Directory,
                    err != 0 ? static_cast<ErrorCode>(err) : ERR_NOT_PERMITTED, nameOffset);
        }
        return err != 0 ? static_cast<ErrorCode>(err) : ERR_GENERAL;
    }

    errno = 0;
    DirStream root(opendir(m_path));
    const ErrorCode openError = root.get() == nullptr ? systemError(ERR_NOT_PERMITTED) : 0;
    if (wantDirs && checkCount()) {
        if (handOut(st, FileKind_Directory, openError, nameOffset) != 0) {
            return 0;
        }
    }
    if (root.get() == nullptr) {
        return openError;
    }
    if ((m_flags & ENUM_DIR_DEDUP_INODE) != 0) {
        checkDuplicate(st.st_dev, st.st_ino);
    }
    m_ancestors.emplace_back(st.st_dev, st.st_ino);
    enumDirectory(st.st_dev, root.get());
    return 0;
}

int PerformanceEnum::enumDirectory(dev_t parentDevice, DIR* dir) {
    struct DepthGuard {
        explicit DepthGuard(uint32_t* d) : depth(d) { ++*depth; }
        ~DepthGuard() { --*depth; }
        uint32_t* depth;
    } depthGuard(&m_depth);

    size_t prefix = m_pathLength;
    if (!(prefix == 1 && m_path[0] == '/')) {
        if (prefix + 1 > kPathCapacity) {
            return 0;
        }
        m_path[prefix++] = '/';
        m_path[prefix] = '\0';
    }
    const bool follow = (m_flags & ENUM_DIR_FOLLOW_LINKS) != 0;
    const bool dedup = (m_flags & ENUM_DIR_DEDUP_INODE) != 0;
    const int dirFd = dirfd(dir);

    for (;;) {
        if (!checkCount()) {
            return 0;
        }
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const char* name = entry->d_name;
        if (isDotOrEmpty(name)) {
            continue;
        }
        const size_t nameLength = std::strlen(name);
        if (prefix + nameLength > kPathCapacity) {
            m_path[prefix] = '\0';
            SYS_LOG_DEBUG << "PerformanceEnum skips [" << m_path << name
                          << "]: the path is too long";
            continue;
        }
        std::memcpy(m_path + prefix, name, nameLength + 1);
        m_pathLength = prefix + nameLength;

        // The listing's type spares the description of an entry that will not be handed out:
        // only directories, entries of unknown type and followed links need it to decide.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN &&
            !(follow && entry->d_type == DT_LNK) && !wantsKind(kindOfListedType(entry->d_type))) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirFd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed, or a link whose target cannot be described.
            continue;
        }
        const bool isDir = S_ISDIR(st.st_mode);
        bool listedDir = entry->d_type == DT_DIR;
        bool listedLink = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not say; only a followed link can hide behind a directory.
            struct stat own {};
            listedLink = follow && isDir && fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(own.st_mode);
            listedDir = isDir && !listedLink;
        }
        const bool linkedDir = listedLink && isDir;
        if ((dedup && st.st_nlink > 1) || (listedDir && st.st_dev != parentDevice) || linkedDir) {
            // A link back to a directory being walked would walk it again from inside itself.
            if (!checkDuplicate(st.st_dev, st.st_ino) ||
                (linkedDir && isAncestor(st.st_dev, st.st_ino))) {
                SYS_LOG_DIAGNOSE << "检查到文件或目录[" << m_path << "]重复，将跳过枚举！";
                continue;
            }
        }

        int answer = 0;
        if (isDir) {
            const bool otherDevice = st.st_dev != parentDevice;
            if (otherDevice && (m_flags & ENUM_DIR_SAME_DEVICE) != 0) {
                continue;
            }
            const bool handOutDir = (m_flags & ENUM_DIR_DIRECTORIES) != 0 && checkCount();
            const bool mayEnter = checkDepth();
            ErrorCode probeError = 0;
            DirStream probe(handOutDir || mayEnter ? openDirAt(dirFd, name, follow, &probeError)
                                                   : nullptr);
            if (handOutDir) {
                answer = handOut(st, otherDevice ? FileKind_MountedDirectory : FileKind_Directory,
                                 probeError, prefix);
            }
            if (answer == Aldrix::EnumControl_Skip) {
                return 0;
            }
            if (answer == Aldrix::EnumControl_Stop) {
                return Aldrix::EnumControl_Stop;
            }
            if (mayEnter && checkCount()) {
                if (probe.get() == nullptr) {
                    SYS_LOG_ERROR << "PerformanceEnum 目录[" << m_path << "] 打开失败！错误码["
                                  << probeError << "]";
                    continue;
                }
                m_ancestors.emplace_back(st.st_dev, st.st_ino);
                const int nested = enumDirectory(st.st_dev, probe.get());
                m_ancestors.pop_back();
                if (nested == Aldrix::EnumControl_Stop) {
                    return Aldrix::EnumControl_Stop;
                }
            }
            continue;
        }

        const int32_t kind = kindOfMode(st.st_mode);
        const bool wanted = wantsKind(kind);
        if (!wanted || !checkCount()) {
            continue;
        }
        answer = handOut(st, kind, 0, prefix);
        if (answer == Aldrix::EnumControl_Skip) {
            return 0;
        }
        if (answer == Aldrix::EnumControl_Stop) {
            return Aldrix::EnumControl_Stop;
        }
    }
    return 0;
}

ErrorCode enumDir(const char* path, const EnumDirFunction& function, uint64_t flags,
                  uint32_t maxDepth, size_t maxCount, EnumOrder order, uint32_t reserved) {
    (void)order;
    (void)reserved;
    PerformanceEnum walk(path, function, flags, maxDepth, maxCount);
    return walk.startEnum();
}

}  // namespace sys
