// Archive packing of package "compress" (internal to libAldrix).
#pragma once

#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IZipCompress.h"

namespace Aldrix {
namespace compress {

// Offers packing in UTF-8 and wide variants, with one private method doing the work. The A methods
// convert their text and call the matching W method; the W methods build a list of paths and pass
// it to _pack. The class has no data members of its own, so the state of a run lives in _pack's
// local objects.
class CZipCompressImpl : public CObjectBaseImpl<CZipCompressImpl, IZipCompress>,
                         public singleton_object {
public:
    ErrorCode directoryToZipFileA(const IAldrixUser* user, const char* sourcePath,
                                  const char* archivePath, const char* password,
                                  const ZIP_COMPRESS_PARAMS* params) override;
    ErrorCode directoryToZipFileW(const IAldrixUser* user, const wchar_t* sourcePath,
                                  const wchar_t* archivePath, const wchar_t* password,
                                  const ZIP_COMPRESS_PARAMS* params) override;
    ErrorCode multiItemsToZipFileW(const IAldrixUser* user, const wchar_t* const* items,
                                   uint32_t count, const wchar_t* archivePath,
                                   const wchar_t* password,
                                   const ZIP_COMPRESS_PARAMS* params) override;
    ErrorCode multiItemsToZipFileA(const IAldrixUser* user, const char* const* items,
                                   uint32_t count, const char* archivePath, const char* password,
                                   const ZIP_COMPRESS_PARAMS* params) override;

private:
    // Expects at least one item and a non-empty archive path, which the W methods check. A null
    // params selects 7z.
    ErrorCode _pack(const std::vector<std::wstring>& items, const wchar_t* archivePath,
                    const wchar_t* password, const ZIP_COMPRESS_PARAMS* params);
};

}  // namespace compress
}  // namespace Aldrix
