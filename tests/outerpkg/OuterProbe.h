// The one interface of the stand-in outer package: it tells what the package was given.
#pragma once

#include "AldrixObject.h"

namespace outertest {

class IOuterProbe : public Aldrix::IAldrixUnknown {
public:
    // One record per createPackage call that made the package, in call order, joined by "|":
    // "<name>:business=<b>,user=<u>,workdir=[<w>],workdirNull=<0|1>". Caller-buffer protocol.
    virtual Aldrix::ErrorCode describe(char* buf, size_t* len) = 0;

protected:
    ~IOuterProbe() = default;
};
ALDRIX_INTERFACE_IDS(IOuterProbe, "IOuterProbe", "", "outerdemo.IOuterProbe")

using OuterProbePtr = ALDRIX_PTR(IOuterProbe, IOuterProbe);

}  // namespace outertest
