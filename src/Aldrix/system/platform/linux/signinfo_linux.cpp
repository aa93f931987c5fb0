// Signature facts from the trailer that the signing tool appends to program files: a CMS
// SignedData over a code directory (or the code directory alone for an ad-hoc signature),
// checked against the pinned product anchors only.
#include <fcntl.h>
#include <json/json.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codesig_format.h"
#include "signinfo_linux.h"
#include "signinfo_parts_linux.h"
#include "system/fdio.h"
#include "system/signinfo.h"

namespace sys {
namespace mac {

namespace {

using codesig::CodeDirectory;
using detail::appReqList;
using detail::ChainOutcome;
using detail::commonName;
using detail::hasExtension;
using detail::kNozeroIndexMap;
using detail::recordVerifyError;
using detail::Requirement;
using detail::trustStore;
using detail::TrustStore;

// Validity results, in the numbering whose meaning the status table gives.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultUnsigned = -67062;
constexpr int32_t kResultInvalid = -67061;
constexpr int32_t kResultRevoked = -67820;
constexpr int32_t kResultExpired = -2147409654;
constexpr int32_t kResultNotTrusted = -2147409622;

struct StatusRow {
    int32_t result;
    int64_t status;
};
constexpr StatusRow kStatusTable[] = {
    {-67062, 1}, {-67061, 2}, {-67612, 2}, {-67030, 2},      {-67021, 2}, {-67826, 2}, {-67691, 2},
    {-67690, 2}, {-67818, 3}, {-67821, 3}, {-2147409654, 3}, {0, 4},      {-67002, 4}, {-67820, 6},
};

std::optional<int64_t> statusOf(int32_t result) {
    for (const StatusRow& row : kStatusTable) {
        if (row.result == result) {
            return row.status;
        }
    }
    return std::nullopt;
}

const std::map<std::string, int64_t>& entitlementMap() {
    static const std::map<std::string, int64_t> s_map = {
        {"com.apple.security.cs.allow-jit", SignEntitlement_AllowJit},
        {"com.apple.security.cs.disable-library-validation",
         SignEntitlement_DisableLibraryValidation},
        {"com.apple.security.cs.allow-dyld-environment-variables",
         SignEntitlement_AllowDyldEnvironmentVariables},
        {"com.apple.security.cs.allow-unsigned-executable-memory",
         SignEntitlement_AllowUnsignedExecutableMemory},
        {"com.apple.security.cs.disable-executable-page-protection",
         SignEntitlement_DisableExecutablePageProtection},
        {"com.apple.security.cs.debugger", SignEntitlement_Debugger},
        {"com.apple.rootless", SignEntitlement_Rootless},
        {"com.apple.rootless.install", SignEntitlement_RootlessInstall},
        {"com.apple.rootless.install.heritable", SignEntitlement_RootlessInstallHeritable},
        {"com.apple.security.app-sandbox", SignEntitlement_AppSandbox},
    };
    return s_map;
}

// OpenSSL set up for the reader, once per process, before its first call into the library.
// A program checks a signature before anything else of it uses OpenSSL, and the first error
// mark of that check would load the library's whole table of error texts, a large part of the
// first check's cost. Nothing in the framework formats an OpenSSL error, so the texts stay
// unloaded for the process: errors keep their codes, printed ones show numbers only.
// SHA-256 is fetched from the provider once instead of implicitly on every digest.
const EVP_MD* sha256() {
    static const EVP_MD* const s_md = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
        return EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    }();
    return s_md;
}

bool readAt(int fd, void* buf, size_t n, uint64_t at) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

// ---- The signed file ---------------------------------------------------------------------

// One file and its signature, read through the caller's descriptor (positioned reads only,
// so the caller's offset stays where it was).
class StaticCode {
public:
    explicit StaticCode(int fd) : m_fd(fd) {
        struct stat st;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            return;
        }
        m_opened = true;
        load(static_cast<uint64_t>(st.st_size));
    }
    ~StaticCode() {
        if (m_chain != nullptr) {
            sk_X509_pop_free(m_chain, X509_free);
        }
        if (m_certs != nullptr) {
            sk_X509_pop_free(m_certs, X509_free);
        }
        CMS_ContentInfo_free(m_cms);
    }
    StaticCode(const StaticCode&) = delete;
    StaticCode& operator=(const StaticCode&) = delete;

