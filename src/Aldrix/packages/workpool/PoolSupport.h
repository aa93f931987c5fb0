// Helpers shared by the thread pool and its task queues.
#pragma once

#include <cstdint>
#include <string>

#include "IThreadPool.h"

namespace Aldrix {
namespace workpool {

// Lower-case hexadecimal without prefix.
std::string hexText(uintptr_t value);

// A text value of the bundle (type 15 or 12) up to its first NUL; empty when it cannot be
// read.
std::string readBundleText(IDataBundleBase* bundle, const char* key, VALUETYPE type);

// A signed 32-bit value of the bundle (type 5); `fallback` when it cannot be read.
int32_t readBundleInt32(IDataBundleBase* bundle, const char* key, int32_t fallback);

// The pool's name in log lines: "[" trackTag "]", or "[0x" and the pool interface's
// address when the pool has no "trackTag". Queues and their pool compute the same text.
std::string makePoolTag(IThreadPool* pool);

// True when both objects answer the same IAldrixUnknown identity.
bool sameIdentity(IAldrixUnknown* a, IAldrixUnknown* b);

}  // namespace workpool
}  // namespace Aldrix
