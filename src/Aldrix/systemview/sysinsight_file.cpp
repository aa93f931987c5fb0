// The file class of the insight gatherer and the table form built on it.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sysinsight.h"
#include "sysinsight_group.h"
#include "system/fileutil.h"
#include "system/signinfo.h"

namespace sysview {

namespace {

constexpr uint16_t kSmallText = 256;
constexpr uint16_t kLargeText = 1024;
constexpr int64_t kDefaultHashLimit = 104857600;

constexpr uint16_t place(FilePropInsight bit) {
    return static_cast<uint16_t>(fileInsightPlace(bit));
}

void pointAt(SysInsightPropData& entry, const char* text) {
    entry.value = reinterpret_cast<uint64_t>(text);
    entry.error = 0;
}

// Places 0 to 2 come from the path alone. For a path whose only "/" leads, the directory is
// the root itself rather than the empty text before it.
void genNames(SysInsightPropRecord& record, generic::ScharBuffer& scratch, FilePropInsight bits,
              const char* path) {
    if (bits & FileInsight_Path) {
        pointAt(record.props[place(FileInsight_Path)], path);
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return;
    }
    if (bits & FileInsight_Name) {
        pointAt(record.props[place(FileInsight_Name)], slash + 1);
    }
    if (bits & FileInsight_Dir) {
        const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (n <= 255) {
            placeInsightText(record.props[place(FileInsight_Dir)], scratch, path, n);
        } else {
            record.props[place(FileInsight_Dir)].error = Aldrix::ERR_BUFFER_TOO_SMALL;
        }
    }
}

// The resolved path of a symbolic link; the empty text for anything else.
std::string linkTarget(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
        return std::string();
    }
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

uint64_t hashSizeLimit() {
    const int64_t limit = configuredFullHashLimit(kDefaultHashLimit);
    // A limit of 0 would mean no limit at all; a configured value below 1 is read as that too.
    return limit > 0 ? static_cast<uint64_t>(limit) : 0;
}

void gatherFile(SysInsightPropRecord& record, generic::ScharBuffer& scratch, FilePropInsight bits,
                const char* path, bool online) {
    genNames(record, scratch, bits, path);

    static constexpr PropGroupMember kKind[] = {{place(FileInsight_FileType), 0}};
    genPropGroup(record, scratch, bits, kKind,
                 [&](PropGroupHolders& h) { sys::getFileType(path, h.num(0)); });

    static constexpr PropGroupMember kStat[] = {
        {place(FileInsight_Uid), 0},
        {place(FileInsight_Gid), 0},
        {place(FileInsight_Size), 0},
        {place(FileInsight_Mode), 0},
        {place(FileInsight_ModeText), kSmallText},
        {place(FileInsight_Flags), 0},
        {place(FileInsight_BirthTime), 0},
        {place(FileInsight_AccessTime), 0},
        {place(FileInsight_ModifyTime), 0},
        {place(FileInsight_ChangeTime), 0},
    };
    genPropGroup(record, scratch, bits, kStat, [&](PropGroupHolders& h) {
        sys::unix::getFileBasicInfo(path, h.num(0), h.num(1), h.num(2), h.num(3), h.str(4),
                                    h.num(5), h.num(6), h.num(7), h.num(8), h.num(9));
    });

    static constexpr PropGroupMember kXattrNames[] = {{place(FileInsight_XattrNames), kSmallText}};
    genPropGroup(record, scratch, bits, kXattrNames,
                 [&](PropGroupHolders& h) { sys::unix::getFileXattrList(path, h.str(0)); });

    static constexpr PropGroupMember kMarks[] = {{place(FileInsight_Quarantine), 0},
                                                 {place(FileInsight_Origin), kLargeText}};
    genPropGroup(record, scratch, bits, kMarks,
                 [&](PropGroupHolders& h) { sys::mac::getMacFileXattr(path, h.num(0), h.str(1)); });

    static constexpr PropGroupMember kDigests[] = {{place(FileInsight_Md5), kSmallText},
                                                   {place(FileInsight_Sha256), kSmallText}};
    genPropGroup(record, scratch, bits, kDigests, [&](PropGroupHolders& h) {
        // The digest reader refuses to open a link; a link's digests are its target's.
        const std::string target = linkTarget(path);
        sys::getFileMultiHash(target.empty() ? path : target.c_str(), h.str(1), h.str(0), nullptr,
                              nullptr, false, hashSizeLimit());
    });

    static constexpr PropGroupMember kSign[] = {
        {place(FileInsight_Signer), kSmallText},
        {place(FileInsight_SignStatus), 0},
        {place(FileInsight_SignType), 0},
        {place(FileInsight_SignChain), kLargeText},
        {place(FileInsight_SignIdentifier), kSmallText},
        {place(FileInsight_Entitlements), 0},
        {place(FileInsight_CdHash), kSmallText},
    };
    genPropGroup(record, scratch, bits, kSign, [&](PropGroupHolders& h) {
        sys::mac::getFileSignInfo(path, h.str(0), h.num(1), h.num(2), h.str(3), h.str(4), h.num(5),
                                  h.str(6), online);
    });
}

}  // namespace

ErrorCode SysInsightTrait<SysInsightClass_File>::genObjectInfo(
    SysInsightCallback& callback, generic::ScharBuffer& scratch, FilePropInsight bits,
    SysInsightGenFlag flag, const char* path, FileInsightGenFlag fileFlag) {
    (void)flag;
    if (path == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        return Aldrix::ERR_GONE;
    }
    SysInsightPropRecord record;
    initInsightRecord(record, SysInsightClass_File, kFileInsightTextProps);
    gatherFile(record, scratch, bits, path, (fileFlag & FileInsightGenFlag_Online) != 0);
    callback.m_record = record;
    callback.onObjectInfo(callback.m_record);
    return Aldrix::ALDRIX_OK;
}

FileInsightProps getFileInsightProps_inl(const char* path, FilePropInsight bits) {
    FileInsightProps table;
    generic::ScharBuffer scratch;
    SysInsightCallback callback;
    if (SysInsight<SysInsightClass_File>::genObjectInfo(
            callback, scratch, bits, SysInsightGenFlag_None, path, FileInsightGenFlag_None) != 0) {
        return table;
    }
    for (const SysInsightPropData& e : callback.m_record.props) {
        if (e.error != 0) {
            continue;
        }
        if (e.isText) {
            table[e.index].text = e.text();
        } else {
            table[e.index].number = e.number();
        }
    }
    return table;
}

}  // namespace sysview
