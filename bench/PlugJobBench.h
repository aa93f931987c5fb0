// What the benchmarks of the task plug-in's jobs share: the HTTPS stand-in they upload to, the
// report service that uploads the way the product's gateway does, the host a job runs in, and
// the log-like text they pack.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ConfigHelper.h"
#include "CryptWrapper.h"
#include "FrameworkUser.h"
#include "HttpsStandin.h"
#include "PluginStandins.h"
#include "UploadRuntimeLogTask.h"
#include "packages/compress/IZipCompress.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/him/diskfile/IHimDiskFile.h"
#include "packages/net/http/INetUploader.h"

namespace zqbench {

template <class I>
I* framework() {
    return zqtest::createThrough<I>(Aldrix::interfaceIds<I>().fullId);
}

// Starts `standin` for the whole run (management API on); says why on standard error when it
// does not start.
inline bool startStandin(zqtest::HttpsStandin& standin) {
    std::string why;
    if (!standin.start(&why, true, 24 * 3600)) {
        std::fprintf(stderr, "the HTTPS stand-in did not start: %s\n", why.c_str());
        return false;
    }
    return true;
}

// The report service as the product's gateway does it: a multipart upload of the file with
// its fields, over HTTPS to the stand-in's "logfileUpload".
class UploadingReport : public plugtest::RecordingReport {
public:
    explicit UploadingReport(const zqtest::HttpsStandin& standin)
        : m_uploader(framework<Aldrix::net::http::INetUploader>()),
          m_url(standin.url("https", "/api/logfileUpload")),
          m_caFile(standin.caFile()) {}

    Aldrix::ErrorCode sendFileData(Aldrix::IAldrixUser* user, const char* path,
                                   Aldrix::IDataBundle* params, unsigned) override {
        sentBytes = std::filesystem::file_size(path);
        unsigned timeout = 600;
        return m_uploader->simpleUploadFileA(user, m_url.c_str(),
                                             "Content-Type: multipart/form-data", m_caFile.c_str(),
                                             path, params, &timeout);
    }

    // The size of the last file sent.
    uint64_t sentBytes = 0;

private:
    Aldrix::net::http::INetUploader* m_uploader;
    std::string m_url;
    std::string m_caFile;
};

// The plug-in as a job sees it: the framework's own services, the benchmark's clock, report
// service and (when the job encrypts) crypt wrapper, and a pool that runs a job at once.
class JobHost final : public PluginQuorvex::RuntimeLogHost {
public:
    JobHost(const PluginQuorvex::ConfigHelper* config, std::string root, Aldrix::time::ITime* time,
            UploadingReport* report, PluginQuorvex::CryptWrapper* crypt)
        : m_config(config),
          m_root(std::move(root)),
          m_time(time),
          m_report(report),
          m_crypt(crypt),
          m_files(framework<Aldrix::him::HIM_DiskFileGen>()),
          m_zip(framework<Aldrix::compress::IZipCompress>()),
          m_digest(framework<Aldrix::crypto::IDigest>()) {}

    Aldrix::time::ITime* logJobTime() override { return m_time; }
    Aldrix::os::IOS* logJobOS() override { return nullptr; }
    Aldrix::him::HIM_DiskFileGen* logJobDiskFiles() override { return m_files; }
    Aldrix::compress::IZipCompress* logJobZip() override { return m_zip; }
    Aldrix::crypto::IDigest* logJobDigest() override { return m_digest; }
    Quorvex::report::IReportEx* logJobReport() override { return m_report; }
    const PluginQuorvex::ConfigHelper* logJobConfig() override { return m_config; }
    PluginQuorvex::CryptWrapper* logJobCrypt() override { return m_crypt; }
    Aldrix::ErrorCode addTaskToThreadPool(Aldrix::workpool::IWorkTask* task) override {
        return task->run();
    }
    std::string logJobRoot() override { return m_root; }

private:
    const PluginQuorvex::ConfigHelper* m_config;
    std::string m_root;
    Aldrix::time::ITime* m_time;
    UploadingReport* m_report;
    PluginQuorvex::CryptWrapper* m_crypt;
    Aldrix::him::HIM_DiskFileGen* m_files;
    Aldrix::compress::IZipCompress* m_zip;
    Aldrix::crypto::IDigest* m_digest;
};

// One line of log-like text into `line` (256 bytes), from the generator state `x`, which it
// moves on; its length.
inline size_t nextLogLine(uint64_t& x, char (&line)[256]) {
    static const char* const levels[] = {"TRACE", "DEBUG", "WARNING", "ERROR"};
    static const char* const words[] = {"connect", "report", "heartbeat", "strategy",
                                        "upload",  "retry",  "session",   "timeout",
                                        "worker",  "plugin", "queue",     "cache"};
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int n = std::snprintf(
        line, sizeof(line),
        "2026-12-%02d %02d:%02d:%02d:%03d [%d-%d] [%s] %s %s id[0x%llx] code[%llu]\n",
        static_cast<int>(1 + x % 28), static_cast<int>(x % 24), static_cast<int>((x >> 8) % 60),
        static_cast<int>((x >> 16) % 60), static_cast<int>((x >> 24) % 1000),
        static_cast<int>(1000 + (x >> 32) % 50), static_cast<int>((x >> 40) % 400),
        levels[(x >> 5) % 4], words[(x >> 11) % 12], words[(x >> 17) % 12],
        static_cast<unsigned long long>(x & 0xFFFFF),
        static_cast<unsigned long long>((x >> 20) % 100));
    return static_cast<size_t>(n);
}

}  // namespace zqbench
