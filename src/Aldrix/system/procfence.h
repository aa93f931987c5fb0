// A memory barrier run on every thread of this process at once, so that threads which must
// order a store before a later load against each other can leave the fence out of the side that
// runs often and pay for it on the side that runs seldom: the seldom side stores, calls
// processWide(), then loads; the often side needs only to keep its compiler from reordering
// its store and load (std::atomic_signal_fence). Either the often side's store is visible to the
// seldom side's load, or the often side's load sees the seldom side's store.
#pragma once

namespace sys {
namespace procfence {

// Makes processWide() usable in this process from then on. Cheap only while the process has
// one thread: with more, the system waits until every processor has passed a quiescent point
// (tens of milliseconds here). So a program calls it as it starts, before it makes a thread;
// called later, or once the process has had a thread, it does nothing.
void prepareWhileSingleThreaded();

// Whether processWide() works in this process (it was prepared, and the system has the call).
bool processWideReady();

// The barrier on every running thread of the process; returns once all of them passed one.
// Only after processWideReady() said true (false otherwise: nothing was done).
bool processWide();

}  // namespace procfence
}  // namespace sys
