/*
 * Answers the engine's calls while an archive is opened and then unpacked. The open callback
 * supplies the archive's name, further volumes and the password. The extract callback turns each
 * wanted item into a directory or a file beneath a root descriptor, and its file stream charges
 * every write to a budget shared through a pointer. For one item the engine asks for a stream,
 * writes to it and then reports a verdict, at which point the callback drops its own reference.
 * Rejected and failed items are tallied in the shared outcome and the run goes on, while the item
 * limit and the byte budget answer with results that are not S_OK.
 */
#include "ArchiveCallbacks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <vector>

#include "ExtractPaths.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/compress/7zip/C7zlibImpl.h"
#include "packages/compress/7zip/FileStreams.h"
#include "system/charconv.h"

namespace Aldrix {
namespace compress {

namespace {

// A null password stays null, which handOutPassword later takes to mean that there is none.
BSTR copyPassword(const wchar_t* password) {
    return password != nullptr ? SysAllocString(password) : nullptr;
}

// A new BSTR copy of `password` for the engine, or E_ABORT when there is none.
HRESULT handOutPassword(BSTR password, BSTR* out) {
    // Every request gets a fresh copy, because the engine frees what it receives while the
    // callback's own BSTR must last until its destructor.
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (password == nullptr) {
        return E_ABORT;
    }
    *out = SysAllocStringLen(password, SysStringLen(password));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Overwrites the old content without freeing it, as an out-parameter may hold garbage. Setting
// uhVal zeroes the whole 8-byte union.
void emptyVariant(PROPVARIANT* value) {
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
    value->uhVal = 0;
}

// A path that cannot be converted is logged as "?", so it can be told apart from one that is
// really empty.
std::string logText(const std::wstring& path) {
    std::string text = sys::wideToUtf8(path.c_str());
    return text.empty() && !path.empty() ? std::string("?") : text;
}

C7zlibImpl& loader() {
    return *static_single_instance<C7zlibImpl>::get();
}

}  // namespace

// ---- open callback ----------------------------------------------------------------------

CArchiveOpenCallback::CArchiveOpenCallback(const wchar_t* archivePath, const wchar_t* password)
    : m_password(copyPassword(password)) {
    std::wstring path = archivePath != nullptr ? archivePath : L"";
    size_t slash = path.find(L'/');
    if (slash == std::wstring::npos) {
        m_namePart = path;
    } else {
        m_directoryPart = path.substr(0, slash + 1);
        m_namePart = path.substr(slash + 1);
    }
}

CArchiveOpenCallback::~CArchiveOpenCallback() {
    SysFreeString(m_password);
}

// Each interface here is a separate base with its own address, so the static_cast picks the right
// one. IUnknown is ambiguous among them and is answered through IArchiveOpenCallback every time,
// which keeps the object's identity stable.
HRESULT CArchiveOpenCallback::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
        *out = static_cast<IArchiveOpenCallback*>(this);
    } else if (iid == IID_IArchiveOpenVolumeCallback) {
        *out = static_cast<IArchiveOpenVolumeCallback*>(this);
    } else if (iid == IID_IArchiveOpenSetSubArchiveName) {
        *out = static_cast<IArchiveOpenSetSubArchiveName*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
        *out = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Progress is ignored; S_OK merely lets the opening continue.
HRESULT CArchiveOpenCallback::SetTotal(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT CArchiveOpenCallback::SetCompleted(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT CArchiveOpenCallback::GetProperty(PROPID propId, PROPVARIANT* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    // Emptied first, so an unknown property and a failed allocation both leave a variant the
    // caller can clear. The type is set only once there is a string to go with it.
    emptyVariant(value);
    if (propId == kpidName) {
        BSTR name = SysAllocString(m_namePart.c_str());
        if (name == nullptr) {
            return E_OUTOFMEMORY;
        }
        value->vt = VT_BSTR;
        value->bstrVal = name;
    }
    return S_OK;
}

// Any failure to open the volume, be it a missing file or a denied permission, is answered as
// S_FALSE, meaning that there is no such volume.
HRESULT CArchiveOpenCallback::GetStream(const wchar_t* name, IInStream** stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (name == nullptr) {
        return S_FALSE;
    }
    std::wstring path = m_directoryPart + name;
    auto* in = new (std::nothrow) normalFileInStream(path.c_str());
    if (in == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The destructor is private, so a reference is taken before the check and Release can free the
    // stream on the failure path. On success this same reference passes to the engine.
    in->AddRef();
    if (!in->isOpen()) {
        in->Release();
        return S_FALSE;
    }
    *stream = in;
    return S_OK;
}

HRESULT CArchiveOpenCallback::SetSubArchiveName(const wchar_t*) {
    return S_OK;
}

HRESULT CArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) {
    // Recorded before the answer, so the request stays visible even when no password exists and
    // the result is E_ABORT.
    m_passwordAsked.store(true);
    return handOutPassword(m_password, password);
}

// ---- output stream ----------------------------------------------------------------------

ExtractFileOutStream::ExtractFileOutStream(int fd, int parentFd, std::string name, int openError,
                                           ExtractBudget* budget)
    : m_fd(fd),
      m_parentFd(parentFd),
      m_name(std::move(name)),
      m_openError(openError != 0 ? openError : EIO),
      m_budget(budget) {}

// The stream owns both descriptors. The parent directory stays open for the stream's whole life
// because removeFile needs it.
ExtractFileOutStream::~ExtractFileOutStream() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_parentFd >= 0) {
        ::close(m_parentFd);
    }
}

HRESULT ExtractFileOutStream::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream) {
        *out = static_cast<IOutStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Truncates before unlinking, so the data is dropped even if the name cannot be removed. The name
// is resolved against the open parent directory and not by a full path, so renaming a directory
// above does not misdirect it. With m_fd at -1, later seeks and size changes answer m_openError,
// which is EIO when the constructor was given no error.
void ExtractFileOutStream::removeFile() {
    if (m_fd >= 0) {
        ::ftruncate(m_fd, 0);
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_parentFd >= 0) {
        ::unlinkat(m_parentFd, m_name.c_str(), 0);
    }
}

HRESULT ExtractFileOutStream::Write(const void* data, uint32_t size, uint32_t* processed) {
    if (processed != nullptr) {
        *processed = 0;
    }
    // Checked before anything else: once one stream has broken the budget, any other stream
    // sharing it removes its own file at its next write.
    if (m_budget->exceeded.load()) {
        removeFile();
        return hresultFromErrno(EFBIG);
    }
    if (m_fd < 0) {
        return hresultFromErrno(m_openError);
    }
    // The bytes are reserved before they are written, so two streams cannot both claim the same
    // remainder. With a limit of 100 and 90 already taken, 10 more pass (90 > 90 is false) and 20
    // are refused (90 > 80). Testing size against the limit first keeps the subtraction from
    // wrapping below zero.
    uint64_t before = m_budget->written.fetch_add(size);
    if (size > m_budget->limit || before > m_budget->limit - size) {
        m_budget->exceeded.store(true);
        ALDRIX_LOG_ERROR << "[ZipExtract] 解压数据超过上限[" << m_budget->limit << "]，删除文件["
                         << m_name << "]并停止";
        removeFile();
        return hresultFromErrno(EFBIG);
    }
    const char* bytes = static_cast<const char*>(data);
    uint32_t done = 0;
    // Continues after short writes until the whole block is out, so S_OK means all `size` bytes
    // were written. On an error *processed holds what got through before it.
    while (done < size) {
        ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (processed != nullptr) {
                *processed = done;
            }
            return hresultFromErrno(errno);
        }
        done += static_cast<uint32_t>(n);
    }
    if (processed != nullptr) {
        *processed = done;
    }
    return S_OK;
}

HRESULT ExtractFileOutStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    if (m_fd < 0) {
        return hresultFromErrno(m_openError);
    }
    // The SEEK_ constants are not negative, so -1 can mark an unknown origin.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        return hresultFromErrno(errno);
    }
    if (newPosition != nullptr) {
        *newPosition = static_cast<uint64_t>(pos);
    }
    return S_OK;
}

