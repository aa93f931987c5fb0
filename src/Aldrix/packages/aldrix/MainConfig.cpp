#include "CAldrix.h"
#include "packages/os/CEnvVariableImpl.h"
#include "packages/os/COSImpl.h"

namespace Aldrix {

// Configured paths name the install directory as "%basedir%": the running executable's
// directory with its trailing '/'. Without that directory the variable stays undefined.
ErrorCode CAldrix::_defineBaseDir() {
    char dir[1024] = {0};
    size_t size = sizeof(dir) - 1;
    if (os::COSImpl::instance()->getCurProcessDirectoryA(dir, &size) != ALDRIX_OK) {
        dir[0] = '\0';
    }
    return os::CEnvVariableImpl::instance()->addCustomVariableA(m_superUser, "%basedir%", dir);
}

}  // namespace Aldrix
