// Pausing the calling thread.
#pragma once

#include <cstdint>

#include "IAldrix.h"

namespace Aldrix {
namespace time {

class ITime : public IAldrixUnknown {
public:
    // Sleeps `ms` milliseconds (0 returns at once). The pause does not depend on `user`: a
    // null user still sleeps, so a loop that paces itself with it never spins, but the call
    // then answers 0xE0010004. Otherwise 0.
    virtual ErrorCode sleepForMilliseconds(IAldrixUser* user, uint32_t ms) = 0;

protected:
    ~ITime() = default;
};
ALDRIX_INTERFACE_IDS(ITime, "ITime", "", "time.ITime")

}  // namespace time
}  // namespace Aldrix
