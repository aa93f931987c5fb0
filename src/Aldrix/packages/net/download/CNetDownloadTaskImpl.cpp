#include "packages/net/download/CNetDownloadTaskImpl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "BundleForwarding.h"
#include "ThreadGuard.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/net/CNetBaseLoader.h"
#include "packages/net/CurlShare.h"
#include "packages/net/download/ResponseHeaders.h"
#include "system/safefile.h"

namespace Aldrix::net::download {

namespace {

typedef CURL* (*PFN_easy_init)();
typedef void (*PFN_easy_cleanup)(CURL*);
typedef CURLcode (*PFN_easy_perform)(CURL*);
typedef curl_slist* (*PFN_slist_append)(curl_slist*, const char*);
typedef void (*PFN_slist_free_all)(curl_slist*);

// The server would not continue our partial body: start from zero.
constexpr ErrorCode ERR_RESUME_REFUSED = 0xE0011303;
// The URL and validator of a kept partial body are small; anything larger is not ours.
constexpr uint64_t kMaxResumeInfo = 16384;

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

// "<target>.part", the body on its way, locked while a transfer owns it, and
// "<target>.part.info", the URL, validator and whole length of a partial body kept for
// resuming.
struct CNetDownloadTaskImpl::PartFile {
    std::string target;
    std::string path;
    std::string infoPath;
    FILE* file = nullptr;

    ~PartFile() { close(); }

    ErrorCode open(const std::string& savePath) {
        target = savePath;
        path = savePath + ".part";
        infoPath = path + ".info";
        // A finished transfer renames its file away while we wait for the lock; then the
        // file we locked is no longer the one at the path, and we take the new one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                const int err = errno;
                return err != 0 ? static_cast<ErrorCode>(err) : 0xE0011060;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                ::close(fd);
                return err == EWOULDBLOCK ? ERR_DOWNLOAD_TARGET_BUSY
                                          : (err != 0 ? static_cast<ErrorCode>(err) : 0xE0011060);
            }
            struct stat held {
            }, named{};
            if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                if (!S_ISREG(held.st_mode)) {
                    ::close(fd);
                    return 0xE0011060;
                }
                file = ::fdopen(fd, "r+b");
                if (file == nullptr) {
                    const int err = errno;
                    ::close(fd);
                    return err != 0 ? static_cast<ErrorCode>(err) : 0xE0011060;
                }
                return ALDRIX_OK;
            }
            ::close(fd);
        }
        return ERR_DOWNLOAD_TARGET_BUSY;
    }

    uint64_t size() const {
        struct stat st {};
        return file != nullptr && ::fstat(::fileno(file), &st) == 0
                   ? static_cast<uint64_t>(st.st_size)
                   : 0;
    }

    bool readResumeInfo(std::string& url, std::string& validator, uint64_t& length) const {
        std::string text;
        if (sys::readRegularFile(infoPath.c_str(), kMaxResumeInfo, &text) != sys::ReadStatus::Ok ||
            text.empty()) {
            return false;
        }
        const size_t first = text.find('\n');
        const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
        const size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
        if (third == std::string::npos || third + 1 != text.size()) {
            return false;
        }
        url = text.substr(0, first);
        validator = text.substr(first + 1, second - first - 1);
        const std::string digits = text.substr(second + 1, third - second - 1);
        char* end = nullptr;
        length = std::strtoull(digits.c_str(), &end, 10);
        return !url.empty() && !validator.empty() && validator.find('\r') == std::string::npos &&
               !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
               end != nullptr && *end == '\0' && length > 0;
    }

    // Forgets any partial body: the file is emptied and its info removed.
    void startAfresh() {
        ::unlink(infoPath.c_str());
        if (file != nullptr) {
            std::fflush(file);
            if (::ftruncate(::fileno(file), 0) != 0) {
                // The next write fails the transfer; nothing is lost.
            }
            std::rewind(file);
        }
    }

    bool flushToDisk() { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

    // The whole, checked body replaces the target: the very file this transfer wrote and
    // checked, linked from its descriptor, never whatever the part file's name leads to by
    // now. A file whose last name was taken from it cannot be linked: then nothing is.
    bool commit() {
        struct stat held {};
        bool ok = flushToDisk() && ::fstat(::fileno(file), &held) == 0;
        const std::string staged = path + ".commit";
        if (ok) {
            ::unlink(staged.c_str());
            ok = ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(::fileno(file))).c_str(),
                          AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        if (ok && ::rename(staged.c_str(), target.c_str()) != 0) {
            ::unlink(staged.c_str());
            ok = false;
        }
        removeIfStillOurs(held);
        ::unlink(infoPath.c_str());
        close();
        return ok;
    }

    // Removes the part file's name when it still leads to the file `held`.
    void removeIfStillOurs(const struct stat& held) const {
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            ::unlink(path.c_str());
        }
    }

    // Keeps the partial body and records what it belongs to; the info file appears whole
    // or not at all.
    bool keepForResume(const std::string& url, const std::string& validator, uint64_t length) {
        if (url.find('\n') != std::string::npos || validator.find('\n') != std::string::npos ||
            length == 0 || !flushToDisk()) {
            return false;
        }
        const std::string text = url + "\n" + validator + "\n" + std::to_string(length) + "\n";
        if (!sys::replaceFile(infoPath.c_str(), text.data(), text.size(), 0644)) {
            return false;
        }
        close();
        return true;
    }

    void discard() {
        ::unlink(path.c_str());
        ::unlink(infoPath.c_str());
        close();
    }

    void close() {
        if (file != nullptr) {
            std::fclose(file);  // also drops the lock
            file = nullptr;
        }
    }
};

