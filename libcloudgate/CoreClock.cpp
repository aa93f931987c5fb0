// The one clock every waiting place of the gateway goes through: the register, heartbeat and
// periodic strategy threads and the strategy pull's retry. Tests put their own in place so a
// 600-second pause, a 9000-second period or a 10-second retry passes without real waiting.
#include "BaseGatewayCore.h"
#include "core/GatewaySchedule.h"

namespace gateway {

void BaseGatewayCore::_setClockForTest(GatewayClock* clock) {
    m_clock = clock;
}

GatewayClock* BaseGatewayCore::_clock() const {
    GatewayClock* clock = m_clock.load();
    return clock != nullptr ? clock : systemGatewayClock();
}

}  // namespace gateway
