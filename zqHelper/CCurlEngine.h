// zqHelper's transport for its JSON requests: one fresh libcurl handle per request, reached
// only through libAldrix's libcurl table. Nothing is kept between requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "IAldrix.h"
#include "NetData.h"

namespace zqhelper {

class CCurlEngine {
public:
    struct Options {
        // The CA bundle of requests that name none ("framework/cacert.pem" of the install
        // directory); when it does not exist either, the system's store.
        std::string defaultCaFile;
        // Whether a request's skipTlsVerify is honoured: a test setting, never the
        // product's.
        bool honourSkipTlsVerify = false;
        // Whether libcurl traces HTTPS requests on standard error (only while the helper
        // logs debug lines).
        bool verboseTrace = false;
    };

    // The growing receive buffer: always at least one zero byte after the data.
    struct RecvDataItem {
        RecvDataItem();
        ~RecvDataItem();
        RecvDataItem(const RecvDataItem&) = delete;
        RecvDataItem& operator=(const RecvDataItem&) = delete;
        // Appends `length` bytes; false for null data, a zero length, no buffer, a failed
        // allocation or a reply past the size limit.
        bool addData(const unsigned char* data, size_t length);

        uint64_t size = 0;
        uint64_t capacity = 0;
        unsigned char* buffer = nullptr;
    };

    // What one request owns while it runs.
    struct SendDataParam {
        SendDataParam() = default;
        ~SendDataParam();
        SendDataParam(const SendDataParam&) = delete;
        SendDataParam& operator=(const SendDataParam&) = delete;

        FILE* uploadFile = nullptr;
        void* headerList = nullptr;  // curl_slist*
        RecvDataItem recvData;
    };

    // The largest reply body taken; past it the transfer ends with libcurl's write error.
    static constexpr uint64_t kMaxReplyBytes = 32ull * 1024 * 1024;

    CCurlEngine() = default;
    explicit CCurlEngine(Options options) : m_options(std::move(options)) {}

    // Hands `user` (when given) to the framework's libcurl loader, then initialises libcurl
    // once per process; whether libcurl is initialised.
    bool init(Aldrix::IAldrixUser* user);
    // One request: 0 when it completed with HTTP status 200, else 0xE0010000 (see `out`).
    Aldrix::ErrorCode sendData(const NetDataItem& item, NetDataOut& out);

    static size_t curlWriteFunction(char* ptr, size_t size, size_t count, void* userdata);
    static size_t curlWriteHeaderFunction(char* ptr, size_t size, size_t count, void* userdata);
    static size_t curlReadFileFunction(char* ptr, size_t size, size_t count, void* stream);

private:
    static bool _initLibCurl();
    // False when the request must not be sent (a named CA bundle that does not exist).
    bool _setCommonCurlOpt(const NetDataItem& item, NetDataOut& out, SendDataParam& param,
                           void* curl);
    bool _setPostCurlOpt(const NetDataItem& item, SendDataParam& param, void* curl);
    bool _iternelSendData(NetDataOut& out, SendDataParam& param, void* curl);

    static std::atomic<bool> m_bGlobalInit;
    Options m_options;
};

}  // namespace zqhelper
