#include "CTimeImpl.h"

#include <chrono>
#include <thread>

#include "AldrixPackageImpl.h"

namespace Aldrix {
namespace time {

ErrorCode CTimeImpl::sleepForMilliseconds(IAldrixUser* user, uint32_t ms) {
    // Callers pace their loops with this pause, some with a user that may be missing when the
    // framework started only in part: returning at once would make them spin.
    if (ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return user == nullptr ? ERR_INVALID_ARG : ALDRIX_OK;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_TIME, "ITime", 1, CTimeImpl);

}  // namespace time
}  // namespace Aldrix
