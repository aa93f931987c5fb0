// The process-wide "time.ITime" object; code inside libAldrix reaches it through instance().
#pragma once

#include "AldrixObject.h"
#include "ITime.h"

namespace Aldrix {
namespace time {

class CTimeImpl : public CObjectBaseImpl<CTimeImpl, ITime>, public singleton_object {
public:
    ErrorCode sleepForMilliseconds(IAldrixUser* user, uint32_t ms) override;
};

}  // namespace time
}  // namespace Aldrix
