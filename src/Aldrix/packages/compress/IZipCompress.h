// Packing of a directory, or of a list of files and directories, into one zip or 7z archive.
// Created through a user as "compress.IZipCompress" (one process-wide object).
#pragma once

#include <cstdint>

#include "IAldrix.h"

namespace Aldrix {
namespace compress {

// The caller's options, borrowed for the call. Without a record the archive is 7z, at most
// kDefaultMaxFileCount files are taken from one directory item and kDefaultMaxDepth levels of
// it are walked.
struct ZIP_COMPRESS_PARAMS {
    uint32_t zipType;       // 1: 7z; any other value: zip
    uint32_t maxFileCount;  // the most files taken from one directory item (0: no limit)
    uint32_t maxDepth;      // directory levels walked (1: only its own entries; 0: no limit)
};

inline constexpr uint32_t kZipType7z = 1;
inline constexpr uint32_t kZipTypeZip = 0;
inline constexpr uint32_t kDefaultMaxFileCount = 1000;
inline constexpr uint32_t kDefaultMaxDepth = 20;

class IZipCompress : public IAldrixUnknown {
public:
    // Packs the file or directory `sourcePath` into `archivePath` (UTF-8); the same as
    // multiItemsToZipFileW with one item. `password` (may be null; an empty one counts)
    // encrypts the items' data; `params` may be null. The user must be non-null and is not
    // used otherwise. 0xE0010004 a null user, or a null or empty source or archive path
    // (nothing written).
    virtual ErrorCode directoryToZipFileA(const IAldrixUser* user, const char* sourcePath,
                                          const char* archivePath, const char* password,
                                          const ZIP_COMPRESS_PARAMS* params) = 0;
    // The same with wide text.
    virtual ErrorCode directoryToZipFileW(const IAldrixUser* user, const wchar_t* sourcePath,
                                          const wchar_t* archivePath, const wchar_t* password,
                                          const ZIP_COMPRESS_PARAMS* params) = 0;
    // Packs `count` items (files and directories, mixed) into `archivePath`, created or
    // truncated. A file is stored under its name; a file below a directory item under its path
    // below that directory (the directory's own name is not stored). Items that do not exist
    // are skipped; a symbolic link below a directory item is packed with its target's content
    // only when the target lies inside that item (otherwise skipped and logged), and the
    // archive being written is never packed into itself.
    // 0xE0010004 a null user, array, item or archive path, a count of 0, an empty item or an
    // empty archive path (nothing written); the engine loader's code when the engine cannot
    // be loaded; the engine's result when the archive object cannot be made or the update
    // fails (a file that cannot be read by then gives 0x80004004; the partly written file
    // stays); the system error number (or 0xE0010000) when the archive file cannot be opened.
    virtual ErrorCode multiItemsToZipFileW(const IAldrixUser* user, const wchar_t* const* items,
                                           uint32_t count, const wchar_t* archivePath,
                                           const wchar_t* password,
                                           const ZIP_COMPRESS_PARAMS* params) = 0;
    // The same with UTF-8 text; empty items are passed over.
    virtual ErrorCode multiItemsToZipFileA(const IAldrixUser* user, const char* const* items,
                                           uint32_t count, const char* archivePath,
                                           const char* password,
                                           const ZIP_COMPRESS_PARAMS* params) = 0;

protected:
    ~IZipCompress() = default;
};
ALDRIX_INTERFACE_IDS(IZipCompress, "IZipCompress", "", "compress.IZipCompress")

}  // namespace compress
}  // namespace Aldrix
