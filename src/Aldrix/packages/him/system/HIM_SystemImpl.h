// The system element and its generator.
#pragma once

#include "packages/him/HimElementImpl.h"
#include "packages/him/system/IHimSystem.h"

namespace Aldrix::him {

class HIM_SystemImpl : public HimElementImpl<HIM_SystemImpl, HIM_System, ElementType_System> {
public:
    // A new element filled for `flags`; no element on a failure.
    static ErrorCode genSystemInfo(int64 flags, HIM_System** out);
    // Fills `element`; 0xE0010018 when a value cannot be stored.
    static ErrorCode _genSystem(int64 flags, HIM_System* element);
};

class HIM_SystemGenImpl : public CObjectBaseImpl<HIM_SystemGenImpl, HIM_SystemGen>,
                          public singleton_object {
public:
    ErrorCode genSystemInfo(IAldrixUser* user, HIM_System** out, int64 flags,
                            int64 flags2) override;
};

}  // namespace Aldrix::him
