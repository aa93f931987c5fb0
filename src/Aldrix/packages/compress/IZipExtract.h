// Extraction of an archive file of any format the 7-Zip engine reads into a directory.
// Created through a user as "compress.IZipExtract" (one process-wide object).
#pragma once

#include <cstdint>

#include "IAldrix.h"

namespace Aldrix {

// An archive whose headers are encrypted and need the password to be opened.
inline constexpr ErrorCode ERR_ARCHIVE_NEEDS_PASSWORD = 0xE00110DC;
// A file that no archive format of the engine accepts.
inline constexpr ErrorCode ERR_NOT_AN_ARCHIVE = 0xE00110DD;

namespace compress {

// "No size limit" for the archive: every other value is a real limit (0 refuses every
// archive that is not empty).
inline constexpr uint64_t kNoArchiveSizeLimit = UINT64_MAX;
// No limit on the items or their depth. A count limit of 0 refuses the first item.
inline constexpr uint32_t kNoItemLimit = 0xFFFFFFFF;

// Bounds on what one extraction writes, beyond the caller's limits, so a small archive cannot
// fill the disk: the bytes written in all, and their ratio to the archive's size once past
// the first MiB. The main configuration's "archiveExtractMaxTotalBytes" and
// "archiveExtractMaxRatio" replace them (0: that bound is off).
inline constexpr uint64_t kDefaultExtractMaxTotalBytes = 4ull << 30;
inline constexpr uint64_t kDefaultExtractMaxRatio = 1000;
inline constexpr uint64_t kExtractRatioGraceBytes = 1ull << 20;

// Receives the items of an extraction into memory; not served on this platform.
class IMemoryExtractCallback;

class IZipExtract : public IAldrixUnknown {
public:
    // Extracts `archivePath` into `targetDir` (UTF-8); `password` may be null. The user is
    // not used. Items deeper than `depthLimit` (1 + the "/" in their path) are left out; the
    // first `countLimit` items within the depth are handled and the next ends the call.
    // The target is emptied (never through a link) once the engine has opened the archive,
    // and items are written beneath it as regular files of mode 0755: no link is made, and
    // an item that would leave the target is not written.
    // 0xE0010004 a null archive path or a null, empty or "/" target (nothing touched);
    // 0xE001000D no archive at the path; 0xE0010008 the archive is larger than `sizeLimit`,
    // or the extraction went past the configured bounds (the item being written is
    // removed); the engine loader's code when the engine cannot be loaded; 0xE00110DD no
    // format accepts the file; 0xE00110DC the headers need a password; 0xE0010013 items
    // were refused for leaving the target (the others are written); 0xE0010000 the engine
    // failed or reported an item as damaged or wrongly decrypted (written files stay).
    virtual ErrorCode extractZipFileA(const IAldrixUser* user, const char* archivePath,
                                      const char* targetDir, const char* password,
                                      uint32_t depthLimit, uint32_t countLimit,
                                      uint64_t sizeLimit) = 0;
    // The same with wide text.
    virtual ErrorCode extractZipFileW(const IAldrixUser* user, const wchar_t* archivePath,
                                      const wchar_t* targetDir, const wchar_t* password,
                                      uint32_t depthLimit, uint32_t countLimit,
                                      uint64_t sizeLimit) = 0;
    // Not supported: 0xE0010001, nothing done.
    virtual ErrorCode memoryExtractZipFileA(const IAldrixUser* user, const char* archivePath,
                                            IMemoryExtractCallback* callback, const char* password,
                                            uint32_t depthLimit, uint32_t countLimit,
                                            uint64_t sizeLimit) = 0;
    virtual ErrorCode memoryExtractZipFileW(const IAldrixUser* user, const wchar_t* archivePath,
                                            IMemoryExtractCallback* callback,
                                            const wchar_t* password, uint32_t depthLimit,
                                            uint32_t countLimit, uint64_t sizeLimit) = 0;

protected:
    ~IZipExtract() = default;
};
ALDRIX_INTERFACE_IDS(IZipExtract, "IZipExtract", "", "compress.IZipExtract")

}  // namespace compress
}  // namespace Aldrix
