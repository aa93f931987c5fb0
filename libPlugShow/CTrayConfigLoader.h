// Where the tray's files are and what its menu holds: the resource directory chosen from
// "resource/ResourcePosix.xml" by the product's application name, and the tray configuration
// "plugins/trayConfigMac.xml" (MouseAction, HotKey and Menu sections), both encrypted data
// files under the running executable's directory; and the module test by which a configured
// entry survives only while the modules it belongs to are installed.
#pragma once

#include <string>
#include <vector>

#include "IAldrix.h"
#include "IModule.h"
#include "TrayTypes.h"
#include "packages/encoding/IConverter.h"
#include "packages/os/IOS.h"

namespace PlugShow {

class CTrayConfigLoader {
public:
    // The executable's directory followed by "plugins/trayConfigMac.xml"; "" for a null os.
    static std::string getConfigPath(Aldrix::os::IOS* os);
    // The executable's directory followed by the chosen resource directory (ending with "/");
    // "" when any argument is null.
    static std::string getResourcePath(Aldrix::IAldrixUser* user,
                                       Aldrix::encoding::IConverter* converter,
                                       Aldrix::os::IOS* os);
    // Fills the three lists (emptied first) from the configuration. 0xE0010004 for a null
    // user, converter or path; 0xE001000D when the file is missing; 0xE001000C when it cannot
    // be loaded or has no root; otherwise the code of the last entry read (0 when it was
    // kept; 0x80000000 when there was none).
    static Aldrix::ErrorCode loadTrayConfig(Aldrix::IAldrixUser* user,
                                            Aldrix::encoding::IConverter* converter,
                                            const char* configPath, const char* resourcePath,
                                            std::vector<SAgentTrayMouseActions>& mouseActions,
                                            std::vector<SAgentTrayHotKeyActions>& hotKeys,
                                            std::vector<SAgentTrayMenuItem>& menuItems);
    // Whether module `name` is installed (state 1), inverted by a leading "~"; true for a null
    // or empty name; false when the module list cannot be read.
    static bool isModInstalled(const char* name);
    // An OwingMod expression: names joined by "&" and "|", evaluated from left to right; true
    // for a null or empty one, and an empty name counts true.
    static bool _isMatchMods(const char* expr);

    static uint32_t _strToTrayMenuItemType(const char* text);
    static uint32_t _strToTrayMouseActionItemType(const char* text);
    static uint32_t _strToTrayHotKeyActionItemType(const char* text);
    static uint32_t _strToTrayMouseActionType(const char*) { return 0; }
    static uint32_t _strToTrayHotKeyModifiers(const char*) { return 0; }
};

// The module service the module test asks; set by the plug-in (the test's own in its tests).
void setTrayModuleService(Quorvex::module::IModule* module);

}  // namespace PlugShow
