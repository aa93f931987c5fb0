// Start-up runs code that an idle agent never runs again: the signature checks, the dynamic
// linker's symbol lookups, configuration parsing, the first TLS handshake. The kernel maps
// the pages around every page touched, so that code stays in the resident set of a process
// that then waits for hours; the heap keeps the free pages start-up's buffers left behind.
#pragma once

#include <cstddef>

namespace agent {

// Unmaps the resident pages of the read-only segments (code, read-only data) of every loaded
// program and library. Pages the process has private copies of (a debugger's breakpoints,
// relocated text) and every page of a writable segment stay. These are clean copies of
// files that stay in the page cache: the next use takes a page fault, not a disk read. Safe
// while other threads run that code; not while one makes a read-only segment writable and
// writes to it (nothing in the agent does). The same for the locale archive glibc keeps mapped.
// Returns the number of pages given back.
size_t releaseImagePages();

// What a process calls once its start-up is over and again after its first exchanges: the
// heap's free pages go back to the system, then the pages of releaseImagePages.
void releaseStartupMemory();

}  // namespace agent
