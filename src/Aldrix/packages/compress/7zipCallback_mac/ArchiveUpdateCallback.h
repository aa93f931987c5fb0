// The update callback that packing hands to the 7-Zip engine, and the list of files it packs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "packages/compress/7zip/UpdateAbi.h"
#include "packages/compress/IZipCompress.h"
#include "packages/him/IHimElement.h"

namespace Aldrix {
namespace compress {

// One file to pack.
struct ArchiveFileInfo {
    std::wstring fullPath;     // the file's path on disk
    std::wstring fileName;     // the text after the last "/"
    std::wstring archivePath;  // the path stored in the archive
    uint32_t attributes = 0;   // the file system's flags word
    uint64_t size = 0;
    FILETIME modifyTime{};
    FILETIME createTime{};  // the last status change
    FILETIME accessTime{};
    IOutStream* outStream = nullptr;  // used by extraction only

    // Where the data is read: for a file below a directory item, the item's resolved path and
    // the link-free path below it, opened without following any link; for a file named as an
    // item, openRoot is empty and fullPath is opened.
    std::string openRoot;
    std::string openRelative;
    // The file whose data is packed, so the archive being written is never packed into itself.
    dev_t device = 0;
    ino_t inode = 0;
};

class CArchiveUpdateCallback final : public ICryptoGetTextPassword2, public IArchiveUpdateCallback {
public:
    // `params` and `password` are borrowed for the life of the callback; either may be null.
    CArchiveUpdateCallback(const ZIP_COMPRESS_PARAMS* params, const wchar_t* password);
    CArchiveUpdateCallback(const CArchiveUpdateCallback&) = delete;
    CArchiveUpdateCallback& operator=(const CArchiveUpdateCallback&) = delete;

    // Fills the item list from `items` (files and directories). 0xE0010004 for an empty list;
    // otherwise 0, with whatever could be gathered.
    ErrorCode updateFileList(const std::vector<std::wstring>& items);
    // Drops the items whose data is the file `device`/`inode` (the archive being written).
    void dropFile(dev_t device, ino_t inode);
    const std::vector<ArchiveFileInfo>& items() const { return m_items; }

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return m_refs.add(); }
    ULONG Release() override { return m_refs.drop(this); }

    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* completed) override;
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                              uint32_t* indexInArchive) override;
    HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;
    HRESULT SetOperationResult(int32_t result) override;
    HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) override;

private:
    ~CArchiveUpdateCallback() = default;
    friend class EngineRefCount;

    void _addFileToArchiveItems(him::HIM_DiskFile* element, const std::wstring& root,
                                const std::string& rootReal);

    EngineRefCount m_refs;
    const ZIP_COMPRESS_PARAMS* m_params;
    const wchar_t* m_password;
    std::vector<ArchiveFileInfo> m_items;
    dev_t m_archiveDevice = 0;
    ino_t m_archiveInode = 0;
    bool m_archiveKnown = false;
};

}  // namespace compress
}  // namespace Aldrix
