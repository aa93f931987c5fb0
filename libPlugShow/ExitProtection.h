// The administrator's exit and uninstall protection in the display plug-in: the password checks
// against section "plugbase", and the uninstaller's question (the export checkCanUninstall).
// The tray's exit check and quit sequence are CAgentTray::_checkExit and BroadQuitRpcMessage.
#pragma once

#include "IAldrix.h"

namespace PlugShow {

inline constexpr Aldrix::ErrorCode kUninstallRefused = 0xE0010013;

// True when the protection is off, or when `password` (UTF-8) matches the stored hash; a null
// password asks only whether the protection is off. The exit check reads the plug-in's
// exit-check store, the uninstall check the base's store (made by limitInit in an
// uninstaller). Without a store or a digest service the protection counts as on and nothing
// matches.
bool verifyExitPassword(const char* password);
bool verifyUninstallPassword(const char* password);

// 0 when the uninstallation may go on, 0xE0010013 when the user refused, gave no valid
// password, or the plug-in could not be prepared for the check.
Aldrix::ErrorCode checkCanUninstall(Aldrix::IAldrixUser* user);

}  // namespace PlugShow
