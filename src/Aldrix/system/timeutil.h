// Local-time text of log lines.
#pragma once

#include <cstddef>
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

}  // namespace time
}  // namespace sys
