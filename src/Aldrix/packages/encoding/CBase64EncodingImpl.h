// The framework's Base64 encoder: one stateless instance per process.
#pragma once

#include "AldrixObject.h"
#include "IBase64Encoding.h"

namespace Aldrix {
namespace encoding {

class CBase64EncodingImpl : public CObjectBaseImpl<CBase64EncodingImpl, IBase64Encoding>,
                            public singleton_object {
public:
    ErrorCode base64Encode(const unsigned char* data, size_t size, unsigned char* text,
                           size_t* textLength, BASE64_FLAG flags) override;
    ErrorCode base64EncodeGetRequiredLength(size_t size, size_t& required,
                                            BASE64_FLAG flags) override;
    ErrorCode base64Decode(const unsigned char* text, size_t textLength, unsigned char* data,
                           size_t* size) override;
    ErrorCode base64DecodeGetRequiredLength(size_t textLength, size_t& required) override;
};

}  // namespace encoding
}  // namespace Aldrix
