#include "GatewayEnvironment.h"

#include <chrono>
#include <thread>

#include "BaseGatewayImpl.h"
#include "GlobalHelper.h"
#include "NetConfigMgr.h"
#include "core/GatewaySchedule.h"
#include "packages/rpc/IBroadcast.h"

namespace gateway {

namespace {

// Reports of this type carry agent statuses.
constexpr int kReportTypeAgentStatus = 12;

}  // namespace

GatewayEnvironment& GatewayEnvironment::process() {
    // Never destroyed: detached gateway threads may still ask it while the process exits.
    static GatewayEnvironment* s_process = new GatewayEnvironment();
    return *s_process;
}

GatewaySeams GatewayEnvironment::seams() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seams;
}

void GatewayEnvironment::use(const GatewaySeams& seams) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_seams = seams;
}

void GatewayEnvironment::reset(const GatewaySeams& seams) {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seams = seams;
        hooks = m_resetHooks;
    }
    // Outside the lock: the parts take their own locks and ask their seams under them.
    for (const std::function<void()>& hook : hooks) {
        hook();
    }
}

void GatewayEnvironment::onReset(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_resetHooks.push_back(std::move(hook));
}

GatewayClock* GatewayEnvironment::clock() const {
    GatewayClock* clock = seam(&GatewaySeams::clock);
    return clock != nullptr ? clock : systemGatewayClock();
}

std::string GatewayEnvironment::installDir() const {
    std::string dir = seam(&GatewaySeams::installDir);
    return !dir.empty() ? dir : GlobalHelper::instance()->installDir();
}

std::string GatewayEnvironment::identifierRoot() const {
    return seam(&GatewaySeams::identifierRoot);
}

Aldrix::ErrorCode GatewayEnvironment::postStatus(const char* text) const {
    if (auto poster = seam(&GatewaySeams::statusPoster)) {
        return poster(text);
    }
    BaseGatewayImpl* facade = BaseGatewayImpl::instance();
    return facade != nullptr ? facade->reportData(kReportTypeAgentStatus, text)
                             : Aldrix::rpc::ERR_NOT_INITIALISED;
}

void GatewayEnvironment::pauseStatus(unsigned long milliseconds) const {
    if (auto sleeper = seam(&GatewaySeams::statusSleeper)) {
        sleeper(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void GatewayEnvironment::notePull(const char* what) const {
    if (auto observer = seam(&GatewaySeams::pullObserver)) {
        observer(what);
    }
}

NetConfigMgr* GatewayEnvironment::netConfig() const {
    NetConfigMgr* table = seam(&GatewaySeams::netConfig);
    return table != nullptr ? table : NetConfigMgr::instance();
}

Quorvex::module::IModule* GatewayEnvironment::moduleService() const {
    return seam(&GatewaySeams::moduleService);
}

}  // namespace gateway
