/*
 * Holds the table of digest algorithms and runs digests from it, over a whole buffer at once or in
 * steps. A lookup by type yields a row, and the row's hash drives a running digest. The step
 * objects copy their row, so Init, Update and Final never go back to the table.
 */
#include "CDigestAlgorithmMgr.h"

#include <cstring>

namespace Aldrix::crypto {

CSerialDigestObject::CSerialDigestObject(const DigestAlgorithmItem& item)
    : m_item(item), m_digest(item.hash) {}

IInternalSerialDigest* CSerialDigestObject::CreateSerialDigestObject(
    const DigestAlgorithmItem& item) {
    if (item.hash == nullptr) {
        return nullptr;
    }
    IAldrixUnknown* unk = nullptr;
    if (InternalCreateInstance(&unk, item) != ALDRIX_OK) {
        return nullptr;
    }
    // Creation hands back the base interface, so the casts go down to the concrete class. The
    // caller owns the returned reference and releases it.
    return static_cast<CSerialDigestObject*>(static_cast<IInternalSerialDigest*>(unk));
}

int CSerialDigestObject::Init() {
    if (!m_digest.valid()) {
        return -1;
    }
    m_digest.restart();
    return 1;
}

int CSerialDigestObject::Update(const void* data, size_t length) {
    if (!m_digest.valid()) {
        return -1;
    }
    m_digest.update(data, length);
    return 1;
}

int CSerialDigestObject::Final(HashDataEx& out) {
    if (!m_digest.valid()) {
        return -1;
    }
    out.type = m_item.type;
    out.length = m_item.digestLength;
    m_digest.finish(out.data);
    return 1;
}

CDigestAlgorithmMgr::CDigestAlgorithmMgr() {
    for (int32_t type : {DIGEST_TYPE_MD5, DIGEST_TYPE_SHA1, DIGEST_TYPE_SHA256, DIGEST_TYPE_SM3}) {
        // Length and hash come from two separate lookups; digest() compares them before it writes.
        m_items.push_back(DigestAlgorithmItem{digestLengthOf(type), type, sys::digestHashOf(type)});
    }
}

CDigestAlgorithmMgr& CDigestAlgorithmMgr::get() {
    return *static_single_instance<CDigestAlgorithmMgr>::get();
}

const DigestAlgorithmItem* CDigestAlgorithmMgr::find(int32_t type) const {
    for (const DigestAlgorithmItem& item : m_items) {
        if (item.type == type) {
            // The pointer stays good because only the constructor adds rows.
            return &item;
        }
    }
    return nullptr;
}

bool CDigestAlgorithmMgr::digest(const DigestAlgorithmItem& item, const void* data, size_t length,
                                 unsigned char* out) const {
    sys::RunningDigest d(item.hash);
    // The caller sizes out by the row's length, so a hash of another size is refused before
    // anything is written.
    if (!d.valid() || d.size() != item.digestLength) {
        return false;
    }
    d.update(data, length);
    d.finish(out);
    return true;
}

IInternalSerialDigest* CDigestAlgorithmMgr::CreateSerialDigestObjectByType(int32_t type) const {
    const DigestAlgorithmItem* item = find(type);
    return item != nullptr ? CSerialDigestObject::CreateSerialDigestObject(*item) : nullptr;
}

}  // namespace Aldrix::crypto
