// Typed key/value bundles (string- and integer-keyed), key lists, bundle lists and the
// swappable bundle.
//
// Value storage rules shared by every bundle: a value is an exact copy of the caller's bytes
// tagged with the VALUETYPE given at put time; the bundle never interprets the bytes and
// refuses only types 9 and 11. Reading asks for one type and only that type matches.
// Byte layouts that writers and readers agree on: bool 1 byte (0/1); integers in their own
// width, host byte order; double 8 bytes; UTF-8 text (12), plain char text (15) and JSON text
// (101 object, 102 array) with their NUL counted in the length; wide text (13) in 4-byte
// units with the NUL unit counted.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "AldrixUnknown.h"

namespace Aldrix {

// The type of a bundle value; bundles refuse 9 and 11.
enum VALUETYPE : int32_t {
    VT_BOOL = 0,
    VT_INT8 = 1,
    VT_UINT8 = 2,
    VT_INT16 = 3,
    VT_UINT16 = 4,
    VT_INT32 = 5,
    VT_UINT32 = 6,
    VT_INT64 = 7,
    VT_UINT64 = 8,
    VT_DOUBLE = 10,
    VT_WCHAR = 11,
    VT_UTF8 = 12,
    VT_WSTRING = 13,
    VT_STRING = 15,
    VT_JSON_OBJECT = 101,
    VT_JSON_ARRAY = 102,
};

// Empty defaults for the text reads of getBundleValueTemplate (UTF-8, wide, plain char).
// Deliberately per translation unit.
static const std::string DEFAULT_VALUE_VALUETYPE_STRING;
static const std::wstring DEFAULT_VALUE_VALUETYPE_WSTRING;
static const std::string DEFAULT_VALUE_VALUETYPE_SSTRING;

// One key of a string key list: the key text, NUL-terminated, zero bytes after it. A key of
// 128 bytes or more is listed as an empty record.
typedef char _DATA_BUNDLE_KEY_STRING[128];

class IBundleKeyList;
class IIntBundleKeyList;

namespace detail {

template <class T>
struct BundleText : std::false_type {};
template <class C, class Tr, class A>
struct BundleText<std::basic_string<C, Tr, A>> : std::true_type {};

// The value a typed read yields from `length` stored bytes at `bytes`. Text stops at its
// first NUL unit and never reads past `length`, because a stored text need not end in one.
template <class T>
T bundleValueFromBytes(const unsigned char* bytes, size_t length) {
    if constexpr (BundleText<T>::value) {
        using C = typename T::value_type;
        const size_t units = length / sizeof(C);
        size_t n = 0;
        for (; n < units; ++n) {
            C unit;
            std::memcpy(&unit, bytes + n * sizeof(C), sizeof(C));
            if (unit == C()) {
                break;
            }
        }
        T out(n, C());
        if (n != 0) {
            std::memcpy(&out[0], bytes, n * sizeof(C));
        }
        return out;
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "scalar reads copy bytes");
        T v;
        std::memcpy(&v, bytes, sizeof(T));
        return v;
    }
}

// Typed read with a default, shared by both bundle bases; runs in the caller's code.
template <class T, VALUETYPE N, class Bundle, class Key>
T readBundleValue(Bundle* bundle, Key key, const T& defaultValue, ErrorCode* error) {
    constexpr size_t kLocal = BundleText<T>::value ? 8192 : 1024;
    static_assert(BundleText<T>::value || sizeof(T) <= kLocal, "scalar too large");
    if (error != nullptr) {
        *error = 0;
    }
    unsigned char local[kLocal] = {};
    size_t length = sizeof(local);
    ErrorCode rc = bundle->getBundleValue(key, N, local, &length);
    if (rc == 0) {
        return bundleValueFromBytes<T>(local, length < kLocal ? length : kLocal);
    }
    if (rc == ERR_BUFFER_TOO_SMALL && length > 0) {
        // Zeroed, so a scalar read from a value that shrank meanwhile sees zero padding.
        auto* block = static_cast<unsigned char*>(std::calloc(length, 1));
        if (block == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
        } else {
            size_t blockLength = length;
            rc = bundle->getBundleValue(key, N, block, &blockLength);
            if (rc == 0) {
                T v = bundleValueFromBytes<T>(block, blockLength < length ? blockLength : length);
                std::free(block);
                return v;
            }
            std::free(block);
        }
    }
    if (error != nullptr) {
        *error = rc;
    }
    return defaultValue;
}

}  // namespace detail

