// Where the management server is: six host names, the address of each server API and the
// deploy mode, built once per process from framework/gateway.xml and the maker's encrypted
// framework/NetConfig.xml under the install directory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "IAldrix.h"
#include "packages/os/IOS.h"

namespace gateway {

enum ServerApi : int {
    API_register = 0,
    API_heart,
    API_report,
    API_getStrategy,
    API_getTask,
    API_strategyFeedback,
    API_taskFeedback,
    API_logfileUpload,
    API_dataReport,
    API_statusReport,
    API_keyMapped,
    API_edrEventCollect,
    API_scanLog,
    API_cloudScan,
    API_batchCloudScan,
    API_unknownFile,
    API_bdServer,
    API_bdServerAv64bit,
    API_bdServerAv64bitArm,
    API_bdServerAv64bitCat,
    API_logoDownload,
    API_newModInstall,
    API_updateCheck,
    API_updateIndex,
    API_updateReport,
    API_modInstall,
    API_hotfix,
    API_leReport,
    API_protocol,
    API_tsstoor,
    API_slUpload,
    API_bdFirstData,
    API_batchTorvoScan,
    API_COUNT
};

enum ServerHost : int {
    HOST_host = 0,
    HOST_opalHost,
    HOST_rindHost,
    HOST_bdHost,
    HOST_consoleHost,
    HOST_staticFileHost,
    HOST_COUNT
};

class NetConfigMgr {
public:
    // The process-wide table (install directory from the running executable).
    static NetConfigMgr* instance();

    // `baseDir` (with a trailing "/") replaces the running executable's directory: tests
    // build their own tables over temporary directories.
    explicit NetConfigMgr(const std::string& baseDir = std::string());
    ~NetConfigMgr();
    NetConfigMgr(const NetConfigMgr&) = delete;
    NetConfigMgr& operator=(const NetConfigMgr&) = delete;

    // Builds the tables once; 0xE0010002 when os.IOS cannot be made (a later call retries).
    // Safe under concurrent calls.
    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user);
    bool initialised() const { return m_initialised.load(); }

    // Read after init has returned.
    const std::string& apiUrl(int api) const;
    const std::string& host(int index) const;
    int32_t deployMode() const { return m_deployMode; }
    // The largest reply body the gateway takes (gateway.xml "maxReplyBytes", default 32 MiB).
    size_t maxReplyBytes() const { return m_maxReplyBytes; }
    // The install directory the files were read from ("" when unknown).
    const std::string& baseDir() const { return m_baseDir; }

    static const char* apiName(int api);
    static const char* hostName(int index);
    static int apiIndex(const char* name);
    static int hostIndex(const char* name);

private:
    Aldrix::ErrorCode _loadGatewayConfig();
    Aldrix::ErrorCode _loadNetConfig();
    Aldrix::ErrorCode _loadNetConfigHostConfigs(void* node);
    Aldrix::ErrorCode _loadAllUrlConfigs(void* node);

    std::array<std::string, API_COUNT> m_apis;
    int32_t m_deployMode = 0;
    Aldrix::IAldrixUser* m_user = nullptr;
    Aldrix::os::IOS* m_os = nullptr;
    std::array<std::string, HOST_COUNT> m_hosts;
    std::mutex m_lock;
    std::atomic<bool> m_initialised{false};
    const char* m_templatePath = "framework/gatewaytem.xml";
    const char* m_gatewayPath = "framework/gateway.xml";
    const char* m_netConfigPath = "framework/NetConfig.xml";
    std::string m_fixedBaseDir;
    std::string m_baseDir;
    size_t m_maxReplyBytes = 32u * 1024u * 1024u;
};

}  // namespace gateway
