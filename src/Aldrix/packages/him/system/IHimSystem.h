// The system element: the host as a whole.
#pragma once

#include "IAldrix.h"
#include "packages/him/IHimElement.h"

namespace Aldrix::him {

// "him.5218FF6E-...", a process-wide object.
class HIM_SystemGen : public IAldrixUnknown {
public:
    // A new system element with the properties of the first word (HimSystemProps.h), read
    // once per process by the system layer. 0xE0010004 for a null user or out, both words 0;
    // 0xE0010018 when a value cannot be stored (no element then).
    virtual ErrorCode genSystemInfo(IAldrixUser* user, HIM_System** out, int64 flags,
                                    int64 flags2) = 0;

protected:
    ~HIM_SystemGen() = default;
};
ALDRIX_INTERFACE_IDS(HIM_SystemGen, "5218FF6E-DE95-4D12-9441-283A72BC9EA7", "",
                     "him.5218FF6E-DE95-4D12-9441-283A72BC9EA7")

}  // namespace Aldrix::him
