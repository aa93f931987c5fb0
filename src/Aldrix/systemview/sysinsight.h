// System insight: many facts about one object of the host gathered in one call, chosen by a
// bit set and handed out as numbered places, one place per bit; and the two user questions
// that the host information model asks with insight ids.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "system/generic_buffers.h"
#include "system/lowoutput.h"
#include "system/procutil.h"
#include "system/userinfo.h"

namespace sysview {

// Classes of host objects whose facts are gathered; each numbers its facts by bits of its own.
enum SysInsightClass : uint32_t {
    SysInsightClass_Process = 2,
    SysInsightClass_File = 3,
    SysInsightClass_User = 4,
    SysInsightClass_System = 5,
};

// The facts of a file gathered in one call: bit n selects the fact of place n.
typedef uint64_t FilePropInsight;

constexpr FilePropInsight FileInsight_Name = 0x1;  // text after the last "/"
constexpr FilePropInsight FileInsight_Path = 0x2;  // the path as given
constexpr FilePropInsight FileInsight_Dir = 0x4;   // text before the last "/"
constexpr FilePropInsight FileInsight_Size = 0x8;  // bytes
constexpr FilePropInsight FileInsight_Uid = 0x10;
constexpr FilePropInsight FileInsight_Gid = 0x20;
constexpr FilePropInsight FileInsight_Mode = 0x40;         // mode word
constexpr FilePropInsight FileInsight_ModeText = 0x80;     // "-rwxr-xr-x"
constexpr FilePropInsight FileInsight_Flags = 0x100;       // file flags word
constexpr FilePropInsight FileInsight_XattrNames = 0x200;  // names, each followed by ";"
constexpr FilePropInsight FileInsight_AccessTime = 0x400;  // ms since the epoch
constexpr FilePropInsight FileInsight_ModifyTime = 0x800;
constexpr FilePropInsight FileInsight_ChangeTime = 0x1000;
constexpr FilePropInsight FileInsight_BirthTime = 0x2000;
constexpr FilePropInsight FileInsight_FileType = 0x4000;  // kind of sys::getFileType
constexpr FilePropInsight FileInsight_Md5 = 0x8000;       // lower-case hex
constexpr FilePropInsight FileInsight_Sha256 = 0x10000;   // lower-case hex
constexpr FilePropInsight FileInsight_Signer = 0x100000;
constexpr FilePropInsight FileInsight_SignStatus = 0x200000;  // sys::mac::SignStatus
constexpr FilePropInsight FileInsight_SignType = 0x400000;    // signing-authority kind
constexpr FilePropInsight FileInsight_SignChain = 0x800000;   // common names, root first
constexpr FilePropInsight FileInsight_SignIdentifier = 0x1000000000000;
constexpr FilePropInsight FileInsight_Entitlements = 0x2000000000000;
constexpr FilePropInsight FileInsight_CdHash = 0x4000000000000;
constexpr FilePropInsight FileInsight_Quarantine = 0x8000000000000;  // 1 when marked
constexpr FilePropInsight FileInsight_Origin = 0x10000000000000;     // download origin

// The facts kept as text; every other fact is a number.
constexpr FilePropInsight kFileInsightTextProps =
    FileInsight_Name | FileInsight_Path | FileInsight_Dir | FileInsight_ModeText |
    FileInsight_XattrNames | FileInsight_Md5 | FileInsight_Sha256 | FileInsight_Signer |
    FileInsight_SignChain | FileInsight_SignIdentifier | FileInsight_CdHash | FileInsight_Origin;

constexpr size_t kInsightPlaces = 64;

// The place of a one-bit property.
constexpr unsigned fileInsightPlace(FilePropInsight bit) {
    unsigned place = 0;
    while (place < 63 && (bit >> place) != 1) {
        ++place;
    }
    return place;
}

// Error of an entry that was not gathered.
constexpr ErrorCode kInsightNotGathered = 0x80000000;

// One place of a gathered record.
struct SysInsightPropData {
    uint64_t value;   // the number, or the address of a NUL-terminated text
    uint16_t index;   // the place
    uint16_t isText;  // 1 when value is a text's address
    uint32_t error;   // 0, kInsightNotGathered, or the reading's failure

