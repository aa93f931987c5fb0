// The plug-in host: one object per process, initialised once with the process's role, then
// started and stopped. It owns the framework objects the package's other classes borrow and
// the main configuration.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/IOS.h"
#include "public/IQuorvex.h"

namespace Quorvex {

// One module action of the configuration: its type and the attributes it was given.
struct CActionConfig {
    std::string type;  // "calldll" or "runexe"
    std::map<std::string, std::string> attrs;
};
using ActionList = std::list<std::shared_ptr<CActionConfig>>;

class CQuorvexImpl : public IQuorvex {
public:
    static CQuorvexImpl* instance();

    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user, Aldrix::ProcessRole role,
                           const char* workerPluginNames) override;
    Aldrix::ErrorCode unInit(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode startRun(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode stopRun(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode restart(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode indicate(Aldrix::IAldrixUser* user, int kind, void* data) override;

    Aldrix::ErrorCode setAldrixUser(Aldrix::IAldrixUser* user);
    Aldrix::ErrorCode setWorkRelativeDir(const char* dir);
    Aldrix::ErrorCode createCommonUsefulInterfaces();

    std::string getWorkRelativeDir() const { return m_workDir; }
    const char* getCurrentProcRoleDesp() const;
    bool isCriticalReport(const std::string& reportChannel, const std::string& reportType) const;
    bool isSingleReport(const std::string& reportChannel, const std::string& reportType) const;
    // The package's user and one common object as the interface named by `id` ("time.ITime"),
    // with one reference for the caller; null while not made. For the package's other classes.
    Aldrix::IAldrixUser* aldrixUser() const;
    void* commonInterface(const char* id) const;

    // Configuration (written only under the host lock during init).
    std::string gatewayPath;
    std::string plugconfPath;
    std::string productType;
    std::map<std::string, std::pair<std::string, std::string>> modConfigs;
    std::map<std::string, std::map<std::string, ActionList>> modActions;
    std::map<std::string, std::pair<std::string, bool>> channelConfigs;
    int32_t minReportIntervalWhenQueueFullInMinutes = 3;
    int32_t randomReportIntervalWhenQueueFullInMinutes = 30;
    std::map<std::string, std::vector<std::string>> criticalReports;
    std::map<std::string, std::vector<std::string>> singleReports;
    int32_t reportDataMaxCacheInMemory = 1000;
    int32_t reportDataMaxCacheInDB = 10000;
    int32_t maxCacheTaskCountInDB = 50;

private:
    Aldrix::ErrorCode createUsefulInterfaces();
    Aldrix::ErrorCode _loadMainConfig();
    Aldrix::ErrorCode _loadModActsConf(const char* moduleName,
                                       Aldrix::encoding::xml::ISafeRapidXmlDOMNodeList* children);
    void _loadActionConfig(Aldrix::encoding::xml::ISafeRapidXmlDOMNode* group, ActionList& list);
    std::string expand(const char* text, bool& expanded);
    bool initialised() const;

    const char* m_configName = "libzqQuorvex.xml";
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_commonMade{false};
    mutable std::mutex m_lock;
    std::atomic<int32_t> m_role{Aldrix::ProcessRole_Master};
    Aldrix::IAldrixUser* m_user = nullptr;
    std::string m_workDir;
    // The common objects, in the order they are made ("encoding.IConverter" first); the os
    // and environment-variable objects are also kept typed.
    std::vector<Aldrix::IAldrixUnknown*> m_common;
    Aldrix::os::IOS* m_os = nullptr;
    Aldrix::os::IEnvVariable* m_env = nullptr;
    Aldrix::IAldrixUnknown* m_rpc = nullptr;
    std::atomic<bool> m_consoleUser{true};
};

}  // namespace Quorvex
