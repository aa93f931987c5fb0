// The process-wide "os.IComputerSystem" object. The facts are gathered once, on first use,
// and never refreshed; only the console user is read anew at each call.
#pragma once

#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "IComputerSystem.h"

namespace Aldrix {
namespace os {

class CComputerSystemImpl : public CObjectBaseImpl<CComputerSystemImpl, IComputerSystem>,
                            public singleton_object {
public:
    ErrorCode getComputerName(char* buffer, size_t* size) override;
    ErrorCode getPlatformType(PLATFORM_TYPE& type) override;
    ErrorCode getPlatformBitsType(PLATFORM_BITS_TYPE& type) override;
    ErrorCode getPlatformInfo(_PLATFORM_INFO& info) override;
    ErrorCode getLoginUserName(char* buffer, size_t* size) override;
    ErrorCode getProcessorName(char* buffer, size_t* size) override;
    ErrorCode getProcessorId(char* buffer, size_t* size) override;
    ErrorCode getBaseBordInfo(char* buffer, size_t* size) override;

    // The platform type that an OS type text names ("Linux" gives 1), compared without
    // regard to case over the text's length.
    static PLATFORM_TYPE platformTypeOf(const std::string& osType);

private:
    // Fills the facts when they are not yet; the caller holds m_initLock.
    static void initLocked();
    // Copies one of the facts out under the lock.
    static ErrorCode factOut(const std::string& fact, char* buffer, size_t* size);

    static std::mutex m_initLock;
    static bool m_inited;
    static std::string m_computerName;
    static std::string m_cpuName;
    static std::string m_cpuId;
    static std::string m_baseboardInfo;
    static _PLATFORM_INFO m_platformInfo;
    static bool m_platformInfoInitSuceed;
};

}  // namespace os
}  // namespace Aldrix
