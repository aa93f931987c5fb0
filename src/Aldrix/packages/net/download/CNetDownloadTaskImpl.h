// One download: its properties, its worker thread and its transfer (internal to libAldrix).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "AldrixObject.h"
#include "packages/net/CurlDefs.h"
#include "packages/net/download/INetDownloader.h"

namespace Aldrix::net::download {

class CNetDownloadTaskImpl : public CObjectBaseImpl<CNetDownloadTaskImpl, INetDownloadTask> {
public:
    // A bare task (made by identifier): no URL text, no downloader.
    CNetDownloadTaskImpl() : CNetDownloadTaskImpl(nullptr, nullptr) {}
    CNetDownloadTaskImpl(const char* url, INetDownloader* downloader);
    ~CNetDownloadTaskImpl() override;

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

    ErrorCode startTask(INetDownloadProgressCallback* sink) override;
    ErrorCode cancelTask() override;
    ErrorCode getTaskStatus(DOWN_TASK_STATUS& status) override;
    ErrorCode getSafeDownloader(INetDownloader** out) override;
    ErrorCode getProgressCallback(INetDownloadProgressCallback** out) override;

    // Waits at most `ms` for status 3 or 5; whether the task has ended.
    bool waitForEnd(unsigned ms);
    // The connect and whole-transfer time-outs the transfer uses, in seconds.
    void timeouts(uint32_t& connectSeconds, uint32_t& downloadSeconds);
    // The result code of the last finished transfer (0 before any).
    ErrorCode lastResult() const { return m_result.load(); }

private:
    struct Transfer;
    struct PartFile;

    void work();
    ErrorCode transfer(CURLcode& curlResult, long& httpStatus);
    // One request: the whole body, or (`resumeFrom` > 0) the rest of the kept bytes' body,
    // named by `validator` and `wholeLength`.
    ErrorCode performOnce(PartFile& part, const std::string& url, uint64_t resumeFrom,
                          const std::string& validator, uint64_t wholeLength, CURLcode& curlResult,
                          long& httpStatus);
    std::string textProperty(const char* key);
    static size_t writeBlock(char* data, size_t size, size_t count, void* transfer);
    static size_t headerLine(char* data, size_t size, size_t count, void* transfer);
    static int progress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    IDataBundle* m_properties = nullptr;
    std::string m_url;
    std::atomic<int32_t> m_status{DOWN_TASK_STATUS_CREATED};
    std::atomic<bool> m_cancel{false};
    std::atomic<ErrorCode> m_result{ALDRIX_OK};
    std::thread m_worker;
    INetDownloader* m_downloader = nullptr;
    INetDownloadProgressCallback* m_sink = nullptr;
    std::mutex m_lock;  // start, sink and the end signal
    std::condition_variable m_ended;
};

}  // namespace Aldrix::net::download
