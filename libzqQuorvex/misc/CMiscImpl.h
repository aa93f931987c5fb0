// The white list of the agent's own server addresses ("quorvex.misc.IMisc"): host names taken
// from the gateway's, the install helper's and the multi-engine scan's configuration files.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "AldrixObject.h"
#include "IMisc.h"
#include "packages/encoding/IConverter.h"

namespace Quorvex {
namespace misc {

class CMiscImpl : public Aldrix::CObjectBaseImpl<CMiscImpl, IMisc> {
public:
    CMiscImpl();

    Aldrix::ErrorCode judgeNetAddressIsWhiteA(const char* host, bool& isWhite) override;
    Aldrix::ErrorCode judgeNetAddressIsWhiteW(const wchar_t* host, bool& isWhite) override;

    void FinalRelease() override;

    // The address a configured URL names: the host part of "scheme://host:port/path", or the
    // whole text when it has no scheme; lower-cased either way.
    static std::string addressFromUrl(const std::string& url);

    // A new object through the package factory: asked for `id`, one reference for the caller.
    static Aldrix::ErrorCode create(const char* id, void** out);

private:
    // Reads the sources once; a host that is not ready yet leaves the list unbuilt, and the
    // next question tries again.
    void ensureBuilt();
    Aldrix::ErrorCode build();
    void addUrl(const std::string& url);
    void readGateway(Aldrix::IAldrixUser* user, const std::string& path);
    void readHelper(Aldrix::IAldrixUser* user, const std::string& path);
    void readMultiScan(Aldrix::IAldrixUser* user, const std::string& path);
    bool listed(std::string host) const;

    const char* m_gatewaySource = "framework/gateway.xml";
    const char* m_helperSource = "helper/zqHelper.xml";
    const char* m_multiScanSource = "security/DazerErir/DazerErir.xml";

    std::mutex m_buildLock;
    std::atomic<bool> m_built{false};
    // Written only while building under m_buildLock, before m_built is set; read-only after.
    std::unordered_set<std::string> m_whiteList;
    std::atomic<Aldrix::encoding::IConverter*> m_converter{nullptr};
};

}  // namespace misc
}  // namespace Quorvex
