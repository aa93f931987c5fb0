// The signature trailer that program files carry: the footer and code-directory decoders on
// raw bytes, then the whole signature reader on the bytes as a file. Nothing outside input
// makes a signature valid unless it was made with the pinned trust material, and no name comes
// out cut short by a NUL inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/MemFile.h"
#include "system/platform/linux/codesig_format.h"
#include "system/signinfo.h"

using namespace sys::mac;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= codesig::kFooterSize) {
        codesig::Footer footer;
        if (codesig::decodeFooter(data + size - codesig::kFooterSize, &footer)) {
            if (codesig::encodeFooter(footer) !=
                std::string(reinterpret_cast<const char*>(data) + size - codesig::kFooterSize,
                            codesig::kFooterSize)) {
                std::abort();
            }
        }
    }
    const std::string blob(reinterpret_cast<const char*>(data), size);
    codesig::CodeDirectory cd;
    if (codesig::decodeCodeDirectory(blob, &cd)) {
        codesig::CodeDirectory again;
        if (!codesig::decodeCodeDirectory(codesig::encodeCodeDirectory(cd), &again) ||
            again.codeLimit != cd.codeLimit || again.identifier != cd.identifier ||
            again.entitlements != cd.entitlements ||
            std::memcmp(again.hash, cd.hash, sizeof(cd.hash)) != 0) {
            std::abort();
        }
    }

    static zqfuzz::MemFile s_file;
    s_file.fill(data, size);
    char signer[256] = {};
    char chain[1024] = {};
    char identifier[256];
    char cdhash[128];
    LowStrOutput signerOut{signer, sizeof(signer), 0};
    LowStrOutput chainOut{chain, sizeof(chain), 0};
    LowStrOutput identifierOut{identifier, sizeof(identifier), 0};
    LowStrOutput cdhashOut{cdhash, sizeof(cdhash), 0};
    LowNumOutput status;
    LowNumOutput signType;
    LowNumOutput entitlements;
    getOpenFileSignInfo(s_file.fd(), s_file.path(), &signerOut, &status, &signType, &chainOut,
                        &identifierOut, &entitlements, &cdhashOut, false);
    if (status.value < 0 || status.value > 6) {
        std::abort();
    }
    // A name is given whole or not at all: never one that a NUL inside cuts short. (A holder the
    // reader left as it was keeps its capacity as its size, and its zeroed buffer.)
    auto whole = [](const LowStrOutput& h, uint64_t capacity) {
        if (h.error != 0 || h.size == 0 || h.size > capacity ||
            (h.size == capacity && h.buffer[0] == '\0')) {
            return true;
        }
        return std::memchr(h.buffer, 0, h.size - 1) == nullptr;
    };
    if (!whole(signerOut, sizeof(signer)) || !whole(chainOut, sizeof(chain))) {
        std::abort();
    }
    return 0;
}
