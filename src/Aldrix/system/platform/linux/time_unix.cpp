#include <cstdio>
#include <ctime>

#include "system/timeutil.h"

namespace sys {
namespace time {

void appendFmtLocTimeStr(std::string& out) {
    // Every thread that logs formats a time stamp: the broken-down part is kept per thread
    // for the current second, which keeps the C library's time-zone lock off the hot path
    // (and localtime_r, not localtime, where it is taken).
    struct Cache {
        time_t second = -1;
        char text[80] = {0};
    };
    thread_local Cache cache;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        std::snprintf(cache.text, sizeof(cache.text), "%04d-%02d-%02d %02d:%02d:%02d",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        cache.second = now.tv_sec;
    }
    const int ms = static_cast<int>(now.tv_nsec / 1000000);
    const char msText[4] = {':', static_cast<char>('0' + ms / 100),
                            static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10)};
    out.append(cache.text);
    out.append(msText, sizeof(msText));
}

std::string getFmtLocTimeStr() {
    std::string text;
    text.reserve(24);
    appendFmtLocTimeStr(text);
    return text;
}

}  // namespace time
}  // namespace sys
