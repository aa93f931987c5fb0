// One HTTP request of zqHelper and what came of it.
#pragma once

#include <cstdint>
#include <string>

namespace zqhelper {

struct NetDataItem {
    std::string url;
    // 1: POST with a body; any other value: a GET without one.
    int32_t method = 1;
    // Both the connect and the whole-transfer time-out, in milliseconds.
    int32_t timeoutMs = 60000;
    // For POST: 0 the body is the `dataLength` bytes at `data`; 1 the body is the contents of
    // the file whose path is those bytes; any other value is refused.
    int32_t bodyKind = 0;
    uint64_t dataLength = 0;
    // Extra request header lines, separated by CR and/or LF.
    std::string headers;
    // Borrowed: must stay valid for the whole request.
    const void* data = nullptr;
    // Only an engine made to honour it skips the certificate checks (a test setting); every
    // other engine verifies peer and host on HTTPS whatever this says.
    bool skipTlsVerify = false;
    // The PEM CA bundle to verify against. A named bundle that does not exist fails the
    // request; empty: the engine's default bundle when it exists, else the system's store.
    std::string caFile;
};

struct NetDataOut {
    std::string body;         // the reply body, when at least one byte came
    uint64_t bodyLength = 0;  // its length
    int64_t httpCode = -1;    // HTTP status of a completed transfer
    int32_t errorCode = 0;    // libcurl's result, or 0xE0011101 when no handle could be made
    std::string localIp;      // the connection's local address, when libcurl knows it
};

}  // namespace zqhelper
