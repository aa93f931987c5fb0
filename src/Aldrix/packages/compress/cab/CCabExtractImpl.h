// The cabinet extraction service of package "compress" (internal to libAldrix).
#pragma once

#include "AldrixObject.h"
#include "packages/compress/cab/ICabExtract.h"

namespace Aldrix::compress {

class CCabExtractImpl : public CObjectBaseImpl<CCabExtractImpl, ICabExtractEx>,
                        public singleton_object {
public:
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode extractCabFileA(const char* cabinet, const char* targetDir, char* extractedPath,
                              size_t* length) override;
    ErrorCode extractCabFileW(const wchar_t* cabinet, const wchar_t* targetDir,
                              wchar_t* extractedPath, size_t* length) override;
    uint32_t interfaceVersion() override { return 2; }
    ErrorCode extractCabSimplifiedA(const char* cabinet, const char* targetDir) override;
    ErrorCode extractCabSimplifiedW(const wchar_t* cabinet, const wchar_t* targetDir) override;

private:
    // Extracts; `path` receives the single extracted file's path or stays empty.
    ErrorCode extract(const char* cabinet, const char* targetDir, std::string& path);
};

}  // namespace Aldrix::compress
