#include "packages/net/download/CNetDownloadTaskImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "packages/aldrix/CAldrix.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/log/StreamLoggerEx.h"
#include "packages/net/CNetBaseLoader.h"
#include "packages/net/CurlShare.h"

namespace Aldrix::net::download {

namespace {

typedef CURL* (*PFN_easy_init)();
typedef void (*PFN_easy_cleanup)(CURL*);
typedef CURLcode (*PFN_easy_perform)(CURL*);

// A digest the body must have, computed while it arrives.
struct ExpectedDigest {
    crypto::_DIGEST_TYPE type;
    std::string hex;  // lower case
    crypto::ISerialDigest* digest = nullptr;
};

std::string lowerHex(const unsigned char* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

}  // namespace

// The write target of one transfer.
struct CNetDownloadTaskImpl::Transfer {
    CNetDownloadTaskImpl* task = nullptr;
    INetDownloadProgressCallback* sink = nullptr;
    FILE* file = nullptr;
    uint64_t received = 0;
    uint64_t maxSize = 0;  // 0: no limit
    bool overSize = false;
    std::vector<ExpectedDigest> digests;
};

CNetDownloadTaskImpl::CNetDownloadTaskImpl(const char* url, INetDownloader* downloader) {
    if (url != nullptr) {
        m_url = url;
    }
    if (downloader != nullptr) {
        downloader->addRef();
        m_downloader = downloader;
    }
    auto user = CAldrix::superUserRef();
    if (user.get() != nullptr) {
        void* bundle = nullptr;
        if (user->createAldrixInterface(ALDRIXInterface_package_IDataBundle, &bundle) ==
            ALDRIX_OK) {
            m_properties = static_cast<IDataBundle*>(bundle);
        }
    }
}

CNetDownloadTaskImpl::~CNetDownloadTaskImpl() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
    if (m_sink != nullptr) {
        m_sink->release();
    }
    if (m_downloader != nullptr) {
        m_downloader->release();
    }
    if (m_properties != nullptr) {
        m_properties->release();
    }
}

ErrorCode CNetDownloadTaskImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    addRef();
    *out = found;
    return ALDRIX_OK;
}

#define ALDRIX_FORWARD_TO_PROPERTIES(call) \
    return m_properties != nullptr ? m_properties->call : ERR_GENERAL

ErrorCode CNetDownloadTaskImpl::clearBundle() {
    ALDRIX_FORWARD_TO_PROPERTIES(clearBundle());
}
ErrorCode CNetDownloadTaskImpl::cloneBundle(IDataBundleBase* target, bool overwrite) {
    ALDRIX_FORWARD_TO_PROPERTIES(cloneBundle(target, overwrite));
}
ErrorCode CNetDownloadTaskImpl::hasBundleValue(const char* key, bool& present) {
    ALDRIX_FORWARD_TO_PROPERTIES(hasBundleValue(key, present));
}
ErrorCode CNetDownloadTaskImpl::eraseBundleValue(const char* key) {
    ALDRIX_FORWARD_TO_PROPERTIES(eraseBundleValue(key));
}
ErrorCode CNetDownloadTaskImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    ALDRIX_FORWARD_TO_PROPERTIES(getBundleValueType(key, type));
}
ErrorCode CNetDownloadTaskImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                               size_t length, bool overwrite) {
    ALDRIX_FORWARD_TO_PROPERTIES(putBundleValue(key, type, data, length, overwrite));
}
ErrorCode CNetDownloadTaskImpl::getBundleValue(const char* key, VALUETYPE type,
                                               unsigned char* buffer, size_t* length) {
    ALDRIX_FORWARD_TO_PROPERTIES(getBundleValue(key, type, buffer, length));
}
ErrorCode CNetDownloadTaskImpl::getBundleValueCount(size_t& count) {
    ALDRIX_FORWARD_TO_PROPERTIES(getBundleValueCount(count));
}
ErrorCode CNetDownloadTaskImpl::getBundleKeyList(IBundleKeyList** list) {
    ALDRIX_FORWARD_TO_PROPERTIES(getBundleKeyList(list));
}

#undef ALDRIX_FORWARD_TO_PROPERTIES

ErrorCode CNetDownloadTaskImpl::startTask(INetDownloadProgressCallback* sink) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_status.load() == DOWN_TASK_STATUS_RUNNING || m_status.load() == 2) {
        return ERR_TASK_RUNNING;
    }
    return guarded([&]() -> ErrorCode {
        if (sink != nullptr) {
            sink->addRef();
            if (m_sink != nullptr) {
                m_sink->release();
            }
            m_sink = sink;
        }
        // A finished worker is joined before it is replaced.
        if (m_worker.joinable()) {
            m_worker.join();
        }
        m_status.store(DOWN_TASK_STATUS_RUNNING);
        try {
            m_worker = std::thread([this] { work(); });
        } catch (...) {
            m_status.store(DOWN_TASK_STATUS_FAILED);
            m_ended.notify_all();
            return ERR_GENERAL;
        }
        return ALDRIX_OK;
    });
}

