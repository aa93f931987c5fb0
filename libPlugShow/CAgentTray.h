// The display plug-in's tray: tells the guard through the settings store that the agent
// runs, reads the tray configuration, shows the status item with its menu and tip (unless
// silent), runs the programs the menu names and hands its exit entry to the exit check.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CPluginImplBase.h"
#include "TrayTypes.h"

namespace zqhelper {
class CSimpleRpcClient;
}

namespace PlugShow {

class IVerifyPromptProvider;

class CAgentTray {
public:
    static CAgentTray* instance();

    // false only when the settings store cannot be obtained or its section not opened.
    bool Start();
    // Writes "guard.mode" = mode in section "PlugShow"; callable once Start set the store.
    bool _notifyGuard(int mode);
    bool AddNotificationIcon();
    bool DeleteNotificationIcon();
    // Shows or removes the item after the silent mode changed.
    bool OnSilentModeChange();
    // The menu action for the entry of index `id` (the status item's callback).
    static void TrayWinProc(unsigned long id);
    bool Stop() { return true; }

    // The exit decision and the quit sequence of the exit protection.
    bool _checkExit();
    bool BroadQuitRpcMessage();
    // Where the exit and uninstall prompts are shown (null: the Qt prompts). Not owned.
    void setVerifyPrompts(IVerifyPromptProvider* prompts) { m_verifyPrompts.store(prompts); }
    IVerifyPromptProvider* verifyPrompts() const { return m_verifyPrompts.load(); }

    // What Start read (the menu never changes afterwards).
    const std::vector<SAgentTrayMenuItem>& menuItems() const { return m_menuItems; }
    const std::string& resourcePath() const { return m_resourcePath; }
    const std::string& configPath() const { return m_configPath; }
    bool iconShown() const { return m_iconShown.load(); }

private:
    CAgentTray() = default;
    void _startCheckUninstallThread();
    void _openEntry(const SAgentTrayMenuItem& item);

    std::string m_resourcePath;
    std::string m_configPath;
    std::vector<SAgentTrayMenuItem> m_menuItems;
    std::atomic<bool> m_iconShown{false};
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) m_settings;
    std::atomic<IVerifyPromptProvider*> m_verifyPrompts{nullptr};
    // The client that asks the service daemon to exit (made at the first exit).
    std::shared_ptr<zqhelper::CSimpleRpcClient> m_rpcClient;
};

// The tool tip: product name, program version when known, virus-database version when hips
// is installed and a version is known.
std::string trayTip();

}  // namespace PlugShow
