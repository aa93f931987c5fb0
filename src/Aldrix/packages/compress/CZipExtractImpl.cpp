/*
 * Unpacks an archive into a directory that is emptied first, within limits on size, item count and
 * depth. The UTF-8 entry point converts its text and calls the wide one, which checks the target
 * and the archive's size and then calls _extract. That opens the archive by trying the engine's
 * formats in order of likelihood, replaces the target directory, and lets a callback write the
 * items beneath an open descriptor of it. The callback reports through a shared budget and
 * outcome, from which the final error code is chosen. The archive must open before the target is
 * touched, so a bad archive leaves the old content in place.
 */
#include "CZipExtractImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "7zip/C7zlibImpl.h"
#include "7zip/FileStreams.h"
#include "7zipCallback_mac/ArchiveCallbacks.h"
#include "7zipCallback_mac/ExtractPaths.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IConverter.h"
#include "system/charconv.h"
#include "system/fileutil.h"

namespace Aldrix {
namespace compress {

namespace {

constexpr uint32_t kHeadBytes = 1024;
constexpr uint32_t kSignatureWindow = 20;
// 8 MiB (8388608 bytes), handed to Open as the furthest position at which a handler may look for
// the start of an archive.
constexpr uint64_t kMaxCheckStartPosition = 8ull << 20;
// The engine's handler flags, and the flag of formats it opens only when the caller names
// them (such as Base64, which takes almost any text for an archive).
constexpr PROPID kHandlerFlags = 11;
constexpr uint32_t kFlagByExtensionOnly = 1u << 12;

C7zlibImpl& extractLoader() {
    return *static_single_instance<C7zlibImpl>::get();
}

// Emptying the file system's root, or the whole of it through "/" spelled another way, is
// never what a caller means.
bool isUsableTarget(const std::string& target) {
    if (target.empty()) {
        return false;
    }
    // Only an absolute path can spell the root with slashes and dots alone, so a relative one is
    // accepted without looking at its parts.
    if (target[0] != '/') {
        return true;
    }
    // "/", "//" and "/./" hold nothing but empty and "." parts and are refused; "/tmp" is accepted
    // at its first real part.
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) {
            end = target.size();
        }
        std::string part = target.substr(start, end - start);
        if (!part.empty() && part != ".") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Creates `path` and its missing parents (mode 0755). The parents are the caller's choice
// and may be links; the target itself is opened without following one afterwards.
bool makeDirectories(const std::string& path) {
    // Starting at 1 skips a leading slash, which would give an empty prefix. For "/a/b" the
    // prefixes made are "/a" and "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            // EEXIST is accepted for whatever has that name, even a file. The next mkdir or the
            // later open with O_DIRECTORY then fails.
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// Reads up to `size` bytes at the stream's position; the count read.
uint32_t readUpTo(IInStream* stream, uint8_t* buffer, uint32_t size) {
    uint32_t total = 0;
    // A stream may return fewer bytes than asked for without being at its end, so reading goes on
    // until the buffer is full, the end is reached or a read fails. Bytes read before a failure
    // still count.
    while (total < size) {
        uint32_t n = 0;
        if (stream->Read(buffer + total, size - total, &n) != S_OK || n == 0) {
            break;
        }
        total += n;
    }
    return total;
}

bool signatureAt(const std::vector<std::string>& signatures, const uint8_t* bytes, size_t count) {
    for (const std::string& sig : signatures) {
        // The size is compared first, so that memcmp stays within the bytes that were read.
        if (sig.size() < count && std::memcmp(bytes, sig.data(), sig.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the engine opens `format` only on request; such a format is never guessed.
bool openedOnlyByName(const ProcTable7z& procs, const C7zlibImpl::ArcInfo& format) {
    PROPVARIANT flags{};
    // If the property can't be read or has another type, the answer is false and the format is
    // still tried.
    bool onlyByName =
        procs.GetHandlerProperty2(format.formatIndex, kHandlerFlags, &flags) == S_OK &&
        flags.vt == VT_UI4 && (flags.ulVal & kFlagByExtensionOnly) != 0;
    // The variant may hold memory that the engine allocated, so the engine clears it. The answer
    // is worked out before that, because clearing wipes the value.
    extractLoader().clearEngineVariant(&flags);
    return onlyByName;
}

// The engine's formats in the order they are tried: formats whose signature is found first,
// then formats without a signature, then the rest.
std::vector<const C7zlibImpl::ArcInfo*> candidateFormats(const ProcTable7z& procs,
                                                         IInStream* stream) {
    // Group 0 takes formats whose signature matched, 1 those without a signature and 2 those that
    // did not match. Within a group the engine's own order is kept.
    std::vector<const C7zlibImpl::ArcInfo*> groups[3];
    uint8_t head[kHeadBytes];
    uint32_t headRead = 0;
    if (stream->Seek(0, 0, nullptr) == S_OK) {
        headRead = readUpTo(stream, head, kHeadBytes);
    }
    // An empty or unreadable file gives no candidates, and openArchive then answers
    // ERR_NOT_AN_ARCHIVE.
    if (headRead == 0) {
        return {};
    }
    // The result holds pointers to these entries, so the loader's list must not change while they
    // are in use.
    for (const C7zlibImpl::ArcInfo& format : extractLoader().allFormats()) {
        if (openedOnlyByName(procs, format)) {
            continue;
        }
        if (format.signatures.empty()) {
            groups[1].push_back(&format);
            continue;
        }
        uint64_t offset = format.signatureOffset;
        bool matched = false;
        // The head buffer is used only if a full window fits inside the bytes read. With 1024
        // bytes read, offset 257 is compared in the buffer (277 < 1024), while offset 1010 needs
        // its own read (1030 >= 1024). The test also keeps head + offset in bounds and headRead -
        // offset from wrapping.
        if (offset + kSignatureWindow >= headRead) {
            uint8_t window[kSignatureWindow];
            if (stream->Seek(static_cast<int64_t>(offset), 0, nullptr) == S_OK) {
                // The window may be cut short by the end of the file, so the count read is passed
                // on and not the window size.
                uint32_t n = readUpTo(stream, window, kSignatureWindow);
                matched = signatureAt(format.signatures, window, n);
            }
        } else {
            matched = signatureAt(format.signatures, head + offset, headRead - offset);
        }
        // A format whose signature is missing is still tried, only last.
        groups[matched ? 0 : 2].push_back(&format);
    }
    std::vector<const C7zlibImpl::ArcInfo*> order;
    for (auto& group : groups) {
        order.insert(order.end(), group.begin(), group.end());
    }
    return order;
}

// What one extraction may write: the configured total, and the configured ratio to the
// archive's size once past the first MiB.
uint64_t writeBudget(uint64_t archiveSize) {
    // The built-in defaults apply when there is no kernel object to read the settings from.
    AldrixKernel* root = AldrixKernel::instance();
    int64_t total = root != nullptr ? root->m_archiveExtractMaxTotalBytes
                                    : static_cast<int64_t>(kDefaultExtractMaxTotalBytes);
    int64_t ratio = root != nullptr ? root->m_archiveExtractMaxRatio
                                    : static_cast<int64_t>(kDefaultExtractMaxRatio);
    // A total of zero or less switches this limit off, as a ratio of zero or less does for the
    // other.
    uint64_t limit = total > 0 ? static_cast<uint64_t>(total) : UINT64_MAX;
    if (ratio > 0) {
        uint64_t r = static_cast<uint64_t>(ratio);
        // The product stops at UINT64_MAX, since a wrapped result would give a large archive a
        // tiny budget. With a ratio of 100 and a total of 1000 MiB, a 50 MiB archive would be
        // allowed 5000 MiB by ratio, so the total decides.
        uint64_t byRatio = archiveSize > UINT64_MAX / r ? UINT64_MAX : archiveSize * r;
        // Raises the allowance for very small archives, where even ordinary content may exceed the
        // ratio; an archive of 0 bytes gets this minimum too.
        if (byRatio < kExtractRatioGraceBytes) {
            byRatio = kExtractRatioGraceBytes;
        }
        limit = std::min(limit, byRatio);
    }
    return limit;
}

// Opens `archivePath` with the first format that accepts it; the archive object with one
// reference in *out.
ErrorCode openArchive(const ProcTable7z& procs, const std::wstring& archivePath,
                      EnginePtr<IInArchive>* out) {
    auto* rawStream = new (std::nothrow) normalFileInStream(archivePath.c_str());
    if (rawStream == nullptr) {
        return systemError(ERR_GENERAL);
    }
    EnginePtr<IInStream> stream(rawStream);
    // One open callback serves all attempts, so passwordAsked() tells whether any format tried so
    // far has asked.
    auto* rawCallback = new (std::nothrow) CArchiveOpenCallback(archivePath.c_str(), nullptr);
    if (rawCallback == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    EnginePtr<IArchiveOpenCallback> callback(rawCallback);

    std::vector<const C7zlibImpl::ArcInfo*> formats = candidateFormats(procs, stream.get());
    for (const C7zlibImpl::ArcInfo* format : formats) {
        EnginePtr<IInArchive> archive;
        // A format that can't be created ends the search with an error; only a refused Open moves
        // on to the next format.
        if (procs.CreateObject(&format->classId, &IID_IInArchive, archive.receive()) != S_OK ||
            !archive) {
            return ERR_GENERAL;
        }
        // candidateFormats and each failed Open leave the stream at some other position, so every
        // attempt rewinds it.
        stream->Seek(0, 0, nullptr);
        uint64_t maxStart = kMaxCheckStartPosition;
        if (archive->Open(stream.get(), &maxStart, callback.get()) == S_OK) {
            // The local archive gives up its reference at the end of this block, so AddRef takes
            // one for *out before the pointer is stored. Without it the caller would hold a
            // released object.
            void** slot = out->receive();
            archive->AddRef();
            *slot = archive.get();
            return ALDRIX_OK;
        }
        // The search stops at the first request for a password. Going on would end in
        // ERR_NOT_AN_ARCHIVE and hide the real reason.
        if (rawCallback->passwordAsked()) {
            return ERR_ARCHIVE_NEEDS_PASSWORD;
        }
    }
    return ERR_NOT_AN_ARCHIVE;
}

}  // namespace

ErrorCode CZipExtractImpl::extractZipFileA(const IAldrixUser* user, const char* archivePath,
                                           const char* targetDir, const char* password,
                                           uint32_t depthLimit, uint32_t countLimit,
                                           uint64_t sizeLimit) {
    // The target is judged here on the UTF-8 text, and again in extractZipFileW on the text
    // converted back from wide characters.
    if (archivePath == nullptr || targetDir == nullptr || !isUsableTarget(targetDir)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        encoding::IConverter* conv =
            builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
        if (conv == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        std::wstring archiveW = conv->utf8ToWideString_inl(archivePath);
        std::wstring targetW = conv->utf8ToWideString_inl(targetDir);
        // As in packing, null stays null and is not turned into an empty password.
        std::wstring passwordW;
        if (password != nullptr) {
            passwordW = conv->utf8ToWideString_inl(password);
        }
        return extractZipFileW(user, archiveW.c_str(), targetW.c_str(),
                               password != nullptr ? passwordW.c_str() : nullptr, depthLimit,
                               countLimit, sizeLimit);
    });
}

ErrorCode CZipExtractImpl::extractZipFileW(const IAldrixUser*, const wchar_t* archivePath,
                                           const wchar_t* targetDir, const wchar_t* password,
                                           uint32_t depthLimit, uint32_t countLimit,
                                           uint64_t sizeLimit) {
    if (archivePath == nullptr || targetDir == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::string target = sys::wideToUtf8(targetDir);
        if (!isUsableTarget(target)) {
            return ERR_INVALID_ARG;
        }
        std::string archive = sys::wideToUtf8(archivePath);
        struct stat st {};
        // Every stat failure is reported as ERR_NOT_FOUND, including a lack of permission on a
        // parent directory.
        if (archive.empty() || ::stat(archive.c_str(), &st) != 0) {
            return ERR_NOT_FOUND;
        }
        // A negative size becomes the largest value, so it fails any sizeLimit below UINT64_MAX.
        uint64_t size = st.st_size >= 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
        // sizeLimit applies to the archive file itself, not to what it unpacks to: a 10 MiB
        // archive with a limit of 5 MiB is refused before the target is touched. Unpacked bytes
        // are limited by writeBudget.
        if (size > sizeLimit) {
            return ERR_TOO_LARGE;
        }
        return _extract(archivePath, target, password, depthLimit, countLimit, size);
    });
}

// Expects a target that passed isUsableTarget, because its whole content is removed. archiveSize
// is the base for the ratio limit.
ErrorCode CZipExtractImpl::_extract(const std::wstring& archivePath, const std::string& target,
                                    const wchar_t* password, uint32_t depthLimit,
                                    uint32_t countLimit, uint64_t archiveSize) {
    C7zlibImpl& engine = extractLoader();
    ErrorCode rc = engine.init();
    if (rc != ALDRIX_OK) {
        return rc;
    }
    const ProcTable7z* procs = nullptr;
    rc = engine.get7zProcTable(&procs);
    if (rc != ALDRIX_OK) {
        return rc;
    }

    EnginePtr<IInArchive> archive;
    rc = openArchive(*procs, archivePath, &archive);
    if (rc != ALDRIX_OK) {
        ALDRIX_LOG_ERROR << "[ZipExtract] 打开压缩包失败[" << sys::wideToUtf8(archivePath.c_str())
                         << "]，错误码[0x" << std::hex << rc << "]";
        return rc;
    }

    // Only now, with the engine loaded and the archive readable, is the old content given up.
    removeTreeNoFollow(target);
    // Cleared so that errors ignored during the removal are not taken for the reason of a failure
    // below.
    errno = 0;
    if (!makeDirectories(target)) {
        return systemError(ERR_GENERAL);
    }
    // makeDirectories accepts anything that already has the target's name, so this open insists on
    // a real directory and refuses a link. The callback gets this descriptor in place of the path.
    FileHandle root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        return systemError(ERR_GENERAL);
    }

    // The callback receives the addresses of budget and outcome, so both are declared before it
    // and outlive it.
    ExtractBudget budget;
    budget.limit = writeBudget(archiveSize);
    ExtractOutcome outcome;
    // The constructor takes countLimit before depthLimit, the reverse of this method's own order.
    // Both are uint32_t, so a swap would compile unnoticed.
    auto* rawCallback = new (std::nothrow) NormalArchiveExtractCallback(
        archive.get(), root.get(), password, countLimit, depthLimit, &budget, &outcome);
    if (rawCallback == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    HRESULT hr;
    {
        // The inner scope drops this hold on the callback before the archive is closed and the
        // results are read.
        EnginePtr<IArchiveExtractCallback> callback(rawCallback);
        // A null index list with the count 0xFFFFFFFF asks for all items, and the 0 after it means
        // extracting rather than only testing.
        hr = archive->Extract(nullptr, 0xFFFFFFFF, 0, callback.get());
    }
    archive->Close();
    archive.reset();

    // Checked before hr, because a run stopped by the budget may also return a failure and would
    // then be reported as ERR_GENERAL.
    if (budget.exceeded.load()) {
        return ERR_TOO_LARGE;
    }
    if (hr != S_OK) {
        ALDRIX_LOG_ERROR << "[ZipExtract] 解压失败，结果[0x" << std::hex
                         << static_cast<uint32_t>(hr) << "]";
        return ERR_GENERAL;
    }
    // The engine can return S_OK although single items were refused or failed, so the outcome is
    // consulted as well. Unsafe items come first: one unsafe and two failed items give
    // ERR_NOT_PERMITTED.
    if (outcome.unsafeItems.load() != 0) {
        return ERR_NOT_PERMITTED;
    }
    return outcome.failedItems.load() != 0 ? ERR_GENERAL : ALDRIX_OK;
}

ErrorCode CZipExtractImpl::memoryExtractZipFileA(const IAldrixUser*, const char*,
                                                 IMemoryExtractCallback*, const char*, uint32_t,
                                                 uint32_t, uint64_t) {
    return ERR_NOT_IMPL;
}

ErrorCode CZipExtractImpl::memoryExtractZipFileW(const IAldrixUser*, const wchar_t*,
                                                 IMemoryExtractCallback*, const wchar_t*, uint32_t,
                                                 uint32_t, uint64_t) {
    return ERR_NOT_IMPL;
}

}  // namespace compress
}  // namespace Aldrix
