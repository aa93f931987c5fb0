// Bounded directory walk: hands every entry of the kinds asked for to a caller's function,
// depth first, with limits on depth and on the number of entries handed out, and without
// visiting one directory or file twice through hard links, symbolic links or mounts.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AldrixDefs.h"
#include "EnumControl.h"

namespace sys {

// Flags of enumDir; bits not listed have no meaning.
enum : uint64_t {
    // Entries with more than one hard link are handed out once (by device and inode); the
    // root's own inode is recorded too.
    ENUM_DIR_DEDUP_INODE = 0x1,
    // Regular files; also symbolic links unless ENUM_DIR_NO_LINKS is set.
    ENUM_DIR_FILES = 0x2,
    // Directories, the root included.
    ENUM_DIR_DIRECTORIES = 0x4,
    // Character and block devices.
    ENUM_DIR_DEVICES = 0x8,
    ENUM_DIR_SOCKETS = 0x10,
    ENUM_DIR_FIFOS = 0x20,
    // Describe each entry by what a symbolic link points to (stat) instead of the link itself.
    ENUM_DIR_FOLLOW_LINKS = 0x400,
    // Symbolic links; refused together with ENUM_DIR_FOLLOW_LINKS.
    ENUM_DIR_LINKS = 0x800,
    // Never hand out symbolic links, whatever the other flags say.
    ENUM_DIR_NO_LINKS = 0x8000,
    // Neither hand out nor enter a directory on another device than its parent.
    ENUM_DIR_SAME_DEVICE = 0x10000,
};

// Kind of an entry handed out.
enum FileStatusKind : int32_t {
    FileKind_Regular = 1,
    FileKind_Directory = 2,
    FileKind_SymLink = 4,
    // A directory on another device than its parent (a mount point).
    FileKind_MountedDirectory = 10,
    FileKind_BlockDevice = 16,
    FileKind_CharDevice = 32,
    FileKind_Socket = 64,
    FileKind_Fifo = 128,
};

// One entry as the walk hands it out. `path` and `name` point into the walk's own buffer and
// are valid only during the call.
struct FileStatus {
    // 0, or the failure that concerns this entry (the root cannot be described, a directory
    // cannot be opened).
    ErrorCode error;
    int32_t kind;  // FileStatusKind
    int64_t device;
    uint64_t inode;
    const char* path;  // full path, NUL-terminated
    const char* name;  // the text after the last '/' of `path`
    uint32_t uid;
    uint32_t gid;
    int64_t size;
    int64_t accessTime;  // seconds since the epoch
    int64_t modifyTime;
    int64_t changeTime;
};

// Order of a walk. Accepted for callers' sake; every walk is depth first in the order the
// system lists the entries.
enum EnumOrder : int32_t {
    EnumOrder_Default = 0,
};

// Called for each entry with its depth (0 the root, 1 the root's own entries) and the running
// number of entries handed out (from 1). Answers EnumControl_Skip to end the listing of the
// directory that holds the entry, EnumControl_Stop to end the walk; anything else goes on, and
// for a directory means that it is entered.
typedef std::function<Aldrix::EnumControl(const FileStatus& status, unsigned depth, size_t count)>
    EnumDirFunction;

// Walks `path` depth first, a directory handed out before its contents, "." and ".." skipped.
// A leading "~" alone or followed by '/' stands for the console user's home directory.
// `maxDepth` 0 and `maxCount` 0 mean no limit; with maxDepth n, directories at depth n are
// handed out but not entered; maxCount bounds the calls of `function`, the root's included.
// Returns 0 when the walk ran to its end, was ended by `function` or met its count limit.
// Errors: 0xE0010004 a null path or function, ENUM_DIR_FOLLOW_LINKS with ENUM_DIR_LINKS, or a
// root longer than PerformanceEnum::kPathCapacity; 0xE00110DF "~" with no console user; the
// system error number (0xE0010000 without one) when the root cannot be described, in which
// case, with ENUM_DIR_DIRECTORIES, `function` is called once for the root with that error;
// the system error number (0xE0010013 without one) when the root cannot be opened as a
// directory and is not handed out, or is handed out and answered 0. Subdirectories that cannot
// be opened are handed out with their error and not entered; entries whose full path would be
// longer than kPathCapacity are skipped.
ErrorCode enumDir(const char* path, const EnumDirFunction& function, uint64_t flags,
                  uint32_t maxDepth, size_t maxCount, EnumOrder order = EnumOrder_Default,
                  uint32_t reserved = 0);

// The walking engine behind enumDir; one lives for one walk.
class PerformanceEnum {
public:
    // Longest path the walk handles, in bytes without the NUL.
    static constexpr size_t kPathCapacity = 1024;

    PerformanceEnum(const char* path, EnumDirFunction function, uint64_t flags, uint32_t maxDepth,
                    size_t maxCount);
    PerformanceEnum(const PerformanceEnum&) = delete;
    PerformanceEnum& operator=(const PerformanceEnum&) = delete;

    // Runs the walk; see enumDir for the result.
    ErrorCode startEnum();

private:
    // Walks the open directory whose path fills the buffer; answers 2 when the walk must end.
    int enumDirectory(dev_t parentDevice, DIR* dir);
    // Whether a directory at the current depth may be entered.
    bool checkDepth() const;
    // Whether one more entry may be handed out.
    bool checkCount() const;
    // Whether the flags ask for entries of this kind (directories aside).
    bool wantsKind(int32_t kind) const;
    // True when the pair was not seen before; records it.
    bool checkDuplicate(dev_t device, ino_t inode);
    void fillFileStatus(const struct stat& st, int32_t kind, ErrorCode error, size_t nameOffset);
    // Replaces a leading "~" of `path` with the console user's home directory into `out`.
    ErrorCode _tryDealwithCurrentUserPath(const char* path, size_t length, std::string* out);

    bool isAncestor(dev_t device, ino_t inode) const;
    int handOut(const struct stat& st, int32_t kind, ErrorCode error, size_t nameOffset);

    char m_path[kPathCapacity + 1];
    size_t m_pathLength = 0;
    uint64_t m_flags;
    EnumDirFunction m_function;
    uint32_t m_maxDepth;
    size_t m_maxCount;
    uint32_t m_depth = 0;
    size_t m_count = 0;
    std::unordered_map<dev_t, std::unordered_set<ino_t>> m_seen;
    // Device and inode of every directory from the root down to the one being walked.
    std::vector<std::pair<dev_t, ino_t>> m_ancestors;
    ErrorCode m_setupError = 0;
    FileStatus m_status{};
};

}  // namespace sys
