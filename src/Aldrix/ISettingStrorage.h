// The settings store: named sections of typed values that survive restarts and are shared by
// every process of the product ("aldrix.ISettingStrorage", a new unbound store per creation).
//
// Each section is one file in the framework's bundle directory, guarded across processes by
// the named lock "ZQ-<file name>". Every change is written to the file when it is made; a
// change made by another process is seen at the next operation.
#pragma once

#include "IDataBundle.h"

namespace Aldrix {

class ISettingStrorage : public IDataBundleBase, public IAldrixUnknown {
public:
    // The nine operations of IDataBundleBase act on the bound section; before a successful
    // openStrorage each returns 0xE0010000 and does nothing.

    // Binds the store to section `name`: the file <bundle directory>/<name>, read at once and
    // created empty when missing (the bundle directory is created too). A "/" in the name
    // reaches into a subdirectory of the bundle directory, which is not created. Binding
    // again replaces the section. 0xE0010004 for a null or empty name, an absolute name or
    // one with a ".." component; 0xE0010000 when no bundle directory is configured;
    // 0xE0010003 out of memory. File failures are logged, not returned.
    virtual ErrorCode openStrorage(const char* name) = 0;

protected:
    ~ISettingStrorage() = default;
};
ALDRIX_INTERFACE_IDS(ISettingStrorage, "ISettingStrorage", "", "aldrix.ISettingStrorage")

}  // namespace Aldrix
