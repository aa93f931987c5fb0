// Downloads of one URL into one file ("net.download.INetDownloader", a new downloader per
// request; "net.download.INetDownloadTask", a bare task whose properties the caller sets).
//
// The body goes to a temporary file beside the target ("<target>.part"), which replaces the
// target only after a complete transfer: HTTP 200, within "max_size", and every given digest
// matching. A failed, cancelled or timed-out download leaves an existing target untouched. A
// body cut on the way, whose answer named it (ETag, else Last-Modified), stays in the
// temporary file with its URL and validator in "<target>.part.info"; the next download of the
// same URL to the same target asks only for the rest (Range, If-Range) and starts from zero
// when the server sends the whole body, a range elsewhere, or 416. One transfer per target at
// a time: a second one is refused (ERR_DOWNLOAD_TARGET_BUSY). An
// empty save path discards the body. HTTPS always verifies the server: against "ca_filepath"
// when given, else libcurl's default bundle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"
#include "IDataBundle.h"

namespace Aldrix::net::download {

// The blocking download's time-out passed.
inline constexpr ErrorCode ERR_DOWNLOAD_TIMEOUT = 0xE0011102;
// startTask on a running task.
inline constexpr ErrorCode ERR_TASK_RUNNING = 0xE0011301;
// Another transfer is writing the same target (in this or another process); this one was
// refused without contacting the server.
inline constexpr ErrorCode ERR_DOWNLOAD_TARGET_BUSY = 0xE0011302;

// Task properties.
inline constexpr char DOWNLOAD_PROP_URL[] = "url";                            // VALUETYPE 12
inline constexpr char DOWNLOAD_PROP_SAVE_PATH[] = "save_filepath";            // VALUETYPE 12
inline constexpr char DOWNLOAD_PROP_CONNECT_TIMEOUT[] = "conenct_timeout";    // 6, seconds
inline constexpr char DOWNLOAD_PROP_DOWNLOAD_TIMEOUT[] = "download_timeout";  // 6, seconds
// Optional: the CA bundle for HTTPS, the largest body accepted, and digests the body must
// have (hexadecimal text, any case).
inline constexpr char DOWNLOAD_PROP_CA_FILE[] = "ca_filepath";     // VALUETYPE 12
inline constexpr char DOWNLOAD_PROP_MAX_SIZE[] = "max_size";       // VALUETYPE 8, bytes
inline constexpr char DOWNLOAD_PROP_MD5[] = "expected_md5";        // VALUETYPE 12
inline constexpr char DOWNLOAD_PROP_SHA1[] = "expected_sha1";      // VALUETYPE 12
inline constexpr char DOWNLOAD_PROP_SHA256[] = "expected_sha256";  // VALUETYPE 12
// Written by the task when its transfer has ended (before the end is told): 0, or the code it
// failed with; 0xE0010008 when the body passed "max_size" (the transfer was cut there).
inline constexpr char DOWNLOAD_PROP_RESULT[] = "result";  // VALUETYPE 6

enum DOWN_TASK_STATUS : int32_t {
    DOWN_TASK_STATUS_CREATED = 0,
    DOWN_TASK_STATUS_RUNNING = 1,
    DOWN_TASK_STATUS_SUCCEEDED = 3,
    DOWN_TASK_STATUS_FAILED = 5,
};

class INetDownloadTask;
class INetDownloader;

// A caller's progress sink; its operations run on the task's worker thread.
class INetDownloadProgressCallback : public IAldrixUnknown {
public:
    virtual void onDownloadBegin(INetDownloadTask* task) = 0;
    // One block of size × count bytes has arrived (before it is written).
    virtual void onDownloadData(INetDownloadTask* task, const void* data, size_t size,
                                size_t count) = 0;
    // The final status (3 or 5) is stored.
    virtual void onDownloadEnd(INetDownloadTask* task) = 0;

protected:
    ~INetDownloadProgressCallback() = default;
};

// The task's properties: the nine bundle operations (0xE0010000 when the task has none).
class INetDownloadPropertyContianer : public IDataBundleBase {
public:
    static constexpr uint32_t NETDOWNLOAD_DOWNLOAD_TIMEOUT_DEFAULT = 60;
    static constexpr uint32_t NETDOWNLOAD_CONNECT_TIMEOUT_DEFAULT = 10;

protected:
    ~INetDownloadPropertyContianer() = default;
};

class INetDownloadTask : public INetDownloadPropertyContianer, public IAldrixUnknown {
public:
    // Starts the worker (joining a finished one first). 0xE0011301 while running.
    virtual ErrorCode startTask(INetDownloadProgressCallback* sink) = 0;
    // Makes a running transfer give up (also while it waits for the server). Always 0.
    virtual ErrorCode cancelTask() = 0;
    virtual ErrorCode getTaskStatus(DOWN_TASK_STATUS& status) = 0;
    // The creating downloader (or null) with a reference. 0xE0010004 null out.
    virtual ErrorCode getSafeDownloader(INetDownloader** out) = 0;
    // The sink (or null) with a reference. 0xE0010004 null out.
    virtual ErrorCode getProgressCallback(INetDownloadProgressCallback** out) = 0;

protected:
    ~INetDownloadTask() = default;
};
ALDRIX_INTERFACE_IDS(INetDownloadTask, "INetDownloadTask", "download.INetDownloadTask",
                     "net.download.INetDownloadTask")

class INetDownloader : public IAldrixUnknown {
public:
    // Blocking download of `url` into `savePath` (null: discard). `timeoutSeconds` bounds
    // the call, connect and transfer (null: 60 s for the call, 10 s / 60 s for libcurl).
    // 0 success; 0xE0010004 bad arguments; 0xE0011102 time-out; 0xE0011302 the target is
    // being downloaded already; 0xE0010000 any other failure.
    virtual ErrorCode simpleDownloadToFileA(const IAldrixUser* user, const char* url,
                                            const char* savePath, unsigned* timeoutSeconds) = 0;
    virtual ErrorCode simpleDownloadToFileW(const IAldrixUser* user, const wchar_t* url,
                                            const wchar_t* savePath, unsigned* timeoutSeconds) = 0;
    // An unstarted task with the given properties, owned by the caller.
    virtual ErrorCode createDownloadTask(const IAldrixUser* user, const char* url,
                                         const char* savePath, unsigned* connectTimeoutSeconds,
                                         unsigned* downloadTimeoutSeconds,
                                         INetDownloadTask** task) = 0;

protected:
    ~INetDownloader() = default;
};
ALDRIX_INTERFACE_IDS(INetDownloader, "INetDownloader", "download.INetDownloader",
                     "net.download.INetDownloader")

}  // namespace Aldrix::net::download
