// The ls-style mode text shared by the stat facts and their callers.
#pragma once

#include <cstdint>

// GNU dialects predefine `unix` as 1, which would break the namespace name below.
#ifdef unix
#undef unix
#endif

namespace sys {
namespace unix {

// Writes the 10 characters of `mode` ("-rwsr-xr-x") and a NUL into `text`.
void fileModeText(uint32_t mode, char (&text)[11]);

}  // namespace unix
}  // namespace sys
