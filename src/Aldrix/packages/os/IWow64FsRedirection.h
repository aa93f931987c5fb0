// File-system redirection control of 32-bit processes, which this platform does not have.
#pragma once

#include "IAldrix.h"

namespace Aldrix {
namespace os {

class IWow64FsRedirection : public IAldrixUnknown {
public:
    // 0xE0010001 (not on this platform); 0xE0010004 for a null user.
    virtual ErrorCode disable(IAldrixUser* user) = 0;
    virtual ErrorCode revert(IAldrixUser* user) = 0;
    // True; `err` is left as it was.
    virtual bool isDisabled(IAldrixUser* user, ErrorCode* err) = 0;
    virtual bool isWow64Process(IAldrixUser* user, ErrorCode* err) = 0;

protected:
    ~IWow64FsRedirection() = default;
};
ALDRIX_INTERFACE_IDS(IWow64FsRedirection, "IWow64FsRedirection", "", "os.IWow64FsRedirection")

}  // namespace os
}  // namespace Aldrix
