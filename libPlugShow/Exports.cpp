// The library's two exports: createPlugin for the plug-in host and checkCanUninstall for the
// uninstaller.
#include "CDisplayPlugin.h"
#include "PlugShowLog.h"

namespace {

constexpr Aldrix::ErrorCode kRefused = 0xE0010013;

}  // namespace

ALDRIX_EXPORT Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out) {
    return PlugShow::CDisplayPlugin::instance()->create(user, out);
}

// Whether the uninstaller may go on. Until the uninstall protection can ask for the
// administrator's password, the answer is no.
ALDRIX_EXPORT Aldrix::ErrorCode checkCanUninstall(Aldrix::IAldrixUser* /*user*/) {
    PS_LOG_ERROR << "卸载保护尚未就绪，拒绝卸载";
    return kRefused;
}
