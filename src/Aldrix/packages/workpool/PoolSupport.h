// Helpers shared by the thread pool and its task queues.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "IThreadPool.h"

namespace Aldrix {
namespace workpool {

// Counters that the adder and the workers write for every task sit on lines of their own.
inline constexpr size_t kCacheLine = 64;

// The lock of a task list, held for a push or a pop by the adders and the worker: a thread
// that finds it taken spins a little before it sleeps, since the holder is about to let go.
class ListMutex {
public:
    ListMutex();
    ~ListMutex() { pthread_mutex_destroy(&m_mutex); }
    ListMutex(const ListMutex&) = delete;
    ListMutex& operator=(const ListMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// Lower-case hexadecimal without prefix.
std::string hexText(uintptr_t value);

// The pool's name in log lines: "[" trackTag "]", or "[0x" and the pool interface's
// address when the pool has no "trackTag". Queues and their pool compute the same text.
std::string makePoolTag(IThreadPool* pool);

// True when both objects answer the same IAldrixUnknown identity.
bool sameIdentity(IAldrixUnknown* a, IAldrixUnknown* b);

}  // namespace workpool
}  // namespace Aldrix
