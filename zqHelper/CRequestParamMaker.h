// The JSON bodies of the channel update run's requests (update check, update index, update
// report): what every body says about this machine is gathered once, at construction.
#pragma once

#include <string>
#include <vector>

#include "IAldrix.h"
#include "UpdateTypes.h"

namespace Quorvex {
namespace module {
class IModule;
}
}  // namespace Quorvex

namespace zqhelper {

class CRequestParamMaker {
public:
    struct SAgentChannel {
        std::string name;
        std::string version;
    };

    // Gathers from the helper's user and module service.
    CRequestParamMaker();
    // Gathers from `user` (the machine's facts and the settings store) and `modules` (the
    // channels); either may be null, which fails the gathering.
    CRequestParamMaker(Aldrix::IAldrixUser* user, Quorvex::module::IModule* modules);

    // False (and `out` unchanged) when the gathering failed or uuid or umid is empty.
    bool MakeUpdateCheckParam(std::string& out, update::UpdateType type,
                              const std::string& channel);
    bool MakeUpdateIndexParam(std::string& out, std::string channel, std::string version);
    bool MakeUpdateReportParam(std::string& out, std::string channel, std::string batch,
                               const SUpdateResult& result);

    // `body` with uuid and umid masked, for the log.
    std::string MaskedForLog(const std::string& body) const;

    bool initialised() const { return m_bInit; }

private:
    void _load(Aldrix::IAldrixUser* user, Quorvex::module::IModule* modules);
    bool _loadPublicInfo(Aldrix::IAldrixUser* user);
    bool _loadChanellVersion(Quorvex::module::IModule* modules);

    std::vector<SAgentChannel> m_vecChannels;
    std::string m_strOsVersion;
    std::string m_strOsBit;
    std::string m_strOsSubVer;
    std::string m_strUuid;
    std::string m_strUmid;
    bool m_bInit = false;
};

}  // namespace zqhelper
