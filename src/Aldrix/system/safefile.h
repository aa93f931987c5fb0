// The framework's one way to read a whole file from a path it was handed and its one way to
// replace a file. Reads take regular files only, never wait on a FIFO or device and stop at
// a size cap; saves never leave a torn file behind and never write through a link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

// The most the framework reads from an outside path (10 MiB) unless a file format sets a
// lower bound of its own.
constexpr uint64_t kMaxOutsideFileSize = 0xA00000;

enum class ReadStatus {
    Ok,
    OpenFailed,  // nothing could be opened at the path (errno in *error)
    NotRegular,  // a directory, FIFO, socket or device
    TooLarge,    // larger than the cap (the size in *size)
    ReadFailed,  // a read error (errno in *error)
};

// Reads the whole regular file at `path` (a link to one is followed) into *out, which is
// replaced. The open never blocks, so a FIFO planted under the name is refused, not waited on.
// `cap` bounds the size both before and while reading, so a file that grows meanwhile is
// refused too. *facts (optional) gets the open file's stat facts (also for TooLarge) and
// *error (optional) the errno of a failed open or read. Never throws.
ReadStatus readRegularFile(const char* path, uint64_t cap, std::string* out,
                           struct stat* facts = nullptr, int* error = nullptr);

// Replaces the file at `path` with `size` bytes so that any reader sees the old content or
// the new one, never a part, and a crash midway leaves the old file: a new file beside it
// (same directory), written and synced, then renamed over the name and the directory synced.
// Temporary files that savers of the same name left when they were killed are removed.
// A link at `path` is replaced by the file, never followed; a directory, device or FIFO there
// is refused (EISDIR, EINVAL). A new file gets `mode` less the process's umask, as a newly
// created file would; a file replaced keeps its own permissions less those `mode` lacks. On
// success *written (optional) describes the new file. False with errno set on failure; the old
// file is then untouched.
bool replaceFile(const char* path, const void* data, size_t size, mode_t mode,
                 struct stat* written = nullptr);

// Removes the temporary files that savers of `path` in processes no longer running left beside
// it (".<name>.<pid>.<...>.tmp", regular files only). Never throws.
void removeSaveLeftovers(const char* path);

// As replaceFile, but the new file gets exactly `mode`, whatever the umask and the old file's
// permissions: for files that processes of other users must be able to read.
bool replaceFileWithMode(const char* path, const void* data, size_t size, mode_t mode);

}  // namespace sys