// The nine bundle operations with text keys; no identifier and no counting of its own.
// A key is valid when it is a non-empty NUL-terminated text; keys compare byte by byte.
class IDataBundleBase {
public:
    // Frees every value. Always 0.
    virtual ErrorCode clearBundle() = 0;
    // Puts every entry, in key order, into `target` with the given overwrite flag; the
    // target's refusals are skipped. 0xE0010004 for a null target, else 0.
    virtual ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) = 0;
    // Sets `present`. 0xE0010004 for an invalid key.
    virtual ErrorCode hasBundleValue(const char* key, bool& present) = 0;
    // Removes one value. 0xE0010004 invalid key, 0xE0011030 absent.
    virtual ErrorCode eraseBundleValue(const char* key) = 0;
    // Sets `type` to the stored type, -1 when absent (still 0). 0xE0010004 invalid key.
    virtual ErrorCode getBundleValueType(const char* key, VALUETYPE& type) = 0;
    // Stores a copy of `length` bytes at `data` under `key`. 0xE0010004 for an invalid key,
    // null data, length 0 or type 9/11; 0xE0011032 when present and !overwrite (unchanged).
    virtual ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) = 0;
    // Copies the stored bytes into `buffer` (capacity *length in, stored length out).
    // 0xE0010004 invalid key or null length; 0xE0011030 absent; 0xE0011031 stored type
    // differs; 0xE0010005 missing or small buffer, *length = needed; 0xE0010000 allocation
    // failure during the lookup.
    virtual ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                                     size_t* length) = 0;
    // Number of entries. Always 0.
    virtual ErrorCode getBundleValueCount(size_t& count) = 0;
    // A snapshot of the keys in order; *list gets one reference for the caller.
    // 0xE0010004 null list, 0xE0010002 no list could be made.
    virtual ErrorCode getBundleKeyList(IBundleKeyList** list) = 0;

    // Reads a value of type N with a default, compiled into the caller. T is std::string
    // (N 12 or 15), std::wstring (N 13) or a trivially copyable scalar; a text stops at its
    // first NUL, a shorter scalar reads as if padded with zero bytes. Failures return
    // `defaultValue` and store the bundle's code in *error; success stores 0.
    template <class T, VALUETYPE N>
    T getBundleValueTemplate(const char* key, const T& defaultValue,
                             ErrorCode* error = nullptr) const {
        return detail::readBundleValue<T, N>(const_cast<IDataBundleBase*>(this), key, defaultValue,
                                             error);
    }

protected:
    ~IDataBundleBase() = default;
};

// The same nine operations with 64-bit integer keys (every value, 0 and negatives included,
// is a key; order is signed). Key checks do not apply; otherwise as IDataBundleBase.
class IIntDataBundleBase {
public:
    virtual ErrorCode clearBundle() = 0;
    virtual ErrorCode cloneBundle(IIntDataBundleBase* target, bool overwrite) = 0;
    // Always 0.
    virtual ErrorCode hasBundleValue(long long key, bool& present) = 0;
    virtual ErrorCode eraseBundleValue(long long key) = 0;
    // Always 0; type -1 when absent.
    virtual ErrorCode getBundleValueType(long long key, VALUETYPE& type) = 0;
    virtual ErrorCode putBundleValue(long long key, VALUETYPE type, const void* data, size_t length,
                                     bool overwrite) = 0;
    virtual ErrorCode getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                                     size_t* length) = 0;
    virtual ErrorCode getBundleValueCount(size_t& count) = 0;
    // A snapshot of the keys in ascending order; *list gets one reference for the caller.
    virtual ErrorCode getBundleKeyList(IIntBundleKeyList** list) = 0;

    // As IDataBundleBase::getBundleValueTemplate, with an integer key.
    template <class T, VALUETYPE N>
    T getBundleValueTemplate(long long key, const T& defaultValue,
                             ErrorCode* error = nullptr) const {
        return detail::readBundleValue<T, N>(const_cast<IIntDataBundleBase*>(this), key,
                                             defaultValue, error);
    }

protected:
    ~IIntDataBundleBase() = default;
};

// A reference-counted string-keyed bundle ("aldrix.IDataBundle", new per creation).
class IDataBundle : public IDataBundleBase, public IAldrixUnknown {
protected:
    ~IDataBundle() = default;
};
ALDRIX_INTERFACE_IDS(IDataBundle, "IDataBundle", "", "aldrix.IDataBundle")

// A string-keyed bundle with raw access to stored values under its lock.
class IDataBundleV2 : public IDataBundle {
public:
    // Takes the bundle's (non-recursive) mutex; until rawBundleValueUnlock the same thread
    // must call no other operation of this bundle. Always 0.
    virtual ErrorCode rawBundleValueLock() = 0;
    // Releases the mutex taken by rawBundleValueLock. Always 0.
    virtual ErrorCode rawBundleValueUnlock() = 0;
    // Without locking: *data = the stored block, *length (when given) = the address of the
    // stored length; both owned by the bundle and valid until the unlock. 0xE0010004 invalid
    // key or null data; 0xE0011030 absent; 0xE0011031 other type.
    virtual ErrorCode getRawBundleValueUnsafe(const char* key, const VALUETYPE& type, void** data,
                                              size_t** length) = 0;

protected:
    ~IDataBundleV2() = default;
};
ALDRIX_INTERFACE_IDS(IDataBundleV2, "IDataBundleV2", "", "aldrix.IDataBundleV2")

