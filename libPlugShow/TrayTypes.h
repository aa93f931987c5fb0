// The records of the tray configuration: menu entries (shared with the status item, which
// gets a contiguous array of them), mouse actions and hot keys. Every record starts
// zero-filled; texts are UTF-8 (menu) or wide (actions), NUL-terminated.
#pragma once

#include <cstdint>

namespace PlugShow {

enum TrayMenuItemType : uint32_t {
    TrayMenuUnknown = 0,
    TrayMenuOpen = 1,
    TrayMenuExit = 2,
    TrayMenuSeparator = 3,
    TrayMenuText = 4,
};

}  // namespace PlugShow

struct SAgentTrayMenuItem {
    uint32_t type;
    char text[30];
    char action[30];
    char param[30];
    char icon[128];
    uint32_t agentProcess;
};

struct SAgentTrayMouseActions {
    uint32_t type;
    uint32_t mouseType;
    wchar_t action[30];
    wchar_t param[30];
    uint32_t agentProcess;
};

struct SAgentTrayHotKeyActions {
    uint32_t type;
    uint32_t modifiers;
    uint32_t vk;
    wchar_t action[30];
    wchar_t param[30];
    uint32_t agentProcess;
};
