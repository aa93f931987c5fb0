// Executables check signatures before the framework library (and its logger) is loaded, so
// their build of the reader has nowhere to log.
#include "system/platform/linux/signinfo_linux.h"

namespace sys {
namespace mac {
namespace detail {

void signInfoLogUnknownResult(const char*, int32_t) {}

}  // namespace detail
}  // namespace mac
}  // namespace sys
