// The parts of the code-signature reader below the reader itself: the requirement language
// that names the kinds of signing authority, and the pinned trust store with the certificate
// questions asked of a chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signcert_linux.h"

namespace sys {
namespace mac {
namespace detail {

// The subset of the requirement language the signing-authority kinds use:
//   anchor apple [generic] {and certificate (leaf|root|N)[field.OID] exists}
// "anchor apple" asks for the primary pinned anchor, "anchor apple generic" for any of them.
struct Requirement {
    bool generic = false;
    struct Clause {
        int slot;         // index from the leaf; -1 for the root
        std::string oid;  // the OID's DER body
    };
    std::vector<Clause> clauses;
};

// The text compiled, or nothing for text outside the subset.
std::optional<Requirement> compileRequirement(const std::string& text);

// Kind for "none satisfied", then for each place of the list.
inline constexpr int64_t kNozeroIndexMap[] = {8, 3, 4, 5, 6, 9};

// The requirements of the signing-authority kinds, in the order of kNozeroIndexMap's places:
// compiled once; a text that does not compile leaves an empty place.
const std::vector<std::optional<Requirement>>& appReqList();

struct TrustStore {
    // The pinned anchors, the primary one first.
    std::vector<std::unique_ptr<Certificate>> anchors;
    std::vector<std::unique_ptr<RevocationList>> revocationLists;

    const Certificate* primary() const { return anchors.empty() ? nullptr : anchors[0].get(); }
};

// A store of the PEM certificates of `anchorsPem` (the first one primary) and the PEM
// revocation lists of `crlPem`; what does not read is left out.
TrustStore readTrustStore(const char* anchorsPem, const char* crlPem);

// The product's pinned anchors (and revocation lists), read once and kept for the life of
// the process. Never the system's store: only the product's own anchors can make a signature
// valid.
const TrustStore& trustStore();

// What chain verification found, worst first.
enum class ChainOutcome { NotTrusted, Revoked, Expired, Good };

// The chain from a signer to a pinned anchor and what is wrong with it.
struct ChainResult {
    // From the leaf towards the root, as far as it could be built.
    std::vector<const Certificate*> chain;
    // It ends in a pinned self-signed anchor, every link's signature holds, every issuer is a
    // CA allowed to sign certificates (and the revocation lists that name its certificates),
    // no certificate is not yet valid or carries a critical extension not understood here.
    // Expiry and revocation leave it anchored; they are told apart below.
    bool anchored = false;
    bool expired = false;
    bool revoked = false;
};

// Builds and judges the chain from `leaf` with the certificates `offered` (the signature's
// own, never trusted by themselves) against `trust` at the time `now` (seconds since 1970,
// UTC).
ChainResult verifyChain(const Certificate& leaf,
                        const std::vector<std::unique_ptr<Certificate>>& offered, int64_t now,
                        const TrustStore& trust);

}  // namespace detail
}  // namespace mac
}  // namespace sys
