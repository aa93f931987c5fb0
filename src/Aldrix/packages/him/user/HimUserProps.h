// User property flags, their value types and the insight bits that fill them.
#pragma once

#include "packages/him/HimMap.h"

namespace Aldrix::him {

enum UserProp : int64 {
    UserProp_Name = 0x1,
    UserProp_Uid = 0x20,
    UserProp_Gid = 0x40,
    UserProp_HomeDir = 0x80,
    UserProp_ConsoleLoggedOn = 0x800,     // derived: last console logon after its logoff
    UserProp_LastConsoleLogon = 0x40000,  // seconds since 1970
    UserProp_PasswordField = 0x80000,     // the record's field (a placeholder), never a hash
    UserProp_PasswordChangeTime = 0x100000,
};

// Every typed user flag. Rows without an insight bit are derived or never filled here.
inline constexpr HimPropRow kUserProps[] = {
    {UserProp_Name, VT_STRING, 0},
    {UserProp_Uid, VT_INT64, 1},
    {UserProp_Gid, VT_INT64, 2},
    {UserProp_HomeDir, VT_STRING, 10},
    {UserProp_ConsoleLoggedOn, VT_INT32, -1},
    {UserProp_LastConsoleLogon, VT_INT64, 22},
    {UserProp_PasswordField, VT_STRING, 3},
    {UserProp_PasswordChangeTime, VT_INT64, 4},
    // Typed, never filled here.
    {0x2, VT_STRING, -1},
    {0x4, VT_STRING, -1},
    {0x8, VT_STRING, -1},
    {0x10, VT_STRING, -1},
    {0x100, VT_INT8, -1},
    {0x1000, VT_INT32, -1},
    {0x10000, VT_INT64, -1},
    {0x20000, VT_STRING, -1},
    {0x800000000000000LL, static_cast<VALUETYPE>(103), -1},
};

// Insight bits read only for the console-logon marker.
inline constexpr unsigned kUserConsoleLogonInsightBit = 22;
inline constexpr unsigned kUserConsoleLogoffInsightBit = 23;

// The type of a user flag; -1 for a value that is no user property.
VALUETYPE _getUserPropType(int64 flag);

}  // namespace Aldrix::him
