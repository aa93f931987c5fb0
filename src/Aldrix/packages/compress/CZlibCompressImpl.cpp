/*
 * Compresses and expands small memory buffers through a zlib loaded at run time. Each operation
 * tests the input length against smallBufferLimit(), then the arguments, then the caller's
 * capacity, and only then fetches the function table from zlib(), so a call refused by those
 * checks does not load the library. The zlib-format operations write straight into the caller's
 * buffer; the gzip one collects its result in a vector and copies it out only when it fits.
 */
#include "packages/compress/CZlibCompressImpl.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "packages/aldrix/AldrixKernel.h"
#include "system/lazylib.h"

namespace Aldrix::compress {

namespace {
constexpr ErrorCode ERR_OVER_SMALL_BUFFER = 0xE001000F;
constexpr char kCompressTooLarge[] = "待压缩的数据超过SmallBuffer的最大size，无法进行压缩！";
constexpr char kUncompressTooLarge[] = "待解压的数据超过SmallBuffer的最大size，无法进行压缩！";

// zlib, loaded by the first call in the process; null when it cannot be loaded.
struct ZlibApi {
    decltype(&::compress2) compress2;
    decltype(&::uncompress) uncompress;
    decltype(&::deflateInit2_) deflateStart;
    decltype(&::deflate) deflate;
    decltype(&::deflateEnd) deflateEnd;
};

const ZlibApi* zlib() {
    // The initializer runs once, even with several threads calling, and its outcome is kept: after
    // a failed load every later call gets null without a new attempt.
    static const ZlibApi* s_api = []() -> const ZlibApi* {
        static ZlibApi api{};
        sys::LazyLibrary library("libz.so.1");
        library.resolve(api.compress2, "compress2");
        library.resolve(api.uncompress, "uncompress");
        // deflateInit2 is a macro in zlib.h; the exported function is deflateInit2_, which also
        // takes the header's version and the size of z_stream.
        library.resolve(api.deflateStart, "deflateInit2_");
        library.resolve(api.deflate, "deflate");
        library.resolve(api.deflateEnd, "deflateEnd");
        if (!library.complete()) {
            ALDRIX_LOG_ERROR << "加载zlib压缩库[" << library.soname() << "]失败："
                             << library.failure();
            return nullptr;
        }
        return &api;
    }();
    return s_api;
}
}  // namespace

// Reads the setting anew on each call, with 1048576 when there is no kernel. A setting of -5 gives
// 0, which refuses all input except an empty one.
size_t smallBufferLimit() {
    AldrixKernel* root = AldrixKernel::instance();
    const int32_t limit = root != nullptr ? root->m_maxBufferSizeInBytesForSmallBuffer : 1048576;
    return limit > 0 ? static_cast<size_t>(limit) : 0;
}

ErrorCode CZlibCompressImpl::zlibCompressSmallBuffer(const uint8_t* data, size_t length,
                                                     uint8_t* out, size_t* outLength,
                                                     Z_COMPRESS_LEVEL level) {
    if (length > smallBufferLimit()) {
        ALDRIX_LOG_ERROR << kCompressTooLarge;
        return ERR_OVER_SMALL_BUFFER;
    }
    if (data == nullptr || length == 0 || out == nullptr || outLength == nullptr) {
        return ERR_INVALID_ARG;
    }
    // Capacity is measured against the input, not the result: 1000 bytes with room for 600 are
    // refused even if they would shrink to 100.
    if (*outLength < length) {
        *outLength = length;
        return ERR_BUFFER_TOO_SMALL;
    }
    const ZlibApi* z = zlib();
    if (z == nullptr) {
        return ERR_NOT_FOUND;
    }
    uLongf produced = static_cast<uLongf>(*outLength);
    // Data that does not shrink needs more than length bytes, so a capacity that passed the check
    // above can still fail here, with outLength unchanged.
    if (z->compress2(out, &produced, data, static_cast<uLong>(length), level) != Z_OK) {
        return ERR_GENERAL;
    }
    *outLength = produced;
    return ALDRIX_OK;
}

ErrorCode CZlibCompressImpl::zlibUncompressSmallBuffer(const uint8_t* data, size_t length,
                                                       uint8_t* out, size_t* outLength) {
    if (length > smallBufferLimit()) {
        ALDRIX_LOG_ERROR << kUncompressTooLarge;
        return ERR_OVER_SMALL_BUFFER;
    }
    if (data == nullptr || length == 0 || out == nullptr || outLength == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (*outLength < length) {
        return ERR_BUFFER_TOO_SMALL;
    }
    const ZlibApi* z = zlib();
    if (z == nullptr) {
        return ERR_NOT_FOUND;
    }
    uLongf produced = static_cast<uLongf>(*outLength);
    const int rc = z->uncompress(out, &produced, data, static_cast<uLong>(length));
    if (rc == Z_BUF_ERROR) {
        // The partial length zlib reports is no needed length: leave the capacity as it was.
        return ERR_BUFFER_TOO_SMALL;
    }
    if (rc != Z_OK) {
        return ERR_GENERAL;
    }
    *outLength = produced;
    return ALDRIX_OK;
}

ErrorCode CGzipCompressImpl::gzipCompressSmallBuffer(const uint8_t* data, size_t length,
                                                     uint8_t* out, size_t* outLength,
                                                     Z_COMPRESS_LEVEL level) {
    if (length > smallBufferLimit()) {
        ALDRIX_LOG_ERROR << kCompressTooLarge;
        return ERR_OVER_SMALL_BUFFER;
    }
    if ((data == nullptr && length != 0) || outLength == nullptr) {
        return ERR_INVALID_ARG;
    }
    // A null out works as a size query, but the answer is only the input length, a first guess
    // that the finished result may exceed.
    if (out == nullptr || *outLength < length) {
        *outLength = length;
        return ERR_BUFFER_TOO_SMALL;
    }
    const ZlibApi* z = zlib();
    if (z == nullptr) {
        return ERR_NOT_FOUND;
    }
    return guarded([&]() -> ErrorCode {
        z_stream stream;
        // Zeroed allocator fields make zlib use its own malloc-based ones.
        std::memset(&stream, 0, sizeof(stream));
        // 31 is 15 + 16: a 32 KiB window, with 16 added to ask for the gzip wrapper.
        if (z->deflateStart(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                            static_cast<int>(sizeof(stream))) != Z_OK) {
            ALDRIX_LOG_ERROR << "deflate init failed, gzipCompress failed";
            return ERR_GENERAL;
        }
        // Declared only after a successful init, so deflateEnd runs on every later way out, an
        // exception from resize included.
        struct End {
            const ZlibApi* z;
            z_stream* s;
            ~End() { z->deflateEnd(s); }
        } end{z, &stream};

        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(length);
        // Never 0, so each round offers deflate some room. For 1000000 bytes a chunk is 501024,
        // and data that does not shrink fits in two rounds.
        const size_t chunk = length / 2 + 1024;
        std::vector<uint8_t> result;
        for (;;) {
            const size_t before = result.size();
            result.resize(before + chunk);
            // Set again each round because resize may have moved the vector's storage.
            stream.next_out = result.data() + before;
            stream.avail_out = static_cast<uInt>(chunk);
            const int rc = z->deflate(&stream, Z_FINISH);
            if (rc == Z_STREAM_ERROR) {
                return ERR_GENERAL;
            }
            // A full chunk without Z_STREAM_END means more output is waiting, so the loop goes on.
            // The second test catches a stream that ends exactly at the chunk's last byte.
            if (stream.avail_out != 0 || rc == Z_STREAM_END) {
                result.resize(before + chunk - stream.avail_out);
                if (rc != Z_STREAM_END) {
                    return ERR_GENERAL;
                }
                break;
            }
        }
        if (result.empty()) {
            return ERR_GENERAL;
        }
        // An empty input with capacity 0 gets here with a 20-byte member and reports 20; the retry
        // compresses again.
        if (result.size() > *outLength) {
            *outLength = result.size();
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(out, result.data(), result.size());
        *outLength = result.size();
        return ALDRIX_OK;
    });
}

}  // namespace Aldrix::compress
