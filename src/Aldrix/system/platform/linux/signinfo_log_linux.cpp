#include "../../../packages/log/StreamLoggerEx.h"
#include "signinfo_linux.h"

namespace sys {
namespace mac {
namespace detail {

void signInfoLogUnknownResult(const char* path, int32_t result) {
    ALDRIX_LOG_DEBUG << "file[" << path << "] Nosign CheckCode[" << result << "]";
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
