// Archive extraction of package "compress" (internal to libAldrix).
#pragma once

#include <string>

#include "AldrixObject.h"
#include "IZipExtract.h"

namespace Aldrix {
namespace compress {

// Serves IZipExtract as one object for the process, with a narrow and a wide form of each
// operation. The private _extract takes a wide archive path but a narrow target, so either public
// form has one of its two paths to convert before calling it. The class declares no data members,
// so what a call needs travels in its arguments.
class CZipExtractImpl : public CObjectBaseImpl<CZipExtractImpl, IZipExtract>,
                        public singleton_object {
public:
    ErrorCode extractZipFileA(const IAldrixUser* user, const char* archivePath,
                              const char* targetDir, const char* password, uint32_t depthLimit,
                              uint32_t countLimit, uint64_t sizeLimit) override;
    ErrorCode extractZipFileW(const IAldrixUser* user, const wchar_t* archivePath,
                              const wchar_t* targetDir, const wchar_t* password,
                              uint32_t depthLimit, uint32_t countLimit,
                              uint64_t sizeLimit) override;
    ErrorCode memoryExtractZipFileA(const IAldrixUser* user, const char* archivePath,
                                    IMemoryExtractCallback* callback, const char* password,
                                    uint32_t depthLimit, uint32_t countLimit,
                                    uint64_t sizeLimit) override;
    ErrorCode memoryExtractZipFileW(const IAldrixUser* user, const wchar_t* archivePath,
                                    IMemoryExtractCallback* callback, const wchar_t* password,
                                    uint32_t depthLimit, uint32_t countLimit,
                                    uint64_t sizeLimit) override;

private:
    // Receives the archive's size and not the caller's sizeLimit, so that limit has to be applied
    // before this call. The depth and count limits still pass through.
    ErrorCode _extract(const std::wstring& archivePath, const std::string& target,
                       const wchar_t* password, uint32_t depthLimit, uint32_t countLimit,
                       uint64_t archiveSize);
};

}  // namespace compress
}  // namespace Aldrix
