// The one clock every wait of zqHelper goes through: the stop request's one-second waits, the
// pause before its retry, and the jobs' back-offs. The product's clock sleeps through the
// framework's "time.ITime"; tests put a clock of their own in its place.
#pragma once

#include <cstdint>
#include <memory>

#include "IAldrix.h"

namespace Aldrix {
namespace time {
class ITime;
}
}  // namespace Aldrix

namespace zqhelper {

class HelperClock {
public:
    virtual ~HelperClock() = default;
    // Blocks the calling thread for `ms` milliseconds (0 returns at once).
    virtual void sleepMs(uint32_t ms) = 0;
    // Seconds since the epoch.
    virtual int64_t nowSeconds() = 0;
};

// The product's clock: sleeps through `timer` (called with `user`; both kept with a reference
// of their own), the wall clock for now. Without a timer it sleeps on the thread directly.
std::shared_ptr<HelperClock> makeHelperClock(Aldrix::IAldrixUser* user, Aldrix::time::ITime* timer);

}  // namespace zqhelper