// The write target of one transfer.
struct CNetDownloadTaskImpl::Transfer {
    CNetDownloadTaskImpl* task = nullptr;
    INetDownloadProgressCallback* sink = nullptr;
    IAldrixUser* user = nullptr;
    PartFile* part = nullptr;
    FILE* file = nullptr;
    ResponseHeaders headers;
    uint64_t resumeFrom = 0;   // the partial body's length when a range was asked for
    std::string validator;     // the If-Range sent with the range
    uint64_t wholeLength = 0;  // of the body the kept bytes belong to
    uint64_t received = 0;     // bytes of the body so far, kept ones included
    uint64_t maxSize = 0;      // 0: no limit
    bool overSize = false;
    bool decided = false;       // the first block of the body has been seen
    bool resumed = false;       // the answer continues our partial body
    bool rangeRefused = false;  // the answer's range does not continue it
    std::vector<ExpectedDigest> digests;

    void feedDigests(const unsigned char* data, size_t n) {
        for (ExpectedDigest& d : digests) {
            d.digest->Update(user, data, n);
        }
    }

    // At the body's first block the status line and headers are known: continue the kept
    // bytes (a 206 starting where they end), or empty the file for a whole new body.
    bool beginBody() {
        decided = true;
        if (file == nullptr || resumeFrom == 0) {
            return true;
        }
        if (headers.status == 200) {
            part->startAfresh();
            return true;
        }
        if (headers.status != 206) {
            file = nullptr;  // an error page: our kept bytes stay as they are
            return true;
        }
        // Our bytes are continued only by the rest of the very body they began: a range of
        // another body (another validator than the If-Range we sent, whatever the server
        // claims to honour) or of one whose length changed would splice two versions.
        if (!headers.hasRange || headers.rangeFirst != resumeFrom ||
            headers.validator() != validator || headers.rangeTotal != wholeLength) {
            rangeRefused = true;
            return false;
        }
        // The digests cover the whole file, so they read the kept bytes first.
        std::vector<unsigned char> buffer(65536);
        uint64_t offset = 0;
        while (offset < resumeFrom) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(buffer.size(), resumeFrom - offset));
            const ssize_t got =
                ::pread(::fileno(file), buffer.data(), want, static_cast<off_t>(offset));
            if (got <= 0) {
                return false;
            }
            feedDigests(buffer.data(), static_cast<size_t>(got));
            offset += static_cast<uint64_t>(got);
        }
        if (std::fseek(file, static_cast<long>(resumeFrom), SEEK_SET) != 0) {
            return false;
        }
        received = resumeFrom;
        resumed = true;
        return true;
    }
};

