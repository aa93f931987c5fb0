// The request and result records that every gateway request is built from and read back.
#pragma once

#include <cstdint>
#include <string>

namespace gateway {

struct NetDataItem {
    std::string strUrl;
    // 1: POST with strPostData as the body; any other value leaves libcurl's GET.
    int32_t nMethod = 1;
    // Connect and total time-out in milliseconds; 0 means none.
    uint32_t nTimeoutMs = 30000;
    // 0: strPostData is the body; 1 (a file named by strPostData) is refused.
    uint32_t nPostDataType = 0;
    // Header lines separated by CR and/or LF runs.
    std::string strHeaders;
    // Any bytes; its whole length is sent.
    std::string strPostData;
    // Kept for the callers that fill it: TLS is verified whatever it says.
    bool bSkipSslVerify = true;
    // The CA bundle to verify against; empty: framework/cacert.pem when it exists, else the
    // system's store.
    std::string strCaFile;
    // true: send over the engine's kept handle (and its open connection).
    bool bReuseConnect = false;
};

struct NetDataOut {
    // The reply body, only after libcurl 0 and HTTP status 200.
    std::string strResponse;
    // HTTP status of the last transfer; -1 when there was none.
    int64_t lHttpCode = -1;
    // libcurl's result (0 success, 2 without the perform entry), or 0xE0011101 when no
    // handle could be made.
    int32_t nCurlCode = 0;
};

}  // namespace gateway
