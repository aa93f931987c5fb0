#include "CCurlEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "GatewayLog.h"
#include "packages/net/CNetBaseLoader.h"

namespace gateway {

using Aldrix::ErrorCode;
using namespace Aldrix::net;

std::atomic<bool> CCurlEngine::m_bGlobalInit{false};

namespace {

constexpr int32_t kNoHandle = static_cast<int32_t>(0xE0011101);
constexpr size_t kRecvStep = 4096;

std::atomic<size_t> s_maxReplyBytes{CCurlEngine::kDefaultMaxReplyBytes};
std::mutex s_caLock;
std::string s_defaultCaFile;
std::mutex s_globalInitLock;

typedef void (*PFN_curl_easy_cleanup)(CURL*);
typedef CURL* (*PFN_curl_easy_init)();
typedef CURLcode (*PFN_curl_easy_perform)(CURL*);
typedef CURLcode (*PFN_curl_global_init)(long);
typedef curl_slist* (*PFN_curl_slist_append)(curl_slist*, const char*);
typedef void (*PFN_curl_slist_free_all)(curl_slist*);

template <class F>
F proc(CURL_PROC_INDEX index) {
    return curlProcAs<F>(netBaseLoader(), index);
}

CURL* easyInit() {
    auto fn = proc<PFN_curl_easy_init>(CURL_PROC_curl_easy_init);
    return fn != nullptr ? fn() : nullptr;
}

void easyCleanup(void* curl) {
    auto fn = proc<PFN_curl_easy_cleanup>(CURL_PROC_curl_easy_cleanup);
    if (fn != nullptr && curl != nullptr) {
        fn(static_cast<CURL*>(curl));
    }
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void appendHeader(const std::string& line, void* context) {
    auto* param = static_cast<CCurlEngine::SendDataParam*>(context);
    auto fn = proc<PFN_curl_slist_append>(CURL_PROC_curl_slist_append);
    if (fn == nullptr) {
        return;
    }
    curl_slist* list = fn(static_cast<curl_slist*>(param->headers), line.c_str());
    if (list != nullptr) {
        param->headers = list;
    }
}

}  // namespace

// ---- receive buffer -------------------------------------------------------------------------

CCurlEngine::RecvDataItem::RecvDataItem() {
    buffer = new (std::nothrow) char[kRecvStep]();
    capacity = buffer != nullptr ? kRecvStep : 0;
}

CCurlEngine::RecvDataItem::~RecvDataItem() {
    delete[] buffer;
}

bool CCurlEngine::RecvDataItem::addData(const char* data, size_t length) {
    if (length == 0 || data == nullptr || buffer == nullptr) {
        return false;
    }
    if (length > maxReplyBytes() || used > maxReplyBytes() - length) {
        return false;
    }
    if (used + length < capacity) {
        std::memcpy(buffer + used, data, length);
    } else {
        // At least doubled: growing by the chunk alone copied the whole body again for every
        // chunk libcurl hands over (quadratic in the reply's size).
        const size_t grown = std::max(used + length + kRecvStep, capacity * 2);
        char* next = new (std::nothrow) char[grown]();
        if (next == nullptr) {
            return false;
        }
        std::memcpy(next, buffer, used);
        std::memcpy(next + used, data, length);
        delete[] buffer;
        buffer = next;
        capacity = grown;
    }
    used += length;
    return true;
}

CCurlEngine::SendDataParam::~SendDataParam() {
    if (headers != nullptr) {
        auto fn = proc<PFN_curl_slist_free_all>(CURL_PROC_curl_slist_free_all);
        if (fn != nullptr) {
            fn(static_cast<curl_slist*>(headers));
        }
    }
}

// ---- settings -------------------------------------------------------------------------------

void CCurlEngine::setMaxReplyBytes(size_t bytes) {
    s_maxReplyBytes.store(bytes != 0 ? bytes : kDefaultMaxReplyBytes);
}

size_t CCurlEngine::maxReplyBytes() {
    return s_maxReplyBytes.load();
}

void CCurlEngine::setDefaultCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(s_caLock);
    s_defaultCaFile = path;
}

std::string CCurlEngine::defaultCaFile() {
    std::lock_guard<std::mutex> lock(s_caLock);
    return s_defaultCaFile;
}

// ---- engine ---------------------------------------------------------------------------------

CCurlEngine::~CCurlEngine() {
    easyCleanup(m_curl);
}

bool CCurlEngine::init(Aldrix::IAldrixUser* user) {
    if (user != nullptr) {
        netBaseLoader()->setUser(user);
    }
    return _initLibCurl();
}

bool CCurlEngine::_initLibCurl() {
    if (m_bGlobalInit.load(std::memory_order_acquire)) {
        return true;
    }
    // Once per process; a failure is retried by a later engine.
    std::lock_guard<std::mutex> lock(s_globalInitLock);
    if (m_bGlobalInit.load(std::memory_order_relaxed)) {
        return true;
    }
    auto fn = proc<PFN_curl_global_init>(CURL_PROC_curl_global_init);
    const int rc = fn != nullptr ? static_cast<int>(fn(CURL_GLOBAL_ALL)) : CURLE_FAILED_INIT;
    if (rc != 0) {
        GW_LOG_ERROR << "LibCurl初始化失败，CurlErrCode: " << std::dec << rc;
        return false;
    }
    m_bGlobalInit.store(true, std::memory_order_release);
    return true;
}

std::string CCurlEngine::lastUrl() {
    std::lock_guard<std::mutex> lock(m_urlLock);
    return m_url;
}

void CCurlEngine::splitHeaderLines(const std::string& text, void (*add)(const std::string&, void*),
                                   void* context) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) {
            add(text.substr(start, stop - start), context);
        }
        start = stop + 1;
    }
}

