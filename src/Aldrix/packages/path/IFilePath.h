// Path texts: directory and file name of a path, comparisons, the sub-path and absolute-path
// tests. '/' is the only separator and comparisons are case-sensitive. A forms take UTF-8, W
// forms wide text; sizes count characters of the form.
#pragma once

#include <cstddef>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace path {

class IFilePath : public IAldrixUnknown {
public:
    // The directory part of `path`, up to and including its last '/', copied WITHOUT a
    // terminating NUL: *size becomes that count n. Errors: 0xE0010004 null or empty path,
    // null size or no '/' in the path; 0xE0010005 a missing buffer or one shorter than n.
    virtual ErrorCode getFileDirFromFullPathA(const char* path, char* buffer, size_t* size) = 0;
    virtual ErrorCode getFileDirFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                              size_t* size) = 0;
    // The part after the last '/', with its NUL: *size becomes its length + 1. Errors:
    // 0xE0010004 as above and for a path that ends with '/'; 0xE0010005 a missing or short
    // buffer.
    virtual ErrorCode getFileNameFromFullPathA(const char* path, char* buffer, size_t* size) = 0;
    virtual ErrorCode getFileNameFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                               size_t* size) = 0;
    // Both parts under the rules above; both size pointers are required. Only when both
    // buffers are given and both parts fit is anything copied; otherwise both sizes are set
    // and the result is 0xE0010005.
    virtual ErrorCode getFileDirAndNameFromFullPathA(const char* path, char* dir, size_t* dirSize,
                                                     char* name, size_t* nameSize) = 0;
    virtual ErrorCode getFileDirAndNameFromFullPathW(const wchar_t* path, wchar_t* dir,
                                                     size_t* dirSize, wchar_t* name,
                                                     size_t* nameSize) = 0;
    // Whether the two texts are identical. `err` (optional): 0xE0010004 for a null or empty
    // argument (answer false), else 0.
    virtual bool isEqualPathA(const char* a, const char* b, ErrorCode* err) = 0;
    virtual bool isEqualPathW(const wchar_t* a, const wchar_t* b, ErrorCode* err) = 0;
    // Whether `first` is `second` itself or one of its ancestor directories, matched by whole
    // components. With `flag` set, `first` may also be `second` followed by one more
    // character (typically a trailing '/'), and that character followed by '/'. `err` as for
    // isEqualPath.
    virtual bool isSubPathA(const char* first, const char* second, bool flag, ErrorCode* err) = 0;
    virtual bool isSubPathW(const wchar_t* first, const wchar_t* second, bool flag,
                            ErrorCode* err) = 0;
    // Network paths do not exist here: always false; `err` gets 0xE0010004 for a null or
    // empty path, else 0xE0010016.
    virtual bool isUNCPathA(const char* path, ErrorCode* err) = 0;
    virtual bool isUNCPathW(const wchar_t* path, ErrorCode* err) = 0;
    // Whether the path starts with '/', or is "~" or begins with "~/". `err` as for
    // isEqualPath.
    virtual bool isAbsolutePathA(const char* path, ErrorCode* err) = 0;
    virtual bool isAbsolutePathW(const wchar_t* path, ErrorCode* err) = 0;
    // The absolute path itself (a leading '~' is kept), with its NUL; *size becomes its
    // length + 1. Errors: 0xE0010004 null or empty path or null size; 0xE001001F a relative
    // path; 0xE0010005 a missing or short buffer.
    virtual ErrorCode getAccessablePathFromFullPathA(const char* path, char* buffer,
                                                     size_t* size) = 0;
    virtual ErrorCode getAccessablePathFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                                     size_t* size) = 0;

protected:
    ~IFilePath() = default;
};
ALDRIX_INTERFACE_IDS(IFilePath, "IFilePath", "", "path.IFilePath")

}  // namespace path
}  // namespace Aldrix
