// The tray's bundle restore.
#include "CAgentTray.h"

namespace PlugShow {

void CAgentTray::_startCheckUninstallThread() {}

}  // namespace PlugShow
