#include "codesig_format.h"

#include <cstring>

namespace sys {
namespace mac {
namespace codesig {

namespace {

constexpr char kCdMagic[4] = {'Z', 'Q', 'C', 'D'};
constexpr uint32_t kCdVersion = 1;

void putU16(std::string& s, uint16_t v) {
    for (int i = 0; i < 2; ++i) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
void putU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
void putU64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
uint64_t getLE(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Bounds-checked reading of the code directory.
class Reader {
public:
    explicit Reader(const std::string& s)
        : m_p(reinterpret_cast<const unsigned char*>(s.data())), m_left(s.size()) {}
    bool bytes(void* out, size_t n) {
        if (n > m_left) {
            return false;
        }
        std::memcpy(out, m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    bool num(uint64_t* v, int n) {
        if (static_cast<size_t>(n) > m_left) {
            return false;
        }
        *v = getLE(m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    bool text(std::string* out, uint32_t max) {
        uint64_t n = 0;
        if (!num(&n, 4) || n > max || n > m_left) {
            return false;
        }
        out->assign(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_left -= n;
        return true;
    }
    bool done() const { return m_left == 0; }

private:
    const unsigned char* m_p;
    size_t m_left;
};

}  // namespace

std::string encodeFooter(const Footer& f) {
    std::string s;
    putU32(s, f.version);
    putU32(s, f.flags);
    putU64(s, f.payloadLength);
    s.append(kFooterMagic, sizeof(kFooterMagic));
    return s;
}

bool decodeFooter(const unsigned char* bytes, Footer* out) {
    if (std::memcmp(bytes + 16, kFooterMagic, sizeof(kFooterMagic)) != 0) {
        return false;
    }
    out->version = static_cast<uint32_t>(getLE(bytes, 4));
    out->flags = static_cast<uint32_t>(getLE(bytes + 4, 4));
    out->payloadLength = getLE(bytes + 8, 8);
    return true;
}

std::string encodeCodeDirectory(const CodeDirectory& cd) {
    std::string s(kCdMagic, sizeof(kCdMagic));
    putU32(s, kCdVersion);
    s.push_back(static_cast<char>(kHashTypeSha256));
    s.push_back(static_cast<char>(kHashSize));
    putU16(s, 0);
    putU64(s, cd.codeLimit);
    s.append(reinterpret_cast<const char*>(cd.hash), kHashSize);
    putU32(s, static_cast<uint32_t>(cd.identifier.size()));
    s += cd.identifier;
    putU32(s, static_cast<uint32_t>(cd.entitlements.size()));
    s += cd.entitlements;
    return s;
}

bool decodeCodeDirectory(const std::string& blob, CodeDirectory* out) {
    Reader r(blob);
    char magic[4];
    uint64_t version = 0;
    uint64_t hashType = 0;
    uint64_t hashSize = 0;
    uint64_t reserved = 0;
    if (!r.bytes(magic, 4) || std::memcmp(magic, kCdMagic, 4) != 0 || !r.num(&version, 4) ||
        version != kCdVersion || !r.num(&hashType, 1) || hashType != kHashTypeSha256 ||
        !r.num(&hashSize, 1) || hashSize != kHashSize || !r.num(&reserved, 2) ||
        !r.num(&out->codeLimit, 8) || !r.bytes(out->hash, kHashSize) ||
        !r.text(&out->identifier, kMaxIdentifier) ||
        !r.text(&out->entitlements, kMaxEntitlements)) {
        return false;
    }
    return r.done();
}

}  // namespace codesig
}  // namespace mac
}  // namespace sys
