// One upload: its properties, its libcurl handle and its transfer (internal to libAldrix;
// made only by the uploader, which runs the transfer on the calling thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "packages/net/CurlDefs.h"
#include "packages/net/http/INetUploader.h"

namespace Aldrix::net::http {

class CNetUploaderImpl;

// The upload judgement of a parsed reply: 0, or 0xE0010000 when "code" (integer, 0 when
// absent) is not 0, a "message" is not "success" or a "msg" is not "ok".
ErrorCode judgeUploadReply(encoding::json::ISafeJsonValue* reply);
// Parses `text` with the framework's JSON reader and judges it; 0xE0011313 when it does not
// parse (an empty text included).
ErrorCode judgeUploadReplyText(const char* text);

class CNetUploadTaskImpl : public CObjectBaseImpl<CNetUploadTaskImpl, INetUploadTask> {
public:
    static constexpr char NETUPLOAD_CONTENT_TYPE_DEFAULT[] = "Content-Type: multipart/form-data";
    static constexpr char NETUPLOAD_APPLICATION_TYPE_DEFAULT[] = "application/octet-stream";

    // `timeoutSeconds` null means the default time-out.
    CNetUploadTaskImpl(const char* url, const char* headers, const char* caFile,
                       const char* filePath, const unsigned* timeoutSeconds,
                       CNetUploaderImpl* uploader);
    ~CNetUploadTaskImpl() override;

    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(const char* key, bool& present) override;
    ErrorCode eraseBundleValue(const char* key) override;
    ErrorCode getBundleValueType(const char* key, VALUETYPE& type) override;
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IBundleKeyList** list) override;

    ErrorCode init(const IAldrixUser* user) override;
    ErrorCode start() override;
    ErrorCode stop() override;
    ErrorCode getStatus(UPLOAD_TASK_STATUS& status) override;

    // For the uploader: the body layout, the transfer on the calling thread, and its outcome.
    void setRawBody(bool raw) { m_rawBody = raw; }
    // Runs the transfer here and answers its code; it gives up once `deadline` has passed
    // (and does not begin when it already has). Status 3 or 4 afterwards.
    ErrorCode runUntil(std::chrono::steady_clock::time_point deadline);
    CURLcode curlResult() const { return m_curlResult; }
    long long httpStatus() const { return m_httpStatus; }
    bool replyTooLarge() const { return m_replyTooLarge; }
    // The parsed reply with one reference for the caller, or null.
    encoding::json::ISafeJsonValue* takeReply();

private:
    ErrorCode loadMemoryData();
    void run();
    ErrorCode finish(ErrorCode rc);
    ErrorCode transfer();
    bool givingUp() const;
    ErrorCode buildHeaders();
    ErrorCode buildForm(long long bodySize);
    std::string partText(const char* key, VALUETYPE type);
    ErrorCode judgeReply();

    static size_t readBody(char* buffer, size_t size, size_t count, void* task);
    static size_t writeReply(char* data, size_t size, size_t count, void* task);
    static int progress(void* task, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    IDataBundle* m_properties = nullptr;
    unsigned m_timeoutSeconds = kDefaultUploadTimeoutSeconds;
    std::atomic<uint32_t> m_status{UPLOAD_TASK_STATUS_CREATED};
    std::string m_url;
    std::string m_headers;
    std::string m_fileName;
    std::string m_caFile;
    std::string m_filePath;
    CURLcode m_curlResult = CURLE_UPLOAD_FAILED;  // 25 until the transfer ran
    long long m_httpStatus = -1;
    CURL* m_handle = nullptr;
    bool m_handleShared = false;  // attached to the process share
    curl_httppost* m_form = nullptr;
    curl_httppost* m_formLast = nullptr;
    curl_slist* m_headerList = nullptr;
    FILE* m_file = nullptr;
    encoding::json::ISafeJsonReader* m_reader = nullptr;
    encoding::json::ISafeJsonValue* m_reply = nullptr;
    bool m_rawBody = false;
    std::vector<uint8_t> m_memoryData;
    size_t m_memoryPos = 0;
    int32_t m_dataType = 0;

    // One stop flag per task: stopping one upload never cuts another's body.
    std::atomic<bool> m_stop{false};
    // When a transfer run by the uploader gives up (none for one started on a thread).
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    std::string m_replyText;
    bool m_replyTooLarge = false;
    bool m_globalInitDone = false;
};

}  // namespace Aldrix::net::http
