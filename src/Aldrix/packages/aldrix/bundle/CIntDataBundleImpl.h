// The integer-keyed data bundle: the string-keyed bundle's rules with signed 64-bit keys.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "AldrixObject.h"
#include "BundleValueMap.h"
#include "IDataBundle.h"

namespace Aldrix {

class CIntDataBundleImpl : public CObjectBaseImpl<CIntDataBundleImpl, IIntDataBundleV2> {
public:
    typedef bundle::BundleValueAtom _BUNDLE_VAL_ATOM;

    CIntDataBundleImpl();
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
    // Hands the entries in key order to `visit(key, type, data, length)`, until it answers
    // false, while holding the bundle's lock (`visit` must not call back into the bundle);
    // answers the contents' stamp at that moment.
    template <class Visit>
    uint64_t visitValues(Visit&& visit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_values.entries()) {
            if (!visit(entry.first, entry.second.type,
                       static_cast<const unsigned char*>(entry.second.data), entry.second.length)) {
                break;
            }
        }
        return m_stamp;
    }
    // A number unique in the process to these contents: any change, and any raw access that
    // could write, gives the bundle a new one, and no other bundle ever had it.
    uint64_t contentStamp();

private:
    // With m_mutex held.
    void touch();

    std::mutex m_mutex;
    uint64_t m_stamp = 0;
    bundle::BundleValueMap<long long> m_values;
};

}  // namespace Aldrix
