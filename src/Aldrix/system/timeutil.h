// Local-time text of log lines, and the process's one way to convert to local time.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace sys {
namespace time {

// The current local time as "YYYY-MM-DD hh:mm:ss:mmm" (milliseconds last). Any thread.
std::string getFmtLocTimeStr();

// Bytes putFmtLocTimeStr writes at most.
inline constexpr size_t kFmtLocTimeStrRoom = 40;

// The same text written to `out`, which has room for kFmtLocTimeStrRoom bytes, without a
// terminating zero; answers its length. For callers that compose a line in a buffer of their
// own.
size_t putFmtLocTimeStr(char* out);

// The broken-down local time of `when` (tm_gmtoff included), as localtime_r gives it; false
// when it cannot be converted. The C library converts under a lock of its own, which a forked
// child inherits held if another thread was converting at the fork, and then waits on forever
// at its first conversion (the first line it logs). Conversions through here never overlap a
// fork: the process's code converts local time only through here.
bool localTime(time_t when, tm* out);

}  // namespace time
}  // namespace sys
