/*
 * Sends one file or memory buffer as an HTTP POST through the libcurl function table and judges
 * the JSON reply. The constructor copies the arguments and makes the property bundle; init() then
 * gets the curl handle, the JSON reader and any memory data, and must come before a transfer.
 * start() runs the transfer on a pool thread and runUntil() on the caller's own, both ending in
 * finish(), which stores the final status. During the request libcurl calls back into readBody,
 * writeReply and progress; the first and last check the stop flag and the deadline. The destructor
 * gives back what these steps have collected.
 */
#include "packages/net/http/CNetUploadTaskImpl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "BundleForwarding.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IConverter.h"

#include "packages/net/CNetBaseLoader.h"
#include "packages/net/CurlShare.h"
#include "packages/net/TransferThreads.h"
#include "packages/strings/IStrings.h"

namespace Aldrix::net::http {

namespace {

using encoding::json::ISafeJsonValue;

constexpr VALUETYPE kRawBytes = static_cast<VALUETYPE>(14);

// The table holds untyped pointers, so these types must match libcurl's own signatures exactly;
// the compiler cannot notice a mismatch between a type and its slot number.
typedef CURLcode (*PFN_global_init)(long);
typedef void (*PFN_global_cleanup)();
typedef CURL* (*PFN_easy_init)();
typedef void (*PFN_easy_cleanup)(CURL*);
typedef CURLcode (*PFN_easy_perform)(CURL*);
typedef void (*PFN_formfree)(curl_httppost*);
typedef curl_slist* (*PFN_slist_append)(curl_slist*, const char*);
typedef void (*PFN_slist_free_all)(curl_slist*);

// The result can be null, so callers test it before the call.
template <class F>
F slot(CURL_PROC_INDEX index) {
    return curlProcAs<F>(netBaseLoader(), index);
}

// Whether the member `name` is present and a string equal to `expected`; true when absent.
bool memberTextIs(ISafeJsonValue* reply, const char* name, const char* expected) {
    if (!reply->isMember(name, nullptr)) {
        return true;
    }
    ISafeJsonValue* member = reply->getValueByNameNoInsert(name, nullptr);
    const char* text = member != nullptr ? member->asCString(nullptr) : nullptr;
    return text != nullptr && std::strcmp(text, expected) == 0;
}

}  // namespace

// Members that are absent do not count against the reply, so {} passes, as does
// {"code":0,"msg":"ok"}. {"code":5} fails, and so does {"msg":"success"}, because "msg" has to be
// exactly "ok".
ErrorCode judgeUploadReply(ISafeJsonValue* reply) {
    if (reply == nullptr) {
        return ERR_GENERAL;
    }
    if (reply->isMember("code", nullptr)) {
        // Absent counts as 0; a present value that is no integer is no success.
        ErrorCode err = ALDRIX_OK;
        ISafeJsonValue* code = reply->getValueByNameNoInsert("code", nullptr);
        // Both fallbacks are 1, so a value that cannot be read never looks like the 0 of success.
        const int value = code != nullptr ? code->asInt(1, &err) : 1;
        if (err != ALDRIX_OK || value != 0) {
            return ERR_GENERAL;
        }
    }
    if (!memberTextIs(reply, "message", "success") || !memberTextIs(reply, "msg", "ok")) {
        return ERR_GENERAL;
    }
    return ALDRIX_OK;
}

// Judges a reply text without a task, using the process-wide reader. The tests run from left to
// right, so a null text or user is caught before the parser is called with it.
ErrorCode judgeUploadReplyText(const char* text) {
    auto user = AldrixKernel::superUserRef();
    ISafeJsonValue* reply = nullptr;
    if (text == nullptr || user.get() == nullptr ||
        builtinSingleton<encoding::json::ISafeJsonReader>(
            encoding::json::ALDRIXInterface_package_ISafeJsonReader)
                ->loadFromJsonString(user.get(), text, &reply) != ALDRIX_OK ||
        reply == nullptr) {
        return ERR_REPLY_NOT_JSON;
    }
    // Judged before the release, since the parsed tree may go away with its last reference.
    const ErrorCode rc = judgeUploadReply(reply);
    reply->release();
    return rc;
}

CNetUploadTaskImpl::CNetUploadTaskImpl(const char* url, const char* headers, const char* caFile,
                                       const char* filePath, const unsigned* timeoutSeconds,
                                       CNetUploaderImpl* uploader) {
    // If a required argument is null or empty, the text fields all stay empty; a constructor has
    // no code to return. The uploader is only tested here, not stored.
    if (url != nullptr && filePath != nullptr && uploader != nullptr && url[0] != '\0' &&
        filePath[0] != '\0') {
        m_url = url;
        m_headers = headers != nullptr ? headers : "";
        m_caFile = caFile != nullptr ? caFile : "";
        m_filePath = filePath;
        // The part after the last slash becomes the file name in the form: "/a/b.bin" gives
        // "b.bin", and a path without a slash is used whole.
        const size_t slash = m_filePath.rfind('/');
        m_fileName = slash == std::string::npos ? m_filePath : m_filePath.substr(slash + 1);
    }
    // The number is copied, so the caller's variable need not outlive the constructor.
    m_timeoutSeconds = timeoutSeconds != nullptr ? *timeoutSeconds : kDefaultUploadTimeoutSeconds;
    auto user = AldrixKernel::superUserRef();
    if (user.get() != nullptr) {
        void* bundle = nullptr;
        if (user->createAldrixInterface(ALDRIXInterface_package_IDataBundle, &bundle) ==
            ALDRIX_OK) {
            m_properties = static_cast<IDataBundle*>(bundle);
        }
    }
}

CNetUploadTaskImpl::~CNetUploadTaskImpl() {
    // The handle goes before libcurl's global state, whatever reference the task holds on it.
    // A handle attached to the process share is kept for the next upload.
    if (m_handle != nullptr && !(m_handleShared && keepSpareEasyHandle(m_handle))) {
        if (auto cleanup = slot<PFN_easy_cleanup>(CURL_PROC_curl_easy_cleanup)) {
            cleanup(m_handle);
        }
    }
    // The form and the header list were given to the handle by pointer, so they are freed only
    // after the handle has been dealt with.
    if (m_form != nullptr) {
        if (auto formfree = slot<PFN_formfree>(CURL_PROC_curl_formfree)) {
            formfree(m_form);
        }
    }
    if (m_headerList != nullptr) {
        if (auto freeAll = slot<PFN_slist_free_all>(CURL_PROC_curl_slist_free_all)) {
            freeAll(m_headerList);
        }
    }
    // libcurl counts its global initialisations, so one cleanup answers the one that succeeded in
    // init().
    if (m_globalInitDone) {
        if (auto cleanup = slot<PFN_global_cleanup>(CURL_PROC_curl_global_cleanup)) {
            cleanup();
        }
    }
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    if (m_reply != nullptr) {
        m_reply->release();
    }
    if (m_reader != nullptr) {
        m_reader->release();
    }
    if (m_properties != nullptr) {
        m_properties->release();
    }
}

ErrorCode CNetUploadTaskImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    // The caller receives a reference of its own. For an unknown name neither the count nor *out
    // changes.
    addRef();
    *out = found;
    return ALDRIX_OK;
}

