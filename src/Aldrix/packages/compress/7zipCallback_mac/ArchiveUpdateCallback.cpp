#include "ArchiveUpdateCallback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/compress/7zip/FileStreams.h"
#include "packages/encoding/IConverter.h"
#include "packages/him/diskfile/IHimDiskFile.h"
#include "system/charconv.h"

namespace Aldrix {
namespace compress {

namespace {

// Names, sizes, times and flags of each file, asked of the disk-file generator.
constexpr him::int64 kPackedFileProps = 0x21FF;
constexpr char kDiskFileId[] = "2CBC54EE-A8E7-4475-BAB9-39E6CC41F34B";

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

FILETIME fileTimeOfMillis(int64_t ms) {
    int64_t value = (ms / 1000) * 10000000LL + kUnixEpochInFileTime;
    uint64_t v = value > 0 ? static_cast<uint64_t>(value) : 0;
    return FILETIME{static_cast<uint32_t>(v & 0xFFFFFFFFu), static_cast<uint32_t>(v >> 32)};
}

void updateEmptyVariant(PROPVARIANT* value) {
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
    value->uhVal = 0;
}

std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// `path` below `root` (both resolved), without the separating "/"; false when it is not below.
bool pathBelow(const std::string& root, const std::string& path, std::string* relative) {
    std::string prefix = root == "/" ? root : root + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    *relative = path.substr(prefix.size());
    return true;
}

// Opens `relative` below the directory `root` without following a link at any part; the
// descriptor of a regular file, or -1 with errno set.
int openBeneath(const std::string& root, const std::string& relative) {
    int dirFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return -1;
    }
    size_t start = 0;
    while (true) {
        size_t end = relative.find('/', start);
        std::string name = relative.substr(start, end == std::string::npos ? end : end - start);
        if (name.empty() || name == "." || name == "..") {
            if (end == std::string::npos) {
                ::close(dirFd);
                errno = ENOENT;
                return -1;
            }
            start = end + 1;
            continue;
        }
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
        flags |= end == std::string::npos ? O_NONBLOCK : O_DIRECTORY;
        int fd;
        do {
            fd = ::openat(dirFd, name.c_str(), flags);
        } while (fd < 0 && errno == EINTR);
        int saved = errno;
        ::close(dirFd);
        if (fd < 0) {
            errno = saved;
            return -1;
        }
        if (end == std::string::npos) {
            return fd;
        }
        dirFd = fd;
        start = end + 1;
    }
}

std::string updateLogText(const std::wstring& path) {
    std::string text = sys::wideToUtf8(path.c_str());
    return text.empty() && !path.empty() ? std::string("?") : text;
}

}  // namespace

CArchiveUpdateCallback::CArchiveUpdateCallback(const ZIP_COMPRESS_PARAMS* params,
                                               const wchar_t* password)
    : m_params(params), m_password(password) {}

HRESULT CArchiveUpdateCallback::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveUpdateCallback) {
        *out = static_cast<IArchiveUpdateCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword2) {
        *out = static_cast<ICryptoGetTextPassword2*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CArchiveUpdateCallback::SetTotal(uint64_t) {
    return S_OK;
}

HRESULT CArchiveUpdateCallback::SetCompleted(const uint64_t*) {
    return S_OK;
}

HRESULT CArchiveUpdateCallback::SetOperationResult(int32_t) {
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetUpdateItemInfo(uint32_t, int32_t* newData,
                                                  int32_t* newProperties,
                                                  uint32_t* indexInArchive) {
    if (newData != nullptr) {
        *newData = 1;
    }
    if (newProperties != nullptr) {
        *newProperties = 1;
    }
    if (indexInArchive != nullptr) {
        *indexInArchive = kNoIndexInArchive;
    }
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    updateEmptyVariant(value);
    if (index >= m_items.size()) {
        return S_OK;
    }
    const ArchiveFileInfo& item = m_items[index];
    switch (propId) {
        case kpidPath: {
            BSTR path = SysAllocString(item.archivePath.c_str());
            if (path == nullptr) {
                return E_OUTOFMEMORY;
            }
            value->vt = VT_BSTR;
            value->bstrVal = path;
            break;
        }
        case kpidIsDir:
            value->vt = VT_BOOL;
            value->boolVal = VARIANT_FALSE;
            break;
        case kpidSize:
            value->vt = VT_UI8;
            value->uhVal = item.size;
            break;
        case kpidAttrib:
            value->vt = VT_UI4;
            value->ulVal = item.attributes;
            break;
        case kpidCTime:
            value->vt = VT_FILETIME;
            value->filetime = item.createTime;
            break;
        case kpidATime:
            value->vt = VT_FILETIME;
            value->filetime = item.accessTime;
            break;
        case kpidMTime:
            value->vt = VT_FILETIME;
            value->filetime = item.modifyTime;
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetStream(uint32_t index, ISequentialInStream** stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (index >= m_items.size()) {
        return E_ABORT;
    }
    const ArchiveFileInfo& item = m_items[index];
    int fd;
    if (item.openRoot.empty()) {
        std::string path = sys::wideToUtf8(item.fullPath.c_str());
        do {
            fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    } else {
        fd = openBeneath(item.openRoot, item.openRelative);
    }
    // Whatever now lies at the path must still be a plain file, and not the archive itself.
    struct stat st {};
    if (fd >= 0 &&
        (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
         (m_archiveKnown && st.st_dev == m_archiveDevice && st.st_ino == m_archiveInode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        ALDRIX_LOG_ERROR << "[ZipCompress] 打开待压缩文件失败[" << updateLogText(item.fullPath)
                         << "]";
        return E_ABORT;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* in = new (std::nothrow) normalFileInStream(normalFileInStream::AdoptDescriptor{}, fd);
    if (in == nullptr) {
        ::close(fd);
        return E_ABORT;
    }
    in->AddRef();
    *stream = in;
    return S_OK;
}

HRESULT CArchiveUpdateCallback::CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) {
    if (passwordIsDefined == nullptr || password == nullptr) {
        return E_POINTER;
    }
    *password = nullptr;
    *passwordIsDefined = 0;
    if (m_password != nullptr) {
        *password = SysAllocString(m_password);
        if (*password == nullptr) {
            return E_OUTOFMEMORY;
        }
        *passwordIsDefined = 1;
    }
    return S_OK;
}

void CArchiveUpdateCallback::dropFile(dev_t device, ino_t inode) {
    m_archiveDevice = device;
    m_archiveInode = inode;
    m_archiveKnown = true;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->device == device && it->inode == inode) {
            ALDRIX_LOG_ERROR << "[ZipCompress] 跳过压缩文件自身[" << updateLogText(it->fullPath)
                             << "]";
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
}

ErrorCode CArchiveUpdateCallback::updateFileList(const std::vector<std::wstring>& items) {
    using namespace him;  // the smart pointers name the interfaces unqualified
    if (items.empty()) {
        return ERR_INVALID_ARG;
    }
    ALDRIX_PTR(HIM_DiskFileGen, HIM_DiskFileGen)
    gen(createBuiltin<him::HIM_DiskFileGen>(him::ALDRIXInterface_package_HIM_DiskFileGen));
    if (gen.get() == nullptr) {
        return ERR_GENERAL;
    }
    ALDRIX_PTR(IAldrixUser, IAldrixUser) superUser = AldrixKernel::superUserRef();
    IAldrixUser* user = superUser.get();

    const uint32_t maxDepth = m_params != nullptr ? m_params->maxDepth : kDefaultMaxDepth;
    const uint32_t maxCount = m_params != nullptr ? m_params->maxFileCount : kDefaultMaxFileCount;
    for (const std::wstring& item : items) {
        std::string path = sys::wideToUtf8(item.c_str());
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            him::HIM_DiskFile* file = nullptr;
            if (gen->genFilesByPath(user, path.c_str(), &file, kPackedFileProps, 0, false, false) ==
                    ALDRIX_OK &&
                file != nullptr) {
                ALDRIX_PTR(HIM_DiskFile, HIM_DiskFile) hold(file);
                size_t before = m_items.size();
                _addFileToArchiveItems(file, L"", std::string());
                if (m_items.size() > before) {
                    m_items.back().device = st.st_dev;
                    m_items.back().inode = st.st_ino;
                }
            }
        } else if (S_ISDIR(st.st_mode)) {
            std::string rootReal = realPathOf(path);
            him::HIM_SystemElementList* list = nullptr;
            if (rootReal.empty() ||
                gen->genFilesByDir(user, path.c_str(), &list, kPackedFileProps, 0, maxDepth,
                                   maxCount, false, false, 0) != ALDRIX_OK ||
                list == nullptr) {
                continue;
            }
            ALDRIX_PTR(HIM_SystemElementList, HIM_SystemElementList) hold(list);
            for (size_t i = 0; i < list->getCount(); ++i) {
                him::HIM_SystemElement* element = nullptr;
                if (list->getInstanceByIndex(i, &element) != ALDRIX_OK || element == nullptr) {
                    continue;
                }
                void* asFile = nullptr;
                ErrorCode asked = element->queryInterface(kDiskFileId, &asFile);
                element->release();
                if (asked != ALDRIX_OK || asFile == nullptr) {
                    continue;
                }
                ALDRIX_PTR(HIM_DiskFile, HIM_DiskFile)
                file(static_cast<him::HIM_DiskFile*>(asFile));
                _addFileToArchiveItems(file.get(), item, rootReal);
            }
        }
    }
    return ALDRIX_OK;
}

void CArchiveUpdateCallback::_addFileToArchiveItems(him::HIM_DiskFile* element,
                                                    const std::wstring& root,
                                                    const std::string& rootReal) {
    ErrorCode err = 0;
    std::string path =
        element->getBundleValueTemplate<std::string, VT_STRING>(him::DiskFileProp_Path, "", &err);
    if (err != ALDRIX_OK || path.empty()) {
        return;
    }
    encoding::IConverter* conv =
        builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
    if (conv == nullptr) {
        return;
    }
    ArchiveFileInfo info;
    info.fullPath = conv->utf8ToWideString_inl(path.c_str());
    size_t slash = info.fullPath.rfind(L'/');
    info.fileName = slash == std::wstring::npos ? info.fullPath : info.fullPath.substr(slash + 1);
    if (info.fullPath.empty() || info.fileName.empty()) {
        return;
    }
    if (root.empty()) {
        info.archivePath = info.fileName;
    } else {
        if (info.fullPath.size() <= root.size() ||
            info.fullPath.compare(0, root.size(), root) != 0) {
            return;
        }
        // Stored below the directory item without a leading "/": an absolute member name is
        // refused by extractors (ours included) and breaks the zip format.
        size_t first = info.fullPath.find_first_not_of(L'/', root.size());
        if (first == std::wstring::npos) {
            return;
        }
        info.archivePath = info.fullPath.substr(first);
    }

    int64_t size =
        element->getBundleValueTemplate<int64_t, VT_INT64>(him::DiskFileProp_Size, 0, &err);
    if (err != ALDRIX_OK) {
        return;
    }
    int64_t modified =
        element->getBundleValueTemplate<int64_t, VT_INT64>(him::DiskFileProp_ModifyTime, 0, &err);
    if (err != ALDRIX_OK) {
        return;
    }
    int64_t accessed =
        element->getBundleValueTemplate<int64_t, VT_INT64>(him::DiskFileProp_AccessTime, 0);
    int64_t changed =
        element->getBundleValueTemplate<int64_t, VT_INT64>(him::DiskFileProp_ChangeTime, 0);
    int32_t flags =
        element->getBundleValueTemplate<int32_t, VT_INT32>(him::DiskFileProp_FileFlags, 0);
    info.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    info.modifyTime = fileTimeOfMillis(modified);
    info.accessTime = fileTimeOfMillis(accessed);
    info.createTime = fileTimeOfMillis(changed);
    info.attributes = static_cast<uint32_t>(flags);

    if (!rootReal.empty()) {
        // Below a directory item the data is read without following links, and a link is
        // packed with its target's content only when the target lies inside the item.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target = realPathOf(path);
            struct stat targetSt {};
            if (target.empty() || ::stat(target.c_str(), &targetSt) != 0) {
                ALDRIX_LOG_ERROR << "[ZipCompress] 跳过无效的符号链接[" << path << "]";
                return;
            }
            if (!pathBelow(rootReal, target, &info.openRelative) || !S_ISREG(targetSt.st_mode)) {
                ALDRIX_LOG_ERROR << "[ZipCompress] 跳过指向目录外的符号链接[" << path << "]->["
                                 << target << "]";
                return;
            }
            // The content is the target's, so is the size the engine is told.
            info.size = static_cast<uint64_t>(targetSt.st_size);
            st = targetSt;
        } else if (S_ISREG(st.st_mode)) {
            info.openRelative = sys::wideToUtf8(info.archivePath.c_str());
        } else {
            return;
        }
        info.openRoot = rootReal;
        info.device = st.st_dev;
        info.inode = st.st_ino;
    }
    m_items.push_back(std::move(info));
}

}  // namespace compress
}  // namespace Aldrix
