#include "CCurlEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "AldrixClientLog.h"
#include "packages/net/CNetBaseLoader.h"

namespace zqhelper {

using Aldrix::ErrorCode;
using namespace Aldrix::net;

std::atomic<bool> CCurlEngine::m_bGlobalInit{false};

namespace {

constexpr int32_t kNoHandle = static_cast<int32_t>(0xE0011101);
constexpr uint64_t kRecvStep = 4096;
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

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- receive buffer and per-request state

CCurlEngine::RecvDataItem::RecvDataItem() {
    buffer = new (std::nothrow) unsigned char[kRecvStep]();
    capacity = buffer != nullptr ? kRecvStep : 0;
}

CCurlEngine::RecvDataItem::~RecvDataItem() {
    delete[] buffer;
}

bool CCurlEngine::RecvDataItem::addData(const unsigned char* data, size_t length) {
    if (data == nullptr || length == 0 || buffer == nullptr) {
        return false;
    }
    if (length > kMaxReplyBytes || size > kMaxReplyBytes - length) {
        return false;
    }
    if (size + length >= capacity) {
        // Grown at least twofold: growing by the chunk alone copies the whole body again for
        // every chunk libcurl hands over.
        const uint64_t grown = std::max<uint64_t>(size + length + kRecvStep, capacity * 2);
        auto* next = new (std::nothrow) unsigned char[grown]();
        if (next == nullptr) {
            return false;
        }
        std::memcpy(next, buffer, size);
        delete[] buffer;
        buffer = next;
        capacity = grown;
    }
    std::memcpy(buffer + size, data, length);
    size += length;
    return true;
}

CCurlEngine::SendDataParam::~SendDataParam() {
    if (uploadFile != nullptr) {
        std::fclose(uploadFile);
    }
    if (headerList != nullptr) {
        if (auto fn = proc<PFN_curl_slist_free_all>(CURL_PROC_curl_slist_free_all)) {
            fn(static_cast<curl_slist*>(headerList));
        }
    }
}

// ---- libcurl callbacks

size_t CCurlEngine::curlWriteFunction(char* ptr, size_t size, size_t count, void* userdata) {
    auto* recv = static_cast<RecvDataItem*>(userdata);
    if (recv == nullptr || (count != 0 && size > SIZE_MAX / count)) {
        return 0;
    }
    const size_t length = size * count;
    if (!recv->addData(reinterpret_cast<const unsigned char*>(ptr), length)) {
        return 0;
    }
    return length;
}

size_t CCurlEngine::curlWriteHeaderFunction(char* /*ptr*/, size_t size, size_t count,
                                            void* /*userdata*/) {
    return size * count;
}

size_t CCurlEngine::curlReadFileFunction(char* ptr, size_t size, size_t count, void* stream) {
    return std::fread(ptr, size, count, static_cast<FILE*>(stream));
}

// ---- engine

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
    std::lock_guard<std::mutex> hold(s_globalInitLock);
    if (m_bGlobalInit.load(std::memory_order_relaxed)) {
        return true;
    }
    auto fn = proc<PFN_curl_global_init>(CURL_PROC_curl_global_init);
    const int rc = fn != nullptr ? static_cast<int>(fn(CURL_GLOBAL_ALL)) : CURLE_FAILED_INIT;
    if (rc != 0) {
        ZQ_LOG_ERROR << "LibCurl初始化失败，CurlErrCode: " << std::dec << rc;
        return false;
    }
    m_bGlobalInit.store(true, std::memory_order_release);
    return true;
}

ErrorCode CCurlEngine::sendData(const NetDataItem& item, NetDataOut& out) {
    auto init = proc<PFN_curl_easy_init>(CURL_PROC_curl_easy_init);
    CURL* curl = init != nullptr ? init() : nullptr;
    if (curl == nullptr) {
        out.errorCode = kNoHandle;
        return Aldrix::ERR_GENERAL;
    }
    bool ok = false;
    {
        SendDataParam param;
        if (_setCommonCurlOpt(item, out, param, curl) &&
            (item.method != 1 || _setPostCurlOpt(item, param, curl))) {
            ok = _iternelSendData(out, param, curl);
        }
        // The handle still points at the header list and the upload stream: cleaned up first.
        if (auto cleanup = proc<PFN_curl_easy_cleanup>(CURL_PROC_curl_easy_cleanup)) {
            cleanup(curl);
        }
    }
    return ok ? ErrorCode(0) : Aldrix::ERR_GENERAL;
}

bool CCurlEngine::_setCommonCurlOpt(const NetDataItem& item, NetDataOut& out, SendDataParam& param,
                                    void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    Curl_easy_setopt(curl, CURLOPT_URL, item.url.c_str());
    static constexpr char kHttps[] = "https://";
    if (item.url.size() > 8 && item.url.compare(0, 8, kHttps) == 0) {
        if (m_options.verboseTrace) {
            Curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        }
        if (item.skipTlsVerify && m_options.honourSkipTlsVerify) {
            Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        } else {
            // Peer and host are always verified: a bundle that is missing is an error, never
            // a reason to talk to whoever answers.
            std::string ca = item.caFile;
            if (!ca.empty() && !exists(ca)) {
                ZQ_LOG_ERROR << "证书文件[" << ca << "]不存在，请求[" << item.url << "]不发送";
                out.errorCode = CURLE_SSL_CACERT_BADFILE;
                return false;
            }
            if (ca.empty() && exists(m_options.defaultCaFile)) {
                ca = m_options.defaultCaFile;
            }
            if (!ca.empty()) {
                Curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
            }
            Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        }
    }
    Curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&param.recvData));
    Curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CCurlEngine::curlWriteFunction);
    Curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(this));
    Curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CCurlEngine::curlWriteHeaderFunction);
    Curl_easy_setopt(curl, CURLOPT_PROXY, "");
    Curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(item.timeoutMs));
    Curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(item.timeoutMs));
    Curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 45L);
    Curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 30L);
    if (!item.headers.empty()) {
        auto append = proc<PFN_curl_slist_append>(CURL_PROC_curl_slist_append);
        size_t start = 0;
        while (append != nullptr && start < item.headers.size()) {
            const size_t end = item.headers.find_first_of("\r\n", start);
            const size_t stop = end == std::string::npos ? item.headers.size() : end;
            if (stop > start) {
                const std::string line = item.headers.substr(start, stop - start);
                if (curl_slist* list =
                        append(static_cast<curl_slist*>(param.headerList), line.c_str())) {
                    param.headerList = list;
                }
            }
            start = stop + 1;
        }
    }
    Curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(param.headerList));
    return true;
}