HRESULT ExtractFileOutStream::SetSize(uint64_t size) {
    if (m_fd < 0) {
        return hresultFromErrno(m_openError);
    }
    // Growing a file is writing to it as far as the budget goes.
    if (size > m_budget->limit) {
        m_budget->exceeded.store(true);
        removeFile();
        return hresultFromErrno(EFBIG);
    }
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? S_OK : hresultFromErrno(errno);
}

// ---- extract callback -------------------------------------------------------------------

NormalArchiveExtractCallback::NormalArchiveExtractCallback(IInArchive* archive, int rootFd,
                                                           const wchar_t* password,
                                                           uint32_t countLimit, uint32_t depthLimit,
                                                           ExtractBudget* budget,
                                                           ExtractOutcome* outcome)
    : m_archive(archive),
      m_countLimit(countLimit),
      m_depthLimit(depthLimit),
      m_rootFd(rootFd),
      m_password(copyPassword(password)),
      m_budget(budget),
      m_outcome(outcome) {
    // Keeps the archive alive for the property lookups made during extraction. The root
    // descriptor, budget and outcome are only borrowed, so they must outlive this callback, and
    // the budget must outlive its streams too.
    if (m_archive != nullptr) {
        m_archive->AddRef();
    }
}

NormalArchiveExtractCallback::~NormalArchiveExtractCallback() {
    clearCurrentItem();
    SysFreeString(m_password);
    if (m_archive != nullptr) {
        m_archive->Release();
    }
}

