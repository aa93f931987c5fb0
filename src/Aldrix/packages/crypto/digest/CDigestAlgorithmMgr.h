// The digest algorithm table and the incremental digest objects behind the digest
// services (internal to libAldrix).
#pragma once

#include <vector>

#include "AldrixObject.h"
#include "system/digestalgo.h"
#include "system/digesttypes.h"

namespace Aldrix::crypto {

// Digest length of a type: 16, 20, 0, 32, 0, 0, 0, 32 for types 1 to 8, 0 for any other.
inline uint64_t digestLengthOf(int32_t type) {
    return digestBinaryLength(type);
}

// A finished incremental digest: its type and length, then the digest.
struct HashDataEx {
    int32_t type;
    uint64_t length;
    unsigned char data[256];
};

// One running digest of one algorithm (nettle's, system/digestalgo.h). Steps return 1 on
// success, -1 when the object holds no algorithm.
class IInternalSerialDigest : public IAldrixUnknown {
public:
    virtual int Init() = 0;
    virtual int Update(const void* data, size_t length) = 0;
    // Sets out.type and out.length, then writes the digest.
    virtual int Final(HashDataEx& out) = 0;

protected:
    ~IInternalSerialDigest() = default;
};
ALDRIX_INTERFACE_IDS(IInternalSerialDigest, "IInternalSerialDigest", "", "")

struct DigestAlgorithmItem {
    uint64_t digestLength;
    int32_t type;
    const nettle_hash* hash;
};

class CSerialDigestObject : public CObjectBaseImpl<CSerialDigestObject, IInternalSerialDigest> {
public:
    explicit CSerialDigestObject(const DigestAlgorithmItem& item);

    // A new object for the row, or null when the row has no algorithm.
    static IInternalSerialDigest* CreateSerialDigestObject(const DigestAlgorithmItem& item);

    int Init() override;
    int Update(const void* data, size_t length) override;
    int Final(HashDataEx& out) override;

private:
    DigestAlgorithmItem m_item;
    sys::RunningDigest m_digest;
};

// Rows in this order: MD5, SHA-1, SHA-256, SM3. Built once, then only read.
class CDigestAlgorithmMgr {
public:
    CDigestAlgorithmMgr();
    static CDigestAlgorithmMgr& get();

    const DigestAlgorithmItem* find(int32_t type) const;
    // One-shot digest of the buffer into out (room for the row's length); false on failure.
    bool digest(const DigestAlgorithmItem& item, const void* data, size_t length,
                unsigned char* out) const;
    IInternalSerialDigest* CreateSerialDigestObjectByType(int32_t type) const;

private:
    std::vector<DigestAlgorithmItem> m_items;
};

}  // namespace Aldrix::crypto
