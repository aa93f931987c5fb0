// Facts about the running process: ids, executable path, directory and name, OS root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace os {

// Text getters follow one buffer protocol: `*size` is the capacity on entry (in characters
// of the form: bytes for the A forms, wide characters for the W forms) and the length
// needed including the terminating NUL on return. A null buffer or size gives 0xE0010004;
// a capacity below the needed length gives 0xE0010005 and copies nothing. A forms give
// UTF-8, W forms wide (UTF-32) text. The caller owns the buffer.
class IOS : public IAldrixUnknown {
public:
    // Pid of the calling process.
    virtual int64_t getPid() = 0;
    // Pid of the parent process; 0 where it is not reported.
    virtual int64_t getPPid() = 0;
    // System-wide 64-bit id of the calling thread.
    virtual int64_t getTid() = 0;
    // Path of the running executable; 0xE0010010 when it cannot be found.
    virtual ErrorCode getCurProcessFullPathA(char* buffer, size_t* size) = 0;
    virtual ErrorCode getCurProcessFullPathW(wchar_t* buffer, size_t* size) = 0;
    // Directory of the running executable followed by "/"; 0xE0010010 when unknown.
    virtual ErrorCode getCurProcessDirectoryA(char* buffer, size_t* size) = 0;
    virtual ErrorCode getCurProcessDirectoryW(wchar_t* buffer, size_t* size) = 0;
    // File name of the running executable (last path component); 0xE0010010 when unknown.
    virtual ErrorCode getCurProcessNameA(char* buffer, size_t* size) = 0;
    virtual ErrorCode getCurProcessNameW(wchar_t* buffer, size_t* size) = 0;
    // Root directory of the OS: "/".
    virtual ErrorCode getOSRootDirectoryA(char* buffer, size_t* size) = 0;
    virtual ErrorCode getOSRootDirectoryW(wchar_t* buffer, size_t* size) = 0;

protected:
    ~IOS() = default;
};
ALDRIX_INTERFACE_IDS(IOS, "IOS", "", "os.IOS")

}  // namespace os
}  // namespace Aldrix