    // The code directory, when the trailer holds a readable one (the "information").
    const CodeDirectory* info() const { return m_haveCd ? &m_cd : nullptr; }
    const std::string& cdBlob() const { return m_cdBlob; }

    int32_t checkValidity() {
        if (!m_opened || !m_hasTrailer) {
            return kResultUnsigned;
        }
        if (!intact()) {
            return kResultInvalid;
        }
        if (m_adhoc) {
            return kResultOk;
        }
        switch (chainOutcome()) {
            case ChainOutcome::Good:
                return kResultOk;
            case ChainOutcome::Expired:
                return kResultExpired;
            case ChainOutcome::Revoked:
                return kResultRevoked;
            case ChainOutcome::NotTrusted:
                break;
        }
        return kResultNotTrusted;
    }

    // Certificates from the leaf to the root as far as the chain could be built.
    std::vector<X509*> certificates() {
        buildChain();
        std::vector<X509*> out;
        for (int i = 0; m_chain != nullptr && i < sk_X509_num(m_chain); ++i) {
            out.push_back(sk_X509_value(m_chain, i));
        }
        return out;
    }

    // A requirement holds when the signature is intact, the chain reaches a pinned anchor
    // (expiry and revocation are not considered here) and the named extensions are present.
    bool satisfies(const Requirement& req) {
        if (m_adhoc || !intact()) {
            return false;
        }
        buildChain();
        if (!m_anchored) {
            return false;
        }
        std::vector<X509*> chain = certificates();
        if (!req.generic && X509_cmp(chain.back(), trustStore().primary) != 0) {
            return false;
        }
        for (const Requirement::Clause& c : req.clauses) {
            size_t idx = c.slot < 0 ? chain.size() - 1 : static_cast<size_t>(c.slot);
            if (idx >= chain.size() || !hasExtension(chain[idx], c.oid)) {
                return false;
            }
        }
        return true;
    }

private:
    void load(uint64_t size) {
        if (size < codesig::kFooterSize) {
            return;
        }
        unsigned char footerBytes[codesig::kFooterSize];
        codesig::Footer footer;
        if (!readAt(m_fd, footerBytes, sizeof(footerBytes), size - codesig::kFooterSize) ||
            !codesig::decodeFooter(footerBytes, &footer)) {
            return;
        }
        m_hasTrailer = true;
        if (footer.version != codesig::kTrailerVersion ||
            (footer.flags & ~codesig::kFlagAdhoc) != 0 || footer.payloadLength == 0 ||
            footer.payloadLength > codesig::kMaxPayload ||
            footer.payloadLength > size - codesig::kFooterSize) {
            return;
        }
        m_codeLimit = size - codesig::kFooterSize - footer.payloadLength;
        std::string payload(footer.payloadLength, '\0');
        if (!readAt(m_fd, payload.data(), payload.size(), m_codeLimit)) {
            return;
        }
        m_adhoc = (footer.flags & codesig::kFlagAdhoc) != 0;
        if (m_adhoc) {
            m_cdBlob.swap(payload);
        } else if (!loadCms(payload)) {
            return;
        }
        m_haveCd = codesig::decodeCodeDirectory(m_cdBlob, &m_cd);
        m_wellFormed = m_haveCd && m_cd.codeLimit == m_codeLimit;
    }

