// Host and agent facts that the registration sends: host, user and logon, operating system,
// primary network address, agent and scan-database versions, boot and shutdown times, and the
// installed modules.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <json/json.h>

#include "AldrixDefs.h"

namespace Quorvex::module {
class IModule;
class IModuleDataArray;
}  // namespace Quorvex::module

namespace gateway {

class GatewayEnvironment;

// The registration's description of the machine. Made with every text empty and every number
// 0; a field whose source fails keeps its value.
struct tagbaseInfo {
    std::string strAgentVersion;
    std::string strHostName;
    std::string strUserName;
    std::string strOsPlatform;
    std::string strOsInfo;
    std::string strOsVersion;
    std::string strOsSubVersion;
    std::string strHostIp;
    std::string strHostMac;
    std::string strOsBit;
    std::string strAvdbVersion;
    int64_t llLastLogonTime = 0;
    int64_t llLastBootUpTime = 0;
    int64_t llLastShutdownTime = 0;
};

class CLocalProperty {
public:
    // The process's record, made over the process's environment (its module service).
    static CLocalProperty* instance();

    // Fills the record; always true.
    bool getAgentRegisterInfo(tagbaseInfo& info);
    // Appends the names of the installed modules (state 1, non-empty "desp") to `modules`,
    // which becomes an array. 0xE0010000 without a module list; the module service's code.
    Aldrix::ErrorCode getActiveModules(Json::Value& modules);
    // Refreshes "agent.computer.name".
    void initHostName();

private:
    explicit CLocalProperty(GatewayEnvironment& env);
    // Forgets the cached version and lets the module service go, as a new process would
    // start; the environment's reset runs it.
    void _backToConstruction();

    std::string _getHostName();
    std::string _getUserName();
    std::string _getAgentVersion();
    void _getAvLibVersion(std::string& version);
    Aldrix::ErrorCode _getPrimaryNetInfo(std::string& ip, std::string& mac);
    Aldrix::ErrorCode _getUserInfo(std::string& userName, int64_t& logonTime);
    void _getSystemInfo(int64_t& bootTime, int64_t& shutdownTime);
    bool _getOsInfo(std::string& platform, std::string& info, std::string& version,
                    std::string& subVersion, std::string& bits);
    // The module service, the environment's or else the package's, taken on first need (one
    // reference kept); null when there is none.
    Quorvex::module::IModule* _moduleService();

    // The registration thread is the only caller in the product; the lock keeps test threads
    // and any later caller from racing on the cache and the kept service.
    GatewayEnvironment& m_env;
    std::recursive_mutex m_lock;
    std::string m_agentVersion;
    Quorvex::module::IModule* m_module = nullptr;
    Quorvex::module::IModuleDataArray* m_modules = nullptr;
};

}  // namespace gateway