ErrorCode CCurlEngine::sendData(const NetDataItem& request, NetDataOut& result) {
    result.strResponse.clear();
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    CURL* curl = nullptr;
    if (request.bReuseConnect) {
        lock.lock();
        std::lock_guard<std::mutex> urlLock(m_urlLock);
        if (m_curl != nullptr && m_url == request.strUrl) {
            curl = static_cast<CURL*>(m_curl);
        } else {
            easyCleanup(m_curl);
            m_caKnown = false;
            m_curl = easyInit();
            m_url = m_curl != nullptr ? request.strUrl : std::string();
            curl = static_cast<CURL*>(m_curl);
        }
    } else {
        curl = easyInit();
    }
    if (curl == nullptr) {
        result.nCurlCode = kNoHandle;
        return Aldrix::ERR_GENERAL;
    }
    bool ok = false;
    {
        SendDataParam param;
        _setCommonCurlOpt(request, result, param, curl);
        if (request.nMethod != 1) {
            // A kept handle remembers an earlier POST, which would then read its body from
            // standard input: ask for the GET a fresh handle does anyway.
            Curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (request.nMethod != 1 || _setPostCurlOpt(request, result, param, curl)) {
            ok = _iternelSendData(request, result, param, curl);
        }
        // The handle keeps pointers to the header list: drop them before the list goes.
        Curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        Curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        Curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    }
    if (!request.bReuseConnect) {
        easyCleanup(curl);
    } else if (!ok) {
        m_caKnown = false;
    }
    return ok ? Aldrix::ALDRIX_OK : Aldrix::ERR_GENERAL;
}

void CCurlEngine::_setCommonCurlOpt(const NetDataItem& request, NetDataOut& result,
                                    SendDataParam& param, void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    Curl_easy_setopt(curl, CURLOPT_URL, request.strUrl.c_str());
    // TLS is always verified: against the request's CA bundle, else the install's
    // framework/cacert.pem, else the system's store.
    static constexpr char kHttps[] = "https://";
    if (request.strUrl.size() > 8 && ::strncasecmp(request.strUrl.c_str(), kHttps, 8) == 0) {
        const std::string ca = _caFileFor(request, request.bReuseConnect);
        if (!ca.empty()) {
            Curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        }
        Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    Curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&param.recv));
    Curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CCurlEngine::curlWriteFunction);
    Curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(this));
    Curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CCurlEngine::curlWriteHeaderFunction);
    Curl_easy_setopt(curl, CURLOPT_PROXY, "");
    Curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 3600L);
    Curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.nTimeoutMs));
    Curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.nTimeoutMs));
    Curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
    Curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 30L);
    if (!request.strHeaders.empty()) {
        splitHeaderLines(request.strHeaders, &appendHeader, &param);
    }
    Curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(param.headers));
    (void)result;
}

std::string CCurlEngine::_caFileFor(const NetDataItem& request, bool keptHandle) {
    static constexpr std::chrono::seconds kRecheck(60);
    const auto now = std::chrono::steady_clock::now();
    std::string fallback = defaultCaFile();
    if (keptHandle && m_caKnown && m_caAsked == request.strCaFile && m_caDefault == fallback &&
        now - m_caCheckedAt < kRecheck) {
        return m_caUsed;
    }
    std::string ca = request.strCaFile;
    if (!fileExists(ca)) {
        ca = fileExists(fallback) ? fallback : std::string();
    }
    if (keptHandle) {
        m_caKnown = true;
        m_caAsked = request.strCaFile;
        m_caDefault = std::move(fallback);
        m_caUsed = ca;
        m_caCheckedAt = now;
    }
    return ca;
}

bool CCurlEngine::_setPostCurlOpt(const NetDataItem& request, NetDataOut& result,
                                  SendDataParam& param, void* handle) {
    (void)result;
    (void)param;
    if (request.nPostDataType != 0) {
        return false;
    }
    CURL* curl = static_cast<CURL*>(handle);
    Curl_easy_setopt(curl, CURLOPT_POST, 1L);
    Curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.strPostData.size()));
    Curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.strPostData.data());
    return true;
}

bool CCurlEngine::_iternelSendData(const NetDataItem& request, NetDataOut& result,
                                   SendDataParam& param, void* handle) {
    (void)request;
    CURL* curl = static_cast<CURL*>(handle);
    auto perform = proc<PFN_curl_easy_perform>(CURL_PROC_Curl_easy_perform_wrapper);
    result.nCurlCode = perform != nullptr ? static_cast<int32_t>(perform(curl)) : CURLE_FAILED_INIT;
    long code = 0;
    if (Curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) {
        result.lHttpCode = code;
    } else {
        result.lHttpCode = -1;
    }
    if (result.nCurlCode != 0 || result.lHttpCode != 200) {
        return false;
    }
    if (param.recv.used > 0) {
        result.strResponse.append(param.recv.buffer, param.recv.used);
    }
    return true;
}

size_t CCurlEngine::curlWriteFunction(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    auto* recv = static_cast<RecvDataItem*>(user);
    return recv != nullptr && recv->addData(data, length) ? length : 0;
}

size_t CCurlEngine::curlWriteHeaderFunction(char* data, size_t size, size_t count, void* user) {
    (void)data;
    (void)user;
    return size * count;
}

}  // namespace gateway
