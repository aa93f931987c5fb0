// Typed key/value bundles (string- and integer-keyed), key lists and bundle lists.
#pragma once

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

class IBundleKeyList;
class IIntBundleKeyList;

// The nine bundle operations with text keys; no identifier and no counting of its own.
class IDataBundleBase {
public:
    virtual ErrorCode clearBundle() = 0;
    virtual ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) = 0;
    virtual ErrorCode hasBundleValue(const char* key, bool& present) = 0;
    virtual ErrorCode eraseBundleValue(const char* key) = 0;
    virtual ErrorCode getBundleValueType(const char* key, VALUETYPE& type) = 0;
    virtual ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) = 0;
    virtual ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                                     size_t* length) = 0;
    virtual ErrorCode getBundleValueCount(size_t& count) = 0;
    virtual ErrorCode getBundleKeyList(IBundleKeyList** list) = 0;

protected:
    ~IDataBundleBase() = default;
};

// The same nine operations with 64-bit integer keys.
class IIntDataBundleBase {
public:
    virtual ErrorCode clearBundle() = 0;
    virtual ErrorCode cloneBundle(IIntDataBundleBase* target, bool overwrite) = 0;
    virtual ErrorCode hasBundleValue(long long key, bool& present) = 0;
    virtual ErrorCode eraseBundleValue(long long key) = 0;
    virtual ErrorCode getBundleValueType(long long key, VALUETYPE& type) = 0;
    virtual ErrorCode putBundleValue(long long key, VALUETYPE type, const void* data, size_t length,
                                     bool overwrite) = 0;
    virtual ErrorCode getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                                     size_t* length) = 0;
    virtual ErrorCode getBundleValueCount(size_t& count) = 0;
    virtual ErrorCode getBundleKeyList(IIntBundleKeyList** list) = 0;

protected:
    ~IIntDataBundleBase() = default;
};

}  // namespace Aldrix
