// File facts of the system utility layer: digests, file kind, stat facts, extended
// attributes and plain reads through a file handle. Every function takes a UTF-8 path, fills
// the out-holders it is given (a null holder is not wanted) and keeps nothing between calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "lowoutput.h"
#include "system/digesttypes.h"
#include "system/fdio.h"

// GNU dialects predefine `unix` as 1, which would break the namespace name below.
#ifdef unix
#undef unix
#endif

namespace Aldrix {

// Origin of the seek that sys::readFileData makes: 0 the current position, 1 the start of
// the file, any other value the end of the file.
enum SeekControl : int32_t {
    SeekControl_Current = 0,
    SeekControl_Begin = 1,
    SeekControl_End = 2,
};

// The system error number when there is one, else `code`.
inline ErrorCode systemError(ErrorCode code) {
    return errno != 0 ? static_cast<ErrorCode>(errno) : code;
}
}  // namespace Aldrix

namespace sys {

using Aldrix::crypto::_DIGEST_TYPE;

// Opens a file read-only without following a symbolic link (opening a link fails with the
// system's error, left in errno). The handle holds -1 on failure.
Aldrix::FileHandle openFileForRead(const char* path);

// Reads at most `out->size` bytes into `out->buffer`, after seeking to `offset` from `origin`
// when either is not 0. Returns the number of bytes read; `out->size` is left as it was. A
// handle of -1 gives 0; a failed seek or read sets out->error to the system error number
// (0xE0010000 without one) and returns 0.
uint64_t readFileData(const Aldrix::FileHandle& handle, LowBinaryOutput* out, int64_t offset,
                      Aldrix::SeekControl origin);

// Binary digest of a file's content into `out` (required). Codes, also set in out->error:
// 0xE0010004 null argument or a type that names no digest; 0xE0010005 capacity below the
// digest length (out->size gives it); 0xE0010020 nothing at the path; 0xE0010008 larger than
// `sizeLimit` (0: no limit); the system error number of a failed open (0xE0010013 without
// one) or of a failed read (a directory gives EISDIR). On success out->size is the length.
ErrorCode getFileBinaryHash(const char* path, _DIGEST_TYPE type, LowBinaryOutput* out,
                            uint64_t sizeLimit);

// Hex digest text of a file into `out` (required), upper- or lower-case. A capacity below
// the text size of the type gives 0xE0010005 and that size before the file is touched; the
// other codes are those of getFileBinaryHash. On success out->size is the text length + 1.
ErrorCode getFileHash(const char* path, _DIGEST_TYPE type, LowStrOutput* out, bool upperCase,
                      uint64_t sizeLimit);

// Up to four hex digests from one pass over the file. A holder that is null, or whose error is
// not 0 on entry, is not wanted; one whose capacity is short gets the needed size and
// 0xE0010005 and is skipped. Existence, limit, open and read failures are set in every present
// (resp. wanted) holder and returned; otherwise the result is 0.
ErrorCode getFileMultiHash(const char* path, LowStrOutput* sha256, LowStrOutput* md5,
                           LowStrOutput* sha1, LowStrOutput* sm3, bool upperCase,
                           uint64_t sizeLimit);

// Kind of a file: 1000-1003 program files, 240 compiled AppleScript, 501-509 archive kinds
// from the archive probe, 0 none. A failed open gives the system error number (0xE0010013
// without one), a failed read the system error number (0xE0010000 without one); either is set
// in kind->error and returned. A null path or holder gives 0xE0010004.
ErrorCode getFileType(const char* path, LowNumOutput* kind);

// The archive probe behind getFileType: the archive kind (0 or 501 to 509) of the file at
// `path`. The default answers 0; the compression package installs the engine's probe.
typedef int (*ArchiveProbe)(const char* path);
// Installs `probe` (null restores the default) and returns the one it replaces.
ArchiveProbe setArchiveProbe(ArchiveProbe probe);

namespace unix {

// Stat facts of the path itself (a link is described, not its target); every holder is
// optional. Times are milliseconds since the epoch; the birth time is 0 where the file system
// keeps none. The mode text ("drwxr-xr-x") needs a capacity of 11: below it the holder gets
// size 11 and 0xE0010005 while the result stays 0; on success its size is left as it was. A
// failed lstat sets the system error number (0xE0010000 without one) in every holder and
// returns it.
ErrorCode getFileBasicInfo(const char* path, LowNumOutput* uid, LowNumOutput* gid,
                           LowNumOutput* size, LowNumOutput* mode, LowStrOutput* modeText,
                           LowNumOutput* flags, LowNumOutput* birthTime, LowNumOutput* accessTime,
                           LowNumOutput* modifyTime, LowNumOutput* changeTime);

// The names of the path's extended attributes (links not followed), each followed by ";",
// by the text buffer protocol. A failed listing gives the system error number (0xE0010020
// without one) in the holder and as the result.
ErrorCode getFileXattrList(const char* path, LowStrOutput* names);

}  // namespace unix

namespace mac {

// Quarantine mark and download origin of a file. A file without extended attributes gives
// 0xE0010020 (or the listing's system error) in both holders. The quarantine value becomes 1
// when the mark is present and is untouched otherwise. The origin holder receives the raw
// attribute bytes (no NUL added): 0xE0010032 when the attribute is empty, 0xE0010005 with the
// needed size when the capacity is short, the system error number (0xE0010000 without one)
// when the read fails.
ErrorCode getMacFileXattr(const char* path, LowNumOutput* quarantine, LowStrOutput* origin);

}  // namespace mac

}  // namespace sys
