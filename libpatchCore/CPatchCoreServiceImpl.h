// The update service: one object for the whole process. It owns what the parts of a run share
// (the framework interfaces, the work, update and temporary directories, the deployment mode
// and server host the gateway reports, the caller's command line and bundle) and the run that
// the last init prepared.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "IDataBundle.h"
#include "IGateway.h"
#include "IPatchCoreService.h"
#include "ISafeJson.h"
#include "ISignVerify.h"
#include "PatchCoreClock.h"
#include "PatchCoreThreads.h"
#include "packages/compress/IZlibCompress.h"
#include "packages/compress/cab/ICabExtract.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/encoding/IConverter.h"
#include "packages/him/diskfile/IHimDiskFile.h"
#include "packages/net/download/INetDownloader.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "packages/strings/IStrings.h"
#include "packages/time/ITime.h"

#define PATCHCORE_PTR(NS, I) \
    ::Aldrix::_smart_ptr_t<::Aldrix::_object_NAME<NS::I, NS::ALDRIXInterface_package_##I>>

namespace update {

class CUpdateWorker;

// The update settings: settings section "update", key "download.max.size" (VALUETYPE 8), the
// largest download a file or index without a declared size may take. Missing or 0: 100 MiB.
inline constexpr char kUpdateSettingsSection[] = "update";
inline constexpr char kDownloadCapKey[] = "download.max.size";
inline constexpr uint64_t kDefaultDownloadCap = 100ull << 20;

class CPatchCoreServiceImpl final : public IPatchCoreServiceEx {
public:
    static CPatchCoreServiceImpl* instance();

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char* id, void** out) override;

    ErrorCode init(const char* json, IUpdateControl* control) override;
    ErrorCode startUpdate() override;
    bool isInUpdate() override;
    bool isUpdateSucceed() override;
    ErrorCode getUpdateError(char* code, size_t codeSize, char* text, size_t textSize) override;
    uint32_t interfaceVersion(Aldrix::IAldrixUser* user) override;
    ErrorCode initEx(Aldrix::IAldrixUser* user, const char* json, IUpdateControl* control,
                     Aldrix::IDataBundle* bundle) override;
    RawUpdErr getUpdateErrorCode() override;

    // The package's side: the user every interface is made through (one reference kept, an
    // earlier one released) and the work directory, the running executable's directory
    // followed by `workdir` and "/" (0xE0010002 and unset when "os.IOS" cannot be made).
    void setAldrixUser(Aldrix::IAldrixUser* user);
    ErrorCode setWorkDir(const char* workdir);

    // Makes the interface set and the update and temporary directories (the temporary one
    // emptied first). 0, 0xE0010002 or 0xE0010000.
    ErrorCode _init();
    // Reads the deployment mode and the server host from the gateway (loaded once per
    // process); a failure leaves mode 0 and an empty host and is returned.
    ErrorCode _getAgentInfoByGateWay();
    ErrorCode _getGatewayInterface();

    // The host of `url` (its second non-empty piece between "/"); 0xE0010004 for an empty URL
    // or one of fewer than two pieces.
    ErrorCode getHostByUrl(const std::string& url, std::string& host) const;
    // Replaces the first occurrence of the URL's host by the server host; 0xE0010000 when
    // the host text does not occur, or getHostByUrl's code.
    ErrorCode replaceHostToConfigIpByUrl(std::string& url) const;
    // Whether "pchcore" still needs its first stage for `version` (the command line does not
    // already carry "-nopchcore:" with exactly that version).
    bool updatePchcoreModule(const std::string& version) const;
    // Stores the caller's command line with "-nopchcore:<version>" into the kept bundle as
    // "NoNeedUpdateSomeModuleCmdLine". 0xE0010004 without a kept bundle, or the store's code.
    ErrorCode setNoNeedUpdateModuleCmdline(const std::string& version);

