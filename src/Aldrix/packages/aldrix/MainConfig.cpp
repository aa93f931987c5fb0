#include "CAldrix.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/IOS.h"

namespace Aldrix {

// Configured paths name the install directory as "%basedir%": the running executable's
// directory with its trailing '/'. Without that directory the variable stays undefined.
ErrorCode CAldrix::_defineBaseDir() {
    char dir[1024] = {0};
    size_t size = sizeof(dir) - 1;
    if (builtinSingleton<os::IOS>(os::ALDRIXInterface_package_IOS)
            ->getCurProcessDirectoryA(dir, &size) != ALDRIX_OK) {
        dir[0] = '\0';
    }
    return builtinSingleton<os::IEnvVariable>(os::ALDRIXInterface_package_IEnvVariable)
        ->addCustomVariableA(m_superUser, "%basedir%", dir);
}

}  // namespace Aldrix
