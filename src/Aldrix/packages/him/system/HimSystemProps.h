// System property flags, their value types and the insight bits that fill them.
#pragma once

#include "packages/him/HimMap.h"

namespace Aldrix::him {

enum SystemProp : int64 {
    SystemProp_ComputerName = 0x1,    // left out when 256 bytes or longer
    SystemProp_BootTime = 0x400,      // seconds since 1970; 0 when it cannot be read
    SystemProp_ShutdownTime = 0x800,  // seconds; 0 without a record in the last 120 days
    SystemProp_CpuCount = 0x200000,   // logical processors
};

inline constexpr HimPropRow kSystemProps[] = {
    {SystemProp_ComputerName, VT_STRING, 0},
    {SystemProp_BootTime, VT_INT64, 10},
    {SystemProp_ShutdownTime, VT_INT64, 11},
    {SystemProp_CpuCount, VT_INT32, 12},
    // Typed, never filled here.
    {0x400000, VT_DOUBLE, -1},
    {0x10000000, VT_DOUBLE, -1},
    {0x4000000, VT_INT64, -1},
    {0x8000000, VT_INT64, -1},
};

// The type of a system flag; -1 for a value that is no system property.
VALUETYPE _getSystemPropType(int64 flag);

}  // namespace Aldrix::him