bool CCurlEngine::_setPostCurlOpt(const NetDataItem& item, SendDataParam& param, void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    if (item.bodyKind == 0) {
        if (item.data == nullptr && item.dataLength != 0) {
            return false;
        }
        // Never a null body: libcurl would then read one from standard input.
        const char* body = item.data != nullptr ? static_cast<const char*>(item.data) : "";
        Curl_easy_setopt(curl, CURLOPT_POST, 1L);
        Curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(item.dataLength));
        Curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
        return true;
    }
    if (item.bodyKind != 1 || item.data == nullptr || item.dataLength == 0) {
        return false;
    }
    const std::string path(static_cast<const char*>(item.data),
                           static_cast<size_t>(item.dataLength));
    if (path.find('\0') != std::string::npos) {
        return false;  // a path cut short at a NUL would name another file
    }
    param.uploadFile = std::fopen(path.c_str(), "rbe");
    if (param.uploadFile == nullptr) {
        return false;
    }
    struct stat st {};
    if (::fstat(::fileno(param.uploadFile), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    Curl_easy_setopt(curl, CURLOPT_POST, 1L);
    Curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<void*>(param.uploadFile));
    Curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CCurlEngine::curlReadFileFunction);
    Curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    return true;
}

bool CCurlEngine::_iternelSendData(NetDataOut& out, SendDataParam& param, void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    auto perform = proc<PFN_curl_easy_perform>(CURL_PROC_Curl_easy_perform_wrapper);
    const int code = perform != nullptr ? static_cast<int>(perform(curl)) : CURLE_FAILED_INIT;
    long status = -1;
    Curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* localIp = nullptr;
    if (Curl_easy_getinfo(curl, CURLINFO_LOCAL_IP, &localIp) == CURLE_OK && localIp != nullptr) {
        out.localIp = localIp;
    }
    out.errorCode = code;
    if (code != CURLE_OK) {
        return false;
    }
    out.httpCode = status;
    if (param.recvData.buffer != nullptr && param.recvData.size > 0) {
        out.bodyLength = param.recvData.size;
        out.body.assign(reinterpret_cast<const char*>(param.recvData.buffer),
                        static_cast<size_t>(param.recvData.size));
    }
    return status == 200;
}

}  // namespace zqhelper
