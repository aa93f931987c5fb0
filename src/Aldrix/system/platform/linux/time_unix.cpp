#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "system/timeutil.h"

namespace sys {
namespace time {

namespace {

// Held by every conversion and, from the fork's preparation until it is done, by the thread
// that forks (released on both sides).
std::mutex& conversionLock() {
    static std::mutex* const s_lock = new std::mutex;
    return *s_lock;
}

// Registered while the program or library loads, before any fork handler of the code that
// runs after it: handlers prepare in the reverse order, so this one prepares last, after every
// lock that a caller of localTime might hold while it converts.
const bool s_forkGuard = [] {
    ::pthread_atfork([] { conversionLock().lock(); }, [] { conversionLock().unlock(); },
                     [] { conversionLock().unlock(); });
    return true;
}();

}  // namespace

bool localTime(time_t when, tm* out) {
    std::lock_guard<std::mutex> hold(conversionLock());
    return localtime_r(&when, out) != nullptr;
}

size_t putFmtLocTimeStr(char* out) {
    // Every thread that logs formats a time stamp: the broken-down part is kept per thread
    // for the current second, which keeps the C library's time-zone lock off the hot path
    // (and localtime_r, not localtime, where it is taken).
    struct Cache {
        time_t second = -1;
        size_t size = 0;
        char text[kFmtLocTimeStrRoom - 4] = {0};
    };
    thread_local Cache cache;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        tm local{};
        localTime(now.tv_sec, &local);
        const int n = std::snprintf(cache.text, sizeof(cache.text), "%04d-%02d-%02d %02d:%02d:%02d",
                                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                    local.tm_hour, local.tm_min, local.tm_sec);
        cache.size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(cache.text) - 1);
        cache.second = now.tv_sec;
    }
    const int ms = static_cast<int>(now.tv_nsec / 1000000);
    std::memcpy(out, cache.text, cache.size);
    char* p = out + cache.size;
    p[0] = ':';
    p[1] = static_cast<char>('0' + ms / 100);
    p[2] = static_cast<char>('0' + ms / 10 % 10);
    p[3] = static_cast<char>('0' + ms % 10);
    return cache.size + 4;
}

std::string getFmtLocTimeStr() {
    char text[kFmtLocTimeStrRoom];
    return std::string(text, putFmtLocTimeStr(text));
}

}  // namespace time
}  // namespace sys
