// One HTTP request through libcurl, reached only through libAldrix's procedure table. A
// direct send uses a fresh handle each time; a reusing send keeps the handle (and with it
// the open server connection) for as long as requests name the same URL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "IAldrix.h"
#include "NetData.h"

namespace gateway {

class CCurlEngine {
public:
    // The received body, grown as data arrives and never beyond the reply limit.
    struct RecvDataItem {
        RecvDataItem();
        ~RecvDataItem();
        RecvDataItem(const RecvDataItem&) = delete;
        RecvDataItem& operator=(const RecvDataItem&) = delete;
        // Appends `length` bytes; false (nothing taken) for empty or null data, a failed
        // allocation, or a body that would pass the reply limit.
        bool addData(const char* data, size_t length);

        size_t used = 0;
        size_t capacity = 0;
        char* buffer = nullptr;
    };

    // Per-request working state: the header list and the receive buffer.
    struct SendDataParam {
        SendDataParam() = default;
        ~SendDataParam();
        SendDataParam(const SendDataParam&) = delete;
        SendDataParam& operator=(const SendDataParam&) = delete;

        void* headers = nullptr;  // curl_slist*
        RecvDataItem recv;
    };

    CCurlEngine() = default;
    ~CCurlEngine();
    CCurlEngine(const CCurlEngine&) = delete;
    CCurlEngine& operator=(const CCurlEngine&) = delete;

    // Hands `user` to the framework's libcurl loader and initialises libcurl once per process.
    bool init(Aldrix::IAldrixUser* user);
    // One request: 0 on libcurl 0 and HTTP 200, 0xE0010000 otherwise.
    Aldrix::ErrorCode sendData(const NetDataItem& request, NetDataOut& result);
    // The URL the kept handle was made for ("" without one).
    std::string lastUrl();

    // Process-wide settings: the largest reply body taken (default 32 MiB; past it the
    // transfer ends with libcurl's write error), and the CA bundle used when a request names
    // none (framework/cacert.pem under the install directory).
    static void setMaxReplyBytes(size_t bytes);
    static size_t maxReplyBytes();
    static void setDefaultCaFile(const std::string& path);
    static std::string defaultCaFile();
    static constexpr size_t kDefaultMaxReplyBytes = 32u * 1024u * 1024u;

    // libcurl's callbacks.
    static size_t curlWriteFunction(char* data, size_t size, size_t count, void* user);
    static size_t curlWriteHeaderFunction(char* data, size_t size, size_t count, void* user);

    // Splits a header text at every run of CR and LF characters (empty pieces dropped).
    static void splitHeaderLines(const std::string& text, void (*add)(const std::string&, void*),
                                 void* context);

private:
    static bool _initLibCurl();
    void _setCommonCurlOpt(const NetDataItem& request, NetDataOut& result, SendDataParam& param,
                           void* curl);
    bool _setPostCurlOpt(const NetDataItem& request, NetDataOut& result, SendDataParam& param,
                         void* curl);
    bool _iternelSendData(const NetDataItem& request, NetDataOut& result, SendDataParam& param,
                          void* curl);
    // The CA bundle a request verifies with: its own when that file exists, else the default
    // one when that exists, else none (the system's store).
    std::string _caFileFor(const NetDataItem& request, bool keptHandle);

    // Held for a whole reusing request.
    std::mutex m_lock;
    void* m_curl = nullptr;  // CURL*
    // The kept handle's CA choice, under m_lock: looking the files up again on every request
    // cost a file-system call per request on a connection that verifies nothing more. It is
    // made again for a new handle, another CA file or default, after a failed request, and
    // at least once a minute.
    bool m_caKnown = false;
    std::string m_caAsked;
    std::string m_caDefault;
    std::string m_caUsed;
    std::chrono::steady_clock::time_point m_caCheckedAt;
    // Guards m_url alone, so the pool can read it while a request runs.
    std::mutex m_urlLock;
    std::string m_url;

    static std::atomic<bool> m_bGlobalInit;
};

}  // namespace gateway
