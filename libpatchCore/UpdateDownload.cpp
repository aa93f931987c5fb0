#include "UpdateDownload.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "CPatchCoreServiceImpl.h"

namespace update {

namespace {

using namespace Aldrix::net::download;

constexpr auto kTransferLimit = std::chrono::seconds(60);
// libcurl's own transfer time-out only backs the limit up: were both 60 seconds, either could
// end the transfer first, and libcurl's ending is reported as a failure rather than a time-out.
constexpr unsigned kBackstopSeconds = 65;

// Told by the task's worker when the transfer has ended. Lives on the caller's stack; the
// task is released (which waits for its worker) before it goes.
class EndSink final : public INetDownloadProgressCallback {
public:
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    void onDownloadBegin(INetDownloadTask*) override {}
    void onDownloadData(INetDownloadTask*, const void*, size_t, size_t) override {}
    void onDownloadEnd(INetDownloadTask*) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_cv.notify_all();
    }
    bool waitEnd(std::chrono::steady_clock::duration limit) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, limit, [this] { return m_ended; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_ended = false;
};

}  // namespace

ErrorCode downloadServerFile(CPatchCoreServiceImpl& service, const std::string& url,
                             const std::string& path, uint64_t declaredSize) {
    INetDownloader* downloader = service.downloader();
    if (downloader == nullptr || service.user() == nullptr || url.empty() || path.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        INetDownloadTask* task = nullptr;
        unsigned backstop = kBackstopSeconds;
        ErrorCode rc = downloader->createDownloadTask(service.user(), url.c_str(), path.c_str(),
                                                      nullptr, &backstop, &task);
        if (rc != Aldrix::ALDRIX_OK || task == nullptr) {
            return rc != Aldrix::ALDRIX_OK ? rc : ErrorCode(Aldrix::ERR_GENERAL);
        }
        EndSink sink;
        struct Release {
            INetDownloadTask* t;
            ~Release() { t->release(); }  // waits for the task's worker
        } releaseTask{task};
        const std::string ca = service.installDir() + kProductCaBundle;
        rc = task->putBundleValue(DOWNLOAD_PROP_CA_FILE, Aldrix::VT_UTF8, ca.c_str(), ca.size() + 1,
                                  true);
        if (rc != Aldrix::ALDRIX_OK) {
            return rc;
        }
        // Never more than announced: a server (or anyone on a plain-HTTP path) cannot make a
        // run read without end, and a body cut for its size is not kept to be continued.
        const uint64_t limit = declaredSize != 0 ? declaredSize : service.downloadCap();
        rc = task->putBundleValue(DOWNLOAD_PROP_MAX_SIZE, Aldrix::VT_UINT64, &limit, sizeof(limit),
                                  true);
        if (rc != Aldrix::ALDRIX_OK) {
            return rc;
        }
        rc = task->startTask(&sink);
        if (rc != Aldrix::ALDRIX_OK) {
            return rc;
        }
        if (!sink.waitEnd(kTransferLimit)) {
            task->cancelTask();
            sink.waitEnd(kTransferLimit);
            return ERR_DOWNLOAD_TIMEOUT;
        }
        DOWN_TASK_STATUS status = DOWN_TASK_STATUS_FAILED;
        task->getTaskStatus(status);
        if (status == DOWN_TASK_STATUS_SUCCEEDED) {
            return Aldrix::ALDRIX_OK;
        }
        return task->getBundleValueTemplate<uint32_t, Aldrix::VT_UINT32>(DOWNLOAD_PROP_RESULT, 0) ==
                       Aldrix::ERR_TOO_LARGE
                   ? ErrorCode(Aldrix::ERR_TOO_LARGE)
                   : ErrorCode(Aldrix::ERR_GENERAL);
    });
}

}  // namespace update
