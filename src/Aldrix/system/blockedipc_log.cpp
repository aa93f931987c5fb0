#include "blockedipc.h"
#include "packages/log/StreamLoggerEx.h"

namespace sys {
namespace systemobj {
namespace detail {

void ipcLog(LOG_LEVEL level, const std::string& text) {
    switch (level) {
        case LOG_LEVEL_DEBUG:
            ALDRIX_LOG_DEBUG << text;
            break;
        case LOG_LEVEL_TRACE:
            ALDRIX_LOG_TRACE << text;
            break;
        default:
            ALDRIX_LOG_ERROR << text;
            break;
    }
}

}  // namespace detail
}  // namespace systemobj
}  // namespace sys
