// The agent processes' handled signals: blocked in every thread from the start of main and
// taken by one waiting thread, so a stop runs as ordinary code and never inside a signal
// handler.
#pragma once

#include <functional>

// Blocks the handled signals in the calling thread; threads started afterwards inherit the
// mask. Call it before anything starts a thread.
void proc_block_handled_signals();
// Ignores SIGPIPE and SIGHUP, blocks the handled signals and starts a detached thread that
// waits for them and calls `onSignal` with each one. False when the thread could not start.
bool proc_start_signal_thread(std::function<void(int)> onSignal);
