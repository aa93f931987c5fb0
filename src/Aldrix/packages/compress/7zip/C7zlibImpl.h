// libAldrix's one binding to the outside 7-Zip engine: loading it, its procedure and format
// tables, and the archive kind of a file.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixDefs.h"
#include "AldrixObject.h"
#include "EngineAbi.h"

namespace Aldrix {

// The engine is not loaded (also: no listening server of that name in this process).
inline constexpr ErrorCode ERR_ENGINE_NOT_LOADED = 0xE0010017;

namespace compress {

// The engine's archive test of a format: 1 when the bytes begin an archive of it.
typedef uint32_t (*Func_IsArc)(const uint8_t* data, size_t size);

typedef HRESULT (*Func_CreateDecoder)(uint32_t index, const GUID* iid, void** out);
typedef HRESULT (*Func_CreateEncoder)(uint32_t index, const GUID* iid, void** out);
typedef HRESULT (*Func_CreateObject)(const GUID* classId, const GUID* iid, void** out);
typedef HRESULT (*Func_GetHandlerProperty)(PROPID propId, PROPVARIANT* value);
typedef HRESULT (*Func_GetHandlerProperty2)(uint32_t format, PROPID propId, PROPVARIANT* value);
typedef HRESULT (*Func_GetHashers)(void** hashers);
typedef HRESULT (*Func_GetIsArc)(uint32_t format, Func_IsArc* isArc);
typedef HRESULT (*Func_GetMethodProperty)(uint32_t codec, PROPID propId, PROPVARIANT* value);
typedef HRESULT (*Func_GetNumberOfFormats)(uint32_t* count);
typedef HRESULT (*Func_GetNumberOfMethods)(uint32_t* count);
typedef HRESULT (*Func_SetCaseSensitive)(int32_t caseSensitive);
typedef HRESULT (*Func_SetCodecs)(void* codecsInfo);
typedef HRESULT (*Func_SetLargePageMode)();

// The engine's exports, all of which must resolve before the engine counts as loaded.
struct ProcTable7z {
    Func_CreateDecoder CreateDecoder;
    Func_CreateEncoder CreateEncoder;
    Func_CreateObject CreateObject;
    Func_GetHandlerProperty GetHandlerProperty;
    Func_GetHandlerProperty2 GetHandlerProperty2;
    Func_GetHashers GetHashers;
    Func_GetIsArc GetIsArc;
    Func_GetMethodProperty GetMethodProperty;
    Func_GetNumberOfFormats GetNumberOfFormats;
    Func_GetNumberOfMethods GetNumberOfMethods;
    Func_SetCaseSensitive SetCaseSensitive;
    Func_SetCodecs SetCodecs;
    Func_SetLargePageMode SetLargePageMode;
};

// Archive kinds, as the file-kind test reports them; 0 is no archive of a known kind.
enum ArchiveKind : int32_t {
    kArchiveKindNone = 0,
    kArchiveKindZip = 501,
    kArchiveKindSevenZip = 502,
    kArchiveKindRar = 503,
    kArchiveKindGzip = 504,
    kArchiveKindBzip2 = 505,
    kArchiveKindTar = 506,
    kArchiveKindXar = 507,
    kArchiveKindJar = 508,
    kArchiveKindDiskImage = 509,
};

// Process-wide through static_single_instance<C7zlibImpl>; never freed, and the engine
// library, once loaded, stays loaded for the life of the process.
class C7zlibImpl {
public:
    // One format of the engine's format table.
    struct ArcInfo {
        uint32_t formatIndex = 0;             // the engine's index
        std::wstring name;                    // lower case
        GUID classId{};                       // handler class for CreateObject
        std::vector<std::string> signatures;  // byte strings
        uint32_t signatureOffset = 0;
        Func_IsArc isArc = nullptr;  // the engine's test, or none
    };

    // Loads "7z.dylib" from the running executable's directory (at once 0 when loaded).
    // 0xE0010011 when the file does not pass the maker's signature test (a missing file
    // included); the system error (or 0xE0010000) when it does not load; 0xE0010000 when an
    // export is missing or its interface layout is not ours. A failure leaves the engine
    // unloaded and the next call tries again.
    ErrorCode init();

    // The engine's procedure table (this object); 0xE0010017 while the engine is not
    // loaded, 0xE0010004 for a null out.
    ErrorCode get7zProcTable(const ProcTable7z** out) const;

    // The archive kind of the file at `path` (ArchiveKind), judged from its first 2048
    // bytes; 0 when unknown and on every failure (engine not loadable, file not openable or
    // a symbolic link, nothing read).
    int32_t getArchiveFileInfo(const char* path);

    // Every format of the engine, and those of the archive kinds we name, in the engine's
    // order; empty while the engine is not loaded.
    const std::vector<ArcInfo>& allFormats() const;
    const std::vector<ArcInfo>& listedFormats() const;

    // Clears a variant that the engine filled, with the engine's own allocator.
    HRESULT clearEngineVariant(PROPVARIANT* value) const;

private:
    friend class static_single_instance<C7zlibImpl>;
    C7zlibImpl() = default;

    typedef HRESULT (*Func_VariantClear)(PROPVARIANT* value);

    ErrorCode loadLocked();
    int32_t kindOfHeader(const uint8_t* data, size_t size) const;

    // The table comes first: get7zProcTable hands out the object itself.
    ProcTable7z m_procs{};
    std::atomic<bool> m_loaded{false};
    std::mutex m_mutex;
    std::vector<ArcInfo> m_allFormats;
    std::vector<ArcInfo> m_listedFormats;
    void* m_library = nullptr;
    Func_VariantClear m_engineVariantClear = nullptr;
};

// The archive kind of a file for the system layer's file-kind test; the same as
// getArchiveFileInfo of the process-wide loader.
int archiveProbe(const char* path);

// Hands archiveProbe to the system layer's file-kind test; true once it is installed.
bool installArchiveProbe();

}  // namespace compress
}  // namespace Aldrix
