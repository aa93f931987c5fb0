#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "timeutil.h"

namespace sys {
namespace time {

std::string getFmtLocTimeStr() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    tm local{};
    // localtime_r: every thread that logs formats a time stamp.
    localtime_r(&seconds, &local);
    char buf[256];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return std::string(buf);
}

}  // namespace time
}  // namespace sys
