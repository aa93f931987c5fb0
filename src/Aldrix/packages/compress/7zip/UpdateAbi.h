// The engine interfaces that writing an archive exchanges with the 7-Zip engine, declared from
// its published documentation (no engine header is used).
#pragma once

#include "ExtractAbi.h"

namespace Aldrix {
namespace compress {

// Item properties an update callback answers beyond those of ItemPropId.
enum UpdatePropId : PROPID {
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
};

// The "not in the old archive" index of GetUpdateItemInfo.
inline constexpr uint32_t kNoIndexInArchive = 0xFFFFFFFF;

class ICryptoGetTextPassword2 : public IUnknown {
public:
    // *passwordIsDefined 1 and a new BSTR in *password (the engine frees it) to encrypt the
    // new items; 0 and null to write them in the clear.
    virtual HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) = 0;

protected:
    ~ICryptoGetTextPassword2() = default;
};

// Supplies the items of IOutArchive::UpdateItems.
class IArchiveUpdateCallback : public IProgress {
public:
    // Whether item `index` brings new data and new properties, and its index in an archive
    // being updated (kNoIndexInArchive: none); each out-pointer may be null.
    virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                                      uint32_t* indexInArchive) = 0;
    // Property `propId` of item `index` into *value (VT_EMPTY: not known).
    virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    // The data of item `index` with one reference in *stream; a failure result ends the
    // update with that result.
    virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;
    // The verdict on the item just written.
    virtual HRESULT SetOperationResult(int32_t result) = 0;

protected:
    ~IArchiveUpdateCallback() = default;
};

// Set on a format handler before UpdateItems: the coder properties of the archive to write,
// named as the command line's -m switches name them ("x" the level, "mt" the threads).
class ISetProperties : public IUnknown {
public:
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                  uint32_t count) = 0;

protected:
    ~ISetProperties() = default;
};
inline constexpr GUID IID_ISetProperties = engineInterfaceId(0x06, 0x03);

// A format handler writing an archive.
class IOutArchive : public IUnknown {
public:
    // Writes a new archive of `numItems` items, asked of `callback`, into `outStream`.
    virtual HRESULT UpdateItems(ISequentialOutStream* outStream, uint32_t numItems,
                                IArchiveUpdateCallback* callback) = 0;
    // The precision of the times the format stores.
    virtual HRESULT GetFileTimeType(uint32_t* type) = 0;

protected:
    ~IOutArchive() = default;
};

}  // namespace compress
}  // namespace Aldrix
