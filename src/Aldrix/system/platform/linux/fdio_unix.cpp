// Whole reads and writes through a descriptor, retrying what a signal interrupts.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "system/fdio.h"

namespace sys {

// True means end of input or `limit` reached, and the caller cannot tell which. Bytes read before
// a failure stay in `out`.
bool readFromFd(int fd, size_t limit, std::string* out) {
    char chunk[64 * 1024];
    size_t got = 0;
    while (got < limit) {
        // The minimum keeps the total within `limit`: with 100000, the second read after a full
        // 65536 asks for at most 34464.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof(chunk), limit - got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        out->append(chunk, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeToFd(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take only part: if 4 of 10 bytes go out, the next round sends the other 6
        // from p + 4.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool waitReadable(int fd, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        // A negative timeout would make poll wait without end, so an overrun deadline becomes 0, a
        // plain check.
        const int n =
            ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX)));
        if (n >= 0 || errno != EINTR) {
            return n != 0;
        }
    }
}

}  // namespace sys
