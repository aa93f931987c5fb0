// The callbacks that opening and extracting an archive hand to the 7-Zip engine, and the
// output stream of an extracted file. Reference counts are atomic: the engine's coders may
// release from their own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "packages/compress/7zip/ExtractAbi.h"

namespace Aldrix {
namespace compress {

// Answers the engine while it opens an archive: the first volume's name, further volumes
// beside it, and the password (asked only when the archive's headers are encrypted).
class CArchiveOpenCallback final : public IArchiveOpenCallback,
                                   public IArchiveOpenVolumeCallback,
                                   public IArchiveOpenSetSubArchiveName,
                                   public ICryptoGetTextPassword {
public:
    // `archivePath` is split at its first "/" into a directory part (up to and including
    // it) and a name part; `password` null for none.
    CArchiveOpenCallback(const wchar_t* archivePath, const wchar_t* password);
    CArchiveOpenCallback(const CArchiveOpenCallback&) = delete;
    CArchiveOpenCallback& operator=(const CArchiveOpenCallback&) = delete;

    bool passwordAsked() const { return m_passwordAsked.load(); }

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return m_refs.add(); }
    ULONG Release() override { return m_refs.drop(this); }

    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT GetProperty(PROPID propId, PROPVARIANT* value) override;
    HRESULT GetStream(const wchar_t* name, IInStream** stream) override;
    HRESULT SetSubArchiveName(const wchar_t* name) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

private:
    ~CArchiveOpenCallback();
    friend class EngineRefCount;

    EngineRefCount m_refs;
    std::atomic<bool> m_passwordAsked{false};
    BSTR m_password = nullptr;
    std::wstring m_directoryPart;
    std::wstring m_namePart;
};

// What the extraction of one archive may write in all, shared by its output streams.
struct ExtractBudget {
    uint64_t limit = UINT64_MAX;
    std::atomic<uint64_t> written{0};
    std::atomic<bool> exceeded{false};
};

// The file of one extracted item, opened beneath the target by the caller. A write that
// would take the extraction past its budget fails, and the file is removed at once.
class ExtractFileOutStream final : public IOutStream {
public:
    // Takes over `fd` and `parentFd` (the directory holding `name`); a negative fd makes
    // every write fail with `openError`.
    ExtractFileOutStream(int fd, int parentFd, std::string name, int openError,
                         ExtractBudget* budget);
    ExtractFileOutStream(const ExtractFileOutStream&) = delete;
    ExtractFileOutStream& operator=(const ExtractFileOutStream&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return m_refs.add(); }
    ULONG Release() override { return m_refs.drop(this); }
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t size) override;

private:
    ~ExtractFileOutStream();
    friend class EngineRefCount;
    void removeFile();

    EngineRefCount m_refs;
    int m_fd;
    int m_parentFd;
    std::string m_name;
    int m_openError;
    ExtractBudget* m_budget;
};

// Counters of one extraction, read by the extractor when the engine is done.
struct ExtractOutcome {
    std::atomic<uint32_t> unsafeItems{0};  // refused names (outside the target, links)
    std::atomic<uint32_t> failedItems{0};  // per-item verdicts other than OK
};

// Receives the items of one extraction and writes each beneath the target.
class NormalArchiveExtractCallback final : public IArchiveExtractCallback,
                                           public ICryptoGetTextPassword {
public:
    // Holds one reference to `archive`; `rootFd` is the target directory, open for the
    // life of the callback (not owned); `password` null for none.
    NormalArchiveExtractCallback(IInArchive* archive, int rootFd, const wchar_t* password,
                                 uint32_t countLimit, uint32_t depthLimit, ExtractBudget* budget,
                                 ExtractOutcome* outcome);
    NormalArchiveExtractCallback(const NormalArchiveExtractCallback&) = delete;
    NormalArchiveExtractCallback& operator=(const NormalArchiveExtractCallback&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return m_refs.add(); }
    ULONG Release() override { return m_refs.drop(this); }

    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* completed) override;
    HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override;
    HRESULT PrepareOperation(int32_t askMode) override;
    HRESULT SetOperationResult(int32_t result) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

private:
    ~NormalArchiveExtractCallback();
    friend class EngineRefCount;
    void clearCurrentItem();
    HRESULT itemPath(uint32_t index, std::wstring* path);

    EngineRefCount m_refs;
    IInArchive* m_archive;
    uint32_t m_itemCounter = 0;
    uint32_t m_countLimit;
    uint32_t m_depthLimit;
    int m_rootFd;
    BSTR m_password = nullptr;
    ExtractBudget* m_budget;
    ExtractOutcome* m_outcome;
    std::wstring m_currentPath;
    IOutStream* m_currentStream = nullptr;
};

}  // namespace compress
}  // namespace Aldrix
