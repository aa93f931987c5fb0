#include "signcert_linux.h"

#include <algorithm>

namespace sys {
namespace mac {
namespace detail {

namespace {

const der::Bytes kBasicConstraints = der::literal("\x55\x1d\x13");
const der::Bytes kKeyUsage = der::literal("\x55\x1d\x0f");
const der::Bytes kExtKeyUsage = der::literal("\x55\x1d\x25");
const der::Bytes kSubjectKeyId = der::literal("\x55\x1d\x0e");
const der::Bytes kAuthorityKeyId = der::literal("\x55\x1d\x23");
const der::Bytes kSubjectAltName = der::literal("\x55\x1d\x11");
const der::Bytes kIssuerAltName = der::literal("\x55\x1d\x12");
const der::Bytes kCertificatePolicies = der::literal("\x55\x1d\x20");
const der::Bytes kCrlNumber = der::literal("\x55\x1d\x14");
const der::Bytes kCodeSigning = der::literal("\x2b\x06\x01\x05\x05\x07\x03\x03");
const der::Bytes kCommonName = der::literal("\x55\x04\x03");
const der::Bytes kSignedData = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02");
const der::Bytes kContentTypeAttribute = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x03");
const der::Bytes kMessageDigestAttribute = der::literal("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04");

// Bounds of what one signature trailer may hold: real ones carry three or four certificates.
constexpr size_t kMaxCertificates = 16;
constexpr size_t kMaxExtensions = 32;
constexpr size_t kMaxRevoked = 100000;

bool readSignedPart(der::Bytes whole, SignedPart* out, der::Reader* tbsFields) {
    der::Reader top(whole);
    der::Element seq, tbs, alg, sig;
    der::Reader r;
    if (!top.expect(der::kSequence, &seq) || !top.atEnd() || !der::enter(seq, der::kSequence, &r) ||
        !r.expect(der::kSequence, &tbs) || !r.expect(der::kSequence, &alg) ||
        !r.expect(der::kBitString, &sig) || !r.atEnd() ||
        !der::wholeBits(sig.body, &out->signature)) {
        return false;
    }
    out->tbs = tbs.whole;
    out->algorithm = alg.body;
    *tbsFields = der::Reader(tbs.body);
    return true;
}

// The extension list's entries: id, criticality and value; false when malformed.
template <typename Each>
bool forEachExtension(der::Bytes listBody, size_t limit, Each each) {
    der::Reader list(listBody);
    size_t count = 0;
    while (!list.atEnd()) {
        der::Element ext, id, value, critical;
        der::Reader fields;
        bool hasCritical = false;
        if (++count > limit || !list.expect(der::kSequence, &ext) ||
            !der::enter(ext, der::kSequence, &fields) || !fields.expect(der::kOid, &id) ||
            !fields.optional(der::kBoolean, &critical, &hasCritical) ||
            !fields.expect(der::kOctetString, &value) || !fields.atEnd()) {
            return false;
        }
        // DER writes no default: a BOOLEAN present is TRUE (0xFF).
        if (hasCritical && (critical.body.size != 1 || critical.body.data[0] != 0xFF)) {
            return false;
        }
        if (!each(id.body, hasCritical, value.body)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- Certificates ------------------------------------------------------------------------

std::unique_ptr<Certificate> Certificate::parse(std::string bytes) {
    std::unique_ptr<Certificate> c(new Certificate());
    c->m_der = std::move(bytes);
    if (!c->read()) {
        return nullptr;
    }
    return c;
}

bool Certificate::read() {
    const der::Bytes whole = der::bytesOf(m_der);
    der::Reader r;
    if (!readSignedPart(whole, &m_signed, &r)) {
        return false;
    }
    der::Element version, serial, alg, issuer, validity, subject, spki, e;
    bool hasVersion = false;
    uint64_t v = 0;
    if (!r.optional(der::contextTag(0), &version, &hasVersion)) {
        return false;
    }
    if (hasVersion) {
        der::Reader vr(version.body);
        der::Element vi;
        if (!vr.expect(der::kInteger, &vi) || !vr.atEnd() || !der::smallInteger(vi.body, 2, &v)) {
            return false;
        }
    }
    der::Reader times;
    der::Element notBefore, notAfter;
    if (!r.expect(der::kInteger, &serial) || serial.body.size == 0 || serial.body.size > 32 ||
        !r.expect(der::kSequence, &alg) || !r.expect(der::kSequence, &issuer) ||
        !r.expect(der::kSequence, &validity) || !der::enter(validity, der::kSequence, &times) ||
        !times.next(&notBefore) || !times.next(&notAfter) || !times.atEnd() ||
        !r.expect(der::kSequence, &subject) || !r.expect(der::kSequence, &spki)) {
        return false;
    }
    // What is read but cannot be judged (a validity time of another form, a signature algorithm
    // that differs inside and outside the signed part) keeps the certificate out of any trusted
    // chain; it still names a signer and holds a key.
    if (!der::timeOf(notBefore, &m_notBefore) || !der::timeOf(notAfter, &m_notAfter) ||
        alg.body != m_signed.algorithm) {
        m_unhandled = true;
    }
    m_serial = serial.body;
    m_issuer = issuer.whole;
    m_subject = subject.whole;
    m_hasKey = pubkey::readPublicKeyInfo(spki.whole, &m_key);
    bool present = false;
    if (!r.optional(der::contextPrimitive(1), &e, &present) ||
        !r.optional(der::contextPrimitive(2), &e, &present) ||
        !r.optional(der::contextTag(3), &e, &present)) {
        return false;
    }
    if (present) {
        der::Reader inner(e.body);
        der::Element list;
        if (v != 2 || !inner.expect(der::kSequence, &list) || !inner.atEnd() ||
            !readExtensions(list.body)) {
            return false;
        }
    }
    return r.atEnd();
}

bool Certificate::readExtensions(der::Bytes body) {
    // An extension value that does not read as its kind, or a second extension of a kind
    // (which would say two things at once), keeps the certificate out of any trusted chain.
    return forEachExtension(body, kMaxExtensions,
                            [this](der::Bytes id, bool critical, der::Bytes value) {
                                if (std::find(m_extensionIds.begin(), m_extensionIds.end(), id) !=
                                        m_extensionIds.end() ||
                                    !readExtension(id, critical, value)) {
                                    m_unhandled = true;
                                }
                                m_extensionIds.push_back(id);
                                return true;
                            });
}

bool Certificate::readExtension(der::Bytes id, bool critical, der::Bytes value) {
    der::Reader r(value);
    der::Element e;
    der::Reader inner;
    if (id == kBasicConstraints) {
        if (!r.expect(der::kSequence, &e) || !r.atEnd() || !der::enter(e, der::kSequence, &inner)) {
            return false;
        }
        der::Element ca, pathLength;
        bool hasCa = false, hasPath = false;
        if (!inner.optional(der::kBoolean, &ca, &hasCa) ||
            !inner.optional(der::kInteger, &pathLength, &hasPath) || !inner.atEnd()) {
            return false;
        }
        if (hasCa && (ca.body.size != 1 || ca.body.data[0] != 0xFF)) {
            return false;
        }
        m_ca = hasCa;
        uint64_t length = 0;
        if (hasPath) {
            if (!der::smallInteger(pathLength.body, 255, &length)) {
                return false;
            }
            m_pathLength = static_cast<int>(length);
        }
        return true;
    }
    if (id == kKeyUsage) {
        m_hasKeyUsage = true;
        return r.expect(der::kBitString, &e) && r.atEnd() && der::bitFlags(e.body, &m_keyUsage);
    }
    if (id == kExtKeyUsage) {
        m_hasExtKeyUsage = true;
        if (!r.expect(der::kSequence, &e) || !r.atEnd() || !der::enter(e, der::kSequence, &inner) ||
            inner.atEnd()) {
            return false;
        }
        while (!inner.atEnd()) {
            der::Element purpose;
            if (!inner.expect(der::kOid, &purpose)) {
                return false;
            }
            m_codeSigning = m_codeSigning || purpose.body == kCodeSigning;
        }
        return true;
    }
    if (id == kSubjectKeyId) {
        if (!r.expect(der::kOctetString, &e) || !r.atEnd()) {
            return false;
        }
        m_subjectKeyId = e.body;
        return true;
    }
    if (id == kAuthorityKeyId) {
        if (!r.expect(der::kSequence, &e) || !r.atEnd() || !der::enter(e, der::kSequence, &inner)) {
            return false;
        }
        der::Element keyId;
        bool hasKeyId = false;
        if (!inner.optional(der::contextPrimitive(0), &keyId, &hasKeyId)) {
            return false;
        }
        if (hasKeyId) {
            m_authorityKeyId = keyId.body;
        }
        return true;
    }
    // Understood well enough to need no check of its own here; a critical extension of
    // any other kind (name constraints among them) keeps the certificate out of a chain.
    if (critical && id != kSubjectAltName && id != kIssuerAltName && id != kCertificatePolicies) {
        m_unhandled = true;
    }
    return true;
}

bool Certificate::hasExtension(const std::string& oidBody) const {
    const der::Bytes want = der::bytesOf(oidBody);
    return std::find(m_extensionIds.begin(), m_extensionIds.end(), want) != m_extensionIds.end();
}

Certificate::Name Certificate::commonName(std::string* out) const {
    der::Reader top(m_subject);
    der::Element name;
    der::Reader rdns;
    if (!top.expect(der::kSequence, &name) || !der::enter(name, der::kSequence, &rdns)) {
        return Name::Unreadable;
    }
    while (!rdns.atEnd()) {
        der::Element rdn;
        der::Reader attributes;
        if (!rdns.next(&rdn) || !der::enter(rdn, der::kSet, &attributes)) {
            return Name::Unreadable;
        }
        while (!attributes.atEnd()) {
            der::Element attribute, type, value;
            der::Reader fields;
            if (!attributes.next(&attribute) || !der::enter(attribute, der::kSequence, &fields) ||
                !fields.expect(der::kOid, &type) || !fields.next(&value)) {
                return Name::Unreadable;
            }
            if (type.body == kCommonName) {
                std::optional<std::string> text = der::stringToUtf8(value);
                if (!text) {
                    return Name::Unreadable;
                }
                *out = std::move(*text);
                return Name::Read;
            }
        }
    }
    return Name::Absent;
}

// ---- Revocation lists --------------------------------------------------------------------

std::unique_ptr<RevocationList> RevocationList::parse(std::string bytes) {
    std::unique_ptr<RevocationList> l(new RevocationList());
    l->m_der = std::move(bytes);
    if (!l->read()) {
        return nullptr;
    }
    return l;
}

bool RevocationList::read() {
    const der::Bytes whole = der::bytesOf(m_der);
    der::Reader r;
    if (!readSignedPart(whole, &m_signed, &r)) {
        return false;
    }
    der::Element version, alg, issuer, thisUpdate, next;
    bool present = false;
    if (!r.optional(der::kInteger, &version, &present) || !r.expect(der::kSequence, &alg) ||
        alg.body != m_signed.algorithm || !r.expect(der::kSequence, &issuer) ||
        !r.next(&thisUpdate)) {
        return false;
    }
    m_issuer = issuer.whole;
    if (!r.optional(der::kUtcTime, &next, &present) ||
        (!present && !r.optional(der::kGeneralizedTime, &next, &present))) {
        return false;
    }
    der::Element revoked;
    if (!r.optional(der::kSequence, &revoked, &present)) {
        return false;
    }
    if (present) {
        der::Reader entries(revoked.body);
        while (!entries.atEnd()) {
            der::Element entry, serial;
            der::Reader fields;
            if (m_revoked.size() >= kMaxRevoked || !entries.expect(der::kSequence, &entry) ||
                !der::enter(entry, der::kSequence, &fields) ||
                !fields.expect(der::kInteger, &serial)) {
                return false;
            }
            m_revoked.push_back(serial.body);
        }
    }
    der::Element extensions;
    if (!r.optional(der::contextTag(0), &extensions, &present)) {
        return false;
    }
    if (present) {
        der::Reader inner(extensions.body);
        der::Element list;
        if (!inner.expect(der::kSequence, &list) || !inner.atEnd() ||
            !forEachExtension(list.body, kMaxExtensions,
                              [this](der::Bytes id, bool critical, der::Bytes) {
                                  if (critical && id != kAuthorityKeyId && id != kCrlNumber) {
                                      m_unhandled = true;
                                  }
                                  return true;
                              })) {
            return false;
        }
    }
    return r.atEnd();
}

bool RevocationList::lists(der::Bytes serial) const {
    return std::find(m_revoked.begin(), m_revoked.end(), serial) != m_revoked.end();
}

// ---- CMS SignedData ----------------------------------------------------------------------

std::unique_ptr<SignedData> SignedData::parse(std::string bytes) {
    std::unique_ptr<SignedData> s(new SignedData());
    s->m_der = std::move(bytes);
    if (!s->read()) {
        return nullptr;
    }
    return s;
}

bool SignedData::read() {
    der::Reader top(reinterpret_cast<const uint8_t*>(m_der.data()), m_der.size());
    der::Element info, type, explicitContent, signedData;
    der::Reader r, inner;
    if (!top.expect(der::kSequence, &info) || !top.atEnd() ||
        !der::enter(info, der::kSequence, &r) || !r.expect(der::kOid, &type) ||
        type.body != kSignedData || !r.expect(der::contextTag(0), &explicitContent) || !r.atEnd()) {
        return false;
    }
    der::Reader wrapped(explicitContent.body);
    if (!wrapped.expect(der::kSequence, &signedData) || !wrapped.atEnd() ||
        !der::enter(signedData, der::kSequence, &inner)) {
        return false;
    }
    der::Element version, digestAlgorithms, encapsulated, certificates, crls, signerInfos;
    bool present = false;
    if (!inner.expect(der::kInteger, &version) || !inner.expect(der::kSet, &digestAlgorithms) ||
        !inner.expect(der::kSequence, &encapsulated)) {
        return false;
    }
    // The content: its type, and the content itself, attached ([0] EXPLICIT OCTET STRING).
    der::Reader enc(encapsulated.body);
    der::Element contentType, contentWrap, content;
    if (!enc.expect(der::kOid, &contentType) || !enc.expect(der::contextTag(0), &contentWrap) ||
        !enc.atEnd()) {
        return false;
    }
    der::Reader cw(contentWrap.body);
    if (!cw.expect(der::kOctetString, &content) || !cw.atEnd()) {
        return false;
    }
    m_contentType = contentType.body;
    m_content = content.body;
    if (!inner.optional(der::contextTag(0), &certificates, &present)) {
        return false;
    }
    if (present) {
        der::Reader certs(certificates.body);
        while (!certs.atEnd()) {
            der::Element cert;
            if (!certs.next(&cert) || m_certs.size() >= kMaxCertificates) {
                return false;
            }
            // Other kinds of certificate (attribute certificates and the like) sign nothing here;
            // a certificate that does not read makes the whole structure unreadable.
            if (cert.tag != der::kSequence) {
                continue;
            }
            std::unique_ptr<Certificate> c = Certificate::parse(cert.whole.str());
            if (!c) {
                return false;
            }
            m_certs.push_back(std::move(c));
        }
    }
    if (!inner.optional(der::contextTag(1), &crls, &present) ||
        !inner.expect(der::kSet, &signerInfos) || !inner.atEnd()) {
        return false;
    }
    der::Reader signers(signerInfos.body);
    der::Element first;
    // Exactly one signer: the signature is the maker's or nobody's.
    if (signers.next(&first) && signers.atEnd()) {
        if (!readSigner(first)) {
            m_signer = nullptr;
        }
    }
    return true;
}

bool SignedData::readSigner(const der::Element& info) {
    der::Reader r;
    der::Element version, sid, digest, attributes, algorithm, signature, unsignedAttributes;
    bool hasAttributes = false, hasUnsigned = false;
    if (!der::enter(info, der::kSequence, &r) || !r.expect(der::kInteger, &version) ||
        !r.next(&sid) || !r.expect(der::kSequence, &digest) ||
        !r.optional(der::contextTag(0), &attributes, &hasAttributes) ||
        !r.expect(der::kSequence, &algorithm) || !r.expect(der::kOctetString, &signature) ||
        !r.optional(der::contextTag(1), &unsignedAttributes, &hasUnsigned) || !r.atEnd()) {
        return false;
    }
    m_digest = pubkey::digestAlgorithm(digest.body);
    m_signatureAlgorithm = algorithm.body;
    m_signature = signature.body;
    if (hasAttributes) {
        m_signedAttributes = attributes.whole;
    }
    // The signer is named by issuer and serial number, or by subject key identifier.
    if (sid.tag == der::kSequence) {
        der::Reader ias(sid.body);
        der::Element issuer, serial;
        if (!ias.expect(der::kSequence, &issuer) || !ias.expect(der::kInteger, &serial) ||
            !ias.atEnd()) {
            return false;
        }
        for (const auto& c : m_certs) {
            if (c->issuer() == issuer.whole && c->serial() == serial.body) {
                m_signer = c.get();
                break;
            }
        }
    } else if (sid.tag == der::contextPrimitive(0)) {
        for (const auto& c : m_certs) {
            if (!c->subjectKeyId().empty() && c->subjectKeyId() == sid.body) {
                m_signer = c.get();
                break;
            }
        }
    } else {
        return false;
    }
    return m_signer != nullptr;
}

bool SignedData::signatureHolds() const {
    const pubkey::PublicKey* key = m_signer != nullptr ? m_signer->key() : nullptr;
    const size_t size = pubkey::digestSize(m_digest);
    if (key == nullptr || size == 0) {
        return false;
    }
    uint8_t contentDigest[pubkey::kMaxDigest];
    pubkey::digestOf(m_digest, m_content.data, m_content.size, contentDigest);
    const pubkey::SignatureAlgorithm algorithm =
        pubkey::signatureAlgorithm(m_signatureAlgorithm, m_digest);
    if (algorithm.digest != m_digest) {
        return false;
    }
    if (m_signedAttributes.empty()) {
        return pubkey::verify(*key, algorithm, contentDigest, m_signature);
    }
    // Signed attributes: the content type and the content's digest each once, with one value,
    // and the signature over the attributes as a SET OF (RFC 5652, 5.3 and 5.4).
    der::Reader top(m_signedAttributes);
    der::Element all;
    der::Reader attributes;
    if (!top.next(&all) || !der::enter(all, der::contextTag(0), &attributes)) {
        return false;
    }
    int typeSeen = 0, digestSeen = 0;
    while (!attributes.atEnd()) {
        der::Element attribute, id, values, value;
        der::Reader fields, valueSet;
        if (!attributes.expect(der::kSequence, &attribute) ||
            !der::enter(attribute, der::kSequence, &fields) || !fields.expect(der::kOid, &id) ||
            !fields.expect(der::kSet, &values) || !fields.atEnd()) {
            return false;
        }
        const bool isType = id.body == kContentTypeAttribute;
        const bool isDigest = id.body == kMessageDigestAttribute;
        if (!isType && !isDigest) {
            continue;
        }
        valueSet = der::Reader(values.body);
        if (!valueSet.next(&value) || !valueSet.atEnd()) {
            return false;
        }
        if (isType) {
            ++typeSeen;
            if (value.tag != der::kOid || value.body != m_contentType) {
                return false;
            }
        } else {
            ++digestSeen;
            if (value.tag != der::kOctetString || value.body != der::Bytes{contentDigest, size}) {
                return false;
            }
        }
    }
    if (typeSeen != 1 || digestSeen != 1) {
        return false;
    }
    std::string encoded = m_signedAttributes.str();
    encoded[0] = static_cast<char>(der::kSet);
    uint8_t attributesDigest[pubkey::kMaxDigest];
    pubkey::digestOf(m_digest, reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(),
                     attributesDigest);
    return pubkey::verify(*key, algorithm, attributesDigest, m_signature);
}

bool signedBy(const SignedPart& part, const pubkey::PublicKey& key) {
    const pubkey::SignatureAlgorithm algorithm =
        pubkey::signatureAlgorithm(part.algorithm, pubkey::Digest::None);
    uint8_t digest[pubkey::kMaxDigest];
    return pubkey::digestOf(algorithm.digest, part.tbs.data, part.tbs.size, digest) &&
           pubkey::verify(key, algorithm, digest, part.signature);
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
