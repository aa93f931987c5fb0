// The binary interface of the outside 7-Zip engine, declared from its published
// documentation: value types, the string and variant helpers through which text and values
// cross, interface and class identifiers, and the interfaces that the loader, packing and
// extraction hand to the engine or receive from it.
//
// Nothing here is exported from libAldrix: the engine exports helpers of the same names and
// calls them through its own PLT, so ours stay in this namespace with hidden visibility.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Whether the engine's IUnknown carries a virtual destructor after Release. A destructor
// adds two slots to every interface, so a wrong setting shifts every call by two; the loader
// compares this with the engine's own module property and refuses a mismatch.
#ifndef ALDRIX_7Z_VIRTUAL_DESTRUCTOR
#define ALDRIX_7Z_VIRTUAL_DESTRUCTOR 0
#endif

namespace Aldrix {
namespace compress {

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t PROPID;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef wchar_t OLECHAR;
typedef OLECHAR* BSTR;

static_assert(sizeof(wchar_t) == 4, "the engine's text is UTF-32 on this platform");

// Results the engine and our callbacks exchange.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// A system error number in the engine's failure form. The raw number would read as a
// success code to the engine (errno 1 is S_FALSE), so failures carry the Win32 facility.
inline HRESULT hresultFromErrno(int err) {
    return err > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFFu))
                   : E_FAIL;
}

// Value types of PROPVARIANT that cross to and from the engine.
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI4 = 19,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;  // 0xFFFF
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// 100-nanosecond intervals since 1601-01-01, as two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;  // 0 is Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int32_t intVal;
        uint32_t uintVal;
        int64_t hVal;
        uint64_t uhVal;
        VARIANT_BOOL boolVal;
        int32_t scode;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16, "the engine's PROPVARIANT is 16 bytes");

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

// Engine interface ids follow one pattern: {23170F69-40C1-278A-0000-00gg00ss0000} with a
// group and a sub id; handler class ids {23170F69-40C1-278A-1000-000110ff0000} with the
// format's id.
constexpr GUID engineInterfaceId(uint8_t group, uint8_t sub) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}
constexpr GUID engineFormatClassId(uint8_t format) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, format, 0, 0}};
}

