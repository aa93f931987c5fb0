// Facts about the computer: name, console user, processor and the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace os {

enum PLATFORM_TYPE : int32_t {
    PLATFORM_TYPE_OTHER = -1,
    PLATFORM_TYPE_WINDOWS = 0,
    PLATFORM_TYPE_LINUX = 1,
    PLATFORM_TYPE_MACOS = 2,
};

enum PLATFORM_BITS_TYPE : int32_t {
    PLATFORM_BITS_OTHER = -1,
    PLATFORM_BITS_32 = 0,
    PLATFORM_BITS_64 = 1,
};

// The operating system's version record, copied whole to callers.
struct _PLATFORM_INFO {
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t reserved;      // 0 on this platform
    int32_t platformType;  // PLATFORM_TYPE
    int32_t bitsType;      // PLATFORM_BITS_TYPE
    char description[256];
    char version[64];
};
static_assert(sizeof(_PLATFORM_INFO) == 340, "record layout is part of the contract");

// Text getters share one protocol: a null size gives 0xE0010004; when `buffer` is given and
// *size is at least the text length + 1, the text and its NUL are copied, the result is 0
// and *size is left as it was; otherwise *size becomes the length + 1 and the result is
// 0xE0010005. Texts are UTF-8.
class IComputerSystem : public IAldrixUnknown {
public:
    // The host's name.
    virtual ErrorCode getComputerName(char* buffer, size_t* size) = 0;
    // Always 0.
    virtual ErrorCode getPlatformType(PLATFORM_TYPE& type) = 0;
    virtual ErrorCode getPlatformBitsType(PLATFORM_BITS_TYPE& type) = 0;
    virtual ErrorCode getPlatformInfo(_PLATFORM_INFO& info) = 0;
    // The console user's name, read anew at each call (the empty text when there is none).
    virtual ErrorCode getLoginUserName(char* buffer, size_t* size) = 0;
    // The processor's brand text.
    virtual ErrorCode getProcessorName(char* buffer, size_t* size) = 0;
    // Not gathered on this platform: the empty text.
    virtual ErrorCode getProcessorId(char* buffer, size_t* size) = 0;
    virtual ErrorCode getBaseBordInfo(char* buffer, size_t* size) = 0;

protected:
    ~IComputerSystem() = default;
};
ALDRIX_INTERFACE_IDS(IComputerSystem, "IComputerSystem", "", "os.IComputerSystem")

}  // namespace os
}  // namespace Aldrix
