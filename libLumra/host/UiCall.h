// Running a piece of work on the user-interface thread and waiting for it, from any thread,
// without the risk of a blocking queued call: the end of the event loop releases the waiter,
// and work not yet run by then is never run.
#pragma once

#include <functional>

namespace lumra {

// Runs `work` on the user-interface thread and returns once it ran there (directly when
// called on that thread). False, with `work` not run, when the process has no application or
// its event loop has ended (or ends before the work's turn came).
bool runOnUiThread(const std::function<void()>& work);

}  // namespace lumra