ALDRIX_FORWARD_BUNDLE_BASE(CNetUploadTaskImpl, m_properties)

ErrorCode CNetUploadTaskImpl::init(const IAldrixUser* user) {
    // May be called again: the handle, the reader and the global initialisation are each made only
    // when still lacking.
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // Comes before the first slot lookup below, which reads the table.
        bindCurlTableToSuperUser();
        if (!m_globalInitDone) {
            if (auto globalInit = slot<PFN_global_init>(CURL_PROC_curl_global_init)) {
                m_globalInitDone = globalInit(CURL_GLOBAL_ALL) == CURLE_OK;
            }
        }
        if (m_handle == nullptr) {
            m_handle = takeSpareEasyHandle();
            // Remembered for the destructor, which offers only shared handles for reuse.
            m_handleShared = m_handle != nullptr;
        }
        if (m_handle == nullptr) {
            auto easyInit = slot<PFN_easy_init>(CURL_PROC_curl_easy_init);
            m_handle = easyInit != nullptr ? easyInit() : nullptr;
        }
        if (m_handle == nullptr) {
            return ERR_NO_CURL_HANDLE;
        }
        if (m_reader == nullptr) {
            m_reader = createBuiltin<encoding::json::ISafeJsonReader>(
                encoding::json::ALDRIXInterface_package_ISafeJsonReader);
        }
        if (m_reader == nullptr) {
            return ERR_NO_INTERFACE;
        }
        if (m_properties == nullptr) {
            return ALDRIX_OK;
        }
        ErrorCode err = ALDRIX_OK;
        const int32_t type =
            m_properties->getBundleValueTemplate<int32_t, VT_INT32>(UPLOAD_PROP_DATA_TYPE, 0, &err);
        // A missing or different data type means a file upload, which needs nothing more at this
        // point.
        if (err != ALDRIX_OK || type != 1) {
            return ALDRIX_OK;
        }
        m_dataType = 1;
        // The bytes are copied now; the transfer reads this copy and not the bundle.
        return loadMemoryData();
    });
}

