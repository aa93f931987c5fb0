// File uploads over HTTP and HTTPS ("net.http.INetUploader" and "net.http.INetUploaderV2", a
// new uploader per request). Every call blocks until its upload has ended: it runs one upload
// task on the calling thread and returns one code.
//
// Replies: the server's body is read up to kMaxUploadReplyBytes (1 MiB); a longer reply ends
// the transfer and the call returns 0xE0010008. The reply is JSON; an upload succeeds when
// the transfer succeeded, the HTTP status is 200, and the reply's "code" (integer, 0 when
// absent) is 0, its "message" (when present) is "success" and its "msg" (when present) is "ok".
//
// HTTPS always verifies the server: its certificate chain against the caller's CA file (or,
// without one, libcurl's default bundle) and its name against the URL's host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"
#include "IDataBundle.h"
#include "ISafeJson.h"

namespace Aldrix::net::http {

// The easy handle could not be made.
inline constexpr ErrorCode ERR_NO_CURL_HANDLE = 0xE0011101;
// A reply that is not JSON (an empty reply included).
inline constexpr ErrorCode ERR_REPLY_NOT_JSON = 0xE0011313;
// The largest reply body an upload reads.
inline constexpr size_t kMaxUploadReplyBytes = 1024 * 1024;
// The time-out of a call given no time-out, in seconds.
inline constexpr unsigned kDefaultUploadTimeoutSeconds = 180;

// Task properties with a meaning of their own (every property also becomes a form part).
inline constexpr char UPLOAD_PROP_DATA_TYPE[] = "upload_data_type";  // VALUETYPE 5: 1 memory
inline constexpr char UPLOAD_PROP_DATA[] = "upload_data";            // VALUETYPE 14 bytes

enum UPLOAD_TASK_STATUS : uint32_t {
    UPLOAD_TASK_STATUS_CREATED = 0,
    UPLOAD_TASK_STATUS_STARTED = 1,
    UPLOAD_TASK_STATUS_TRANSFERRING = 2,
    UPLOAD_TASK_STATUS_SUCCEEDED = 3,
    UPLOAD_TASK_STATUS_FAILED = 4,
};

// The task's properties: the nine bundle operations, forwarded to the task's bundle
// (0xE0010000 when the task has none).
class INetUploadPropertyContianer : public IDataBundleBase {
protected:
    ~INetUploadPropertyContianer() = default;
};

// One upload; made only by the uploader.
class INetUploadTask : public INetUploadPropertyContianer, public IAldrixUnknown {
public:
    // Makes the easy handle and reads the memory-data properties. 0xE0010004 null user;
    // 0xE0011101 no easy handle; 0xE0010002 no JSON reader; a memory-data read failure.
    virtual ErrorCode init(const IAldrixUser* user) = 0;
    // Starts the transfer on a thread of its own (which holds a reference). Always 0.
    virtual ErrorCode start() = 0;
    // Makes this task's transfer give up: its body ends and a waiting transfer is aborted.
    // Always 0.
    virtual ErrorCode stop() = 0;
    // 0 created, 1 started, 2 transferring, 3 succeeded, 4 failed. Always 0.
    virtual ErrorCode getStatus(UPLOAD_TASK_STATUS& status) = 0;

protected:
    ~INetUploadTask() = default;
};
ALDRIX_INTERFACE_IDS(INetUploadTask, "INetUploadTask", "http.INetUploadTask",
                     "net.http.INetUploadTask")

class INetUploader : public IAldrixUnknown {
public:
    // Multipart POST of the file at `filePath` to `url`: every value of `fields` (32-bit
    // integers, UTF-8 and wide texts; other types are skipped, empty texts give no part)
    // becomes a text part in key order, and the file the last part "file"
    // (application/octet-stream, with its file name). `headers` are extra request lines
    // separated by "\r\n" (none: "Content-Type: multipart/form-data"); `caFile` the CA
    // bundle for HTTPS (may be null). `timeoutSeconds` bounds the connect and the whole call
    // (null: 180).
    // Codes: 0 success; 0xE0010004 null user, URL or path, or an empty one; 0xE0010016 the
    // time-out passed; the libcurl result when the transfer failed (25 when the file is empty
    // or cannot be opened, 60 when the server's certificate is not trusted); the HTTP status
    // when it is not 200; 0xE0010008 a reply over the cap; 0xE0010000 a reply that is not
    // JSON or not a success.
    virtual ErrorCode simpleUploadFileA(const IAldrixUser* user, const char* url,
                                        const char* headers, const char* caFile,
                                        const char* filePath, IDataBundle* fields,
                                        unsigned* timeoutSeconds) = 0;
    // The same with wide texts, converted to UTF-8 first.
    virtual ErrorCode simpleUploadFileW(const IAldrixUser* user, const wchar_t* url,
                                        const wchar_t* headers, const wchar_t* caFile,
                                        const wchar_t* filePath, IDataBundle* fields,
                                        unsigned* timeoutSeconds) = 0;

protected:
    ~INetUploader() = default;
};
ALDRIX_INTERFACE_IDS(INetUploader, "INetUploader", "http.INetUploader", "net.http.INetUploader")

class INetUploaderV2 : public INetUploader {
public:
    // POST with the file's bytes as the whole body (sent chunked). Codes as
    // simpleUploadFileA. `reply` (may be null) receives the parsed reply, or null, with one
    // reference for the caller, whatever the outcome.
    virtual ErrorCode uploadFile(const IAldrixUser* user, const char* filePath, const char* url,
                                 const char* headers, const char* caFile, IDataBundle* fields,
                                 encoding::json::ISafeJsonValue** reply,
                                 unsigned* timeoutSeconds) = 0;

protected:
    ~INetUploaderV2() = default;
};
ALDRIX_INTERFACE_IDS(INetUploaderV2, "INetUploaderV2", "http.INetUploaderV2",
                     "net.http.INetUploaderV2")

}  // namespace Aldrix::net::http