CNetDownloadTaskImpl::CNetDownloadTaskImpl(const char* url, INetDownloader* downloader) {
    if (url != nullptr) {
        m_url = url;
    }
    if (downloader != nullptr) {
        downloader->addRef();
        m_downloader = downloader;
    }
    auto user = AldrixKernel::superUserRef();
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

ALDRIX_FORWARD_BUNDLE_BASE(CNetDownloadTaskImpl, m_properties)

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
            m_worker = std::thread([this] {
                runCatching([this] { work(); },
                            [](const char* what) {
                                ALDRIX_LOG_ERROR << "下载任务线程发生异常[" << what << "]";
                            });
            });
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
    if (m_properties != nullptr) {
        // Read by the caller once the task has ended: why it failed.
        const uint32_t result = rc;
        m_properties->putBundleValue(DOWNLOAD_PROP_RESULT, VT_UINT32, &result, sizeof(result),
                                     true);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_result.store(rc);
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
    if (!t->decided && !t->beginBody()) {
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
    t->feedDigests(reinterpret_cast<const unsigned char*>(data), n);
    if (t->file == nullptr) {
        return n;  // no save path: the body is discarded
    }
    return std::fwrite(data, 1, n, t->file) == n ? n : 0;
}

size_t CNetDownloadTaskImpl::headerLine(char* data, size_t size, size_t count, void* target) {
    auto* t = static_cast<Transfer*>(target);
    const size_t n = size * count;
    if (t != nullptr) {
        t->headers.take(data, n);
    }
    return n;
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

    // The body goes to a temporary file beside the target; the target changes only when
    // the whole body arrived and passed every check. The lock on that file makes it one
    // transfer per target, across threads and processes alike.
    const std::string savePath = textProperty(DOWNLOAD_PROP_SAVE_PATH);
    PartFile part;
    if (!savePath.empty()) {
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(savePath).parent_path();
        if (!parent.empty()) {
            std::filesystem::create_directories(parent, ec);
        }
        const ErrorCode rc = part.open(savePath);
        if (rc != ALDRIX_OK) {
            return rc;
        }
    }

    // A partial file of an earlier, cut transfer of the same URL is continued when the
    // server still serves the same body; otherwise it starts afresh.
    uint64_t resumeFrom = 0;
    std::string validator;
    uint64_t wholeLength = 0;
    if (part.file != nullptr) {
        std::string savedUrl;
        if (part.readResumeInfo(savedUrl, validator, wholeLength) && savedUrl == url &&
            part.size() > 0 && part.size() < wholeLength) {
            resumeFrom = part.size();
        } else {
            validator.clear();
            wholeLength = 0;
            part.startAfresh();
        }
    }
    ErrorCode rc =
        performOnce(part, url, resumeFrom, validator, wholeLength, curlResult, httpStatus);
    if (rc == ERR_RESUME_REFUSED) {
        // 416, or a range that does not continue our bytes: the whole body once more.
        part.startAfresh();
        rc = performOnce(part, url, 0, std::string(), 0, curlResult, httpStatus);
    }
    return rc == ERR_RESUME_REFUSED ? ERR_GENERAL : rc;
}

ErrorCode CNetDownloadTaskImpl::performOnce(PartFile& part, const std::string& url,
                                            uint64_t resumeFrom, const std::string& validator,
                                            uint64_t wholeLength, CURLcode& curlResult,
                                            long& httpStatus) {
    CNetBaseLoader* loader = netBaseLoader();
    auto easyInit = curlProcAs<PFN_easy_init>(loader, CURL_PROC_curl_easy_init);
    CURL* handle = easyInit != nullptr ? easyInit() : nullptr;
    if (handle == nullptr) {
        return 0xE0011101;
    }
    struct Cleanup {
        CURL* h;
        curl_slist* headers = nullptr;
        ~Cleanup() {
            if (auto cleanup =
                    curlProcAs<PFN_easy_cleanup>(netBaseLoader(), CURL_PROC_curl_easy_cleanup)) {
                cleanup(h);
            }
            if (headers != nullptr) {
                if (auto freeAll = curlProcAs<PFN_slist_free_all>(netBaseLoader(),
                                                                  CURL_PROC_curl_slist_free_all)) {
                    freeAll(headers);
                }
            }
        }
    } cleanupHandle{handle};
    Curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    Transfer target;
    target.task = this;
    target.sink = m_sink;
    target.part = &part;
    target.file = part.file;
    target.resumeFrom = resumeFrom;
    target.validator = validator;
    target.wholeLength = wholeLength;
    if (m_properties != nullptr) {
        target.maxSize =
            m_properties->getBundleValueTemplate<uint64_t, VT_UINT64>(DOWNLOAD_PROP_MAX_SIZE, 0);
    }
    auto user = AldrixKernel::superUserRef();
    target.user = user.get();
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

    std::string range;
    if (resumeFrom > 0) {
        range = std::to_string(resumeFrom) + "-";
        Curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
        const std::string ifRange = "If-Range: " + validator;
        if (auto append = curlProcAs<PFN_slist_append>(loader, CURL_PROC_curl_slist_append)) {
            cleanupHandle.headers = append(nullptr, ifRange.c_str());
        }
        if (cleanupHandle.headers == nullptr) {
            return ERR_GENERAL;  // a range without its validator could splice two bodies
        }
        Curl_easy_setopt(handle, CURLOPT_HTTPHEADER, cleanupHandle.headers);
    }
    Curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CNetDownloadTaskImpl::headerLine);
    Curl_easy_setopt(handle, CURLOPT_HEADERDATA, &target);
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

    if (target.rangeRefused || (resumeFrom > 0 && status == 416)) {
        return ERR_RESUME_REFUSED;
    }
    if (!target.decided && part.file != nullptr && resumeFrom > 0 && status == 200) {
        part.startAfresh();  // an empty body replaced our bytes too
    }
    // Complete: a 200, or a 206 that continued our bytes up to the body's end.
    bool good = curlResult == CURLE_OK && !target.overSize;
    if (status == 206) {
        const ResponseHeaders& h = target.headers;
        good = good && target.resumed && h.hasRange && h.rangeTotal != 0 &&
               h.rangeLast + 1 == h.rangeTotal && target.received == h.rangeTotal;
    } else {
        good = good && status == 200;
    }
    for (ExpectedDigest& d : target.digests) {
        unsigned char value[64];
        size_t length = sizeof(value);
        good = good && d.digest->Final(user.get(), value, &length) == ALDRIX_OK &&
               lowerHex(value, length) == d.hex;
    }
    if (part.file != nullptr) {
        // A body cut on the way keeps its bytes for the next download of the same URL,
        // when the server named the body so the rest can be asked for safely.
        std::string nextValidator = target.headers.validator();
        if (nextValidator.empty() && target.resumed) {
            nextValidator = validator;
        }
        const bool cut = curlResult != CURLE_OK && !target.overSize && target.decided &&
                         (status == 200 || target.resumed) && target.received > 0 &&
                         !nextValidator.empty();
        // Kept bytes nobody answered for (no answer, a server error, a cancel before the
        // body) stay for the next try under their old validator.
        const bool untouched = resumeFrom > 0 && !target.resumed && status != 200 &&
                               (status == 0 || status == 408 || status == 429 || status >= 500);
        if (good) {
            good = part.commit();
        } else if (untouched) {
            part.close();
        } else if (!cut ||
                   !part.keepForResume(url, nextValidator, target.headers.completeLength())) {
            part.discard();
        }
    }
    if (good) {
        return ALDRIX_OK;
    }
    return target.overSize ? ERR_TOO_LARGE : ERR_GENERAL;
}

}  // namespace Aldrix::net::download
