// Base64 decoding of outside text: any bytes decode within the measured capacity, and what
// decodes encodes and decodes again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packages/encoding/CBase64EncodingImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Aldrix::encoding::CBase64EncodingImpl codec;
    size_t required = 0;
    codec.base64DecodeGetRequiredLength(size, required);
    // The extra byte keeps the vector non-empty, so data() points at real storage even when the
    // measured length is 0.
    std::vector<unsigned char> decoded(required + 1);
    size_t decodedSize = decoded.size();
    // Refused text and an empty result both end the run normally; only decoded bytes go on to the
    // round trip.
    if (codec.base64Decode(data, size, decoded.data(), &decodedSize) != 0 || decodedSize == 0) {
        return 0;
    }
    if (decodedSize > decoded.size())
        std::abort();
    size_t textLength = 0;
    codec.base64EncodeGetRequiredLength(decodedSize, textLength,
                                        Aldrix::encoding::BASE64_FLAG_NOCRLF);
    std::vector<unsigned char> text(textLength + 1);
    textLength = text.size();
    if (codec.base64Encode(decoded.data(), decodedSize, text.data(), &textLength,
                           Aldrix::encoding::BASE64_FLAG_NOCRLF) != 0) {
        std::abort();
    }
    // Base64 never decodes to more bytes than it has characters, so the text's length is room
    // enough: 5 bytes encode to 8 characters and come back as 5.
    std::vector<unsigned char> again(textLength + 1);
    size_t againSize = again.size();
    // The sizes are compared before memcmp runs, which keeps it inside both buffers.
    if (codec.base64Decode(text.data(), textLength, again.data(), &againSize) != 0 ||
        againSize != decodedSize || std::memcmp(again.data(), decoded.data(), againSize) != 0) {
        std::abort();
    }
    return 0;
}
