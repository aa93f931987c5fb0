// The log seam of binaries that keep no log (build tools, tests of the system layer alone):
// every line is dropped.
#include "system/logseam.h"

namespace sys {
namespace logseam {

bool passes(LOG_LEVEL) {
    return false;
}

void write(LOG_LEVEL, const std::string&) {}

void flush() {}

}  // namespace logseam
}  // namespace sys
