// The certificates, revocation lists and CMS SignedData of signature trailers, read with the
// bounded DER reader (system/der.h): only what the trust decision asks of them is kept, each
// structure's bytes owned by its object and every view pointing into them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system/der.h"
#include "system/pubkey.h"

namespace sys {
namespace mac {
namespace detail {

// Key usage bits as the certificate's named-bit list numbers them.
constexpr uint32_t kKeyUsageDigitalSignature = 1u << 0;
constexpr uint32_t kKeyUsageKeyCertSign = 1u << 5;
constexpr uint32_t kKeyUsageCrlSign = 1u << 6;

// What is signed, how, and the signature: the same three of a certificate and a list.
struct SignedPart {
    der::Bytes tbs;        // the whole signed structure
    der::Bytes algorithm;  // the AlgorithmIdentifier's body
    der::Bytes signature;  // the BIT STRING's bytes
};

class Certificate {
public:
    // One certificate filling `bytes`; null for anything else.
    static std::unique_ptr<Certificate> parse(std::string bytes);

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    const std::string& encoded() const { return m_der; }
    const SignedPart& signedPart() const { return m_signed; }
    der::Bytes serial() const { return m_serial; }    // the INTEGER's body
    der::Bytes issuer() const { return m_issuer; }    // the whole Name
    der::Bytes subject() const { return m_subject; }  // the whole Name
    bool selfIssued() const { return m_issuer == m_subject; }
    int64_t notBefore() const { return m_notBefore; }
    int64_t notAfter() const { return m_notAfter; }
    // The subject key, when it is one of the kinds that can check signatures here.
    const pubkey::PublicKey* key() const { return m_hasKey ? &m_key : nullptr; }

    bool isCa() const { return m_ca; }
    int pathLength() const { return m_pathLength; }  // -1: no limit
    bool hasKeyUsage() const { return m_hasKeyUsage; }
    uint32_t keyUsage() const { return m_keyUsage; }
    bool hasExtendedKeyUsage() const { return m_hasExtKeyUsage; }
    bool codeSigningPurpose() const { return m_codeSigning; }
    der::Bytes subjectKeyId() const { return m_subjectKeyId; }
    der::Bytes authorityKeyId() const { return m_authorityKeyId; }
    // An extension is critical but not understood, or restricts names (which is not judged
    // here): the certificate can take no place in a trusted chain.
    bool unhandledCritical() const { return m_unhandled; }
    // Whether an extension with the OID `oidBody` (DER body) is present.
    bool hasExtension(const std::string& oidBody) const;
    // The first common name of the subject as UTF-8 in `out` (Read); Absent when the subject
    // has none; Unreadable when the subject does not read as a name or the common name is not
    // a string the DER reader takes (a control character in it among them).
    enum class Name { Read, Absent, Unreadable };
    Name commonName(std::string* out) const;

private:
    Certificate() = default;
    bool read();
    bool readExtensions(der::Bytes body);
    // One extension's value; false when it does not read as its kind.
    bool readExtension(der::Bytes id, bool critical, der::Bytes value);

    std::string m_der;
    SignedPart m_signed;
    der::Bytes m_serial, m_issuer, m_subject;
    int64_t m_notBefore = 0, m_notAfter = 0;
    pubkey::PublicKey m_key;
    bool m_hasKey = false;
    bool m_ca = false;
    int m_pathLength = -1;
    bool m_hasKeyUsage = false;
    uint32_t m_keyUsage = 0;
    bool m_hasExtKeyUsage = false;
    bool m_codeSigning = false;
    der::Bytes m_subjectKeyId, m_authorityKeyId;
    bool m_unhandled = false;
    std::vector<der::Bytes> m_extensionIds;
};

class RevocationList {
public:
    static std::unique_ptr<RevocationList> parse(std::string bytes);

    RevocationList(const RevocationList&) = delete;
    RevocationList& operator=(const RevocationList&) = delete;

    const SignedPart& signedPart() const { return m_signed; }
    der::Bytes issuer() const { return m_issuer; }
    bool unhandledCritical() const { return m_unhandled; }
    bool lists(der::Bytes serial) const;

private:
    RevocationList() = default;
    bool read();

    std::string m_der;
    SignedPart m_signed;
    der::Bytes m_issuer;
    bool m_unhandled = false;
    std::vector<der::Bytes> m_revoked;
};

// A CMS SignedData (in its ContentInfo) with its content attached and exactly one signer.
class SignedData {
public:
    // Null when `bytes` are not one whole SignedData.
    static std::unique_ptr<SignedData> parse(std::string bytes);

    SignedData(const SignedData&) = delete;
    SignedData& operator=(const SignedData&) = delete;

    der::Bytes content() const { return m_content; }
    const std::vector<std::unique_ptr<Certificate>>& certificates() const { return m_certs; }
    // The certificate the one signer names, or null (no single signer, or not among them).
    const Certificate* signer() const { return m_signer; }
    // Whether the signer's signature over the content holds under the signer's key.
    bool signatureHolds() const;

private:
    SignedData() = default;
    bool read();
    bool readSigner(const der::Element& info);

    std::string m_der;
    der::Bytes m_contentType;
    der::Bytes m_content;
    std::vector<std::unique_ptr<Certificate>> m_certs;
    const Certificate* m_signer = nullptr;
    pubkey::Digest m_digest = pubkey::Digest::None;
    der::Bytes m_signedAttributes;  // whole, tag [0] included; empty when absent
    der::Bytes m_signatureAlgorithm;
    der::Bytes m_signature;
};

// Whether `part` carries a signature by `key` that holds.
bool signedBy(const SignedPart& part, const pubkey::PublicKey& key);

}  // namespace detail
}  // namespace mac
}  // namespace sys
