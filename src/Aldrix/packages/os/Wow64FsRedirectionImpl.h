// "os.IWow64FsRedirection": a new, counted object per request; the control it offers does not
// exist on this platform.
#pragma once

#include "AldrixObject.h"
#include "IWow64FsRedirection.h"

namespace Aldrix {
namespace os {

class Wow64FsRedirectionImpl : public CObjectBaseImpl<Wow64FsRedirectionImpl, IWow64FsRedirection> {
public:
    ErrorCode disable(IAldrixUser* user) override;
    ErrorCode revert(IAldrixUser* user) override;
    bool isDisabled(IAldrixUser* user, ErrorCode* err) override;
    bool isWow64Process(IAldrixUser* user, ErrorCode* err) override;
};

}  // namespace os
}  // namespace Aldrix
