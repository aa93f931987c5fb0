// Key lists handed out by the bundles' getBundleKeyList: snapshots of the keys in order.
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "AldrixObject.h"
#include "IDataBundle.h"

namespace Aldrix {

class CBundleKeyListImpl : public CObjectBaseImpl<CBundleKeyListImpl, IBundleKeyList> {
public:
    size_t getCount() override;
    ErrorCode getKeyStringByIndex(size_t index, _DATA_BUNDLE_KEY_STRING& key) override;

    // Appends a record for `key`; a key of 128 bytes or more gets an empty record, which no
    // bundle key can be mistaken for. 0xE0010004 for a null or empty key.
    ErrorCode addKeyString(const char* key);
    // Appends a copy of `key`; 0xE0010004 when its first byte is 0.
    ErrorCode addKeyString(const _DATA_BUNDLE_KEY_STRING& key);

private:
    using Record = std::array<char, sizeof(_DATA_BUNDLE_KEY_STRING)>;
    ErrorCode append(const Record& record);

    std::mutex m_mutex;
    std::vector<Record> m_keys;
};

class CIntBundleKeyListImpl : public CObjectBaseImpl<CIntBundleKeyListImpl, IIntBundleKeyList> {
public:
    size_t getCount() override;
    ErrorCode getKeyByIndex(size_t index, long long& key) override;

    // Appends `key`; 0 (0xE0010003 only when memory runs out).
    ErrorCode addKey(long long key);

private:
    std::mutex m_mutex;
    std::vector<long long> m_keys;
};

}  // namespace Aldrix
