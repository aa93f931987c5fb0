// Process property flags, their value types and the insight bits that fill them: the process's
// own facts (process class), its executable's facts (file class) and its owner's (user class).
#pragma once

#include "packages/him/HimMap.h"

namespace Aldrix::him {

enum ProcessProp : int64 {
    ProcessProp_Pid = 0x1,
    ProcessProp_Name = 0x2,  // text after the executable path's last "/"
    ProcessProp_Ppid = 0x8,
    ProcessProp_WorkingDir = 0x20,
    ProcessProp_Path = 0x400,
    ProcessProp_Cmdline = 0x8000,
    ProcessProp_Signer = 0x80000000LL,
    ProcessProp_AnchorLevel = 0x100000000LL,
    ProcessProp_SignStatus = 0x200000000LL,
    ProcessProp_SignChain = 0x400000000LL,
    ProcessProp_Md5 = 0x20000000000LL,
    ProcessProp_Sha256 = 0x40000000000LL,
    ProcessProp_Uid = 0x100000000000LL,
    ProcessProp_OwnerName = 0x200000000000LL,
    ProcessProp_StartTime = 0x20000000000000LL,  // ms since 1970
};

// The process's own facts, and the typed flags nothing fills on this platform.
inline constexpr HimPropRow kProcessProps[] = {
    {ProcessProp_Pid, VT_INT64, 0},
    {ProcessProp_Name, VT_STRING, 3},
    {ProcessProp_Ppid, VT_INT64, 6},
    {ProcessProp_WorkingDir, VT_STRING, 7},
    {ProcessProp_Path, VT_STRING, 4},
    {ProcessProp_Cmdline, VT_STRING, 5},
    {ProcessProp_Uid, VT_INT64, 1},
    {ProcessProp_StartTime, VT_INT64, 10},
    // Typed, never filled here.
    {1LL << 2, VT_INT32, -1},
    {1LL << 4, VT_INT64, -1},
    {1LL << 11, VT_INT32, -1},
    {1LL << 16, VT_INT32, -1},
    {1LL << 17, VT_INT32, -1},
    {1LL << 18, VT_INT32, -1},
    {1LL << 21, VT_STRING, -1},
    {1LL << 22, VT_STRING, -1},
    {1LL << 23, VT_STRING, -1},
    {1LL << 24, VT_STRING, -1},
    {1LL << 25, VT_STRING, -1},
    {1LL << 26, VT_STRING, -1},
    {1LL << 27, VT_STRING, -1},
    {1LL << 28, VT_STRING, -1},
    {1LL << 29, VT_STRING, -1},
    {1LL << 46, VT_STRING, -1},
    {1LL << 47, VT_INT32, -1},
    {1LL << 48, VT_INT32, -1},
    {1LL << 49, VT_STRING, -1},
    {1LL << 50, VT_INT64, -1},
    {1LL << 51, VT_INT64, -1},
    {1LL << 52, VT_INT64, -1},
    {1LL << 54, VT_INT64, -1},
    {1LL << 55, VT_DOUBLE, -1},
    {1LL << 56, VT_INT64, -1},
    {1LL << 57, VT_STRING, -1},
    {1LL << 59, static_cast<VALUETYPE>(103), -1},
    {1LL << 60, static_cast<VALUETYPE>(103), -1},
};

// The executable's facts: file-class insight bits.
inline constexpr HimPropRow kProcessFileProps[] = {
    {ProcessProp_Signer, VT_STRING, 20},    {ProcessProp_AnchorLevel, VT_INT32, 22},
    {ProcessProp_SignStatus, VT_INT32, 21}, {ProcessProp_SignChain, VT_STRING, 23},
    {ProcessProp_Md5, VT_STRING, 15},       {ProcessProp_Sha256, VT_STRING, 16},
};

// The owner's facts: user-class insight bits.
inline constexpr HimPropRow kProcessUserProps[] = {
    {ProcessProp_OwnerName, VT_STRING, 0},
};

// The type of a process flag; -1 for a value that is no process property.
VALUETYPE _getProcPropType(int64 flag);

}  // namespace Aldrix::him
