// Helpers shared by the thread pool and its task queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IThreadPool.h"

namespace Aldrix {
namespace workpool {

// Counters that the adder and the workers write for every task sit on lines of their own.
inline constexpr size_t kCacheLine = 64;

// Lower-case hexadecimal without prefix.
std::string hexText(uintptr_t value);

// The pool's name in log lines: "[" trackTag "]", or "[0x" and the pool interface's
// address when the pool has no "trackTag". Queues and their pool compute the same text.
std::string makePoolTag(IThreadPool* pool);

// True when both objects answer the same IAldrixUnknown identity.
bool sameIdentity(IAldrixUnknown* a, IAldrixUnknown* b);

}  // namespace workpool
}  // namespace Aldrix