ErrorCode CNetDownloadTaskImpl::cancelTask() {
    const int32_t status = m_status.load();
    if (status == DOWN_TASK_STATUS_RUNNING || status == 2) {
        m_cancel.store(true);
    }
    return ALDRIX_OK;
}

ErrorCode CNetDownloadTaskImpl::getTaskStatus(DOWN_TASK_STATUS& status) {
    status = static_cast<DOWN_TASK_STATUS>(m_status.load());
    return ALDRIX_OK;
}

ErrorCode CNetDownloadTaskImpl::getSafeDownloader(INetDownloader** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_downloader != nullptr) {
        m_downloader->addRef();
    }
    *out = m_downloader;
    return ALDRIX_OK;
}

ErrorCode CNetDownloadTaskImpl::getProgressCallback(INetDownloadProgressCallback** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sink != nullptr) {
        m_sink->addRef();
    }
    *out = m_sink;
    return ALDRIX_OK;
}

bool CNetDownloadTaskImpl::waitForEnd(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        const int32_t s = m_status.load();
        return s == DOWN_TASK_STATUS_SUCCEEDED || s == DOWN_TASK_STATUS_FAILED;
    });
}

std::string CNetDownloadTaskImpl::textProperty(const char* key) {
    if (m_properties == nullptr) {
        return std::string();
    }
    return m_properties->getBundleValueTemplate<std::string, VT_UTF8>(
        key, DEFAULT_VALUE_VALUETYPE_STRING);
}

void CNetDownloadTaskImpl::timeouts(uint32_t& connectSeconds, uint32_t& downloadSeconds) {
    connectSeconds = NETDOWNLOAD_CONNECT_TIMEOUT_DEFAULT;
    downloadSeconds = NETDOWNLOAD_DOWNLOAD_TIMEOUT_DEFAULT;
    if (m_properties == nullptr) {
        return;
    }
    connectSeconds = m_properties->getBundleValueTemplate<uint32_t, VT_UINT32>(
        DOWNLOAD_PROP_CONNECT_TIMEOUT, NETDOWNLOAD_CONNECT_TIMEOUT_DEFAULT);
    downloadSeconds = m_properties->getBundleValueTemplate<uint32_t, VT_UINT32>(
        DOWNLOAD_PROP_DOWNLOAD_TIMEOUT, NETDOWNLOAD_DOWNLOAD_TIMEOUT_DEFAULT);
}

void CNetDownloadTaskImpl::work() {
    INetDownloadProgressCallback* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sink = m_sink;
        if (sink != nullptr) {
            sink->addRef();
        }
    }
    if (sink != nullptr) {
        sink->onDownloadBegin(this);
    }
    CURLcode curlResult = CURLE_OK;
    long httpStatus = 0;
    const ErrorCode rc = guarded([&] { return transfer(curlResult, httpStatus); });
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_status.store(rc != ALDRIX_OK ? DOWN_TASK_STATUS_FAILED : DOWN_TASK_STATUS_SUCCEEDED);
    }
    m_ended.notify_all();
    if (sink != nullptr) {
        sink->onDownloadEnd(this);
        sink->release();
    }
    ALDRIX_LOG_TRACE << "下载任务执行完成，url[" << m_url << "]，保存路径["
                     << textProperty(DOWNLOAD_PROP_SAVE_PATH) << "]，返回值[" << std::hex << rc
                     << std::dec << "]，curlCode[" << static_cast<int>(curlResult) << "]，httpCode["
                     << httpStatus << "]";
}

size_t CNetDownloadTaskImpl::writeBlock(char* data, size_t size, size_t count, void* target) {
    auto* t = static_cast<Transfer*>(target);
    const size_t n = size * count;
    if (t == nullptr || t->task == nullptr || t->task->m_cancel.load() || data == nullptr ||
        n == 0) {
        return 0;
    }
    if (t->maxSize != 0 && t->received + n > t->maxSize) {
        t->overSize = true;
        return 0;
    }
    if (t->sink != nullptr) {
        t->sink->onDownloadData(t->task, data, size, count);
    }
    t->received += n;
    auto user = CAldrix::superUserRef();
    for (ExpectedDigest& d : t->digests) {
        d.digest->Update(user.get(), reinterpret_cast<const unsigned char*>(data), n);
    }
    if (t->file == nullptr) {
        return n;  // no save path: the body is discarded
    }
    return std::fwrite(data, 1, n, t->file) == n ? n : 0;
}

int CNetDownloadTaskImpl::progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Called at least once a second, so a cancel reaches a transfer that receives nothing.
    return static_cast<Transfer*>(target)->task->m_cancel.load() ? 1 : 0;
}

