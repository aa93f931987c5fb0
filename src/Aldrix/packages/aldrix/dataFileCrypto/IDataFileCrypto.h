// The maker's encrypted data files: RSA blocks made with the maker's private key that give
// back, with the public key of the file's type, a 48-byte header and the payload. Created
// through a user as "aldrix.IDataFileCrypto" (one process-wide object).
//
// These files are signed, not secret: anyone with the public key reads the payload. Never
// put secrets in them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"

namespace Aldrix {

// Kind of data file; selects the public key and the header's type tag.
enum DataFileType : int32_t {
    DataFileType_XML = 1,
    DataFileType_YaraRules = 2,
    DataFileType_LuaScripts = 3,
    DataFileType_SecurityRules = 4,
};

// Every operation reads the whole file (at most 5 MiB), decrypts it and proves it genuine
// before anything is handed out. Common codes: 0xE0010004 missing user or path; 0xE0010008
// a file larger than 5 MiB; 0xE0010000 a file that cannot be opened, is empty, does not
// decrypt or gives less than the 48-byte header; 0xE00110B1 a type outside 1 to 4;
// 0xE0010002 no RSA key object.
class IDataFileCrypto : public IAldrixUnknown {
public:
    // Tells whether the file is a genuine data file of `type` (result 0, `trusted` set), or
    // returns one of the common codes (`trusted` untouched).
    virtual ErrorCode verifyFileTrustA(const IAldrixUser* user, const char* path, bool& trusted,
                                       DataFileType type) = 0;
    virtual ErrorCode verifyFileTrustW(const IAldrixUser* user, const wchar_t* path, bool& trusted,
                                       DataFileType type) = 0;
    // Copies the payload (no header, no NUL added) into `buffer` and sets *length to its
    // size. A null buffer or a *length below the decrypted size (payload + 48) gives
    // 0xE0010005 with that size in *length: allocate it and call again. 0xE00110B2 a file
    // that is not genuine; 0xE0010004 also for a null length.
    virtual ErrorCode decryptToBufferA(const IAldrixUser* user, const char* path,
                                       unsigned char* buffer, size_t* length,
                                       DataFileType type) = 0;
    virtual ErrorCode decryptToBufferW(const IAldrixUser* user, const wchar_t* path,
                                       unsigned char* buffer, size_t* length,
                                       DataFileType type) = 0;
    // Writes the payload over `target` (created or truncated). 0xE00110B2 a file that is not
    // genuine (the target is then not touched); 0xE0010000 the target cannot be written.
    virtual ErrorCode decryptToFileA(const IAldrixUser* user, const char* source,
                                     const char* target, DataFileType type) = 0;
    virtual ErrorCode decryptToFileW(const IAldrixUser* user, const wchar_t* source,
                                     const wchar_t* target, DataFileType type) = 0;

protected:
    ~IDataFileCrypto() = default;
};
ALDRIX_INTERFACE_IDS(IDataFileCrypto, "IDataFileCrypto", "", "aldrix.IDataFileCrypto")

}  // namespace Aldrix
