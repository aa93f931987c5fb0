// What the portable file facts ask of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys {
namespace detail {

// The program-file kind (1000 to 1098) of a file in the platform's own executable format, or
// 0 when it is not one. `head` holds the first `length` bytes of the file open at `fd`.
int64_t platformProgramKind(int fd, const unsigned char* head, size_t length);

}  // namespace detail
}  // namespace sys