// A reference-counted integer-keyed bundle ("aldrix.IIntDataBundle").
class IIntDataBundle : public IIntDataBundleBase, public IAldrixUnknown {
protected:
    ~IIntDataBundle() = default;
};
ALDRIX_INTERFACE_IDS(IIntDataBundle, "IIntDataBundle", "", "aldrix.IIntDataBundle")

// Integer-keyed bundle with raw access; as IDataBundleV2, except that key 0 is refused by
// getRawBundleValueUnsafe with 0xE0010004.
class IIntDataBundleV2 : public IIntDataBundle {
public:
    virtual ErrorCode rawBundleValueLock() = 0;
    virtual ErrorCode rawBundleValueUnlock() = 0;
    virtual ErrorCode getRawBundleValueUnsafe(const long long& key, const VALUETYPE& type,
                                              void** data, size_t** length) = 0;

protected:
    ~IIntDataBundleV2() = default;
};
ALDRIX_INTERFACE_IDS(IIntDataBundleV2, "IIntDataBundleV2", "", "aldrix.IIntDataBundleV2")

// The keys of a string-keyed bundle at the time of getBundleKeyList.
class IBundleKeyList : public IAldrixUnknown {
public:
    // Number of keys.
    virtual size_t getCount() = 0;
    // Copies record `index` into `key`; 0xE0010004 when index >= getCount().
    virtual ErrorCode getKeyStringByIndex(size_t index, _DATA_BUNDLE_KEY_STRING& key) = 0;

protected:
    ~IBundleKeyList() = default;
};
ALDRIX_INTERFACE_IDS(IBundleKeyList, "IBundleKeyList", "", "aldrix.IBundleKeyList")

// The keys of an integer-keyed bundle at the time of getBundleKeyList.
class IIntBundleKeyList : public IAldrixUnknown {
public:
    // Number of keys.
    virtual size_t getCount() = 0;
    // The key at `index`; 0xE0010004 when index >= getCount().
    virtual ErrorCode getKeyByIndex(size_t index, long long& key) = 0;

protected:
    ~IIntBundleKeyList() = default;
};
ALDRIX_INTERFACE_IDS(IIntBundleKeyList, "IIntBundleKeyList", "", "aldrix.IIntBundleKeyList")

// An ordered list of counted interface references; no counting of its own.
template <class T>
class IAldrixInterfaceList {
public:
    // Number of items.
    virtual size_t getCount() const = 0;
    // *out = item `index` with one reference for the caller. 0xE0010004 null out or index out
    // of range.
    virtual ErrorCode getInstanceByIndex(size_t index, T** out) = 0;
    // Appends `item`, taking one reference of its own. 0xE0010004 for null.
    virtual ErrorCode addInstance(T* item) = 0;

protected:
    ~IAldrixInterfaceList() = default;
};

// A list of string-keyed bundles ("aldrix.IDataBundleList").
class IDataBundleList : public IAldrixInterfaceList<IDataBundle>, public IAldrixUnknown {
protected:
    ~IDataBundleList() = default;
};
ALDRIX_INTERFACE_IDS(IDataBundleList, "IDataBundleList", "", "aldrix.IDataBundleList")

// A list of integer-keyed bundles ("aldrix.IIntDataBundleList").
class IIntDataBundleList : public IAldrixInterfaceList<IIntDataBundle>, public IAldrixUnknown {
protected:
    ~IIntDataBundleList() = default;
};
ALDRIX_INTERFACE_IDS(IIntDataBundleList, "IIntDataBundleList", "", "aldrix.IIntDataBundleList")

// A bundle whose values live in an exchangeable inner bundle ("aldrix.ISwappableBundle").
// The nine bundle operations forward to the inner bundle under the outer lock; without an
// inner bundle they answer 0xE0010000 (after the usual argument checks).
class ISwappableBundle : public IDataBundle {
public:
    // Exchanges the inner bundles of this and `other`. 0xE0010004 for null, else 0.
    virtual ErrorCode swap(ISwappableBundle* other) = 0;
    // Installs `inner` (taking over the caller's reference; may be null). The previous inner
    // bundle goes to *previous with its reference, or is released when previous is null.
    virtual void attach(IDataBundle* inner, IDataBundle** previous) = 0;
    // Hands the inner bundle and its reference to the caller and keeps none (null if none).
    virtual IDataBundle* detach() = 0;
    // The current inner bundle, no reference added.
    virtual IDataBundle* getInnerData() = 0;

protected:
    ~ISwappableBundle() = default;
};
ALDRIX_INTERFACE_IDS(ISwappableBundle, "ISwappableBundle", "", "aldrix.ISwappableBundle")

}  // namespace Aldrix
