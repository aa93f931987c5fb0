#include "CDigestAlgorithmMgr.h"

#include <cstring>

namespace Aldrix::crypto {

CSerialDigestObject::CSerialDigestObject(const DigestAlgorithmItem& item)
    : m_item(item), m_ctx(EVP_MD_CTX_new()) {}

CSerialDigestObject::~CSerialDigestObject() {
    EVP_MD_CTX_free(m_ctx);
}

IInternalSerialDigest* CSerialDigestObject::CreateSerialDigestObject(
    const DigestAlgorithmItem& item) {
    if (item.md == nullptr) {
        return nullptr;
    }
    IAldrixUnknown* unk = nullptr;
    if (InternalCreateInstance(&unk, item) != ALDRIX_OK) {
        return nullptr;
    }
    auto* obj = static_cast<CSerialDigestObject*>(static_cast<IInternalSerialDigest*>(unk));
    if (obj->m_ctx == nullptr) {
        unk->release();
        return nullptr;
    }
    return obj;
}

int CSerialDigestObject::Init() {
    if (m_item.md == nullptr) {
        return -1;
    }
    return EVP_DigestInit_ex(m_ctx, m_item.md, nullptr);
}

int CSerialDigestObject::Update(const void* data, size_t length) {
    if (m_item.md == nullptr) {
        return -1;
    }
    return EVP_DigestUpdate(m_ctx, data, length);
}

int CSerialDigestObject::Final(HashDataEx& out) {
    if (m_item.md == nullptr) {
        return -1;
    }
    out.type = m_item.type;
    out.length = m_item.digestLength;
    unsigned int written = 0;
    return EVP_DigestFinal_ex(m_ctx, out.data, &written);
}

CDigestAlgorithmMgr::CDigestAlgorithmMgr() {
    // Fetched once: an implicit fetch on every call would cost a provider lookup per digest.
    struct Row {
        int32_t type;
        const char* name;
    };
    const Row rows[] = {{DIGEST_TYPE_MD5, "MD5"},
                        {DIGEST_TYPE_SHA1, "SHA1"},
                        {DIGEST_TYPE_SHA256, "SHA256"},
                        {DIGEST_TYPE_SM3, "SM3"}};
    for (const Row& r : rows) {
        m_items.push_back(DigestAlgorithmItem{digestLengthOf(r.type), r.type,
                                              EVP_MD_fetch(nullptr, r.name, nullptr)});
    }
}

CDigestAlgorithmMgr& CDigestAlgorithmMgr::get() {
    return *static_single_instance<CDigestAlgorithmMgr>::get();
}

const DigestAlgorithmItem* CDigestAlgorithmMgr::find(int32_t type) const {
    for (const DigestAlgorithmItem& item : m_items) {
        if (item.type == type) {
            return &item;
        }
    }
    return nullptr;
}

bool CDigestAlgorithmMgr::digest(const DigestAlgorithmItem& item, const void* data, size_t length,
                                 unsigned char* out) const {
    if (item.md == nullptr) {
        return false;
    }
    unsigned int written = 0;
    return EVP_Digest(data, length, out, &written, item.md, nullptr) == 1 &&
           written == item.digestLength;
}

IInternalSerialDigest* CDigestAlgorithmMgr::CreateSerialDigestObjectByType(int32_t type) const {
    const DigestAlgorithmItem* item = find(type);
    return item != nullptr ? CSerialDigestObject::CreateSerialDigestObject(*item) : nullptr;
}

}  // namespace Aldrix::crypto