    bool loadCms(const std::string& der) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        m_cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
        if (m_cms == nullptr ||
            p != reinterpret_cast<const unsigned char*>(der.data()) + der.size() ||
            OBJ_obj2nid(CMS_get0_type(m_cms)) != NID_pkcs7_signed) {
            ERR_clear_error();
            return false;
        }
        ASN1_OCTET_STRING** content = CMS_get0_content(m_cms);
        if (content == nullptr || *content == nullptr) {
            return false;
        }
        m_cdBlob.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                        static_cast<size_t>(ASN1_STRING_length(*content)));
        m_certs = CMS_get1_certs(m_cms);
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(m_cms);
        if (m_certs == nullptr || signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
            return true;
        }
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
        for (int i = 0; i < sk_X509_num(m_certs); ++i) {
            if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(m_certs, i)) == 0) {
                m_signer = sk_X509_value(m_certs, i);
                break;
            }
        }
        return true;
    }

    // The trailer is well formed, the file's bytes are the ones the code directory names and
    // (when signed) the CMS signature over the code directory verifies.
    bool intact() {
        if (m_intact.has_value()) {
            return *m_intact;
        }
        m_intact = m_wellFormed && hashMatches() && (m_adhoc || cmsVerifies());
        return *m_intact;
    }

    bool hashMatches() {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok =
            ctx != nullptr && sha256() != nullptr && EVP_DigestInit_ex(ctx, sha256(), nullptr) == 1;
        // A small block on the stack: the first touch of each fresh page costs a program's first
        // check far more than the few extra reads a smaller block takes, and a zero-filled heap
        // block of 64 KiB was sixteen such pages.
        unsigned char block[16 * 1024];
        for (uint64_t at = 0; ok && at < m_codeLimit;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(block), m_codeLimit - at));
            ok = readAt(m_fd, block, n, at) && EVP_DigestUpdate(ctx, block, n) == 1;
            at += n;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len == codesig::kHashSize &&
             CRYPTO_memcmp(digest, m_cd.hash, codesig::kHashSize) == 0;
        EVP_MD_CTX_free(ctx);
        return ok;
    }

    bool cmsVerifies() {
        if (m_signer == nullptr) {
            return false;
        }
        // The chain is judged separately against the pinned anchors.
        bool ok = CMS_verify(m_cms, nullptr, nullptr, nullptr, nullptr,
                             CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        ERR_clear_error();
        return ok;
    }

    void buildChain() {
        if (m_chainBuilt) {
            return;
        }
        m_chainBuilt = true;
        const TrustStore& trust = trustStore();
        if (m_signer == nullptr || trust.store == nullptr) {
            return;
        }
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        if (ctx == nullptr || X509_STORE_CTX_init(ctx, trust.store, m_signer, m_certs) != 1) {
            X509_STORE_CTX_free(ctx);
            ERR_clear_error();
            return;
        }
        X509_STORE_CTX_set_app_data(ctx, &m_chainErrors);
        X509_STORE_CTX_set_verify_cb(ctx, recordVerifyError);
        if (X509_verify_cert(ctx) < 0) {
            m_chainErrors.insert(X509_V_ERR_UNSPECIFIED);
        }
        m_chain = X509_STORE_CTX_get1_chain(ctx);
        X509_STORE_CTX_free(ctx);
        ERR_clear_error();
        m_anchored = true;
        for (int err : m_chainErrors) {
            switch (err) {
                case X509_V_ERR_CERT_HAS_EXPIRED:
                case X509_V_ERR_CERT_REVOKED:
                // The revocation lists are a snapshot pinned at build time: their age says
                // nothing about what they list, and an issuer without one revokes nothing.
                case X509_V_ERR_UNABLE_TO_GET_CRL:
                case X509_V_ERR_CRL_HAS_EXPIRED:
                case X509_V_ERR_CRL_NOT_YET_VALID:
                    break;
                default:
                    m_anchored = false;
            }
        }
        if (m_chain == nullptr || sk_X509_num(m_chain) == 0) {
            m_anchored = false;
        }
    }

    ChainOutcome chainOutcome() {
        buildChain();
        if (!m_anchored || !codeSigningLeaf()) {
            return ChainOutcome::NotTrusted;
        }
        if (m_chainErrors.count(X509_V_ERR_CERT_REVOKED) != 0) {
            return ChainOutcome::Revoked;
        }
        if (m_chainErrors.count(X509_V_ERR_CERT_HAS_EXPIRED) != 0) {
            return ChainOutcome::Expired;
        }
        return ChainOutcome::Good;
    }

    // A certificate issued for something else (a web server, say) does not sign code.
    bool codeSigningLeaf() const {
        uint32_t flags = X509_get_extension_flags(m_signer);
        return (flags & EXFLAG_XKUSAGE) != 0 &&
               (X509_get_extended_key_usage(m_signer) & XKU_CODE_SIGN) != 0 &&
               (X509_get_key_usage(m_signer) & KU_DIGITAL_SIGNATURE) != 0;
    }

    int m_fd = -1;
    bool m_opened = false;
    bool m_hasTrailer = false;
    bool m_wellFormed = false;
    bool m_adhoc = false;
    bool m_haveCd = false;
    uint64_t m_codeLimit = 0;
    std::string m_cdBlob;
    CodeDirectory m_cd;
    CMS_ContentInfo* m_cms = nullptr;
    STACK_OF(X509) * m_certs = nullptr;
    X509* m_signer = nullptr;  // owned by m_certs
    std::optional<bool> m_intact;
    bool m_chainBuilt = false;
    bool m_anchored = false;
    std::set<int> m_chainErrors;
    STACK_OF(X509) * m_chain = nullptr;
};