inline constexpr GUID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IProgress = engineInterfaceId(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = engineInterfaceId(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = engineInterfaceId(0x03, 0x02);
inline constexpr GUID IID_IInStream = engineInterfaceId(0x03, 0x03);
inline constexpr GUID IID_IOutStream = engineInterfaceId(0x03, 0x04);
inline constexpr GUID IID_ICryptoGetTextPassword = engineInterfaceId(0x05, 0x10);
inline constexpr GUID IID_ICryptoGetTextPassword2 = engineInterfaceId(0x05, 0x11);
inline constexpr GUID IID_IArchiveOpenCallback = engineInterfaceId(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = engineInterfaceId(0x06, 0x20);
inline constexpr GUID IID_IArchiveOpenVolumeCallback = engineInterfaceId(0x06, 0x30);
inline constexpr GUID IID_IArchiveOpenSetSubArchiveName = engineInterfaceId(0x06, 0x50);
inline constexpr GUID IID_IInArchive = engineInterfaceId(0x06, 0x60);
inline constexpr GUID IID_IArchiveUpdateCallback = engineInterfaceId(0x06, 0x80);
inline constexpr GUID IID_IOutArchive = engineInterfaceId(0x06, 0xA0);

inline constexpr GUID CLSID_CFormatZip = engineFormatClassId(0x01);
inline constexpr GUID CLSID_CFormat7z = engineFormatClassId(0x07);

// Handler properties of the engine's format table.
enum HandlerPropId : PROPID {
    kHandlerName = 0,
    kHandlerClassId = 1,
    kHandlerSignature = 6,
    kHandlerMultiSignature = 7,
    kHandlerSignatureOffset = 8,
};

// Module properties: the interface layout the engine was built with, and its version.
enum ModulePropId : PROPID {
    kModuleInterfaceType = 0,
    kModuleVersion = 1,
};

// Base of every engine interface. Reference counting follows the engine's convention: a
// new object starts at 0 and its first owner adds the first reference.
class IUnknown {
public:
    // Stores the sub-object for `iid` in *out with one added reference; E_NOINTERFACE and a
    // null *out for an id the object does not answer.
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    // Adds one reference; returns the new count.
    virtual ULONG AddRef() = 0;
    // Drops one reference; returns the new count and frees the object at 0.
    virtual ULONG Release() = 0;
#if ALDRIX_7Z_VIRTUAL_DESTRUCTOR
    virtual ~IUnknown() {}
#else
protected:
    ~IUnknown() = default;
#endif
};

class ISequentialInStream : public IUnknown {
public:
    // Reads at most `size` bytes into `data` once; *processed (when given) gets the count,
    // 0 at the end of the data.
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;

protected:
    ~ISequentialInStream() = default;
};

class ISequentialOutStream : public IUnknown {
public:
    // Writes at most `size` bytes once; *processed (when given) gets the count written.
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;

protected:
    ~ISequentialOutStream() = default;
};

// Seek origins: 0 from the start, 1 from the current position, 2 from the end;
// STG_E_INVALIDFUNCTION for any other.
class IInStream : public ISequentialInStream {
public:
    // Moves the position; *newPosition (when given) gets it.
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;

protected:
    ~IInStream() = default;
};

class IOutStream : public ISequentialOutStream {
public:
    // Moves the position; *newPosition (when given) gets it.
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
    // Truncates or extends the output to `size` bytes.
    virtual HRESULT SetSize(uint64_t size) = 0;

protected:
    ~IOutStream() = default;
};

class IProgress : public IUnknown {
public:
    // The amount of work of the whole operation.
    virtual HRESULT SetTotal(uint64_t total) = 0;
    // The work done so far (null when unknown); a failure result stops the operation.
    virtual HRESULT SetCompleted(const uint64_t* completed) = 0;

protected:
    ~IProgress() = default;
};

class IArchiveOpenCallback : public IUnknown {
public:
    // Totals of the archive being opened (each null when unknown).
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    // Progress of the opening (each null when unknown); a failure result stops it.
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

class IArchiveExtractCallback;

// A format handler reading an archive.
class IInArchive : public IUnknown {
public:
    // Opens the archive in `stream`, looking for its start at most `maxCheckStartPosition`
    // bytes in (null: only at 0); S_OK when the format accepts the stream, S_FALSE when the
    // stream is no archive of the format, another result on failure.
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* callback) = 0;
    // Releases the opened archive and its stream.
    virtual HRESULT Close() = 0;
    // The number of items of the opened archive.
    virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
    // Property `propId` of item `index` into *value (VT_EMPTY when the item has none); the
    // caller clears *value.
    virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    // Extracts (or tests, testMode 1) the listed items, or all items when `indices` is null
    // and `count` is 0xFFFFFFFF, through `callback`.
    virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    // Property `propId` of the archive itself into *value; the caller clears *value.
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
    // Number and description of the item properties the handler offers.
    virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;
    // Number and description of the archive properties the handler offers.
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propId,
                                           VARTYPE* type) = 0;

protected:
    ~IInArchive() = default;
};

// The reference count of an object of ours handed to the engine; the last Release frees the
// owner. Owners keep their destructors private and name this a friend.
class EngineRefCount {
public:
    ULONG add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    template <class Owner>
    ULONG drop(Owner* owner) {
        const uint32_t now = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (now == 0) {
            delete owner;
        }
        return now;
    }

private:
    std::atomic<uint32_t> m_count{0};
};

// Holds one reference to an engine object.
template <class T>
class EnginePtr {
public:
    EnginePtr() = default;
    // Takes a reference of its own.
    explicit EnginePtr(T* p) : m_p(p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    EnginePtr(const EnginePtr&) = delete;
    EnginePtr& operator=(const EnginePtr&) = delete;
    ~EnginePtr() { reset(); }

    void reset() {
        if (m_p != nullptr) {
            T* old = m_p;
            m_p = nullptr;
            old->Release();
        }
    }
    // For out-parameters that hand over a reference (CreateObject, QueryInterface).
    void** receive() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Text: a BSTR points at its first character; the unsigned 32-bit byte length sits right
// before it and a zero character right after it; the block comes from malloc, so BSTRs
// cross to and from the engine in both directions.

// A copy of a zero-terminated wide string; null for a null source or more than 0x3FFFFFFC
// characters (or no memory).
BSTR SysAllocString(const OLECHAR* src);
// A BSTR of `n` characters, copied from `src` when given (zero-filled otherwise); null above
// 0x3FFFFFFC characters.
BSTR SysAllocStringLen(const OLECHAR* src, uint32_t n);
// A BSTR of `len` bytes, copied from `src` when given; the block is rounded up to whole
// characters and zero-filled; null above 0xFFFFFFF2 bytes.
BSTR SysAllocStringByteLen(const char* src, uint32_t len);
// Frees a BSTR; null is ignored.
void SysFreeString(BSTR s);
// The stored byte length; 0 for null.
uint32_t SysStringByteLen(BSTR s);
// The stored byte length in characters; 0 for null.
uint32_t SysStringLen(BSTR s);

// Frees a BSTR value and makes the variant empty; returns S_OK.
HRESULT VariantClear(PROPVARIANT* v);
// Clears `dst`, then copies `src` into it (a BSTR is duplicated); E_OUTOFMEMORY when the
// duplicate cannot be made.
HRESULT VariantCopy(PROPVARIANT* dst, const PROPVARIANT* src);

// -1, 0 or 1 comparing the high, then the low halves (0 when either is null).
int32_t CompareFileTime(const FILETIME* a, const FILETIME* b);
// Sets errno.
void SetLastError(uint32_t error);
// Shift by the local time-zone bias (daylight saving as now); true.
bool FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime);
bool LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* fileTime);
// Splits a file time into Gregorian calendar fields; false for null arguments.
bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// Milliseconds of the wall clock, truncated to 32 bits.
uint32_t GetTickCount();

}  // namespace compress
}  // namespace Aldrix
