// Window functions that reach past Qt into the platform's window system.
#pragma once

#include <sys/types.h>

#include <cstdint>

class QWidget;

namespace lumra {

// One window button of setupMacTitleBar.
struct SMacTitleButton {
    bool visible;
    bool enabled;
    int32_t x;   // distance from the left edge of the title bar
    int32_t y;   // distance from its top edge
    int32_t x2;  // callers fill x - 1; not read
    int32_t y2;  // callers fill y - 1; not read
};

// The close, miniaturize and zoom buttons, in that order.
struct SMacTitleButtons {
    SMacTitleButton buttons[3];
};

// Brings the running application of process `pid` to the front; nothing when it has none.
void activateApplicationByPid(pid_t pid);

// Gives the frameless `window` its three window buttons, shown, enabled and placed as
// `buttons` says, on top of its content.
void setupMacTitleBar(QWidget* window, const SMacTitleButtons* buttons);

}  // namespace lumra
