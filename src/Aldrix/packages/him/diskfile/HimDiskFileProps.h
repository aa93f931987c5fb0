// The disk-file property flags' value types and the insight bits that fill them.
#pragma once

#include "packages/him/HimMap.h"
#include "packages/him/diskfile/IHimDiskFile.h"

namespace Aldrix::him {

// Every typed disk-file flag. Rows without an insight bit are derived (owner name, archive
// marker) or never filled on this platform.
inline constexpr HimPropRow kDiskFileProps[] = {
    {DiskFileProp_Name, VT_STRING, 0},
    {DiskFileProp_Path, VT_STRING, 1},
    {DiskFileProp_Directory, VT_STRING, 2},
    {DiskFileProp_Size, VT_INT64, 3},
    {DiskFileProp_BirthTime, VT_INT64, 13},
    {DiskFileProp_AccessTime, VT_INT64, 10},
    {DiskFileProp_ModifyTime, VT_INT64, 11},
    {DiskFileProp_FileFlags, VT_INT32, 8},
    {DiskFileProp_ChangeTime, VT_INT64, 12},
    {DiskFileProp_Uid, VT_INT64, 4},
    {DiskFileProp_Gid, VT_INT64, 5},
    {DiskFileProp_PermissionText, VT_STRING, 7},
    {DiskFileProp_OwnerName, VT_STRING, -1},
    {DiskFileProp_IsArchive, VT_INT32, -1},
    {DiskFileProp_FileKind, VT_INT32, 14},
    {DiskFileProp_Signer, VT_STRING, 20},
    {DiskFileProp_AnchorLevel, VT_INT32, 22},
    {DiskFileProp_SignStatus, VT_INT32, 21},
    {DiskFileProp_SignChain, VT_STRING, 23},
    {DiskFileProp_SignIdentifier, VT_STRING, 48},
    {DiskFileProp_Entitlements, VT_INT64, 49},
    {DiskFileProp_CdHash, VT_STRING, 50},
    {DiskFileProp_Md5, VT_STRING, 15},
    {DiskFileProp_Sha256, VT_STRING, 16},
    {DiskFileProp_Quarantined, VT_INT64, 51},
    {DiskFileProp_WhereFroms, VT_STRING, 52},
    // Typed, never filled here.
    {0x200, VT_INT32, -1},
    {0x2000, VT_INT64, -1},
    {0x10000, VT_INT32, -1},
    {0x40000, VT_STRING, -1},
    {0x80000, VT_STRING, -1},
    {0x100000, VT_STRING, -1},
    {0x200000, VT_STRING, -1},
    {0x400000, VT_STRING, -1},
    {0x800000, VT_STRING, -1},
    {0x1000000, VT_STRING, -1},
    {0x2000000, VT_STRING, -1},
    {0x4000000, VT_STRING, -1},
    {0x8000000, VT_STRING, -1},
    {0x10000000, VT_STRING, -1},
    {0x20000000, VT_STRING, -1},
    {0x100000000000LL, VT_INT32, -1},
    {0x200000000000LL, VT_STRING, -1},
    {0x400000000000LL, VT_STRING, -1},
    {0x800000000000000LL, static_cast<VALUETYPE>(103), -1},
    {0x1000000000000000LL, VT_INT64, -1},
    {0x2000000000000000LL, VT_INT32, -1},
    // A combined word with a type of its own.
    {0x38000, VT_INT32, -1},
};

// The owner's name comes from the user class: flag bit 14 with user insight bit 0.
inline constexpr unsigned kDiskFileOwnerFlagBit = 14;
inline constexpr unsigned kDiskFileOwnerUserInsightBit = 0;

// The type of a disk-file flag; -1 for a value that is no disk-file property.
VALUETYPE _getDiskFilePropType(int64 flag);

}  // namespace Aldrix::him
