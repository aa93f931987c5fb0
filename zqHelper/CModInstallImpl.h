// One module install of zqHelper's "-modinstall" job: the request for the modules' install
// data, the hand-over of the answer to the update core, and the module states around it.
#pragma once

#include <string>
#include <vector>

#include "AldrixObject.h"
#include "CCurlEngine.h"
#include "NetData.h"

namespace zqhelper {

class CModInstallImpl : public Aldrix::CObjectBaseImpl<CModInstallImpl, Aldrix::IAldrixUnknown> {
public:
    // A requested module the plug-in host knows.
    struct SAgentModule {
        std::string name;
        std::string version;  // "0.0.0.0" unless the module is installed
        std::string desp;     // not empty: a business module
    };

    CModInstallImpl() = default;
    CModInstallImpl(const CModInstallImpl&) = delete;
    CModInstallImpl& operator=(const CModInstallImpl&) = delete;

    // Keeps the list (cut at ';'; names that are not plain module names are dropped) and the
    // target version, and prepares the HTTP engine: 0, or 0xE0010000 when the engine cannot
    // be initialised.
    Aldrix::ErrorCode init(const std::string& modules, const std::string& targetVersion);
    // One attempt: true when the modules were installed. `result` becomes -9 when the answer
    // names no modules and is left alone otherwise.
    bool startModInstall(int& result);
    // Whether an attempt ended with the update core's version-recording failure: files were
    // placed, so the agent must restart even though the install failed.
    bool filesChanged() const { return m_filesChanged; }

    // What a reply of the install-data request gives the update core.
    enum class ReplyUse {
        Install,      // `configuration` (the "data" object) and `batch` are set
        FailAttempt,  // not JSON, or no "data" object with members
        NoModules,    // "data" names no modules
    };
    static ReplyUse _readInstallReply(const std::string& body, std::string& configuration,
                                      std::string& batch);

private:
    Aldrix::ErrorCode _initCurAgentVersion();
    bool _getRequestParam(std::string& body, std::string& requestedVersion);
    bool _loadModulesVersion();
    Aldrix::ErrorCode _sendDataWrapper(const NetDataItem& request, NetDataOut& reply);
    Aldrix::ErrorCode _setModulesState(int state);
    bool _modIsBusinessMod(const std::string& name) const;

    std::vector<std::string> m_vecInstallModules;
    CCurlEngine m_curlEngine;
    std::string m_strInstallUrl;
    std::vector<SAgentModule> m_vecAgentModules;
    std::string m_strCurAgentVersion;
    std::string m_strTargetVersion;
    // The identifiers of the last request body, masked wherever a body is logged.
    std::string m_strUuid;
    std::string m_strUmid;
    bool m_filesChanged = false;
};

}  // namespace zqhelper