    // What the parts of a run read (unchanged while a run goes on).
    Aldrix::IAldrixUser* user() const { return m_user; }
    const std::string& workDir() const { return m_workDir; }
    const std::string& updateDir() const { return m_updateDir; }
    const std::string& tempDir() const { return m_tempDir; }
    // The running executable's directory, ending in "/": the install directory that every
    // file of a run must lie below. Empty when it cannot be told.
    const std::string& installDir() const { return m_installDir; }
    int32_t deploymentMode() const { return m_deploymentMode; }
    const std::string& serverHost() const { return m_serverHost; }
    const std::string& commandLine() const { return m_commandLine; }
    Aldrix::strings::IStrings* strings() const { return m_strings.get(); }
    Aldrix::os::IEnvVariable* envVariable() const { return m_env.get(); }
    Aldrix::crypto::IDigest* digest() const { return m_digest.get(); }
    Aldrix::compress::ICabExtract* cabExtract() const { return m_cab.get(); }
    Aldrix::net::download::INetDownloader* downloader() const { return m_downloader.get(); }
    // The trust service: whether a file is a program of the maker.
    Aldrix::ISignVerify* signVerify() const { return m_signVerify.get(); }
    // The largest download without a declared size (read from the update settings at init).
    uint64_t downloadCap() const { return m_downloadCap; }
    // Pauses through the injected clock, else through "time.ITime".
    void pause(uint32_t ms);
    // Puts `clock` (borrowed, null for the product's) in place of "time.ITime" for pauses.
    void setClock(IPatchCoreClock* clock) { m_clock.store(clock); }
    // Starts a run's thread through the injected starter, else as a detached std::thread;
    // std::system_error when none can be started.
    void startThread(std::function<void()> body);
    // Puts `threads` (borrowed, null for the product's) in place of std::thread for runs.
    void setThreads(IPatchCoreThreads* threads) { m_threads.store(threads); }

    // The run the last init prepared (null before any).
    std::shared_ptr<CUpdateWorker> worker() const;

private:
    CPatchCoreServiceImpl() = default;
    bool running() const;
    void loadGateway();
    uint64_t readDownloadCap();
    // The running executable's directory by "os.IOS" (empty when it cannot be told).
    static std::string currentProcessDirectory(Aldrix::os::IOS* os);

    std::atomic<bool> m_initialised{false};
    std::string m_workDir;
    std::string m_updateDir;
    std::string m_tempDir;
    std::string m_installDir;
    uint64_t m_downloadCap = kDefaultDownloadCap;
    std::string m_serverHost;
    std::shared_ptr<CUpdateWorker> m_worker;
    mutable std::mutex m_workerLock;
    Aldrix::IAldrixUser* m_user = nullptr;

    PATCHCORE_PTR(Aldrix::strings, IStrings) m_strings;
    PATCHCORE_PTR(Aldrix::encoding, IConverter) m_converter;
    PATCHCORE_PTR(Aldrix::os, IEnvVariable) m_env;
    PATCHCORE_PTR(Aldrix::crypto, IDigest) m_digest;
    PATCHCORE_PTR(Aldrix::compress, IGzipCompress) m_gzip;
    PATCHCORE_PTR(Aldrix::compress, ICabExtract) m_cab;
    PATCHCORE_PTR(Aldrix::net::download, INetDownloader) m_downloader;
    PATCHCORE_PTR(Aldrix, ISignVerify) m_signVerify;
    PATCHCORE_PTR(Aldrix, ISignVerifyEx) m_signVerifyEx;
    PATCHCORE_PTR(Aldrix::encoding::json, ISafeJsonValueFactory) m_jsonFactory;
    PATCHCORE_PTR(Aldrix::time, ITime) m_time;
    PATCHCORE_PTR(Aldrix::him, HIM_DiskFileOper) m_diskFileOper;
    PATCHCORE_PTR(Aldrix::os::loader, ILoader) m_loader;
    PATCHCORE_PTR(Aldrix::os, IOS) m_os;

    // The gateway: loaded at most once per process, kept for its life.
    gateway::IGatewayV3* m_gateway = nullptr;
    int32_t m_deploymentMode = 0;
    std::string m_commandLine;
    Aldrix::IDataBundle* m_bundle = nullptr;
    std::atomic<IPatchCoreClock*> m_clock{nullptr};
    std::atomic<IPatchCoreThreads*> m_threads{nullptr};
};

}  // namespace update