// Asks twice: first with no buffer, to learn the length, then with a buffer of that length. The
// first call is expected to answer ERR_BUFFER_TOO_SMALL, and any other answer ends the load.
ErrorCode CNetUploadTaskImpl::loadMemoryData() {
    size_t length = 0;
    ErrorCode rc = getBundleValue(UPLOAD_PROP_DATA, kRawBytes, nullptr, &length);
    if (rc != ERR_BUFFER_TOO_SMALL) {
        ALDRIX_LOG_ERROR << "获取MemoryBuffer上云数据的长度失败,sha256:" << m_filePath
                         << "  不能上云，错误码：" << std::hex << rc;
        return rc;
    }
    m_memoryData.assign(length, 0);
    rc = getBundleValue(UPLOAD_PROP_DATA, kRawBytes, m_memoryData.data(), &length);
    if (rc != ALDRIX_OK) {
        m_memoryData.clear();
        ALDRIX_LOG_ERROR << "获取MemoryBuffer上云数据失败,sha256:" << m_filePath
                         << "  不能上云，错误码：" << std::hex << rc;
        return rc;
    }
    // The second call reports the length again, and the buffer is cut to it so that no filler
    // bytes are sent.
    m_memoryData.resize(length);
    m_memoryPos = 0;
    return ALDRIX_OK;
}

// Returns 0 even when no thread could be had; the caller learns of that from getStatus(). The
// status is set before the thread starts, so it cannot overwrite one the thread has stored.
ErrorCode CNetUploadTaskImpl::start() {
    m_status.store(UPLOAD_TASK_STATUS_STARTED);
    m_stop.store(false);
    // The thread's reference keeps the task alive until its last act.
    addRef();
    bool started = false;
    try {
        started = TransferThreads::get()->run([this] { run(); });
    } catch (...) {
        started = false;
    }
    if (!started) {
        m_status.store(UPLOAD_TASK_STATUS_FAILED);
        // run() will never happen, so the reference meant for it is given back here.
        release();
    }
    return ALDRIX_OK;
}

void CNetUploadTaskImpl::run() {
    finish(guarded([&] { return transfer(); }));
    // This may be the last reference, in which case the task is destroyed on this thread. Nothing
    // may touch a member afterwards.
    release();
}

// Blocks the calling thread for the transfer. A deadline that has already passed sends nothing and
// gives ERR_TIMEOUT; one that passes later makes the callbacks abort the request, and the code
// then comes from what transfer() finds.
ErrorCode CNetUploadTaskImpl::runUntil(std::chrono::steady_clock::time_point deadline) {
    m_deadline = deadline;
    m_stop.store(false);
    m_status.store(UPLOAD_TASK_STATUS_STARTED);
    if (givingUp()) {
        return finish(ERR_TIMEOUT);
    }
    return finish(guarded([&] { return transfer(); }));
}

ErrorCode CNetUploadTaskImpl::finish(ErrorCode rc) {
    m_status.store(rc != ALDRIX_OK ? UPLOAD_TASK_STATUS_FAILED : UPLOAD_TASK_STATUS_SUCCEEDED);
    return rc;
}

// The steady clock keeps the deadline right when the system time is changed.
bool CNetUploadTaskImpl::givingUp() const {
    return m_stop.load() || std::chrono::steady_clock::now() >= m_deadline;
}