// IUnknown and IProgress are both answered through the extract interface; the password interface
// is a separate base at another address.
HRESULT NormalArchiveExtractCallback::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback) {
        *out = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
        *out = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT NormalArchiveExtractCallback::SetTotal(uint64_t) {
    return S_OK;
}

HRESULT NormalArchiveExtractCallback::SetCompleted(const uint64_t*) {
    return S_OK;
}

HRESULT NormalArchiveExtractCallback::PrepareOperation(int32_t) {
    return S_OK;
}

// Drops only the callback's reference; the file closes once the engine has released its own as
// well. GetStream and the destructor call this too, so an item that never got a verdict does not
// keep its stream.
void NormalArchiveExtractCallback::clearCurrentItem() {
    m_currentPath.clear();
    if (m_currentStream != nullptr) {
        IOutStream* old = m_currentStream;
        m_currentStream = nullptr;
        old->Release();
    }
}

// Leaves *path alone when the archive offers no string, so the caller must pass it in empty. The
// length comes from the BSTR and not from a terminator, so embedded zero characters are kept for
// splitItemPath to see.
HRESULT NormalArchiveExtractCallback::itemPath(uint32_t index, std::wstring* path) {
    PROPVARIANT value{};
    HRESULT rc = m_archive->GetProperty(index, kpidPath, &value);
    if (rc == S_OK && value.vt == VT_BSTR && value.bstrVal != nullptr) {
        path->assign(value.bstrVal, SysStringLen(value.bstrVal));
    }
    loader().clearEngineVariant(&value);
    return rc;
}

// S_OK with a null *stream skips the item and lets the run continue; any other result ends it. The
// cheap limits on depth and count come first, then the path check, and only then is anything
// created on disk.
HRESULT NormalArchiveExtractCallback::GetStream(uint32_t index, ISequentialOutStream** stream,
                                                int32_t askMode) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    // Tested and skipped items return before the counter and the current item are touched.
    if (askMode != kAskExtract) {
        return S_OK;
    }
    clearCurrentItem();
    itemPath(index, &m_currentPath);

    // Counts raw slashes plus one: "a/b/c.txt" has depth 3 and is skipped under a limit of 2. This
    // precedes the counter, so items that are too deep do not use up the item limit.
    uint64_t depth = 1;
    for (wchar_t c : m_currentPath) {
        depth += c == L'/' ? 1 : 0;
    }
    if (depth > m_depthLimit) {
        return S_OK;
    }
    // Directories count as well as files. With a limit of 2, the items that take 0 and 1 pass and
    // the third, taking 2, ends the extraction.
    uint32_t taken = m_itemCounter++;
    if (taken >= m_countLimit) {
        // Every later item is refused as well.
        m_itemCounter = m_countLimit;
        return S_FALSE;
    }

    PROPVARIANT isDir{};
    HRESULT rc = m_archive->GetProperty(index, kpidIsDir, &isDir);
    if (rc != S_OK) {
        return rc;
    }
    // An item without this property counts as a file. The flag is read before the variant is
    // cleared below.
    bool directory = isDir.vt == VT_BOOL && isDir.boolVal != VARIANT_FALSE;
    loader().clearEngineVariant(&isDir);

    std::vector<std::string> names;
    ItemPathVerdict verdict = splitItemPath(m_currentPath.data(), m_currentPath.size(), &names);
    if (verdict == ItemPathVerdict::kUnsafe) {
        m_outcome->unsafeItems.fetch_add(1);
        ALDRIX_LOG_ERROR << "[ZipExtract] 压缩包内路径不安全，已跳过[" << logText(m_currentPath)
                         << "]";
        return S_OK;
    }
    // For a directory the descriptor only proves success and is closed at once. Nothing is handed
    // to the engine, since a directory has no data.
    if (directory) {
        if (verdict == ItemPathVerdict::kOk) {
            BeneathResult made = makeDirectoryBeneath(m_rootFd, names);
            if (made.fd >= 0) {
                ::close(made.fd);
            } else if (made.throughLink) {
                m_outcome->unsafeItems.fetch_add(1);
                ALDRIX_LOG_ERROR << "[ZipExtract] 目录路径经过符号链接，已跳过["
                                 << logText(m_currentPath) << "]";
            } else {
                m_outcome->failedItems.fetch_add(1);
            }
        }
        return S_OK;
    }

    BeneathResult made;
    if (verdict == ItemPathVerdict::kOk) {
        // A failure other than a link on the way does not return here. The stream is still built,
        // without a file, and its Write passes the stored error to the engine.
        made = createFileBeneath(m_rootFd, names);
        if (made.fd < 0 && made.throughLink) {
            m_outcome->unsafeItems.fetch_add(1);
            ALDRIX_LOG_ERROR << "[ZipExtract] 文件路径经过符号链接，已跳过["
                             << logText(m_currentPath) << "]";
            return S_OK;
        }
    } else {
        made.error = ENOENT;  // no name to write under
    }
    auto* out = new (std::nothrow) ExtractFileOutStream(
        made.fd, made.parentFd, names.empty() ? std::string() : names.back(), made.error, m_budget);
    if (out == nullptr) {
        // No stream exists to take over the descriptors, so they are closed here.
        if (made.fd >= 0) {
            ::close(made.fd);
            ::close(made.parentFd);
        }
        return E_ABORT;
    }
    // Two references for two owners: this one belongs to m_currentStream and is dropped by
    // clearCurrentItem, the next belongs to the engine. With just one, the engine's Release would
    // free the stream while m_currentStream still pointed at it.
    out->AddRef();
    m_currentStream = out;
    out->AddRef();
    *stream = out;
    return S_OK;
}

// A bad verdict is counted and logged but not returned, so one damaged item, say with
// kOperationCrcError, does not stop the others.
HRESULT NormalArchiveExtractCallback::SetOperationResult(int32_t result) {
    if (result != kOperationOk) {
        m_outcome->failedItems.fetch_add(1);
        ALDRIX_LOG_ERROR << "[ZipExtract] 解压文件失败[" << logText(m_currentPath) << "]，结果["
                         << result << "]";
    }
    // Must follow the log line, because it empties m_currentPath.
    clearCurrentItem();
    return S_OK;
}

// Without a password this answers E_ABORT; unlike the open callback, it keeps no record of having
// been asked.
HRESULT NormalArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) {
    return handOutPassword(m_password, password);
}

}  // namespace compress
}  // namespace Aldrix
