#include "system/pubkey.h"

#include <gmp.h>
#include <nettle/base64.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include <cstring>
#include <vector>

#include "system/digestalgo.h"
#include "system/sha256.h"

namespace sys {
namespace pubkey {

namespace {

// The DER bodies of the OIDs read here.
const der::Bytes kSha256 = der::literal("\x60\x86\x48\x01\x65\x03\x04\x02\x01");
const der::Bytes kSha384 = der::literal("\x60\x86\x48\x01\x65\x03\x04\x02\x02");
const der::Bytes kSha512 = der::literal("\x60\x86\x48\x01\x65\x03\x04\x02\x03");
const der::Bytes kRsaEncryption = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01");
const der::Bytes kSha256WithRsa = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b");
const der::Bytes kSha384WithRsa = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c");
const der::Bytes kSha512WithRsa = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d");
const der::Bytes kEcPublicKey = der::literal("\x2a\x86\x48\xce\x3d\x02\x01");
const der::Bytes kEcdsaSha256 = der::literal("\x2a\x86\x48\xce\x3d\x04\x03\x02");
const der::Bytes kEcdsaSha384 = der::literal("\x2a\x86\x48\xce\x3d\x04\x03\x03");
const der::Bytes kEcdsaSha512 = der::literal("\x2a\x86\x48\xce\x3d\x04\x03\x04");
const der::Bytes kP256 = der::literal("\x2a\x86\x48\xce\x3d\x03\x01\x07");
const der::Bytes kP384 = der::literal("\x2b\x81\x04\x00\x22");

// Nettle's hash behind a digest kind; null for none.
const nettle_hash* hashOf(Digest d) {
    switch (d) {
        case Digest::Sha256:
            return sha256Hash();
        case Digest::Sha384:
            return &nettle_sha384;
        case Digest::Sha512:
            return &nettle_sha512;
        case Digest::None:
            break;
    }
    return nullptr;
}

// An AlgorithmIdentifier's OID, and whether its parameters are absent or NULL.
bool algorithm(der::Bytes body, der::Bytes* id, der::Element* params, bool* hasParams) {
    der::Reader r(body);
    der::Element e;
    if (!r.expect(der::kOid, &e)) {
        return false;
    }
    *id = e.body;
    *hasParams = false;
    if (!r.atEnd()) {
        if (!r.next(params)) {
            return false;
        }
        *hasParams = true;
    }
    return r.atEnd();
}

bool absentOrNull(bool hasParams, const der::Element& params) {
    return !hasParams || (params.tag == der::kNull && params.body.size == 0);
}

// The DigestInfo that PKCS #1 v1.5 signs, up to the digest itself.
der::Bytes digestInfoPrefix(Digest d) {
    switch (d) {
        case Digest::Sha256:
            return der::literal(
                "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20");
        case Digest::Sha384:
            return der::literal(
                "\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30");
        case Digest::Sha512:
            return der::literal(
                "\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40");
        case Digest::None:
            break;
    }
    return {};
}

void importBytes(mpz_t v, const std::string& bytes) {
    mpz_import(v, bytes.size(), 1, 1, 0, 0, bytes.data());
}
void importBytes(mpz_t v, const uint8_t* bytes, size_t size) {
    mpz_import(v, size, 1, 1, 0, 0, bytes);
}

// nettle's RSA public key, set up from the key's bytes and cleared when it goes.
struct RsaKey {
    rsa_public_key key;
    bool ready = false;
    explicit RsaKey(const PublicKey& k) {
        rsa_public_key_init(&key);
        importBytes(key.n, k.first);
        importBytes(key.e, k.second);
        ready = rsa_public_key_prepare(&key) == 1;
    }
    ~RsaKey() { rsa_public_key_clear(&key); }
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
};

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

const ecc_curve* curveOf(KeyKind kind) {
    switch (kind) {
        case KeyKind::EcP256:
            return nettle_get_secp_256r1();
        case KeyKind::EcP384:
            return nettle_get_secp_384r1();
        default:
            return nullptr;
    }
}

bool verifyRsa(const PublicKey& key, Digest d, const uint8_t* digest, der::Bytes signature) {
    RsaKey rsa(key);
    // The signature is exactly as long as the modulus, as PKCS #1 asks of it.
    if (!rsa.ready || signature.size != rsa.key.size) {
        return false;
    }
    const der::Bytes prefix = digestInfoPrefix(d);
    const size_t n = digestSize(d);
    std::vector<uint8_t> info(prefix.data, prefix.data + prefix.size);
    info.insert(info.end(), digest, digest + n);
    Mpz s;
    importBytes(s.v, signature.data, signature.size);
    return rsa_pkcs1_verify(&rsa.key, info.size(), info.data(), s.v) == 1;
}

bool verifyEcdsa(const PublicKey& key, Digest d, const uint8_t* digest, der::Bytes signature) {
    const ecc_curve* curve = curveOf(key.kind);
    if (curve == nullptr) {
        return false;
    }
    der::Reader outer(signature);
    der::Element seq, r, s;
    der::Reader inner;
    der::Bytes rm, sm;
    if (!outer.expect(der::kSequence, &seq) || !outer.atEnd() ||
        !der::enter(seq, der::kSequence, &inner) || !inner.expect(der::kInteger, &r) ||
        !inner.expect(der::kInteger, &s) || !inner.atEnd() || !der::unsignedInteger(r.body, &rm) ||
        !der::unsignedInteger(s.body, &sm) || rm.size > 66 || sm.size > 66) {
        return false;
    }
    ecc_point pub;
    ecc_point_init(&pub, curve);
    Mpz x, y;
    importBytes(x.v, key.first);
    importBytes(y.v, key.second);
    bool ok = ecc_point_set(&pub, x.v, y.v) == 1;
    if (ok) {
        dsa_signature sig;
        dsa_signature_init(&sig);
        importBytes(sig.r, rm.data, rm.size);
        importBytes(sig.s, sm.data, sm.size);
        ok = ecdsa_verify(&pub, digestSize(d), digest, &sig) == 1;
        dsa_signature_clear(&sig);
    }
    ecc_point_clear(&pub);
    return ok;
}

}  // namespace

size_t digestSize(Digest d) {
    const nettle_hash* hash = hashOf(d);
    return hash != nullptr ? hash->digest_size : 0;
}

bool digestOf(Digest d, const uint8_t* data, size_t size, uint8_t* out) {
    RunningDigest digest(hashOf(d));
    if (!digest.valid()) {
        return false;
    }
    digest.update(data, size);
    digest.finish(out);
    return true;
}

Digest digestAlgorithm(der::Bytes algorithmBody) {
    der::Bytes id;
    der::Element params;
    bool hasParams = false;
    if (!algorithm(algorithmBody, &id, &params, &hasParams) || !absentOrNull(hasParams, params)) {
        return Digest::None;
    }
    if (id == kSha256) {
        return Digest::Sha256;
    }
    if (id == kSha384) {
        return Digest::Sha384;
    }
    if (id == kSha512) {
        return Digest::Sha512;
    }
    return Digest::None;
}

bool readPublicKeyInfo(der::Bytes spki, PublicKey* out, size_t minimumModulusBytes) {
    der::Reader top(spki);
    der::Element seq, alg, bits;
    der::Reader r;
    if (!top.expect(der::kSequence, &seq) || !top.atEnd() || !der::enter(seq, der::kSequence, &r) ||
        !r.expect(der::kSequence, &alg) || !r.expect(der::kBitString, &bits) || !r.atEnd()) {
        return false;
    }
    der::Bytes id;
    der::Element params;
    bool hasParams = false;
    der::Bytes key;
    if (!algorithm(alg.body, &id, &params, &hasParams) || !der::wholeBits(bits.body, &key)) {
        return false;
    }
    PublicKey k;
    if (id == kRsaEncryption) {
        if (!absentOrNull(hasParams, params)) {
            return false;
        }
        der::Reader kr(key);
        der::Element kseq, n, e;
        der::Reader fields;
        der::Bytes nm, em;
        if (!kr.expect(der::kSequence, &kseq) || !kr.atEnd() ||
            !der::enter(kseq, der::kSequence, &fields) || !fields.expect(der::kInteger, &n) ||
            !fields.expect(der::kInteger, &e) || !fields.atEnd() ||
            !der::unsignedInteger(n.body, &nm) || !der::unsignedInteger(e.body, &em)) {
            return false;
        }
        // Up to 16384 bits; an odd exponent of at least 3 and at most 64 bits.
        if (nm.size < minimumModulusBytes || nm.size > 2048 || (nm.data[nm.size - 1] & 1) == 0 ||
            em.size > 8 || (em.data[em.size - 1] & 1) == 0 || (em.size == 1 && em.data[0] < 3)) {
            return false;
        }
        k.kind = KeyKind::Rsa;
        k.first = nm.str();
        k.second = em.str();
    } else if (id == kEcPublicKey) {
        if (!hasParams || params.tag != der::kOid) {
            return false;
        }
        size_t coordinate = 0;
        if (params.body == kP256) {
            k.kind = KeyKind::EcP256;
            coordinate = 32;
        } else if (params.body == kP384) {
            k.kind = KeyKind::EcP384;
            coordinate = 48;
        } else {
            return false;
        }
        if (key.size != 1 + 2 * coordinate || key.data[0] != 0x04) {
            return false;
        }
        k.first.assign(reinterpret_cast<const char*>(key.data + 1), coordinate);
        k.second.assign(reinterpret_cast<const char*>(key.data + 1 + coordinate), coordinate);
    } else {
        return false;
    }
    *out = std::move(k);
    return true;
}

SignatureAlgorithm signatureAlgorithm(der::Bytes algorithmBody, Digest digestOfSigner) {
    der::Bytes id;
    der::Element params;
    bool hasParams = false;
    SignatureAlgorithm a;
    if (!algorithm(algorithmBody, &id, &params, &hasParams)) {
        return a;
    }
    struct Row {
        const der::Bytes* id;
        KeyKind family;
        Digest digest;  // None: the signer's
        bool nullParams;
    };
    const Row rows[] = {
        {&kSha256WithRsa, KeyKind::Rsa, Digest::Sha256, true},
        {&kSha384WithRsa, KeyKind::Rsa, Digest::Sha384, true},
        {&kSha512WithRsa, KeyKind::Rsa, Digest::Sha512, true},
        {&kRsaEncryption, KeyKind::Rsa, Digest::None, true},
        {&kEcdsaSha256, KeyKind::EcP256, Digest::Sha256, false},
        {&kEcdsaSha384, KeyKind::EcP256, Digest::Sha384, false},
        {&kEcdsaSha512, KeyKind::EcP256, Digest::Sha512, false},
        {&kEcPublicKey, KeyKind::EcP256, Digest::None, false},
    };
    for (const Row& row : rows) {
        if (id != *row.id) {
            continue;
        }
        // RSA's parameters are NULL or absent; ECDSA's are absent.
        if (row.nullParams ? !absentOrNull(hasParams, params) : hasParams) {
            return a;
        }
        a.family = row.family;
        a.digest = row.digest != Digest::None ? row.digest : digestOfSigner;
        break;
    }
    return a;
}

bool verify(const PublicKey& key, const SignatureAlgorithm& algorithm, const uint8_t* digest,
            der::Bytes signature) {
    if (algorithm.digest == Digest::None) {
        return false;
    }
    if (algorithm.family == KeyKind::Rsa && key.kind == KeyKind::Rsa) {
        return verifyRsa(key, algorithm.digest, digest, signature);
    }
    if (algorithm.family == KeyKind::EcP256 &&
        (key.kind == KeyKind::EcP256 || key.kind == KeyKind::EcP384)) {
        return verifyEcdsa(key, algorithm.digest, digest, signature);
    }
    return false;
}

bool rsaRecover(const PublicKey& key, const uint8_t* block, size_t size, std::string* out) {
    const size_t k = key.modulusBytes();
    if (k == 0 || size == 0 || size > k) {
        return false;
    }
    Mpz n, e, c, m;
    importBytes(n.v, key.first);
    importBytes(e.v, key.second);
    importBytes(c.v, block, size);
    if (mpz_cmp(c.v, n.v) >= 0) {
        return false;
    }
    // The exponent is public: no need to hide the operation's timing.
    mpz_powm(m.v, c.v, e.v, n.v);
    std::vector<uint8_t> em(k, 0);
    size_t count = 0;
    const size_t bytes = (mpz_sizeinbase(m.v, 2) + 7) / 8;
    if (bytes > k) {
        return false;
    }
    mpz_export(em.data() + (k - bytes), &count, 1, 1, 0, 0, m.v);
    // 00 01 FF*8.. 00 data
    if (em[0] != 0x00 || em[1] != 0x01) {
        return false;
    }
    size_t i = 2;
    while (i < k && em[i] == 0xFF) {
        ++i;
    }
    if (i < 10 || i >= k || em[i] != 0x00) {
        return false;
    }
    ++i;
    out->assign(reinterpret_cast<const char*>(em.data() + i), k - i);
    return true;
}

bool pemBlock(const std::string& text, const char* label, std::string* der, size_t* endOffset) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const std::string end = std::string("-----END ") + label + "-----";
    const size_t at = text.find(begin);
    if (at == std::string::npos) {
        return false;
    }
    const size_t from = at + begin.size();
    const size_t to = text.find(end, from);
    if (to == std::string::npos) {
        return false;
    }
    const size_t length = to - from;
    std::vector<uint8_t> bytes(BASE64_DECODE_LENGTH(length) + 1);
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t produced = bytes.size();
    if (base64_decode_update(&ctx, &produced, bytes.data(), length, text.data() + from) != 1 ||
        base64_decode_final(&ctx) != 1) {
        return false;
    }
    der->assign(reinterpret_cast<const char*>(bytes.data()), produced);
    if (endOffset != nullptr) {
        *endOffset = to + end.size();
    }
    return true;
}

}  // namespace pubkey
}  // namespace sys
