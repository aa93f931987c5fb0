// Signature facts from the trailer that the signing tool appends to program files: a CMS
// SignedData over a code directory (or the code directory alone for an ad-hoc signature),
// checked against the pinned product anchors only.
//
// Which primitive does each step, and why: the trailer, the CMS structure and the certificates
// are read with the bounded DER reader of system/der.h (a signature is outside input, and a
// reader of our own keeps only what the decision needs); SHA-256 of the file and of the code
// directory is system/sha256.h's (the processor's SHA instructions, else nettle's), the ECDSA
// and RSA checks of the CMS signature, the certificates and the revocation lists are nettle's
// (system/pubkey.h). A program checks a signature before anything else it does, and OpenSSL
// 3's provider, fetch and decoder machinery cost a fresh process several times the check
// itself; with nettle it never loads libcrypto at all.
#include <dlfcn.h>
#include <fcntl.h>
#include <json/json.h>
#include <nettle/sha2.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codesig_format.h"
#include "signinfo_linux.h"
#include "signinfo_parts_linux.h"
#include "system/digestalgo.h"
#include "system/fdio.h"
#include "system/pubkey.h"
#include "system/sha256.h"
#include "system/signinfo.h"

namespace sys {
namespace mac {

namespace {

using codesig::CodeDirectory;
using detail::appReqList;
using detail::Certificate;
using detail::ChainOutcome;
using detail::ChainResult;
using detail::kNozeroIndexMap;
using detail::Requirement;
using detail::SignedData;
using detail::trustStore;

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
    StaticCode(const StaticCode&) = delete;
    StaticCode& operator=(const StaticCode&) = delete;

    // The code directory, when the trailer holds a readable one (the "information").
    const CodeDirectory* info() const { return m_haveCd ? &m_cd : nullptr; }
    const std::string& cdBlob() const { return m_cdBlob; }

