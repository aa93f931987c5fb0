// The library's two exports: createPlugin for the plug-in host and checkCanUninstall for the
// uninstaller.
#include "CDisplayPlugin.h"
#include "ExitProtection.h"

ALDRIX_EXPORT Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out) {
    return PlugShow::CDisplayPlugin::instance()->create(user, out);
}

// Whether the uninstaller may go on: 0, or 0xE0010013 when the console user refused, gave no
// valid password, or the question could not be asked.
ALDRIX_EXPORT Aldrix::ErrorCode checkCanUninstall(Aldrix::IAldrixUser* user) {
    const Aldrix::ErrorCode rc =
        Aldrix::guarded([&]() -> Aldrix::ErrorCode { return PlugShow::checkCanUninstall(user); });
    return rc == 0 ? 0 : PlugShow::kUninstallRefused;
}
