// The structures of a signature trailer from outside: the DER reader on any bytes (every
// element walked, its value read as each kind the readers ask for), and the bytes as a CMS
// SignedData, a certificate and a revocation list, with every question the trust decision asks
// of them: signer, signature, chain, names and extensions. Nothing crashes, reads out of
// bounds or loops; an OID's text and body convert back and forth; no name read holds a control
// character.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "system/der.h"
#include "system/platform/linux/signcert_linux.h"
#include "system/platform/linux/signinfo_parts_linux.h"

using namespace sys;
using namespace sys::mac::detail;

namespace {

// A name handed out holds no control character: C0 (NUL among them), DEL, or C1 (UTF-8
// C2 80 to C2 9F).
void checkName(const std::optional<std::string>& name) {
    if (!name) {
        return;
    }
    for (size_t i = 0; i < name->size(); ++i) {
        const auto b = static_cast<unsigned char>((*name)[i]);
        const bool c1 =
            b == 0xC2 && i + 1 < name->size() && static_cast<unsigned char>((*name)[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            std::abort();
        }
    }
}

void walk(der::Bytes bytes, int depth) {
    der::Reader r(bytes);
    der::Element e;
    while (depth < 24 && r.next(&e)) {
        std::string text;
        int64_t seconds = 0;
        uint64_t value = 0;
        uint32_t flags = 0;
        der::Bytes magnitude;
        der::oidText(e.body, &text);
        der::timeOf(e, &seconds);
        checkName(der::stringToUtf8(e));
        der::smallInteger(e.body, UINT64_MAX, &value);
        der::unsignedInteger(e.body, &magnitude);
        der::bitFlags(e.body, &flags);
        if ((e.tag & 0x20) != 0) {
            walk(e.body, depth + 1);
        }
    }
}

void ask(const Certificate& c) {
    std::string name;
    if (c.commonName(&name) == Certificate::Name::Read) {
        checkName(name);
    }
    c.hasExtension(std::string("\x55\x1d\x13", 3));
    if (c.key() != nullptr) {
        signedBy(c.signedPart(), *c.key());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const der::Bytes bytes{data, size};
    walk(bytes, 0);
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string body;
    if (der::oidFromText(input, &body)) {
        std::string text;
        std::string again;
        if (!der::oidText(der::bytesOf(body), &text) || !der::oidFromText(text, &again) ||
            again != body) {
            std::abort();
        }
    }

    if (std::unique_ptr<SignedData> s = SignedData::parse(input)) {
        s->signatureHolds();
        for (const auto& c : s->certificates()) {
            ask(*c);
        }
        if (s->signer() != nullptr) {
            const ChainResult chain =
                verifyChain(*s->signer(), s->certificates(), 1800000000, trustStore());
            if (chain.chain.empty() || chain.chain.front() == nullptr) {
                std::abort();
            }
        }
    }
    if (std::unique_ptr<Certificate> c = Certificate::parse(input)) {
        ask(*c);
        const std::vector<std::unique_ptr<Certificate>> none;
        verifyChain(*c, none, 1800000000, trustStore());
    }
    if (std::unique_ptr<RevocationList> l = RevocationList::parse(input)) {
        l->lists(der::Bytes{data, size > 4 ? size_t{4} : size});
    }
    return 0;
}
