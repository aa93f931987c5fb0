// Helpers shared by the thread pool and its task queues.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "IThreadPool.h"

namespace Aldrix {
namespace workpool {

// Counters that the adder and the workers write for every task sit on lines of their own.
inline constexpr size_t kCacheLine = 64;

// A lock for a few instructions' hold (a push or a swap of vectors) that several threads
// take at high rates: the waiters spin briefly, then yield, and never sleep in the kernel,
// which costs more than the hold itself.
class SpinLock {
public:
    void lock() noexcept {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            waitUntil([this] { return !m_held.load(std::memory_order_relaxed); });
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }
    bool held() const noexcept { return m_held.load(std::memory_order_relaxed); }

    // Spins until `done()` holds, yielding the processor between every 64 looks: how a
    // waiter for another thread's few instructions waits.
    template <class Done>
    static void waitUntil(Done&& done) noexcept {
        unsigned spins = 0;
        while (!done()) {
            if (++spins < 64) {
                cpuRelax();
            } else {
                spins = 0;
                ::sched_yield();
            }
        }
    }

    static void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield" ::: "memory");
#endif
    }

private:
    std::atomic<bool> m_held{false};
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