int64_t entitlementBits(const std::string& json) {
    if (json.empty()) {
        return 0;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    builder["strictRoot"] = true;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        // The reader throws past its nesting limit instead of failing.
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) ||
            !root.isObject()) {
            return 0;
        }
    } catch (const std::exception&) {
        return 0;
    }
    int64_t bits = 0;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it->isBool() && !it->asBool()) {
            continue;
        }
        auto found = entitlementMap().find(it.name());
        if (found != entitlementMap().end()) {
            bits |= found->second;
        }
    }
    return bits;
}

// Root first, leaf last, joined by ";" in a buffer of 4,096 bytes.
std::string chainText(const std::vector<X509*>& certs) {
    constexpr size_t kRoom = 4095;
    std::string text;
    bool first = true;
    for (auto it = certs.rbegin(); it != certs.rend(); ++it) {
        std::optional<std::string> cn = commonName(*it);
        if (!cn) {
            continue;
        }
        if (!first && text.size() < kRoom) {
            text.push_back(';');
        }
        first = false;
        if (cn->size() <= kRoom - text.size()) {
            text += *cn;
        }
    }
    return text;
}

std::string lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? std::string(slash + 1) : std::string(path);
}

void fillSignInfo(int fd, const char* path, LowStrOutput* signer, LowNumOutput* status,
                  LowNumOutput* signType, LowStrOutput* chain, LowStrOutput* identifier,
                  LowNumOutput* entitlements, LowStrOutput* cdhash) {
    int64_t kind = detail::signInfoFileKind(fd);
    if (kind < 1000 || kind > 1098) {
        setStrOutput(signer, "", 0);
        setNumOutput(status, SignStatus_NotSigned);
        setNumOutput(signType, 0);
        setStrError(chain, 0);
        setStrError(identifier, 0);
        setNumError(entitlements, 0);
        setStrError(cdhash, 0);
        return;
    }
    bool needCheck = signer || status || signType || identifier;
    bool needCerts = signer || signType || chain;
    if (!needCheck && !needCerts && !entitlements && !cdhash) {
        return;
    }
    sha256();
    StaticCode code(fd);
    const CodeDirectory* info = code.info();

    int64_t st = SignStatus_Unknown;
    if (needCheck) {
        int32_t result = code.checkValidity();
        std::optional<int64_t> mapped = statusOf(result);
        st = mapped.value_or(SignStatus_NotSigned);
        if (!mapped) {
            detail::signInfoLogUnknownResult(path, result);
        }
    }
    std::vector<X509*> certs;
    if (needCerts) {
        certs = code.certificates();
    }
    bool adhoc = (signer || signType) && st == SignStatus_Valid && certs.empty();

    setNumOutput(status, st);
    if (signer != nullptr) {
        if (adhoc) {
            setStrOutput(signer, "adhoc", 5);
        } else if (certs.empty()) {
            setStrOutput(signer, "", 0);
        } else if (std::optional<std::string> cn = commonName(certs.front())) {
            setStrOutput(signer, *cn);
        }
    }
    if (chain != nullptr) {
        setStrOutput(chain, adhoc ? std::string("adhoc") : chainText(certs));
    }
    if (identifier != nullptr && st != SignStatus_NotSigned) {
        setStrOutput(identifier, info != nullptr ? info->identifier : lastComponent(path));
    }
    if (signType != nullptr && st >= SignStatus_Invalid) {
        int64_t kindOfSigner = 7;
        if (!adhoc) {
            kindOfSigner = kNozeroIndexMap[0];
            const auto& reqs = appReqList();
            for (size_t i = 0; i < reqs.size(); ++i) {
                if (reqs[i] && code.satisfies(*reqs[i])) {
                    kindOfSigner = kNozeroIndexMap[i + 1];
                    break;
                }
            }
        }
        setNumOutput(signType, kindOfSigner);
    }
    if (entitlements != nullptr) {
        setNumOutput(entitlements, info != nullptr ? entitlementBits(info->entitlements) : 0);
    }
    if (cdhash != nullptr) {
        if (info == nullptr) {
            setStrError(cdhash, Aldrix::ERR_GONE);
        } else {
            unsigned char digest[codesig::kHashSize];
            SHA256(reinterpret_cast<const unsigned char*>(code.cdBlob().data()),
                   code.cdBlob().size(), digest);
            static const char kHex[] = "0123456789abcdef";
            std::string hex;
            for (unsigned char b : digest) {
                hex.push_back(kHex[b >> 4]);
                hex.push_back(kHex[b & 15]);
            }
            setStrOutput(cdhash, hex);
        }
    }
}

}  // namespace

