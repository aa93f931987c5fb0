// The zlib and gzip buffer services of package "compress" (internal to libAldrix).
#pragma once

#include "AldrixObject.h"
#include "packages/compress/IZlibCompress.h"

namespace Aldrix::compress {

// The small-buffer limit as the operations apply it (a negative setting counts as 0).
size_t smallBufferLimit();

class CZlibCompressImpl : public CObjectBaseImpl<CZlibCompressImpl, IZlibCompress>,
                          public singleton_object {
public:
    ErrorCode zlibCompressSmallBuffer(const uint8_t* data, size_t length, uint8_t* out,
                                      size_t* outLength, Z_COMPRESS_LEVEL level) override;
    ErrorCode zlibUncompressSmallBuffer(const uint8_t* data, size_t length, uint8_t* out,
                                        size_t* outLength) override;
};

class CGzipCompressImpl : public CObjectBaseImpl<CGzipCompressImpl, IGzipCompress>,
                          public singleton_object {
public:
    ErrorCode gzipCompressSmallBuffer(const uint8_t* data, size_t length, uint8_t* out,
                                      size_t* outLength, Z_COMPRESS_LEVEL level) override;
};

}  // namespace Aldrix::compress
