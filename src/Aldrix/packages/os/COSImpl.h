// The process-wide "os.IOS" object; code inside libAldrix reaches it through instance().
#pragma once

#include "AldrixObject.h"
#include "IOS.h"

namespace Aldrix {
namespace os {

class COSImpl : public CObjectBaseImpl<COSImpl, IOS>, public singleton_object {
public:
    int64_t getPid() override;
    int64_t getPPid() override;
    int64_t getTid() override;
    ErrorCode getCurProcessFullPathA(char* buffer, size_t* size) override;
    ErrorCode getCurProcessFullPathW(wchar_t* buffer, size_t* size) override;
    ErrorCode getCurProcessDirectoryA(char* buffer, size_t* size) override;
    ErrorCode getCurProcessDirectoryW(wchar_t* buffer, size_t* size) override;
    ErrorCode getCurProcessNameA(char* buffer, size_t* size) override;
    ErrorCode getCurProcessNameW(wchar_t* buffer, size_t* size) override;
    ErrorCode getOSRootDirectoryA(char* buffer, size_t* size) override;
    ErrorCode getOSRootDirectoryW(wchar_t* buffer, size_t* size) override;
};

}  // namespace os
}  // namespace Aldrix