    int64_t number() const { return static_cast<int64_t>(value); }
    const char* text() const { return reinterpret_cast<const char*>(value); }
};
static_assert(sizeof(SysInsightPropData) == 16, "value, descriptor and error");

// The record of one object: its class, then every place in order.
struct SysInsightPropRecord {
    uint64_t insightClass;
    SysInsightPropData props[kInsightPlaces];
};

// Receives the record of one gathered object. Texts of the record point into the gathering's
// scratch buffer and, for the name and path of a file, into the caller's path: they live as
// long as those do.
class SysInsightCallback {
public:
    virtual ~SysInsightCallback() = default;
    // Called once m_record holds the finished record.
    virtual void onObjectInfo(const SysInsightPropRecord& record) { (void)record; }

    SysInsightPropRecord m_record{};
};

// Options of a gathering common to every class.
enum SysInsightGenFlag : uint32_t {
    SysInsightGenFlag_None = 0,
};

// Options of a file gathering.
enum FileInsightGenFlag : uint32_t {
    FileInsightGenFlag_None = 0,
    // The code-signature reader may use the network for its validity check.
    FileInsightGenFlag_Online = 0x1,
};

// The configured byte limit of whole-file digests ("maxFileSizeInBytesForFullHash"), or
// `fallback` before the framework's root object exists. The root object holds the setting,
// above this layer, and answers through this seam.
int64_t configuredFullHashLimit(int64_t fallback);

// The gathering of one class of objects.
template <uint32_t Class>
struct SysInsightTrait;

template <>
struct SysInsightTrait<SysInsightClass_File> {
    typedef FilePropInsight insight_type;

    // Gathers the facts of `bits` about the file at `path` (UTF-8; links followed for the
    // existence test only), with the holders' texts carved from `scratch` and kept behind its
    // used part, then copies the record into callback.m_record and calls onObjectInfo.
    // Errors: 0xE0010004 null path; 0xE0010020 nothing at the path. In both cases the
    // callback's record is not written. The failure of each fact is in its entry.
    static ErrorCode genObjectInfo(SysInsightCallback& callback, generic::ScharBuffer& scratch,
                                   FilePropInsight bits, SysInsightGenFlag flag, const char* path,
                                   FileInsightGenFlag fileFlag);
};

// The generic gatherer: forwards to the trait of its class.
template <uint32_t Class, class Trait = SysInsightTrait<Class>>
class SysInsight {
public:
    template <class... Object>
    static ErrorCode genObjectInfo(SysInsightCallback& callback, generic::ScharBuffer& scratch,
                                   typename Trait::insight_type bits, SysInsightGenFlag flag,
                                   Object&&... object) {
        return Trait::genObjectInfo(callback, scratch, bits, flag, std::forward<Object>(object)...);
    }
};

// The facts of a user account gathered in one call: bit n selects the fact of place n.
typedef uint64_t UserPropInsight;

constexpr UserPropInsight UserInsight_Name = 0x1;
constexpr UserPropInsight UserInsight_Uid = 0x2;
constexpr UserPropInsight UserInsight_Gid = 0x4;
constexpr UserPropInsight UserInsight_PasswordField = 0x8;  // the record's field, never a hash
constexpr UserPropInsight UserInsight_ChangeTime = 0x10;    // password change, seconds
constexpr UserPropInsight UserInsight_ExpireTime = 0x20;    // account expiry, seconds
constexpr UserPropInsight UserInsight_HomeDir = 0x400;
// Logon history of the last 120 days, seconds since the epoch; looked up by the gathered
// name, so a name that cannot be read leaves them unread too.
constexpr UserPropInsight UserInsight_LastLogon = 0x100000;
constexpr UserPropInsight UserInsight_LastLogoff = 0x200000;
constexpr UserPropInsight UserInsight_LastConsoleLogon = 0x400000;
constexpr UserPropInsight UserInsight_LastConsoleLogoff = 0x800000;

constexpr UserPropInsight kUserInsightTextProps =
    UserInsight_Name | UserInsight_PasswordField | UserInsight_HomeDir;

template <>
struct SysInsightTrait<SysInsightClass_User> {
    typedef UserPropInsight insight_type;

