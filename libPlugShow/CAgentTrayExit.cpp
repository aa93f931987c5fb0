// The tray's exit entry and the bundle restore. Until the exit protection (the administrator's
// password) is in place, an exit asked for from the tray is refused: letting it through would
// drop the protection the administrator set.
#include "CAgentTray.h"
#include "CBundleRestore.h"
#include "PlugShowLog.h"

namespace PlugShow {

bool CAgentTray::_checkExit() {
    PS_LOG_ERROR << "退出保护尚未就绪，拒绝从托盘退出";
    return false;
}

bool CAgentTray::BroadQuitRpcMessage() {
    PS_LOG_ERROR << "退出保护尚未就绪，不发送退出消息";
    return false;
}

void CAgentTray::_startCheckUninstallThread() {
    startBundleRestore();
}

}  // namespace PlugShow
