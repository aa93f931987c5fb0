// Pieces of the code-signature reader that each build of it supplies.
#pragma once

#include <cstdint>

namespace sys {
namespace mac {
namespace detail {

// The kind of the regular file open at `fd` that decides whether it is read for signature
// facts (1000 to 1098: a program file); 0 for anything else.
int64_t signInfoFileKind(int fd);

// Records a validity result that maps to no known status (a DEBUG line where a logger is).
void signInfoLogUnknownResult(const char* path, int32_t result);

// The pinned trust material: PEM certificates (the first one is the primary anchor) and PEM
// revocation lists (possibly empty).
const char* signTrustAnchorsPem();
const char* signTrustCrlPem();

}  // namespace detail
}  // namespace mac
}  // namespace sys
