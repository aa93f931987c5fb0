// What the rest of the package asks of the user-interface manager: opening the window a
// command line names, and the single-instance locks it holds for that window.
#pragma once

#include <memory>
#include <string>

#include "NamedMutex.h"

namespace lumra {
namespace uimanager {

// Opens the window `commandLine` asks for (on the user-interface thread).
void startFromCommandLine(const std::string& commandLine);

// High-DPI scaling and pixmaps, with pass-through rounding of the scale factor: set before
// the application is made.
void applyHighDpiPolicy();

// Keeps a lock taken for the window this process shows, until releaseInstanceLocks.
void holdInstanceLock(std::unique_ptr<Aldrix::NamedMutex<1>> lock);
// Gives back every kept lock, the last taken first, and forgets them.
void releaseInstanceLocks();

}  // namespace uimanager
}  // namespace lumra
