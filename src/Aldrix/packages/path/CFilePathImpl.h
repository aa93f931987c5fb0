// The process-wide "path.IFilePath" object.
#pragma once

#include "AldrixObject.h"
#include "IFilePath.h"

namespace Aldrix {
namespace path {

class CFilePathImpl : public CObjectBaseImpl<CFilePathImpl, IFilePath>, public singleton_object {
public:
    ErrorCode getFileDirFromFullPathA(const char* path, char* buffer, size_t* size) override;
    ErrorCode getFileDirFromFullPathW(const wchar_t* path, wchar_t* buffer, size_t* size) override;
    ErrorCode getFileNameFromFullPathA(const char* path, char* buffer, size_t* size) override;
    ErrorCode getFileNameFromFullPathW(const wchar_t* path, wchar_t* buffer, size_t* size) override;
    ErrorCode getFileDirAndNameFromFullPathA(const char* path, char* dir, size_t* dirSize,
                                             char* name, size_t* nameSize) override;
    ErrorCode getFileDirAndNameFromFullPathW(const wchar_t* path, wchar_t* dir, size_t* dirSize,
                                             wchar_t* name, size_t* nameSize) override;
    bool isEqualPathA(const char* a, const char* b, ErrorCode* err) override;
    bool isEqualPathW(const wchar_t* a, const wchar_t* b, ErrorCode* err) override;
    bool isSubPathA(const char* first, const char* second, bool flag, ErrorCode* err) override;
    bool isSubPathW(const wchar_t* first, const wchar_t* second, bool flag,
                    ErrorCode* err) override;
    bool isUNCPathA(const char* path, ErrorCode* err) override;
    bool isUNCPathW(const wchar_t* path, ErrorCode* err) override;
    bool isAbsolutePathA(const char* path, ErrorCode* err) override;
    bool isAbsolutePathW(const wchar_t* path, ErrorCode* err) override;
    ErrorCode getAccessablePathFromFullPathA(const char* path, char* buffer, size_t* size) override;
    ErrorCode getAccessablePathFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                             size_t* size) override;
};

}  // namespace path
}  // namespace Aldrix