ErrorCode getFileSignInfo(const char* path, LowStrOutput* signer, LowNumOutput* status,
                          LowNumOutput* signType, LowStrOutput* chain, LowStrOutput* identifier,
                          LowNumOutput* entitlements, LowStrOutput* cdhash, bool online) {
    if (path == nullptr) {
        path = "";
    }
    // Non-blocking so a FIFO in place of a program cannot stall the caller.
    const Aldrix::FileHandle fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    getOpenFileSignInfo(fd.get(), path, signer, status, signType, chain, identifier, entitlements,
                        cdhash, online);
    return Aldrix::ALDRIX_OK;
}

ErrorCode getOpenFileSignInfo(int fd, const char* path, LowStrOutput* signer, LowNumOutput* status,
                              LowNumOutput* signType, LowStrOutput* chain, LowStrOutput* identifier,
                              LowNumOutput* entitlements, LowStrOutput* cdhash, bool online) {
    // The revocation lists are pinned: there is nothing to fetch, online or not.
    (void)online;
    if (path == nullptr) {
        path = "";
    }
    try {
        fillSignInfo(fd, path, signer, status, signType, chain, identifier, entitlements, cdhash);
    } catch (...) {
        // Facts that cannot be gathered (no memory) leave the holders as they are.
    }
    return Aldrix::ALDRIX_OK;
}

}  // namespace mac
}  // namespace sys
