// The parts of the code-signature reader below the reader itself: the requirement language
// that names the kinds of signing authority, and the pinned trust store with the certificate
// questions asked of a chain.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sys {
namespace mac {
namespace detail {

// The subset of the requirement language the signing-authority kinds use:
//   anchor apple [generic] {and certificate (leaf|root|N)[field.OID] exists}
// "anchor apple" asks for the primary pinned anchor, "anchor apple generic" for any of them.
struct Requirement {
    bool generic = false;
    struct Clause {
        int slot;  // index from the leaf; -1 for the root
        std::string oid;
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
    X509_STORE* store = nullptr;
    X509* primary = nullptr;
};

// The product's pinned anchors (and revocation lists), built once and kept for the life of
// the process. Never the system's store: only the product's own anchors can make a signature
// valid.
const TrustStore& trustStore();

// What chain verification found, worst first.
enum class ChainOutcome { NotTrusted, Revoked, Expired, Good };

// Verification callback that collects every error of the chain (a std::set<int> in the
// context's application data) and lets verification go on.
int recordVerifyError(int ok, X509_STORE_CTX* ctx);
// The subject's common name as UTF-8, if it has one.
std::optional<std::string> commonName(X509* cert);
// Whether `cert` carries the extension `oid` (dotted text).
bool hasExtension(X509* cert, const std::string& oid);

}  // namespace detail
}  // namespace mac
}  // namespace sys
