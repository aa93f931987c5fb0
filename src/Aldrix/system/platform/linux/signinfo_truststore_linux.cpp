// The pinned trust store and the judgement of a signer's chain against it.
#include <string>

#include "signinfo_linux.h"
#include "signinfo_parts_linux.h"
#include "system/pubkey.h"

namespace sys {
namespace mac {
namespace detail {

namespace {

// No real chain is longer; a longer one is refused rather than followed.
constexpr size_t kMaxChain = 10;

const std::string kBasicConstraintsId("\x55\x1d\x13", 3);

// Every PEM block named `label` of the text, decoded.
std::vector<std::string> pemBlocks(const char* text, const char* label) {
    std::vector<std::string> out;
    std::string rest = text != nullptr ? text : "";
    std::string der;
    size_t end = 0;
    while (pubkey::pemBlock(rest, label, &der, &end)) {
        out.push_back(std::move(der));
        rest.erase(0, end);
    }
    return out;
}

bool sameCertificate(const Certificate& a, const Certificate& b) {
    return a.encoded() == b.encoded();
}

const Certificate* pinned(const TrustStore& trust, const Certificate& c) {
    for (const auto& anchor : trust.anchors) {
        if (sameCertificate(*anchor, c)) {
            return anchor.get();
        }
    }
    return nullptr;
}

// Whether `issuer` names itself as the one that issued `c` (name, and key identifier where
// both say one).
bool mayHaveIssued(const Certificate& issuer, const Certificate& c) {
    if (issuer.subject() != c.issuer()) {
        return false;
    }
    return c.authorityKeyId().empty() || issuer.subjectKeyId().empty() ||
           c.authorityKeyId() == issuer.subjectKeyId();
}

bool signatureOf(const Certificate& c, const Certificate& issuer) {
    const pubkey::PublicKey* key = issuer.key();
    return key != nullptr && signedBy(c.signedPart(), *key);
}

}  // namespace

TrustStore readTrustStore(const char* anchorsPem, const char* crlPem) {
    TrustStore t;
    for (std::string& der : pemBlocks(anchorsPem, "CERTIFICATE")) {
        if (std::unique_ptr<Certificate> c = Certificate::parse(std::move(der))) {
            t.anchors.push_back(std::move(c));
        }
    }
    for (std::string& der : pemBlocks(crlPem, "X509 CRL")) {
        if (std::unique_ptr<RevocationList> l = RevocationList::parse(std::move(der))) {
            t.revocationLists.push_back(std::move(l));
        }
    }
    return t;
}

const TrustStore& trustStore() {
    static const TrustStore s_trust = readTrustStore(signTrustAnchorsPem(), signTrustCrlPem());
    return s_trust;
}

ChainResult verifyChain(const Certificate& leaf,
                        const std::vector<std::unique_ptr<Certificate>>& offered, int64_t now,
                        const TrustStore& trust) {
    ChainResult result;
    // Whether each link's signature held, as the chain was built (signatures[i]: chain[i] by
    // chain[i + 1]).
    std::vector<bool> signatures;
    const Certificate* current = pinned(trust, leaf);
    bool currentPinned = current != nullptr;
    if (current == nullptr) {
        current = &leaf;
    }
    result.chain.push_back(current);
    bool reachedAnchor = false;
    while (result.chain.size() <= kMaxChain) {
        if (current->selfIssued()) {
            // The end of the chain: a root, trusted only when pinned.
            reachedAnchor = currentPinned;
            break;
        }
        // Pinned issuers first, then the signature's own certificates; of several that may
        // have issued it, the first whose signature holds.
        const Certificate* issuer = nullptr;
        bool issuerPinned = false;
        bool holds = false;
        auto consider = [&](const Certificate& candidate, bool isPinned) {
            if (holds || !mayHaveIssued(candidate, *current)) {
                return;
            }
            for (const Certificate* c : result.chain) {
                if (sameCertificate(*c, candidate)) {
                    return;
                }
            }
            const bool ok = signatureOf(*current, candidate);
            if (issuer == nullptr || ok) {
                issuer = &candidate;
                issuerPinned = isPinned;
                holds = ok;
            }
        };
        for (const auto& anchor : trust.anchors) {
            consider(*anchor, true);
        }
        for (const auto& c : offered) {
            if (pinned(trust, *c) == nullptr) {
                consider(*c, false);
            }
        }
        if (issuer == nullptr) {
            break;
        }
        signatures.push_back(holds);
        result.chain.push_back(issuer);
        current = issuer;
        currentPinned = issuerPinned;
    }
    if (!reachedAnchor) {
        return result;
    }

    bool good = true;
    const size_t n = result.chain.size();
    for (bool holds : signatures) {
        good = good && holds;
    }
    size_t intermediatesBelow = 0;
    for (size_t i = 0; i < n && good; ++i) {
        const Certificate& c = *result.chain[i];
        if (c.unhandledCritical() || now < c.notBefore()) {
            good = false;
            break;
        }
        if (now > c.notAfter()) {
            result.expired = true;
        }
        if (i == 0) {
            continue;
        }
        // An issuer is a CA (a self-signed root without the extension counts as one), may sign
        // certificates, and has no more CAs below it than its path length allows.
        const bool ca = c.isCa() || (i == n - 1 && !c.hasExtension(kBasicConstraintsId));
        if (!ca || (c.hasKeyUsage() && (c.keyUsage() & kKeyUsageKeyCertSign) == 0) ||
            (c.pathLength() >= 0 && intermediatesBelow > static_cast<size_t>(c.pathLength()))) {
            good = false;
            break;
        }
        if (!c.selfIssued()) {
            ++intermediatesBelow;
        }
    }
    // Revocation: the pinned lists are a snapshot taken at build time, so their age says
    // nothing about what they list, and an issuer without one revokes nothing. A list that
    // names a certificate's issuer must carry that issuer's signature.
    for (size_t i = 0; good && i + 1 < n; ++i) {
        const Certificate& c = *result.chain[i];
        const Certificate& issuer = *result.chain[i + 1];
        for (const auto& list : trust.revocationLists) {
            if (list->issuer() != c.issuer()) {
                continue;
            }
            if (list->unhandledCritical() || issuer.key() == nullptr ||
                (issuer.hasKeyUsage() && (issuer.keyUsage() & kKeyUsageCrlSign) == 0) ||
                !signedBy(list->signedPart(), *issuer.key())) {
                good = false;
                break;
            }
            if (list->lists(c.serial())) {
                result.revoked = true;
            }
        }
    }
    result.anchored = good;
    return result;
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
