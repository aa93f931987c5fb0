// The engine interfaces that opening and extracting an archive exchange with the 7-Zip
// engine, declared from its published documentation (no engine header is used).
#pragma once

#include "EngineAbi.h"

namespace Aldrix {
namespace compress {

// Item properties asked of an opened archive, and of the open callback.
enum ItemPropId : PROPID {
    kpidPath = 3,
    kpidName = 4,
    kpidIsDir = 6,
    kpidSize = 7,
};

// What the engine wants done with the item it asks a stream for.
enum AskMode : int32_t {
    kAskExtract = 0,
    kAskTest = 1,
    kAskSkip = 2,
};

// The engine's verdict on one item, reported through SetOperationResult.
enum OperationResult : int32_t {
    kOperationOk = 0,
    kOperationUnsupportedMethod = 1,
    kOperationDataError = 2,
    kOperationCrcError = 3,
    kOperationUnavailable = 4,
    kOperationUnexpectedEnd = 5,
    kOperationDataAfterEnd = 6,
    kOperationIsNotArc = 7,
    kOperationHeadersError = 8,
    kOperationWrongPassword = 9,
};

class ICryptoGetTextPassword : public IUnknown {
public:
    // A new BSTR with the password in *password (the engine frees it); a failure result
    // (E_ABORT) when there is none.
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

// Lets the engine find the other volumes of a multi-volume archive while opening it.
class IArchiveOpenVolumeCallback : public IUnknown {
public:
    // Property of the first volume (kpidName: its file name) into *value.
    virtual HRESULT GetProperty(PROPID propId, PROPVARIANT* value) = 0;
    // The volume `name` (a name beside the first volume) as a stream with one reference in
    // *stream; S_FALSE and no stream when it does not exist.
    virtual HRESULT GetStream(const wchar_t* name, IInStream** stream) = 0;

protected:
    ~IArchiveOpenVolumeCallback() = default;
};

class IArchiveOpenSetSubArchiveName : public IUnknown {
public:
    virtual HRESULT SetSubArchiveName(const wchar_t* name) = 0;

protected:
    ~IArchiveOpenSetSubArchiveName() = default;
};

// Receives the items of IInArchive::Extract.
class IArchiveExtractCallback : public IProgress {
public:
    // The stream for item `index` with one reference in *stream, or none to drop its data;
    // any result other than S_OK ends the extraction with that result.
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) = 0;
    // Called before the item's data flows.
    virtual HRESULT PrepareOperation(int32_t askMode) = 0;
    // The verdict on the item (OperationResult) after its data.
    virtual HRESULT SetOperationResult(int32_t result) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

}  // namespace compress
}  // namespace Aldrix
