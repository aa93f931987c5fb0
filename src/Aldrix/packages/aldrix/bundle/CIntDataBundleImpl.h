// The integer-keyed data bundle: the string-keyed bundle's rules with signed 64-bit keys.
#pragma once

#include <mutex>
#include <vector>

#include "AldrixObject.h"
#include "BundleValueMap.h"
#include "IDataBundle.h"

namespace Aldrix {

class CIntDataBundleImpl : public CObjectBaseImpl<CIntDataBundleImpl, IIntDataBundleV2> {
public:
    typedef bundle::BundleValueAtom _BUNDLE_VAL_ATOM;

    CIntDataBundleImpl() = default;
    ~CIntDataBundleImpl() override = default;

    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IIntDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(long long key, bool& present) override;
    ErrorCode eraseBundleValue(long long key) override;
    ErrorCode getBundleValueType(long long key, VALUETYPE& type) override;
    ErrorCode putBundleValue(long long key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IIntBundleKeyList** list) override;

    ErrorCode rawBundleValueLock() override;
    ErrorCode rawBundleValueUnlock() override;
    ErrorCode getRawBundleValueUnsafe(const long long& key, const VALUETYPE& type, void** data,
                                      size_t** length) override;

    // For the serializer: the keys in order, and a key's type and bytes in one lookup (false
    // when the key is gone), without a key list object or separate type and length queries.
    ErrorCode copyKeys(std::vector<long long>& keys);
    bool readValue(long long key, VALUETYPE& type, std::vector<unsigned char>& bytes);

private:
    std::mutex m_mutex;
    bundle::BundleValueMap<long long> m_values;
};

}  // namespace Aldrix
