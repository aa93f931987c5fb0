// The data-file service of package "aldrix" (internal to libAldrix; the XML document and
// the main configuration call it directly through instance()).
#pragma once

#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IDataFileCrypto.h"

namespace Aldrix {

class CDataFileCryptoImpl : public CObjectBaseImpl<CDataFileCryptoImpl, IDataFileCrypto>,
                            public singleton_object {
public:
    // Largest data file read, in bytes.
    static constexpr long long kMaxFileSize = 5242880;

    ErrorCode verifyFileTrustA(const IAldrixUser* user, const char* path, bool& trusted,
                               DataFileType type) override;
    ErrorCode verifyFileTrustW(const IAldrixUser* user, const wchar_t* path, bool& trusted,
                               DataFileType type) override;
    ErrorCode decryptToBufferA(const IAldrixUser* user, const char* path, unsigned char* buffer,
                               size_t* length, DataFileType type) override;
    ErrorCode decryptToBufferW(const IAldrixUser* user, const wchar_t* path, unsigned char* buffer,
                               size_t* length, DataFileType type) override;
    ErrorCode decryptToFileA(const IAldrixUser* user, const char* source, const char* target,
                             DataFileType type) override;
    ErrorCode decryptToFileW(const IAldrixUser* user, const wchar_t* source, const wchar_t* target,
                             DataFileType type) override;

    // Whether the decrypted text carries a genuine header of `type` for its payload (any
    // length; shorter than a header never holds).
    bool _headerHolds(const std::vector<unsigned char>& plain, DataFileType type);

private:
    // Reads and decrypts the file into `plain` (header and payload).
    ErrorCode _decrypt(const char* path, DataFileType type, std::vector<unsigned char>& plain);
};

}  // namespace Aldrix
