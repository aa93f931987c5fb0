#include "signinfo_linux.h"
#include "system/logseam.h"

namespace sys {
namespace mac {
namespace detail {

void signInfoLogUnknownResult(const char* path, int32_t result) {
    SYS_LOG_DEBUG << "file[" << path << "] Nosign CheckCode[" << result << "]";
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