// Only raises the flag and returns without waiting; the next callback acts on it. start() and
// runUntil() clear it, so a stop made before them has no effect.
ErrorCode CNetUploadTaskImpl::stop() {
    m_stop.store(true);
    return ALDRIX_OK;
}

ErrorCode CNetUploadTaskImpl::getStatus(UPLOAD_TASK_STATUS& status) {
    status = static_cast<UPLOAD_TASK_STATUS>(m_status.load());
    return ALDRIX_OK;
}

// The added reference belongs to the caller, who must release it. Null when no reply has been
// parsed.
ISafeJsonValue* CNetUploadTaskImpl::takeReply() {
    if (m_reply != nullptr) {
        m_reply->addRef();
    }
    return m_reply;
}

size_t CNetUploadTaskImpl::readBody(char* buffer, size_t size, size_t count, void* task) {
    auto* self = static_cast<CNetUploadTaskImpl*>(task);
    if (self->givingUp()) {
        // Aborts the request: a body cut short would otherwise end like a whole one.
        return CURL_READFUNC_ABORT;
    }
    const size_t want = size * count;
    if (self->m_dataType == 1) {
        // m_memoryPos never passes the size, so this cannot wrap. With 25 bytes and room for 10
        // the calls give 10, 10, 5 and then 0, which ends the body.
        const size_t left = self->m_memoryData.size() - self->m_memoryPos;
        const size_t n = want < left ? want : left;
        if (n != 0) {
            std::memcpy(buffer, self->m_memoryData.data() + self->m_memoryPos, n);
            self->m_memoryPos += n;
        }
        return n;
    }
    return self->m_file != nullptr ? std::fread(buffer, 1, want, self->m_file) : 0;
}

