// The request preparation and sending that registration, enrolment and heartbeat share: a
// JSON body compressed into a request record, and one pooled send with a direct fall-back.
#pragma once

#include <cstddef>
#include <string>

#include "NetData.h"

namespace gateway {

// The texts one exchange logs. `tooLong` and `packFailed` name the body ("心跳参数");
// `pooledFailed`, `fallingBack` and `directFailed` frame the HTTP and libcurl codes of a
// failed send.
struct ExchangeTexts {
    const char* tooLongHead;
    const char* tooLongTail;
    const char* packFailed;
    const char* pooledFailed;
    const char* fallingBack;
    const char* directFailed;
};

// Puts the gzip form of `body` into `request` with the common gzip header lines and no
// identity lines. False, with nothing sent, for an empty body, one longer than `limit`
// before compression (the compressor's buffer) or a compression failure.
bool packGzipBody(NetDataItem& request, const std::string& body, size_t limit,
                  const ExchangeTexts& texts);

// Sends through the connection pool once, then directly with two tries; whether a reply came.
bool sendPooledThenDirect(NetDataItem& request, NetDataOut& result, const ExchangeTexts& texts);

// Both of the above: `body` packed into `request`, then sent; whether a reply came.
bool sendGzipBody(NetDataItem& request, const std::string& body, size_t limit,
                  const ExchangeTexts& texts, NetDataOut& result);

}  // namespace gateway
