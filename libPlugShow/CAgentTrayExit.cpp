// The tray's bundle restore.
#include "CAgentTray.h"
#include "CBundleRestore.h"

namespace PlugShow {

void CAgentTray::_startCheckUninstallThread() {
    startBundleRestore();
}

}  // namespace PlugShow