size_t CNetUploadTaskImpl::writeReply(char* data, size_t size, size_t count, void* task) {
    auto* self = static_cast<CNetUploadTaskImpl*>(task);
    const size_t n = size * count;
    // Compares with the room left instead of adding, which could overflow. Only blocks that fit
    // are appended, so the subtraction stays at zero or above.
    if (n > kMaxUploadReplyBytes - self->m_replyText.size()) {
        self->m_replyTooLarge = true;
        // Taking fewer bytes than offered makes libcurl abort the transfer; the flag tells
        // transfer() why.
        return 0;
    }
    // An exception must not pass through libcurl's C code, so a failed allocation also ends as a
    // short count.
    try {
        self->m_replyText.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

int CNetUploadTaskImpl::progress(void* task, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this at least once a second even while nothing moves, so a stopped or
    // timed-out task never waits on a silent server.
    return static_cast<CNetUploadTaskImpl*>(task)->givingUp() ? 1 : 0;
}

ErrorCode CNetUploadTaskImpl::buildHeaders() {
    auto append = slot<PFN_slist_append>(CURL_PROC_curl_slist_append);
    if (append == nullptr) {
        return ALDRIX_OK;
    }
    std::vector<std::string> lines;
    // The caller's headers replace the default content type; it is not added to them.
    if (!m_headers.empty()) {
        strings::IStrings::splitStringAToSeqContainer(m_headers.c_str(), lines, "\r\n");
    } else {
        lines.emplace_back(NETUPLOAD_CONTENT_TYPE_DEFAULT);
    }
    for (const std::string& line : lines) {
        if (line.empty()) {
            continue;
        }
        // libcurl copies the line and returns the list's head. On failure it returns null and
        // leaves the old list valid, so m_headerList is kept.
        curl_slist* next = append(m_headerList, line.c_str());
        if (next != nullptr) {
            m_headerList = next;
        }
    }
    return ALDRIX_OK;
}

// Turns a property into the text of a form field. Types without a case give an empty text, which
// buildForm skips; the integer 0 gives "0" and is sent. m_properties must not be null here.
std::string CNetUploadTaskImpl::partText(const char* key, VALUETYPE type) {
    switch (type) {
        case VT_INT32:
            return std::to_string(m_properties->getBundleValueTemplate<int32_t, VT_INT32>(key, 0));
        case VT_UTF8:
            return m_properties->getBundleValueTemplate<std::string, VT_UTF8>(
                key, DEFAULT_VALUE_VALUETYPE_STRING);
        case VT_WSTRING: {
            const std::wstring wide =
                m_properties->getBundleValueTemplate<std::wstring, VT_WSTRING>(
                    key, DEFAULT_VALUE_VALUETYPE_WSTRING);
            if (wide.empty()) {
                return std::string();
            }
            auto* converter = builtinSingleton<encoding::IConverter>(
                encoding::ALDRIXInterface_package_IConverter);
            return converter != nullptr ? converter->wideStringToUtf8_inl(wide.c_str())
                                        : std::string();
        }
        default:
            return std::string();
    }
}

// Puts the properties that have a text form first and the file part last. A property of one of the
// types partText knows is therefore sent to the server under its own key.
ErrorCode CNetUploadTaskImpl::buildForm(long long bodySize) {
    if (m_properties != nullptr) {
        IBundleKeyList* keys = nullptr;
        if (m_properties->getBundleKeyList(&keys) == ALDRIX_OK && keys != nullptr) {
            const size_t count = keys->getCount();
            for (size_t i = 0; i < count; ++i) {
                _DATA_BUNDLE_KEY_STRING key = {};
                if (keys->getKeyStringByIndex(i, key) != ALDRIX_OK || key[0] == '\0') {
                    continue;
                }
                // Matches no case in partText, so a key whose type is not filled in gets skipped.
                VALUETYPE type = static_cast<VALUETYPE>(-1);
                m_properties->getBundleValueType(key, type);
                const std::string text = partText(key, type);
                if (text.empty()) {
                    continue;
                }
                // Name and contents are copied by libcurl, because key and text end with this
                // round of the loop.
                Curl_formadd(&m_form, &m_formLast, CURLFORM_COPYNAME, key, CURLFORM_COPYCONTENTS,
                             text.c_str(), CURLFORM_END);
            }
            keys->release();
        }
    }
    // CURLFORM_STREAM stores `this` as the argument for readBody, which delivers the bytes during
    // the request. The arguments are variadic, so the length must be passed as a long.
    const int rc = Curl_formadd(&m_form, &m_formLast, CURLFORM_COPYNAME, "file", CURLFORM_STREAM,
                                this, CURLFORM_CONTENTSLENGTH, static_cast<long>(bodySize),
                                CURLFORM_CONTENTTYPE, NETUPLOAD_APPLICATION_TYPE_DEFAULT,
                                CURLFORM_FILENAME, m_fileName.c_str(), CURLFORM_END);
    return rc == CURL_FORMADD_OK ? ALDRIX_OK : ERR_GENERAL;
}

// Finds the body and its size first, so an empty or unreadable source fails before any contact
// with the server. Then it sets the options, performs the request and judges the reply.
ErrorCode CNetUploadTaskImpl::transfer() {
    long long bodySize = 0;
    if (m_dataType == 1) {
        if (m_memoryData.empty()) {
            return ERR_GENERAL;
        }
        bodySize = static_cast<long long>(m_memoryData.size());
    } else {
        struct stat st {};
        // Refuses a file known to be empty. A failed stat is not reported here, as fopen below
        // meets the same path and supplies the error code.
        if (::stat(m_filePath.c_str(), &st) == 0 && st.st_size == 0) {
            ALDRIX_LOG_ERROR << "获取文件" << m_filePath << "的大小是0,不能上传";
            return ERR_INVALID_ARG;
        }
        m_file = std::fopen(m_filePath.c_str(), "rb");
        if (m_file == nullptr) {
            // Saved at once, because logging may change errno. It becomes the return code: a
            // missing file gives ENOENT.
            const int err = errno;
            ALDRIX_LOG_ERROR << "文件" << m_filePath << "打开失败,不能上传，错误码: " << err;
            return err != 0 ? static_cast<ErrorCode>(err) : ERR_GENERAL;
        }
        // Measured on the open file, so the size belongs to the file that will be read even if the
        // path has been replaced since the stat.
        if (::fstat(fileno(m_file), &st) == 0) {
            bodySize = static_cast<long long>(st.st_size);
        }
    }
    if (m_handle == nullptr) {
        return ERR_NO_CURL_HANDLE;
    }

    const bool https = m_url.size() >= 9 && m_url.compare(0, 8, "https://") == 0;
    Curl_easy_setopt(m_handle, CURLOPT_URL, m_url.c_str());
    Curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
    buildHeaders();
    if (m_headerList != nullptr) {
        // libcurl keeps only the pointer to the list, so the list must live until the request is
        // over; the destructor frees it. The same holds for m_form.
        const int rc = Curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headerList);
        if (rc != CURLE_OK) {
            return static_cast<ErrorCode>(rc);
        }
    }
    // A raw body skips the form; readBody then gets its task through CURLOPT_READDATA further
    // down.
    if (!m_rawBody) {
        const ErrorCode formRc = buildForm(bodySize);
        if (formRc != ALDRIX_OK) {
            return formRc;
        }
        const int rc = Curl_easy_setopt(m_handle, CURLOPT_HTTPPOST, m_form);
        if (rc != CURLE_OK) {
            return static_cast<ErrorCode>(rc);
        }
    }
    if (https) {
        // The server is always verified: against the caller's CA file, else libcurl's bundle.
        if (!m_caFile.empty()) {
            Curl_easy_setopt(m_handle, CURLOPT_CAINFO, m_caFile.c_str());
        }
        Curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names the host in the URL.
        Curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    // An empty string turns proxies off, including those set in environment variables.
    Curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    Curl_easy_setopt(m_handle, CURLOPT_PROXYTYPE, -1L);
    // libcurl takes milliseconds here: 30 seconds become 30000. The connect phase and the whole
    // request get the same limit.
    const uint32_t timeoutMs = m_timeoutSeconds * 1000u;
    Curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    Curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    Curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, &CNetUploadTaskImpl::readBody);
    if (m_rawBody) {
        Curl_easy_setopt(m_handle, CURLOPT_READDATA, this);
        Curl_easy_setopt(m_handle, CURLOPT_INFILESIZE, static_cast<long>(bodySize));
    }
    Curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CNetUploadTaskImpl::writeReply);
    Curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    // Stops reach a transfer that waits for the server, and transfers of one process share
    // connections and TLS sessions.
    Curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl calls the progress function only when this is 0, and stops depend on that call.
    Curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    Curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &CNetUploadTaskImpl::progress);
    Curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    if (CURLSH* share = processCurlShare()) {
        // Records whether libcurl accepted the share, since the destructor keeps a handle only in
        // that case.
        m_handleShared = Curl_easy_setopt(m_handle, CURLOPT_SHARE, share) == CURLE_OK;
    }

    m_status.store(UPLOAD_TASK_STATUS_TRANSFERRING);
    auto perform = slot<PFN_easy_perform>(CURL_PROC_Curl_easy_perform_wrapper);
    m_curlResult = perform != nullptr ? perform(m_handle) : CURLE_FAILED_INIT;
    long status = -1;
    if (Curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        m_httpStatus = status;
    }
    ALDRIX_LOG_DEBUG << "文件:[" << m_filePath << "]上传的Curl状态码: ["
                     << static_cast<int>(m_curlResult) << "], http状态码:[" << m_httpStatus
                     << "], body:[" << m_replyText << "]";
    // Checked before the reply is parsed: the text was cut at the limit, and a JSON error would
    // hide the real cause.
    if (m_replyTooLarge) {
        return ERR_TOO_LARGE;
    }
    // The curl result is logged but not judged: a failed connection leaves an empty reply, which
    // judgeReply answers with ERR_REPLY_NOT_JSON.
    return judgeReply();
}

// Parses before looking at the HTTP status, so a JSON error body sent with status 500 gives
// ERR_GENERAL yet stays available through takeReply(). An error page that is not JSON gives
// ERR_REPLY_NOT_JSON whatever its status.
ErrorCode CNetUploadTaskImpl::judgeReply() {
    if (m_reply != nullptr) {
        // Drops the reply of an earlier transfer, so takeReply() cannot return a stale one.
        m_reply->release();
        m_reply = nullptr;
    }
    auto user = AldrixKernel::superUserRef();
    if (m_reader == nullptr || user.get() == nullptr || m_replyText.empty() ||
        m_reader->loadFromJsonString(user.get(), m_replyText.c_str(), &m_reply) != ALDRIX_OK ||
        m_reply == nullptr) {
        return ERR_REPLY_NOT_JSON;
    }
    if (m_httpStatus != 200) {
        return ERR_GENERAL;
    }
    return judgeUploadReply(m_reply);
}

}  // namespace Aldrix::net::http
