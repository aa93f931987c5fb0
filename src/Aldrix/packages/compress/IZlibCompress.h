// zlib and gzip compression of small memory buffers ("compress.IZlibCompress" and
// "compress.IGzipCompress", one process-wide object each).
//
// Inputs longer than the main configuration's "maxBufferSizeInBytesForSmallBuffer" (default
// 1048576 bytes; an input exactly that long is accepted) are refused with 0xE001000F. In every
// operation `outLength` holds the capacity of `out` on entry and the length of the result on
// return. zlib is loaded by the first call in the process; every operation answers 0xE001000D
// when it cannot be loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"

namespace Aldrix::compress {

// zlib's compression level (0-9, or -1 for zlib's default), handed to zlib unchanged.
typedef int32_t Z_COMPRESS_LEVEL;

class IZlibCompress : public IAldrixUnknown {
public:
    // zlib format (RFC 1950). 0xE0010004 null data, length 0, null out or outLength;
    // 0xE0010005 a capacity below the input length (outLength set to the input length);
    // 0xE0010000 any zlib failure, a result that does not fit included.
    virtual ErrorCode zlibCompressSmallBuffer(const uint8_t* data, size_t length, uint8_t* out,
                                              size_t* outLength, Z_COMPRESS_LEVEL level) = 0;
    // 0xE0010004 null data, length 0, null out or outLength; 0xE0010005 a capacity below the
    // input length, or a result that does not fit: the needed length is not known, and
    // outLength is left unchanged (retry with a larger buffer of your choice); 0xE0010000
    // data that is not a zlib stream.
    virtual ErrorCode zlibUncompressSmallBuffer(const uint8_t* data, size_t length, uint8_t* out,
                                                size_t* outLength) = 0;

protected:
    ~IZlibCompress() = default;
};
ALDRIX_INTERFACE_IDS(IZlibCompress, "IZlibCompress", "", "compress.IZlibCompress")

class IGzipCompress : public IAldrixUnknown {
public:
    // One gzip member (RFC 1952, deflate with a 32 KiB window). An empty input gives a valid
    // empty member. 0xE0010004 null data with a non-zero length, or a null outLength;
    // 0xE0010005 a null out or a capacity below the input length (outLength set to the input
    // length), or a result longer than the capacity (outLength set to the result's length:
    // a second call with that capacity succeeds); 0xE0010000 a zlib failure.
    virtual ErrorCode gzipCompressSmallBuffer(const uint8_t* data, size_t length, uint8_t* out,
                                              size_t* outLength, Z_COMPRESS_LEVEL level) = 0;

protected:
    ~IGzipCompress() = default;
};
ALDRIX_INTERFACE_IDS(IGzipCompress, "IGzipCompress", "", "compress.IGzipCompress")

}  // namespace Aldrix::compress
