// Extraction of every file of a cabinet, or of a cabinet set spanning several files, into
// a directory. Created through a user as "compress.ICabExtract" or "compress.ICabExtractEx"
// (one process-wide object for both; calls may run on any thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixUnknown.h"

namespace Aldrix::compress {

// A file that holds no cabinet (the code of a file that no archive format accepts).
inline constexpr ErrorCode ERR_CAB_NOT_ARCHIVE = 0xE00110DD;

class ICabExtract : public IAldrixUnknown {
public:
    // Extracts every member of the cabinet (and of the set it belongs to, whose other files
    // are looked up beside it, ignoring case) below `targetDir`, making directories as
    // needed. Member names never leave the target: leading separators are dropped, ".."
    // before a separator becomes "xx", links found on the way are not followed. A member
    // replaces what is at its path only once it is complete. Files get 0644, read-only
    // members 0444, executable ones 0755 or 0555.
    //
    // On success `extractedPath` receives the UTF-8 path of the extracted file when there
    // was exactly one, else the empty text; *length is the capacity on entry and the needed
    // length with the NUL on return. 0xE0010004 for a null or empty cabinet or target, or a
    // null length; 0xE001000D when nothing exists at the cabinet path or libmspack (loaded by
    // the first extraction) cannot be loaded; 0xE00110DD when the
    // file holds no cabinet; 0xE0010000 when a member, a directory or a named set member
    // failed (the members extracted so far stay); 0xE0010005 (with the needed length) when
    // the buffer is null or too small for the path.
    virtual ErrorCode extractCabFileA(const char* cabinet, const char* targetDir,
                                      char* extractedPath, size_t* length) = 0;
    // The same with wide texts (the length counts wide characters).
    virtual ErrorCode extractCabFileW(const wchar_t* cabinet, const wchar_t* targetDir,
                                      wchar_t* extractedPath, size_t* length) = 0;

protected:
    ~ICabExtract() = default;
};
ALDRIX_INTERFACE_IDS(ICabExtract, "ICabExtract", "", "compress.ICabExtract")

class ICabExtractEx : public ICabExtract {
public:
    // 2.
    virtual uint32_t interfaceVersion() = 0;
    // Check their texts (0xE0010004 for a null or empty one) and extract nothing: 0.
    virtual ErrorCode extractCabSimplifiedA(const char* cabinet, const char* targetDir) = 0;
    virtual ErrorCode extractCabSimplifiedW(const wchar_t* cabinet, const wchar_t* targetDir) = 0;

protected:
    ~ICabExtractEx() = default;
};
ALDRIX_INTERFACE_IDS(ICabExtractEx, "ICabExtractEx", "", "compress.ICabExtractEx")

}  // namespace Aldrix::compress