ErrorCode CNetDownloadTaskImpl::transfer(CURLcode& curlResult, long& httpStatus) {
    const std::string url = textProperty(DOWNLOAD_PROP_URL);
    if (url.empty()) {
        return ERR_INVALID_ARG;
    }
    bindCurlTableToSuperUser();
    CNetBaseLoader* loader = netBaseLoader();
    auto easyInit = curlProcAs<PFN_easy_init>(loader, CURL_PROC_curl_easy_init);
    CURL* handle = easyInit != nullptr ? easyInit() : nullptr;
    if (handle == nullptr) {
        return 0xE0011101;
    }
    struct Cleanup {
        CURL* h;
        ~Cleanup() {
            if (auto cleanup =
                    curlProcAs<PFN_easy_cleanup>(netBaseLoader(), CURL_PROC_curl_easy_cleanup)) {
                cleanup(h);
            }
        }
    } cleanupHandle{handle};
    Curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    Transfer target;
    target.task = this;
    target.sink = m_sink;
    if (m_properties != nullptr) {
        target.maxSize =
            m_properties->getBundleValueTemplate<uint64_t, VT_UINT64>(DOWNLOAD_PROP_MAX_SIZE, 0);
    }
    auto user = CAldrix::superUserRef();
    const std::pair<const char*, crypto::_DIGEST_TYPE> wanted[] = {
        {DOWNLOAD_PROP_MD5, crypto::DIGEST_TYPE_MD5},
        {DOWNLOAD_PROP_SHA1, crypto::DIGEST_TYPE_SHA1},
        {DOWNLOAD_PROP_SHA256, crypto::DIGEST_TYPE_SHA256}};
    struct ReleaseDigests {
        Transfer& t;
        ~ReleaseDigests() {
            for (ExpectedDigest& d : t.digests) {
                d.digest->release();
            }
        }
    } releaseDigests{target};
    for (const auto& w : wanted) {
        std::string hex = textProperty(w.first);
        if (hex.empty()) {
            continue;
        }
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        void* p = nullptr;
        if (user.get() == nullptr ||
            user->createAldrixInterface(crypto::ALDRIXInterface_package_ISerialDigest, &p) !=
                ALDRIX_OK ||
            p == nullptr) {
            return ERR_GENERAL;
        }
        ExpectedDigest d{w.second, hex, static_cast<crypto::ISerialDigest*>(p)};
        target.digests.push_back(d);
        if (d.digest->Init(user.get(), w.second) != ALDRIX_OK) {
            return ERR_GENERAL;
        }
    }

    // The body goes to a temporary file beside the target; the target changes only when
    // the whole body arrived and passed every check.
    const std::string savePath = textProperty(DOWNLOAD_PROP_SAVE_PATH);
    const std::string partPath = savePath + ".part";
    if (!savePath.empty()) {
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(savePath).parent_path();
        if (!parent.empty()) {
            std::filesystem::create_directories(parent, ec);
        }
        const int fd =
            ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        target.file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (target.file == nullptr) {
            const int err = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            return err != 0 ? static_cast<ErrorCode>(err) : 0xE0011060;
        }
    }
    Curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CNetDownloadTaskImpl::writeBlock);
    Curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);
    // The server is always verified: against the caller's CA file, else libcurl's bundle.
    Curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = textProperty(DOWNLOAD_PROP_CA_FILE);
    if (!caFile.empty()) {
        Curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    }
    Curl_easy_setopt(handle, CURLOPT_PROXY, "");
    Curl_easy_setopt(handle, CURLOPT_PROXYTYPE, -1L);
    uint32_t connectSeconds = 0, downloadSeconds = 0;
    timeouts(connectSeconds, downloadSeconds);
    Curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(downloadSeconds * 1000u));
    Curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectSeconds * 1000u));
    Curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    Curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    Curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CNetDownloadTaskImpl::progress);
    Curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &target);
    if (CURLSH* share = processCurlShare()) {
        Curl_easy_setopt(handle, CURLOPT_SHARE, share);
    }

    auto perform = curlProcAs<PFN_easy_perform>(loader, CURL_PROC_Curl_easy_perform_wrapper);
    curlResult = perform != nullptr ? perform(handle) : CURLE_FAILED_INIT;
    long status = 0;
    Curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    httpStatus = status;

    bool good = curlResult == CURLE_OK && httpStatus == 200 && !target.overSize;
    for (ExpectedDigest& d : target.digests) {
        unsigned char value[64];
        size_t length = sizeof(value);
        good = good && d.digest->Final(user.get(), value, &length) == ALDRIX_OK &&
               lowerHex(value, length) == d.hex;
    }
    if (target.file != nullptr) {
        good = std::fflush(target.file) == 0 && good;
        good = std::fclose(target.file) == 0 && good;
        target.file = nullptr;
        if (good) {
            good = ::rename(partPath.c_str(), savePath.c_str()) == 0;
        }
        if (!good) {
            ::unlink(partPath.c_str());
        }
    }
    return good ? ALDRIX_OK : ERR_GENERAL;
}

}  // namespace Aldrix::net::download
