// Disk-file elements by path or by directory walk, and removing a file.
//
// Flag words: the first selects the properties to store (DiskFileProp); the second is
// accepted and unused; both 0 is refused with 0xE0010004. An element holds only properties
// that were asked for and could be read.
#pragma once

#include "IAldrix.h"
#include "packages/him/IHimElement.h"

namespace Aldrix::him {

// The disk-file properties, each a flag of the first flag word and the key it is stored under.
enum DiskFileProp : int64 {
    DiskFileProp_Name = 0x1,       // text after the last "/"
    DiskFileProp_Path = 0x2,       // the path as given
    DiskFileProp_Directory = 0x4,  // text before the last "/"; "/" for an entry under "/"
    DiskFileProp_Size = 0x8,
    DiskFileProp_BirthTime = 0x10,    // ms since 1970
    DiskFileProp_AccessTime = 0x20,   // ms
    DiskFileProp_ModifyTime = 0x40,   // ms
    DiskFileProp_FileFlags = 0x80,    // the file system's flags word
    DiskFileProp_ChangeTime = 0x100,  // ms
    DiskFileProp_Uid = 0x400,
    DiskFileProp_Gid = 0x800,
    DiskFileProp_PermissionText = 0x1000,  // "-rwxr-xr-x"
    DiskFileProp_OwnerName = 0x4000,       // derived from the owner's uid
    DiskFileProp_IsArchive = 0x8000,       // derived: 1 when the file kind is 500 to 598
    DiskFileProp_FileKind = 0x20000,       // os::FileType
    DiskFileProp_Signer = 0x80000000LL,
    DiskFileProp_AnchorLevel = 0x100000000LL,
    DiskFileProp_SignStatus = 0x200000000LL,
    DiskFileProp_SignChain = 0x400000000LL,
    DiskFileProp_SignIdentifier = 0x800000000LL,
    DiskFileProp_Entitlements = 0x1000000000LL,
    DiskFileProp_CdHash = 0x2000000000LL,
    DiskFileProp_Md5 = 0x20000000000LL,     // 32 lower-case hex digits
    DiskFileProp_Sha256 = 0x40000000000LL,  // 64 lower-case hex digits
    DiskFileProp_Quarantined = 0x4000000000000LL,
    DiskFileProp_WhereFroms = 0x8000000000000LL,
};

// One process-wide object answers both generator ids ("him.34475EEE-..." version 1 and
// "him.7DB9913E-..." version 2).
class HIM_DiskFileGen : public IAldrixUnknown {
public:
    // The element of `path` (taken as given; links followed for the existence test, facts of
    // the link itself). 0xE0010004 null user, path or out, empty path, both words 0;
    // 0xE0010020 nothing at the path (a dangling link included). The bools have no effect.
    virtual ErrorCode genFilesByPath(IAldrixUser* user, const char* path, HIM_DiskFile** out,
                                     int64 flags, int64 flags2, bool, bool) = 0;
    // A list of the elements of the files under `dir`: regular files and symbolic links (not
    // followed), hard-linked files once, never directories; maxDepth 0 and maxCount 0 mean no
    // limit; without crossDevices other devices are not entered. A directory that does not
    // exist gives 0 and an empty list. 0xE0010004 null user, dir or out, empty dir, both words
    // 0; 0xE001001F a dir that is not absolute ("/...", "~" or "~/...", the tilde standing for
    // the console user's home). The last two arguments have no effect.
    virtual ErrorCode genFilesByDir(IAldrixUser* user, const char* dir, HIM_SystemElementList** out,
                                    int64 flags, int64 flags2, uint32_t maxDepth, uint32_t maxCount,
                                    bool crossDevices, bool, uint32_t) = 0;
    // The same walk, each element handed to the controller. With withDirectories the
    // directories (the start directory included) are offered to onPreEnumElement with the
    // skip flag set and become elements only when the controller clears it. Answers of
    // onPreEnumElement: 1 passes the entry over (a directory is still entered), 2 ends the
    // walk. onEnumElement: 2 ends the walk. Codes as genFilesByDir (null controller 0xE0010004).
    virtual ErrorCode genFilesByDirEx(IAldrixUser* user, const char* dir,
                                      IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                      int64 flags, int64 flags2, uint32_t maxDepth,
                                      uint32_t maxCount, bool withDirectories, bool crossDevices,
                                      bool, uint32_t) = 0;

protected:
    ~HIM_DiskFileGen() = default;
};
ALDRIX_INTERFACE_IDS(HIM_DiskFileGen, "34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2", "",
                     "him.34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2")

class HIM_DiskFileGenV2 : public HIM_DiskFileGen {
public:
    // Always 2.
    virtual int32_t interfaceVersion(IAldrixUser* user) = 0;
    // As genFilesByPath; onlineSignatureCheck lets the signature reader use the network.
    virtual ErrorCode genFilesByPathV2(IAldrixUser* user, const char* path, HIM_DiskFile** out,
                                       int64 flags, int64 flags2, bool onlineSignatureCheck, bool,
                                       bool) = 0;

protected:
    ~HIM_DiskFileGenV2() = default;
};
ALDRIX_INTERFACE_IDS(HIM_DiskFileGenV2, "7DB9913E-1908-4FAB-BDDF-BA4480E580DB", "",
                     "him.7DB9913E-1908-4FAB-BDDF-BA4480E580DB")

// "him.41F98889-...", a process-wide object.
class HIM_DiskFileOper : public IAldrixUnknown {
public:
    // Not served on this platform: 0xE0010001 (0xE0010004 for a null user or path or an empty
    // path); handle is not written.
    virtual ErrorCode getFileHandleByPath(IAldrixUser* user, const char* path, void*& handle,
                                          uint32_t, uint32_t, bool, bool) = 0;
    // Unlinks one file: 0, or the system's error number (0xE0010000 without one), for example
    // for a directory. 0xE0010004 for a null user or path, an empty or a relative path.
    virtual ErrorCode removeFileByPath(IAldrixUser* user, const char* path, bool, bool, bool) = 0;

protected:
    ~HIM_DiskFileOper() = default;
};
ALDRIX_INTERFACE_IDS(HIM_DiskFileOper, "41F98889-67E1-4A1F-BDA8-DB79087230EC", "",
                     "him.41F98889-67E1-4A1F-BDA8-DB79087230EC")

}  // namespace Aldrix::him
