// Layout of the signature trailer that signed files carry at their end, shared by the reader
// and the signing tool.
//
//   [signed bytes][payload][footer]
//   footer  = u32 version | u32 flags | u64 payload length | "ZQSIGv1\0"   (little-endian)
//   payload = CMS SignedData (DER) whose content is the code directory, or, for an ad-hoc
//             signature (flag 1), the code directory itself
//   code directory = "ZQCD" | u32 version | u8 hash type (2, SHA-256) | u8 hash size (32) |
//             u16 0 | u64 code limit | hash of bytes [0, code limit) |
//             u32 n | identifier (UTF-8) | u32 m | entitlements (JSON object, may be empty)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {
namespace mac {
namespace codesig {

constexpr char kFooterMagic[8] = {'Z', 'Q', 'S', 'I', 'G', 'v', '1', '\0'};
constexpr size_t kFooterSize = 24;
constexpr uint32_t kTrailerVersion = 1;
constexpr uint32_t kFlagAdhoc = 1;
// Real payloads are a few kilobytes; anything larger is not a signature of ours.
constexpr uint64_t kMaxPayload = 1 << 20;
constexpr uint32_t kMaxIdentifier = 4096;
constexpr uint32_t kMaxEntitlements = 256 * 1024;
constexpr uint8_t kHashTypeSha256 = 2;
constexpr size_t kHashSize = 32;

struct Footer {
    uint32_t version = kTrailerVersion;
    uint32_t flags = 0;
    uint64_t payloadLength = 0;
};

struct CodeDirectory {
    uint64_t codeLimit = 0;
    unsigned char hash[kHashSize] = {};
    std::string identifier;
    std::string entitlements;
};

std::string encodeFooter(const Footer& f);
// False when the bytes do not end in the magic (the file carries no trailer).
bool decodeFooter(const unsigned char* bytes, Footer* out);

std::string encodeCodeDirectory(const CodeDirectory& cd);
// False for anything but one well-formed code directory filling the whole blob.
bool decodeCodeDirectory(const std::string& blob, CodeDirectory* out);

}  // namespace codesig
}  // namespace mac
}  // namespace sys
