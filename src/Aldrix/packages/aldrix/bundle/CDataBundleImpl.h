// The string-keyed data bundle. Also usable as a plain local object by classes of the
// library that derive from it (no counting involved then).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "AldrixObject.h"
#include "BundleValueMap.h"
#include "IDataBundle.h"

namespace Aldrix {

class CDataBundleImpl : public CObjectBaseImpl<CDataBundleImpl, IDataBundleV2> {
public:
    typedef bundle::BundleValueAtom _BUNDLE_VAL_ATOM;

    CDataBundleImpl() = default;
    ~CDataBundleImpl() override = default;

    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(const char* key, bool& present) override;
    ErrorCode eraseBundleValue(const char* key) override;
    ErrorCode getBundleValueType(const char* key, VALUETYPE& type) override;
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IBundleKeyList** list) override;

    ErrorCode rawBundleValueLock() override;
    ErrorCode rawBundleValueUnlock() override;
    ErrorCode getRawBundleValueUnsafe(const char* key, const VALUETYPE& type, void** data,
                                      size_t** length) override;

protected:
    // For derived classes that already hold m_mutex.
    ErrorCode _putBundleValueNoLock(const char* key, VALUETYPE type, const void* data,
                                    size_t length, bool overwrite);
    ErrorCode _eraseBundleValueNoLock(const char* key);
    void _clearBundleNoLock();

    std::mutex m_mutex;
    bundle::BundleValueMap<std::string> m_values;
};

}  // namespace Aldrix
