// The runtime-log job's file walk and copy. Nothing here follows a symbolic link: links met in
// a walk are handed out as links (and the job skips them), and a copy refuses a source that is
// a link. A copy opens its source before it creates its target, so a source that cannot be
// read leaves nothing behind.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

namespace PluginQuorvex {

enum class EntryKind { Directory, Regular, Link, Other };

// One entry of a walk, valid during the call only.
struct WalkEntry {
    int parentFd;          // the open directory holding the entry
    const char* name;      // its name in that directory
    std::string relative;  // its path below the walk's root ("a/b")
    EntryKind kind;
    struct stat st;  // described without following a link
};

// Walks everything below `root` depth first, a directory handed out before its contents;
// `root` itself is opened as given. Entries that cannot be described are passed over;
// directories that cannot be opened are handed out and not entered. 0, or the error number
// when `root` cannot be opened as a directory.
int walkTree(const std::string& root, const std::function<void(const WalkEntry&)>& visit);

// Copies the regular file `name` of the directory `parentFd` (AT_FDCWD with a path) to
// `target`: over an existing target with `overwrite`, else only when the target does not
// exist. With `times`, the copy gets the access and modification times of `times` (whole
// seconds). The copy holds at most `maxBytes` bytes, however the source grows while it is
// read: EFBIG when the source holds more (no target is left then). 0 or an error number (ELOOP
// for a link, EINVAL for a source that is no regular file).
int copyRegularFile(int parentFd, const char* name, const std::string& target, bool overwrite,
                    const struct stat* times, uint64_t maxBytes = UINT64_MAX);

// Copies the regular file `source` to the new file `target` (which must not exist) when it
// holds at most `maxBytes` bytes as it is read, so the copy never holds more than that however
// the source changes meanwhile. The copy gets the source's mode bits and times. 0, EFBIG when
// the source holds more (the target is removed, as after any failure), ELOOP for a link,
// EINVAL for a source that is no regular file, or another error number.
int copyRegularFileUpTo(const std::string& source, const std::string& target, int64_t maxBytes);

}  // namespace PluginQuorvex
