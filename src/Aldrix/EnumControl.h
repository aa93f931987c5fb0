// The answer a caller gives for each element that an enumeration hands it.
#pragma once

#include <cstdint>

namespace Aldrix {

// Any value other than Skip and Stop goes on.
enum EnumControl : int32_t {
    EnumControl_Continue = 0,
    EnumControl_Skip = 1,
    EnumControl_Stop = 2,
};

}  // namespace Aldrix