    // Gathers the facts of `bits` about the account of `record` (texts of up to 255 bytes;
    // longer ones are not read and carry 0xE0010005), with the logon times from `tokens` when
    // given, else from the login history for this one user. A logon time with no record in
    // the history carries 0xE0010020. Then copies the record into callback.m_record and calls
    // onObjectInfo. Errors: 0xE0010020 for a null record (the callback's record is not
    // written).
    static ErrorCode genObjectInfo(SysInsightCallback& callback, generic::ScharBuffer& scratch,
                                   UserPropInsight bits, SysInsightGenFlag flag,
                                   const passwd* record, const sys::mac::LogonInfoTokens* tokens);
};

// The facts of a process gathered in one call: bit n selects the fact of place n.
typedef uint64_t ProcPropInsight;

constexpr ProcPropInsight ProcInsight_Pid = 0x1;
constexpr ProcPropInsight ProcInsight_Uid = 0x2;       // effective
constexpr ProcPropInsight ProcInsight_Gid = 0x4;       // first group
constexpr ProcPropInsight ProcInsight_Name = 0x8;      // text after the path's last "/" (reads it)
constexpr ProcPropInsight ProcInsight_Path = 0x10;     // executable, up to 1023 bytes
constexpr ProcPropInsight ProcInsight_Cmdline = 0x20;  // arguments joined by spaces, 4095 bytes
constexpr ProcPropInsight ProcInsight_Ppid = 0x40;
constexpr ProcPropInsight ProcInsight_Cwd = 0x80;         // up to 1023 bytes
constexpr ProcPropInsight ProcInsight_StartTime = 0x400;  // ms since the epoch

constexpr ProcPropInsight kProcInsightTextProps =
    ProcInsight_Name | ProcInsight_Path | ProcInsight_Cmdline | ProcInsight_Cwd;

template <>
struct SysInsightTrait<SysInsightClass_Process> {
    typedef ProcPropInsight insight_type;

    // Gathers the facts of `bits` about process `pid` from its process record (`record`, read
    // here when null), then copies the record into callback.m_record and calls onObjectInfo.
    // A text longer than its room carries 0xE0010005; a fact the process hides or that went
    // with it carries 0xE0010020. Errors: 0xE0010020 when the record names no running process
    // (gone or a zombie); the callback's record is not written then.
    static ErrorCode genObjectInfo(SysInsightCallback& callback, generic::ScharBuffer& scratch,
                                   ProcPropInsight bits, SysInsightGenFlag flag, int64_t pid,
                                   const sys::mac::kinfo_proc* record);
};

// The facts of the host, read by the system layer once per process.
typedef uint64_t SystemPropInsight;

constexpr SystemPropInsight SystemInsight_HostName = 0x1;        // up to 255 bytes
constexpr SystemPropInsight SystemInsight_BootTime = 0x400;      // seconds since the epoch
constexpr SystemPropInsight SystemInsight_ShutdownTime = 0x800;  // seconds; 0 without one
constexpr SystemPropInsight SystemInsight_CpuCount = 0x1000;     // logical processors

constexpr SystemPropInsight kSystemInsightTextProps = SystemInsight_HostName;

template <>
struct SysInsightTrait<SysInsightClass_System> {
    typedef SystemPropInsight insight_type;

    // Gathers the facts of `bits`, then copies the record into callback.m_record and calls
    // onObjectInfo. A host name of 256 bytes or more carries 0xE0010005. Always 0.
    static ErrorCode genObjectInfo(SysInsightCallback& callback, generic::ScharBuffer& scratch,
                                   SystemPropInsight bits, SysInsightGenFlag flag);
};

// One place of the table form: a fact is either the number or the text.
struct InsightPropValue {
    int64_t number = 0;
    std::string text;
};
typedef std::array<InsightPropValue, kInsightPlaces> FileInsightProps;

// The facts of `bits` about the file at `path`, offline, as a table of 64 places; places of
// facts not asked for, or whose reading failed, hold 0 and the empty text. A null path or
// nothing at the path gives the table all empty.
FileInsightProps getFileInsightProps_inl(const char* path, FilePropInsight bits);

// The number of one number fact, for example getFileInsightProp_inl<FileInsight_ModifyTime>;
// 0 when it cannot be read.
template <FilePropInsight Bit>
int64_t getFileInsightProp_inl(const char* path) {
    static_assert(Bit != 0 && (Bit & (Bit - 1)) == 0, "one fact");
    static_assert((Bit & kFileInsightTextProps) == 0, "a number fact");
    return getFileInsightProps_inl(path, Bit)[fileInsightPlace(Bit)].number;
}

// The uid of the user logged on at the console, or -1 when there is none.
int64_t getActiveInsightID();

// The uid of the user `name` in the user database, or -1 when there is none (or no name).
int64_t getInsightUserIDByName(const char* name);

}  // namespace sysview
