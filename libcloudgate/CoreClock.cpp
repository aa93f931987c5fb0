// The one clock every waiting place of the gateway goes through: start's wait for the first
// registration, the register, heartbeat and periodic strategy threads and the strategy pull's
// retry. The environment's, so tests put their own in place and a 600-second pause, a
// 9000-second period or a 10-second retry passes without real waiting.
#include "BaseGatewayCore.h"
#include "GatewayEnvironment.h"
#include "core/GatewaySchedule.h"

namespace gateway {

GatewayClock* BaseGatewayCore::_clock() const {
    return m_env.clock();
}

}  // namespace gateway