    int32_t checkValidity() {
        if (!m_opened || !m_hasTrailer) {
            return kResultUnsigned;
        }
        if (!m_intact.has_value() && m_wellFormed && !m_adhoc && m_codeLimit >= kOverlapFrom) {
            checkAlongsideHash();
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
    const std::vector<const Certificate*>& certificates() { return chain().chain; }

    // A requirement holds when the signature is intact, the chain reaches a pinned anchor
    // (expiry and revocation are not considered here) and the named extensions are present.
    bool satisfies(const Requirement& req) {
        if (m_adhoc || !intact() || !chain().anchored) {
            return false;
        }
        const std::vector<const Certificate*>& certs = chain().chain;
        const Certificate* primary = trustStore().primary();
        if (!req.generic && (primary == nullptr || certs.back()->encoded() != primary->encoded())) {
            return false;
        }
        for (const Requirement::Clause& c : req.clauses) {
            size_t idx = c.slot < 0 ? certs.size() - 1 : static_cast<size_t>(c.slot);
            if (idx >= certs.size() || !certs[idx]->hasExtension(c.oid)) {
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
        } else {
            m_signed = SignedData::parse(std::move(payload));
            if (!m_signed) {
                return;
            }
            m_cdBlob = m_signed->content().str();
        }
        m_haveCd = codesig::decodeCodeDirectory(m_cdBlob, &m_cd);
        m_wellFormed = m_haveCd && m_cd.codeLimit == m_codeLimit;
    }

    // The trailer is well formed, the file's bytes are the ones the code directory names and
    // (when signed) the CMS signature over the code directory verifies.
    bool intact() {
        if (m_intact.has_value()) {
            return *m_intact;
        }
        m_intact =
            m_wellFormed && hashMatches() && (m_adhoc || (m_signed && m_signed->signatureHolds()));
        return *m_intact;
    }

    // From this size on, a process's first check does the certificate work (the CMS signature
    // and the chain, about 0.7 ms here) on a helper thread while this one hashes the file (about
    // 0.7 ms a megabyte): a program's start waits for the check of the library it binds, a
    // megabyte and more. Later checks run beside the program's other work and are made in turn
    // on the calling thread, so checking adds at most one short-lived thread to a process.
    static constexpr uint64_t kOverlapFrom = 512 * 1024;
    // The helper's stack (the sanitizers' builds use several times the stack of the plain one).
    static constexpr size_t kHelperStack = 1024 * 1024;
    // How long this thread spins for the helper's last part before it sleeps.
    static constexpr std::chrono::microseconds kSpinFor{500};

    // The certificate work of checkValidity, in parts, shared by this thread and a helper;
    // m_intact set from both. The helper is started on another processor than this thread's:
    // started beside it, it ran only once this thread waited, which made the pair no faster
    // than one thread. Each part is taken once, by whichever thread comes first: the helper
    // from its start, this thread once it hashed the file, so a helper that a busy machine
    // leaves waiting for a processor delays nothing, and this thread waits only for a part the
    // helper is working on (spinning a while first, as being woken costs more than the work
    // usually left). The helper is not joined: a helper that took no part ends on its own
    // whenever it runs, touching nothing but the job they share. Without a second processor
    // or a thread nothing is set, and checkValidity does the work here in turn.
    void checkAlongsideHash() {
        static std::atomic<bool> s_used{false};
        if (s_used.exchange(true)) {
            return;
        }
        cpu_set_t others;
        const int here = ::sched_getcpu();
        if (here < 0 || ::sched_getaffinity(0, sizeof(others), &others) != 0) {
            return;
        }
        CPU_CLR(here, &others);
        pthread_attr_t attr;
        if (CPU_COUNT(&others) == 0 || !keepCodeLoaded() || ::pthread_attr_init(&attr) != 0) {
            return;
        }
        // The helper only computes: signals for the process go to the program's own threads.
        sigset_t blocked;
        ::sigfillset(&blocked);
        auto* job = new HelperJob;
        job->code = this;
        pthread_t helper;
        const bool started = ::pthread_attr_setstacksize(&attr, kHelperStack) == 0 &&
                             ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                             ::pthread_attr_setaffinity_np(&attr, sizeof(others), &others) == 0 &&
                             ::pthread_attr_setsigmask_np(&attr, &blocked) == 0 &&
                             ::pthread_create(&helper, &attr, &runHelper, job) == 0;
        ::pthread_attr_destroy(&attr);
        if (!started) {
            delete job;
            return;
        }
        bool hashed = false;
        std::exception_ptr failure;
        try {
            hashed = hashMatches();
        } catch (...) {
            failure = std::current_exception();
        }
        job->takeParts();
        job->waitForParts(kSpinFor);
        for (size_t i = 0; i < HelperJob::kParts && !failure; ++i) {
            failure = job->failures[i];
        }
        const bool signatureHolds = job->signatureHolds;
        HelperJob::letGo(job);
        if (failure) {
            std::rethrow_exception(failure);
        }
        m_intact = hashed && signatureHolds;
    }

    // The helper may still run after the check returned: the program or library that holds its
    // code stays loaded for the process's life (a library unloaded under it would take its code
    // away). False when that cannot be made sure.
    static bool keepCodeLoaded() {
        Dl_info here{};
        if (::dladdr(reinterpret_cast<const void*>(&runHelper), &here) == 0 ||
            here.dli_fname == nullptr) {
            return false;
        }
        // The program itself is never unloaded (its headers lie in its first mapping).
        Dl_info program{};
        const auto* headers = reinterpret_cast<const void*>(::getauxval(AT_PHDR));
        if (headers != nullptr && ::dladdr(headers, &program) != 0 &&
            program.dli_fbase == here.dli_fbase) {
            return true;
        }
        void* self = ::dlopen(here.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        if (self == nullptr) {
            return false;
        }
        ::dlclose(self);
        return true;
    }

    // The certificate work in parts, and what they answer. Shared by the check and its helper;
    // the last of the two to let go of it frees it.
    struct HelperJob {
        // The chain (the signatures of its links and of the pinned revocation lists), then the
        // CMS signature.
        static constexpr size_t kParts = 2;

        StaticCode* code = nullptr;
        bool signatureHolds = false;
        std::exception_ptr failures[kParts];
        std::atomic<size_t> next{0};  // the next part to take
        std::atomic<size_t> done{0};  // parts finished, their answers written
        std::atomic<int> holders{2};
        std::mutex lock;
        std::condition_variable allDone;

        // Takes and does parts until none is left. Nothing thrown leaves: the check throws
        // it again.
        void takeParts() {
            for (size_t part; (part = next.fetch_add(1)) < kParts;) {
                try {
                    if (part == 0) {
                        code->chain();
                    } else {
                        signatureHolds = code->m_signed && code->m_signed->signatureHolds();
                    }
                } catch (...) {
                    failures[part] = std::current_exception();
                }
                if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == kParts) {
                    std::lock_guard<std::mutex> hold(lock);
                    allDone.notify_all();
                }
            }
        }

        void waitForParts(std::chrono::microseconds spin) {
            const auto spinUntil = std::chrono::steady_clock::now() + spin;
            while (done.load(std::memory_order_acquire) < kParts &&
                   std::chrono::steady_clock::now() < spinUntil) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (done.load(std::memory_order_acquire) == kParts) {
                return;
            }
            std::unique_lock<std::mutex> hold(lock);
            allDone.wait(hold, [this] { return done.load(std::memory_order_acquire) == kParts; });
        }

        static void letGo(HelperJob* job) {
            if (job->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                delete job;
            }
        }
    };

    static void* runHelper(void* arg) {
        auto* job = static_cast<HelperJob*>(arg);
        job->takeParts();
        HelperJob::letGo(job);
        return nullptr;
    }

    bool hashMatches() {
        RunningDigest hash(sha256Hash());
        // A small block on the stack: the first touch of each fresh page costs a program's first
        // check far more than the few extra reads a smaller block takes, and a zero-filled heap
        // block of 64 KiB was sixteen such pages.
        unsigned char block[16 * 1024];
        for (uint64_t at = 0; at < m_codeLimit;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(block), m_codeLimit - at));
            if (!readAt(m_fd, block, n, at)) {
                return false;
            }
            hash.update(block, n);
            at += n;
        }
        unsigned char digest[SHA256_DIGEST_SIZE];
        hash.finish(digest);
        static_assert(SHA256_DIGEST_SIZE == codesig::kHashSize, "the code directory's hash");
        // Both values are public (the file and its trailer): no need for a constant-time
        // comparison.
        return std::memcmp(digest, m_cd.hash, codesig::kHashSize) == 0;
    }

    const ChainResult& chain() {
        if (!m_chain) {
            m_chain.emplace();
            const Certificate* signer = m_signed ? m_signed->signer() : nullptr;
            if (signer != nullptr) {
                *m_chain =
                    detail::verifyChain(*signer, m_signed->certificates(),
                                        static_cast<int64_t>(std::time(nullptr)), trustStore());
            }
        }
        return *m_chain;
    }

    ChainOutcome chainOutcome() {
        const ChainResult& c = chain();
        if (!c.anchored || c.chain.empty() || !codeSigningLeaf(*c.chain.front())) {
            return ChainOutcome::NotTrusted;
        }
        if (c.revoked) {
            return ChainOutcome::Revoked;
        }
        if (c.expired) {
            return ChainOutcome::Expired;
        }
        return ChainOutcome::Good;
    }

    // A certificate issued for something else (a web server, say) does not sign code: its
    // extended key usage names code signing, and its key usage (when it has one) allows
    // digital signatures.
    static bool codeSigningLeaf(const Certificate& leaf) {
        return leaf.hasExtendedKeyUsage() && leaf.codeSigningPurpose() &&
               (!leaf.hasKeyUsage() || (leaf.keyUsage() & detail::kKeyUsageDigitalSignature) != 0);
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
    std::unique_ptr<SignedData> m_signed;
    std::optional<bool> m_intact;
    std::optional<ChainResult> m_chain;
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

// Root first, leaf last, joined by ";" in a buffer of 4,096 bytes; nothing when a name of the
// chain does not read (a chain shown without it would name another certificate as the signer).
std::optional<std::string> chainText(const std::vector<const Certificate*>& certs) {
    constexpr size_t kRoom = 4095;
    std::string text;
    bool first = true;
    for (auto it = certs.rbegin(); it != certs.rend(); ++it) {
        std::string cn;
        const Certificate::Name read = (*it)->commonName(&cn);
        if (read == Certificate::Name::Unreadable) {
            return std::nullopt;
        }
        if (read == Certificate::Name::Absent) {
            continue;
        }
        if (!first && text.size() < kRoom) {
            text.push_back(';');
        }
        first = false;
        if (cn.size() <= kRoom - text.size()) {
            text += cn;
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
    std::vector<const Certificate*> certs;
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
        } else {
            // A leaf without a common name leaves the holder as it was; one whose name does not
            // read says so, so that no caller takes a part of it for the whole.
            std::string cn;
            switch (certs.front()->commonName(&cn)) {
                case Certificate::Name::Read:
                    setStrOutput(signer, cn);
                    break;
                case Certificate::Name::Unreadable:
                    setStrError(signer, Aldrix::ERR_CONVERT);
                    break;
                case Certificate::Name::Absent:
                    break;
            }
        }
    }
    if (chain != nullptr) {
        if (adhoc) {
            setStrOutput(chain, std::string("adhoc"));
        } else if (std::optional<std::string> text = chainText(certs)) {
            setStrOutput(chain, *text);
        } else {
            setStrError(chain, Aldrix::ERR_CONVERT);
        }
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
            unsigned char digest[SHA256_DIGEST_SIZE];
            pubkey::digestOf(pubkey::Digest::Sha256,
                             reinterpret_cast<const uint8_t*>(code.cdBlob().data()),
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
